"""Kept values follow the bytes of their files, on every route, whatever the
files' times and sizes say; the stores are bounded and safe under threads."""

import dataclasses
import os
import shutil
import sys
import threading
import time
import tracemalloc
from pathlib import Path

import numpy as np
import pytest

import mzkit
from mzkit.capabilities.batch.description import BatchRun
from mzkit.capabilities.batch.groups import run_group
from mzkit.capabilities.batch.workers import RunOptions, execute_one, season_run
from mzkit.capabilities.calibrate.evaluate import evaluator
from mzkit.capabilities.calibrate.inputs import base_inputs
from mzkit.capabilities.calibrate.parameters import parameters
from mzkit.core.cache import Recent
from mzkit.core.daylength import day_length_table, day_lengths
from mzkit.inputs.example import sample_inputs, write_example
from mzkit.inputs.records import run_input_name
from mzkit.results.table import records

pytest.importorskip("mzkit.native", exc_type=ImportError)

GRID_TESTS = Path(__file__).resolve().parents[1] / "grid"


def overwrite_keeping_size_and_time(path: Path, data: bytes) -> None:
    """Write ``data`` over a file of the same size and set its times back."""
    before = os.stat(path)
    assert len(data) == before.st_size and data != path.read_bytes()
    path.write_bytes(data)
    os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))
    after = os.stat(path)
    assert (after.st_size, after.st_mtime_ns) == (before.st_size, before.st_mtime_ns)


def _climate():
    pytest.importorskip("xarray")
    sys.path.insert(0, str(GRID_TESTS))
    import make_climate

    return make_climate.make_dataset(1, 2, years=(2024, 2024), sea=None, gap=False)


def _grid(rundir, climate):
    from mzkit.grid import run_grid

    return run_grid(climate, rundir, sowing="04-25", sw=0.2, ll=0.1)


def _batch_rows(rundir, weather, **run):
    items = [(0, BatchRun(run_id="a", rundir=str(rundir), weather=str(weather), **run))]
    return run_group(items, RunOptions())[0][1]


def _batch_daily(rundir, weather, **run):
    return execute_one(season_run, BatchRun(run_id="a", rundir=str(rundir), weather=str(weather), **run),
                       RunOptions())


def _calibration(rundir, weather):
    sites = mzkit.read_observations([{"weather": str(weather), "sowing": "2024-04-25"}], require_events=False)
    fit = parameters({"cultivar.p5": (500, 1000)})
    return evaluator(base_inputs(rundir), fit, sites, engine="native")(np.array([[780.0]])).das.tolist()


# route -> what it makes of (run directory, weather file), to compare.
ROUTES = {
    "run_season native": lambda d, w: list(mzkit.run_season(d, w).stgdoy),
    "run_season daily": lambda d, w: list(mzkit.run_season(d, w, engine="daily").stgdoy),
    "run_seasons": lambda d, w: records(mzkit.run_seasons([{"inputs": d, "weather": w}])),
    "batch native": lambda d, w: _batch_rows(d, w),
    "batch native, a code written into the files": lambda d, w: _batch_rows(d, w, overrides={"cultivar.name": "X"}),
    "batch daily": lambda d, w: _batch_daily(d, w),
    "calibration evaluator": _calibration,
    "grid": lambda d, w: _grid(d, _climate())["maty-day"].values.tolist(),
}


@pytest.fixture
def sample(tmp_path):
    rundir, weather = write_example(tmp_path / "run")
    return rundir.parent, weather


@pytest.mark.parametrize("route", ROUTES.values(), ids=ROUTES.keys())
def test_an_edit_keeping_size_and_time_gives_the_new_values(route, sample, tmp_path):
    rundir, weather = sample
    before = route(rundir, weather)
    base = sample_inputs()
    later = dataclasses.replace(base, cultivar=dataclasses.replace(base.cultivar, p1=base.cultivar.p1 + 60.0))
    fresh = later.write(tmp_path / "fresh").parent  # never seen by any cache
    name = run_input_name(1)
    overwrite_keeping_size_and_time(rundir / name, (fresh / name).read_bytes())
    after = route(rundir, weather)
    assert after != before
    assert after == route(fresh, weather)


@pytest.mark.parametrize("route", ["run_season native", "run_season daily", "run_seasons", "batch native"])
def test_a_settled_file_edited_keeping_size_and_time_gives_the_new_values(route, sample, tmp_path, monkeypatch):
    # Files count as settled at once (their status then stands for their
    # bytes): the edit must still be seen, as its status-change time moves.
    from mzkit.core import cache

    monkeypatch.setattr(cache, "SETTLED_NS", 0)
    monkeypatch.setattr(cache, "_SETTLED", {})
    rundir, weather = sample
    time.sleep(0.05)  # past the clock tick of the files' writing
    ROUTES[route](rundir, weather)
    before = ROUTES[route](rundir, weather)  # the second lookup by status
    name = run_input_name(1)
    assert any(path.endswith(os.fsencode(name)) for path in cache._SETTLED)
    base = sample_inputs()
    later = dataclasses.replace(base, cultivar=dataclasses.replace(base.cultivar, p1=base.cultivar.p1 + 60.0))
    fresh = later.write(tmp_path / "fresh").parent
    overwrite_keeping_size_and_time(rundir / name, (fresh / name).read_bytes())
    after = ROUTES[route](rundir, weather)
    assert after != before
    assert after == ROUTES[route](fresh, weather)


@pytest.mark.parametrize("engine", ["native", "daily"])
def test_a_season_looks_at_each_settled_input_file_once(engine, sample, monkeypatch):
    # One status check of the three files per run_season call, on either engine.
    from mzkit.core import cache

    monkeypatch.setattr(cache, "SETTLED_NS", 0)
    monkeypatch.setattr(cache, "_SETTLED", {})
    rundir, weather = sample
    weather = mzkit.read_weather(weather)
    time.sleep(0.05)  # past the clock tick of the files' writing
    mzkit.run_season(rundir, weather, engine=engine)  # read, found the same and settled
    looked_at, stat = [], os.stat
    monkeypatch.setattr(os, "stat", lambda path, *a, **k: looked_at.append(os.fsdecode(path)) or stat(path, *a, **k))
    mzkit.run_season(rundir, weather, engine=engine)
    monkeypatch.undo()
    inputs = [p for p in looked_at if p.startswith(os.fspath(rundir)) and not p.endswith(".csv")]
    assert len(inputs) == len(set(inputs)) == 3, inputs


@pytest.mark.parametrize("route", ["run_seasons", "batch native", "batch daily"])
def test_an_edited_weather_file_is_read_again(route, sample, tmp_path):
    rundir, weather = sample
    before = ROUTES[route](rundir, weather)
    lines = weather.read_bytes().decode().split("\n")
    column = lines[0].split(",").index("tmax")
    # A day in May 10 degrees warmer, written in as many characters.
    row = next(i for i, line in enumerate(lines) if line.startswith("2024-05-")
               and 10.0 <= float(line.split(",")[column]) < 80.0)
    cells = lines[row].split(",")
    cells[column] = f"{float(cells[column]) + 10.0:.1f}"
    lines[row] = ",".join(cells)
    overwrite_keeping_size_and_time(weather, "\n".join(lines).encode())
    fresh = tmp_path / "fresh.csv"
    shutil.copy(weather, fresh)
    after = ROUTES[route](rundir, weather)
    assert after != before
    assert after == ROUTES[route](rundir, fresh)


def test_a_store_is_bounded_by_count_and_by_weight():
    store = Recent(3)
    for key in "abcde":
        store.get(key, lambda: key.upper())
    assert len(store) == 3 and store.get("a", lambda: "made again") == "made again"

    heavy = Recent(10, budget=100, weigh=len)
    for key in "abc":
        heavy.get(key, lambda: "x" * 40)
    assert len(heavy) == 2 and heavy.weight == 80
    assert heavy.get("big", lambda: "x" * 200) == "x" * 200 and "big" not in heavy._values  # given, not kept


def test_a_value_asked_for_by_many_threads_is_made_once():
    store, made, results = Recent(8), [], []

    def make():
        made.append(1)
        time.sleep(0.05)
        return object()

    threads = [threading.Thread(target=lambda: results.append(store.get("k", make))) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(made) == 1 and len(results) == 8 and all(r is results[0] for r in results)


def test_a_failed_make_is_not_kept():
    store = Recent(8)
    with pytest.raises(ZeroDivisionError):
        store.get("k", lambda: 1 / 0)
    assert store.get("k", lambda: 2) == 2


LATITUDES = [-90.0, -89.9999, -66.56, -45.3, -0.0, 0.0, 1e-300, 23.44, 45.0, 65.7, 66.5, 66.56, 67.0, 72.0,
             89.9999, 90.0]


def test_day_length_table_is_the_scalar_function_bit_for_bit():
    lats = np.concatenate([LATITUDES, np.random.default_rng(3).uniform(-90, 90, 500)])
    doys = np.arange(1, 367)
    dayl, twilen = day_length_table(lats, doys)
    expected = np.array([[day_lengths(float(lat), int(doy)) for doy in doys] for lat in lats], dtype=np.float32)
    assert np.array_equal(dayl, expected[..., 0]) and np.array_equal(twilen, expected[..., 1])
    with pytest.raises(ValueError, match="latitude nan"):
        day_length_table([45.0, np.nan], doys)


def test_a_curvilinear_grid_keeps_no_day_lengths(sample):
    rundir, _ = sample
    ds = _climate()
    ds = ds.isel(lat=[0] * 20, lon=[0] * 20)  # 20 x 20 cells
    ds = ds.rename(lat="y", lon="x").drop_vars(["y", "x"])

    def curvilinear(shift):
        lat = 40.0 + shift + np.arange(400).reshape(20, 20) * 1e-3  # every cell its own latitude
        return ds.assign_coords(lat=(("y", "x"), lat, {"units": "degrees_north"}))

    _grid(rundir, curvilinear(0.0))  # imports, loaded inputs
    tracemalloc.start()
    try:
        held = tracemalloc.get_traced_memory()[0]
        _grid(rundir, curvilinear(1.0))
        held = tracemalloc.get_traced_memory()[0] - held
    finally:
        tracemalloc.stop()
    # A table kept for each of the 400 latitudes would hold over 2 MiB.
    assert held < 500_000
