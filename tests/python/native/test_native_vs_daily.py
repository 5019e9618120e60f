"""The native season loop against the daily loop over mz.mz_phenol, bit for
bit on every output of every day, with each season loop this processor can
run forced in turn (MZKIT_LANES)."""

import numpy as np
import pytest

from mzkit.core import _native
from mzkit.native import ENDED, FAILED, MATURED, run_many

from random_seasons import random_crops, random_seasons, random_table

SEASONS = 1000  # the benchmark script runs 10,000 and more


@pytest.fixture(params=_native.lanes(), autouse=True)
def loop(request, monkeypatch):
    """Every test here runs once with each loop forced."""
    monkeypatch.setenv("MZKIT_LANES", request.param)
    return request.param


@pytest.fixture(scope="module")
def world(tmp_path_factory):
    rng = np.random.default_rng(20261222)
    params = random_crops(tmp_path_factory.mktemp("crops"), 12)
    tables = [random_table(rng, 320, leafno=(k == 0)) for k in range(6)]
    return params, tables, random_seasons(rng, len(params), tables, SEASONS)


def assert_same(a, b):
    assert a.names == b.names
    for name in a.names:
        x, y = getattr(a, name), getattr(b, name)
        assert x.dtype == y.dtype and x.shape == y.shape, name
        bad = np.flatnonzero((x.view(np.uint8).reshape(len(x), -1) != y.view(np.uint8).reshape(len(y), -1)).any(1))
        assert bad.size == 0, f"{name} differs in seasons {bad[:10].tolist()}"


def test_native_equals_daily_on_every_output_of_every_day(world):
    params, tables, seasons = world
    native = run_many(params, tables, *seasons, daily=True)
    daily = run_many(params, tables, *seasons, daily=True, engine="daily")
    assert_same(native, daily)
    # The random seasons reach every ending, both failures and hourly days.
    assert {MATURED, FAILED, ENDED} <= set(native.status.tolist())
    assert {1, 2} <= set(native.failure.tolist())
    assert (native.daily_leafno > 10).sum() > 1000


@pytest.mark.parametrize("field", ["tbase", "topt", "phint", "gdde"])
def test_a_change_of_one_ulp_shows(world, field):
    params, tables, seasons = world
    nudged = [p.replace(**{field: np.nextafter(np.float32(p[field]), np.float32(np.inf))}) for p in params]
    native = run_many(nudged, tables, *seasons, daily=True)
    daily = run_many(params, tables, *seasons, daily=True, engine="daily")
    with pytest.raises(AssertionError, match="differs"):
        assert_same(native, daily)


def test_same_results_for_any_thread_count_and_order(world):
    params, tables, seasons = world
    one = run_many(params, tables, *seasons, threads=1, daily=True)
    for threads in (2, 5, None):
        assert_same(run_many(params, tables, *seasons, threads=threads, daily=True), one)
    order = np.random.default_rng(3).permutation(len(seasons[0]))
    shuffled = run_many(params, tables, *(s[order] for s in seasons), threads=3)
    for name in shuffled.names:
        assert np.array_equal(getattr(shuffled, name), getattr(one, name)[order], equal_nan=True), name


def test_summaries_without_daily_rows_are_those_with_them(world):
    # Without daily rows the loop skips the leaf number's value and asks only
    # whether it is above 10.
    params, tables, seasons = world
    alone = run_many(params, tables, *seasons)
    rows = run_many(params, tables, *seasons, daily=True)
    for name in alone.names:
        assert np.array_equal(getattr(alone, name), getattr(rows, name), equal_nan=True), name
