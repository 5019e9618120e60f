import numpy as np
import pytest

from mzkit import check_run
from mzkit.capabilities.calibrate.parameters import ParameterError, Snap, apply, parameter, parse_bounds


@pytest.mark.parametrize("key, bounds, reason", [
    ("cultivar.p1", (0, 400), "lower bound 0 is outside the field's valid range: it must be above 0"),
    ("cultivar.p2", (-1, 2), "must be at least 0"),
    ("ecotype.p2o", (10, 25), "upper bound 25 is outside the field's valid range: it must be at most 24 h"),
    ("ecotype.tbase", (-80, 10), "must be at least -50"),
    ("cultivar.p5", (500, 1000000), "do not fit in its 6 columns (F6.0)"),
    ("ecotype.cday", (1.5, 20), "whole-number bounds"),
    ("cultivar.p1", (400, 100), "not below the upper bound"),
    ("cultivar.p1", (100, 400, 0.001), "not a positive multiple of 0.01"),
    ("cultivar.p1", ("a", 400), "bounds must be"),
    ("cultivar.p9", (1, 2), "not an input field"),
    ("cultivar.name", (1, 2), "a text field"),
    ("planting.yremrg", (2020100, 2020200), "not a parameter of the season"),
], ids=["p1-at-open-bound", "p2-negative", "p2o-above-24", "tbase-too-cold", "too-wide", "cday-fraction",
        "reversed", "step-too-fine", "not-numbers", "unknown", "text", "yremrg"])
def test_bounds_refused_before_anything_runs(key, bounds, reason):
    with pytest.raises(ParameterError) as err:
        parameter(key, bounds)
    assert str(err.value).startswith(key) and reason in str(err.value)


@pytest.mark.parametrize("key, bounds, step", [
    ("cultivar.p1", (100, 400), 0.01),
    ("cultivar.p5", (500, 1000), 0.1),
    ("cultivar.p2", (0, 2), 0.0001),
    ("ecotype.tbase", (-5, 12), 0.1),
    ("ecotype.tsen", (2, 9), 0.001),
    ("seed.dget", (100, 300), 0.001),
    ("planting.sdepth", (2, 9), 0.001),
    ("ecotype.cday", (5, 30), 1.0),
    ("cultivar.p1", (100, 400, 2.5), 2.5),
], ids=["p1", "p5", "p2", "tbase", "tsen", "dget", "sdepth", "cday", "p1-step"])
def test_every_snapped_value_is_held_exactly_by_the_files(tmp_path, truth, key, bounds, step):
    p = parameter(key, bounds)
    assert p.step == step
    values = p.snap(np.linspace(p.lo - 1, p.hi + 1, 37) + step / 3)
    assert values.min() >= p.lo and values.max() <= p.hi
    assert np.allclose(values / step, np.round(values / step))
    record, name = key.split(".")
    for v in values[::6]:
        apply(truth, [p], [v]).write(tmp_path)
        assert getattr(check_run(tmp_path), name) == float(np.float32(v)), v


def test_rows_snapped_at_once_equal_each_parameter_snapped():
    params = [parameter(key, bounds) for key, bounds in (
        ("cultivar.p1", (100, 400)), ("cultivar.p2", (0, 2)), ("ecotype.tbase", (-5, 12)),
        ("ecotype.cday", (5, 30)), ("cultivar.g2", (100, 400, 2.5)), ("cultivar.phint", (35, 60, 0.05)))]
    rng = np.random.default_rng(1)
    x = np.column_stack([rng.uniform(p.lo - 2, p.hi + 2, 20000) for p in params])
    assert np.array_equal(Snap(params)(x), np.column_stack([p.snap(x[:, j]) for j, p in enumerate(params)]))


def test_command_line_bounds():
    assert parse_bounds("cultivar.p1=100:400") == ("cultivar.p1", (100.0, 400.0))
    assert parse_bounds("cultivar.p1=100:400:5") == ("cultivar.p1", (100.0, 400.0, 5.0))
    for text in ("cultivar.p1", "cultivar.p1=100", "cultivar.p1=a:b"):
        with pytest.raises(ParameterError):
            parse_bounds(text)
