import csv

import numpy as np
import pytest

import mzkit
from mzkit.capabilities.calibrate.evaluate import evaluator
from mzkit.capabilities.calibrate.inputs import base_inputs
from mzkit.capabilities.calibrate.parameters import parameters

pytest.importorskip("mzkit.native", exc_type=ImportError)


def _weather_copy(trials, name, new, edit):
    rows = list(csv.DictReader(open(trials / "weather" / name)))
    rows = edit(rows)
    path = trials / "weather" / new
    with open(path, "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=list(rows[0]))
        w.writeheader()
        w.writerows(rows)
    return str(path)


@pytest.fixture
def hard_sites(trials):
    """Site-years that end every way a season can: matured, no germination
    (a dry seed layer), seed exhausted (sown 30 cm deep), weather ending
    before maturity; two of them share a weather table."""
    def dry(rows):
        return [{**r, "sw": r["ll"]} for r in rows]

    def short(rows):
        return rows[:100]

    base = {"lat": 45.0, "sowing": "2020-05-01"}
    centre = str(trials / "weather" / "centre_2020.csv")
    return mzkit.read_observations([
        {**base, "site": "ok", "weather": centre},
        {**base, "site": "dry", "weather": _weather_copy(trials, "centre_2020.csv", "dry.csv", dry)},
        {**base, "site": "deep", "weather": centre, "planting.sdepth": 30.0},
        {**base, "site": "short", "weather": _weather_copy(trials, "south_2020.csv", "short.csv", short), "lat": 41.0},
    ], require_events=False)


def test_native_and_season_engines_agree_day_for_day(trials, hard_sites):
    params = parameters({"cultivar.p1": (100, 400), "cultivar.p5": (500, 1000), "ecotype.gdde": (2, 12),
                         "ecotype.cday": (5, 30)})
    rng = np.random.default_rng(4)
    rows = np.column_stack([p.snap(rng.uniform(p.lo, p.hi, 12)) for p in params])
    base = base_inputs(trials / "truth")
    native = evaluator(base, params, hard_sites, engine="native")(rows)
    season = evaluator(base, params, hard_sites, engine="season")(rows)
    assert np.array_equal(native.das, season.das, equal_nan=True)
    assert np.array_equal(native.end, season.end) and np.array_equal(native.failed, season.failed)

    # Planting, seed and ecotype fields too: the seed layer follows a varied sowing depth.
    others = parameters({"planting.sdepth": (2, 30), "seed.dget": (100, 200), "seed.dsgt": (3, 20),
                         "ecotype.tbase": (6, 10), "cultivar.phint": (35, 60)})
    other_rows = np.column_stack([p.snap(rng.uniform(p.lo, p.hi, 12)) for p in others])
    sites = hard_sites.subset(lambda i: i != 2)  # not the site-year that sets its own depth
    a = evaluator(base, others, sites, engine="native")(other_rows)
    b = evaluator(base, others, sites, engine="season")(other_rows)
    assert np.array_equal(a.das, b.das, equal_nan=True) and np.array_equal(a.failed, b.failed)
    assert 0 < a.failed[:, 0].sum() < len(other_rows)  # some depths too deep to emerge
    # Every way of ending is in the sample: failures reach nothing after them, the short weather no maturity.
    assert native.failed[:, 1].all() and native.failed[:, 2].all() and not native.failed[:, [0, 3]].any()
    maturity = -1
    assert np.isnan(native.das[:, 1:3, maturity]).all() and np.isnan(native.das[:, 3, maturity]).all()
    late = np.isnan(native.das[:, 0, maturity])
    assert 0 < late.sum() < len(rows)  # some of the rows are too late to mature in the weather ...
    ok = hard_sites[0]
    assert (native.end[late, 0] == len(ok.weather) - ok.sow).all()  # ... and ran to its last day
    # Only site-years named are run, in the order named.
    some = evaluator(base, params, hard_sites, engine="native")(rows, [3, 0])
    assert np.array_equal(some.das, native.das[:, [3, 0]], equal_nan=True)
