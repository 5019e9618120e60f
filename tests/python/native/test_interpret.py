"""The season interpreter finds the same facts whatever the layout of the
weather table: consecutive days, days missing before the sowing day, or
days out of order before it."""

import dataclasses

import numpy as np
import pandas as pd
import pytest

import mzkit
from mzkit.core.interpret import engine_state_on, interpret
from mzkit.inputs.example import sample_weather_rows, write_example
from mzkit.native import ParameterSet, WeatherTable, run_many
from mzkit.results.season import season_frame
from random_seasons import random_crops, random_seasons, random_table

SOW = 30  # the sowing row of the full table


@pytest.fixture(scope="module")
def sample(tmp_path_factory):
    directory = tmp_path_factory.mktemp("sample")
    write_example(directory)
    rows = pd.DataFrame(sample_weather_rows())
    wet = WeatherTable.from_weather(mzkit.read_weather(rows))
    dry = WeatherTable.from_weather(mzkit.read_weather(rows.assign(sw=rows["ll"])))
    return ParameterSet.load(directory), wet, dry


def _rows(table, keep):
    return WeatherTable(**{f.name: None if getattr(table, f.name) is None else getattr(table, f.name)[keep]
                           for f in dataclasses.fields(table)})


LAYOUTS = {
    "consecutive days": (slice(None), SOW),
    "days missing before sowing": (np.r_[0:10, 20:220], SOW - 10),
    "out of order before sowing": (np.r_[SOW - 1:-1:-1, SOW:220], SOW),
}


def _facts(params, tables, sow, frost):
    res = run_many([params], tables, [0] * len(tables), range(len(tables)), [sow] * len(tables),
                   [len(t) for t in tables])
    return interpret(res, tables, range(len(tables)), [sow] * len(tables), False, frost)


@pytest.mark.parametrize("layout", LAYOUTS)
def test_the_layout_of_the_table_changes_no_fact(sample, layout):
    params, wet, dry = sample
    keep, sow = LAYOUTS[layout]
    # A frost threshold the sample reaches after emergence, and a dry bed's crop failure.
    want = _facts(params, [wet, dry], SOW, frost=8.0)
    got = _facts(params, [_rows(wet, keep), _rows(dry, keep)], sow, frost=8.0)
    assert (want.frost_day >= 0).any() and want.failure.tolist() == [0, 1]
    for name in ("end", "last_stage", "event_das", "failure", "frost_killed", "days"):
        assert np.array_equal(getattr(got, name), getattr(want, name)), name
    assert np.array_equal(got.event_tt, want.event_tt, equal_nan=True)
    for name in ("event_day", "failure_day", "frost_day", "end_day"):  # rows: the same days
        assert np.array_equal(got.dates(getattr(got, name)), want.dates(getattr(want, name))), name
    # The frame's dates: found by their places in the days' span, or through each table's rows.
    pd.testing.assert_frame_equal(season_frame(got), season_frame(want), check_exact=True)


def test_one_season_alone_has_the_facts_it_has_among_many(tmp_path):
    rng = np.random.default_rng(7)
    params = random_crops(tmp_path, 4)
    tables = [random_table(rng, 260), random_table(rng, 200, start=2022100, leafno=True)]
    n = 120
    param, table, sow, stop = random_seasons(rng, len(params), tables, n)
    stop_given, limited, at_frost = (rng.random(n) < 0.3 for _ in range(3))
    res = run_many(params, tables, param, table, sow, stop)
    state_on = engine_state_on(run_many, params, tables, param, table, sow)
    many = interpret(res, tables, table, sow, stop_given, 2.0, limited=limited, end_at_frost=at_frost,
                     state_on=state_on)
    # Every kind of end, crop failures and frost ends among them.
    assert set(many.end.tolist()) >= {0, 1, 2, 3, 4, 5}
    for i in range(n):
        one = interpret(_season(res, i), tables, table[i:i + 1], sow[i:i + 1], stop_given[i], 2.0,
                        limited=limited[i:i + 1], end_at_frost=bool(at_frost[i]),
                        state_on=lambda which, rows, i=i: state_on(np.array([i]), rows))
        for f in dataclasses.fields(one):
            got, want = getattr(one, f.name), getattr(many, f.name)
            if isinstance(got, np.ndarray):
                assert got.dtype == want.dtype, (i, f.name)
                assert np.array_equal(got, want[i:i + 1], equal_nan=got.dtype.kind == "f"), (i, f.name)
        # The plain values a season result is built from, alone and among many.
        assert _without_nan(one.values()) == _without_nan(many.values(i)), i


def _without_nan(values: dict) -> dict:
    return {k: [None if x != x else x for x in v] if isinstance(v, list) else v for k, v in values.items()}


def _season(res, i):
    """Season ``i`` of run_many's arrays, as a result of one season."""
    return type("One", (), {name: np.asarray(getattr(res, name))[i:i + 1] for name in
                            ("status", "failure", "failure_day", "istage", "days", "tt", "stgdoy", "stage_tt")})
