"""Gridded runs against seasons run by hand on each cell's weather."""

import dataclasses
import datetime as dt
import itertools
import os
import shutil
import time

import numpy as np
import pytest
import xarray as xr

import mzkit
from mzkit.inputs.example import sample_inputs
from mzkit.grid import GridError, run_grid, write_grid
from mzkit.inputs.records import run_input_name
from mzkit.core.stages import EVENT_KEYS

pytest.importorskip("mz")

SOWINGS = ["05-01", "09-20"]   # the late one does not mature within the data in its last year
MAX_DAYS = 365


def hand_season(raw, rundir, i, j, sow, lat):
    """run_season on cell (i, j): the weather taken from the file and
    converted by hand, cut before the first missing day after sowing and at
    the end of the season. Returns (result, cut by a gap)."""
    time = [dt.date.fromisoformat(str(t)[:10]) for t in raw.time.values]
    start = time.index(sow)
    end = min(start + MAX_DAYS, len(time))
    tmax = raw.tasmax.values[:, i, j].astype(np.float64)
    tmin = raw.tasmin.values[:, i, j].astype(np.float64)
    rsds = raw.rsds.values[:, i, j].astype(np.float64)
    missing = np.flatnonzero(np.isnan(tmax[start:end]) | np.isnan(tmin[start:end]) | np.isnan(rsds[start:end]))
    cut = start + int(missing[0]) if missing.size else end
    rows = range(start, cut)
    frame = {"date": [time[k] for k in rows],
             "tmax": [float(tmax[k]) - 273.15 for k in rows], "tmin": [float(tmin[k]) - 273.15 for k in rows],
             "srad": [float(rsds[k]) * 0.0864 for k in rows], "sw": [0.2] * len(rows), "ll": [0.1] * len(rows)}
    import pandas as pd

    weather = mzkit.read_weather(pd.DataFrame(frame), lat=lat)
    return mzkit.run_season(rundir, weather), cut < end


def check_against_hand_runs(result, raw, crops):
    sea = result.sel(lat=raw.lat[0], lon=raw.lon[-1])
    assert (sea["status"] == -1).all() and sea["maty-day"].isnull().all() and sea["stage_date"].isnull().all()
    statuses = set()
    for i, lat in enumerate(raw.lat.values):
        for j, lon in enumerate(raw.lon.values):
            if np.isnan(raw.tasmax.values[:, i, j]).all():
                continue
            for year in result.season.values:
                for sowing in SOWINGS:
                    sow = dt.date(int(year), *map(int, sowing.split("-")))
                    for name, rundir in crops.items():
                        cell = result.sel(lat=lat, lon=lon, season=year, sowing=sowing, cultivar=name)
                        want, cut = hand_season(raw, rundir, i, j, sow, float(lat))
                        check_cell(cell, want, cut, (lat, lon, year, sowing, name))
                        statuses.add(int(cell["status"]))
    assert statuses == {0, 1, 2, 3}  # matured, crop failure, not mature by the end, a gap


def check_cell(cell, want, cut, where):
    dates = dict(want.stage_dates)
    if want.failure:
        status = 1
        dates = {k: d for k, d in dates.items() if d <= want.failure_date}  # no maturity after a failure
    elif want.matured:
        status = 0
    else:
        status = 3 if cut else 2
    assert int(cell["status"]) == status, where
    # Thermal time since sowing: the dtt of each day after the sowing day, summed in double precision.
    running = list(itertools.accumulate(want.daily["dtt"].tolist()[1:], initial=0.0))
    tts = {event: running[want.daily["date"].dt.date.tolist().index(date)] for event, date in dates.items()}
    for k, event in enumerate(EVENT_KEYS):
        got = cell.isel(event=k)
        if event in dates:
            assert got["stage_date"].values.astype("datetime64[D]") == np.datetime64(dates[event]), (where, event)
            assert int(got["stage_das"]) == (dates[event] - want.sowing).days, (where, event)
            assert float(got["stage_tt"]) == tts[event], (where, event)   # bit for bit
        else:
            assert got["stage_date"].isnull() and got["stage_das"].isnull() and got["stage_tt"].isnull(), \
                (where, event)
    assert cell["maty-day"].equals(cell["stage_das"].sel(event="maturity", drop=True))
    assert cell["anth-day"].equals(cell["stage_das"].sel(event="silking", drop=True))


@pytest.fixture(scope="module")
def raw(climate_file):
    with xr.open_dataset(climate_file) as ds:
        return ds.load()


def test_local_run_equals_hand_run_seasons(climate_file, crops, raw):
    result = run_grid(climate_file, crops, sowing=SOWINGS, sw=0.2, ll=0.1, max_days=MAX_DAYS)
    assert result["status"].dims == ("season", "sowing", "cultivar", "lat", "lon")
    assert list(result.season.values) == [2001, 2002, 2003]
    check_against_hand_runs(result, raw, crops)


def test_a_progress_callable_counts_every_cell_and_nothing_is_drawn(climate_file, crops, capsys):
    calls = []
    run_grid(climate_file, crops["sample"], sowing="05-01", sw=0.2, ll=0.1, max_days=MAX_DAYS,
             progress=lambda done, total, note: calls.append((done, total)))
    assert calls and calls[-1] == (12, 12) and capsys.readouterr().err == ""  # 3 x 4 cells


def test_an_edited_crop_file_is_loaded_again(climate_file, tmp_path):
    # Only the ecotype (and crop) file changes; the run-input file stays as it was.
    base = sample_inputs()
    rundir = base.write(tmp_path / "crop").parent
    first = run_grid(climate_file, rundir, sowing="05-01", sw=0.2, ll=0.1, max_days=MAX_DAYS)
    later = dataclasses.replace(base, ecotype=dataclasses.replace(base.ecotype, gdde=base.ecotype.gdde + 4.0))
    edited = later.write(tmp_path / "edited").parent
    for f in edited.iterdir():
        if f.name != run_input_name(1):
            shutil.copy(f, rundir / f.name)
            os.utime(rundir / f.name, ns=(time.time_ns() + 10**9,) * 2)
    again = run_grid(climate_file, rundir, sowing="05-01", sw=0.2, ll=0.1, max_days=MAX_DAYS)
    assert (again["anth-day"] > first["anth-day"]).any()


def test_dask_run_is_lazy_and_equals_the_local_run(climate_file, crops, raw, dask_client):
    with run_grid(climate_file, crops, sowing=SOWINGS, sw=0.2, ll=0.1, max_days=MAX_DAYS,
                  chunks={"lat": 2, "lon": 3}) as lazy:
        assert lazy["maty-day"].chunks is not None   # nothing computed yet
        local = run_grid(climate_file, crops, sowing=SOWINGS, sw=0.2, ll=0.1, max_days=MAX_DAYS)
        xr.testing.assert_identical(lazy.compute().drop_attrs(), local.drop_attrs())


@pytest.mark.parametrize("ends", [{}, {"end_at_frost": True, "frost": 8.0, "harvest_by": "08-20"}],
                         ids=["as given", "season ends"])
def test_a_run_given_a_scheduler_file_comes_back_computed(climate_file, crops, dask_cluster, tmp_path, ends):
    import json

    path = tmp_path / "scheduler.json"
    path.write_text(json.dumps({"type": "Scheduler", "address": dask_cluster.scheduler_address}))
    on_cluster = run_grid(climate_file, crops, sowing=SOWINGS, sw=0.2, ll=0.1, max_days=MAX_DAYS,
                          chunks={"lat": 2, "lon": 3}, dask=path, progress=False, **ends)
    assert on_cluster["maty-day"].chunks is None
    local = run_grid(climate_file, crops, sowing=SOWINGS, sw=0.2, ll=0.1, max_days=MAX_DAYS, **ends)
    xr.testing.assert_identical(on_cluster.drop_attrs(), local.drop_attrs())
    if ends:  # the season ends change these seasons, so the cluster run must have been given them
        plain = run_grid(climate_file, crops, sowing=SOWINGS, sw=0.2, ll=0.1, max_days=MAX_DAYS)
        assert not plain.drop_attrs().identical(local.drop_attrs())


def test_sowing_map_and_sites(climate_file, crops, raw):
    """A day-of-year map sows each cell on its own day (NaN: not sown); the
    same cells as a list of sites give the same seasons."""
    doy = xr.full_like(raw.tasmax.isel(time=0, drop=True), 121.0).rename("sow_doy")
    doy[2, 0] = 135.0
    doy[2, 1] = np.nan
    by_map = run_grid(raw, crops["sample"], sowing=doy)
    fixed = {d: run_grid(raw, crops["sample"], sowing=d) for d in (121, 135)}
    for (i, j), d in (((0, 0), 121), ((2, 0), 135), ((1, 2), 121)):
        assert by_map.isel(lat=i, lon=j).drop_vars("sowing").equals(fixed[d].isel(lat=i, lon=j).drop_vars("sowing"))
    assert (by_map["plant-day"].isel(lat=2, lon=0) == 135).all()
    assert (by_map["status"].isel(lat=2, lon=1) == -1).all()

    sites = raw.stack(site=("lat", "lon")).reset_index("site").transpose("time", "site")
    by_site = run_grid(sites, crops["sample"], sowing=121)
    flat = fixed[121]["maty-day"].stack(site=("lat", "lon")).values
    np.testing.assert_array_equal(by_site["maty-day"].values, flat)


def test_gridded_soil_water(climate_file, crops, raw):
    """Soil water from a variable on the grid equals the same constant given as a number."""
    sw = xr.full_like(raw.tasmax.isel(time=0, drop=True), 0.25)
    sw.attrs = {"units": "1", "long_name": "seed-layer soil water"}
    ds = raw.assign(sw=sw)
    a = run_grid(ds, crops["sample"], sowing="05-01", sw="sw")
    b = run_grid(ds, crops["sample"], sowing="05-01", sw=0.25)
    xr.testing.assert_identical(a.drop_attrs(), b.drop_attrs())
    assert a.attrs["seed_layer_soil_water"].startswith("sw gridded")


def edit(var, **attrs):
    def change(ds):
        ds = ds.copy()
        ds[var] = ds[var].copy()
        ds[var].attrs.update(attrs)
        for k in [k for k, v in attrs.items() if v is None]:
            del ds[var].attrs[k]
        return ds
    return change


def unnamed_radiation(ds):
    rad = ds.rsds.copy()
    rad.attrs = {"units": "W m-2"}
    return ds.drop_vars("rsds").assign(glob=rad)


def unnamed_latitude(ds):
    return ds.rename({"lat": "y"}).assign_coords(y=("y", ds.lat.values))


@pytest.mark.parametrize("change, kwargs, message", [
    (edit("rsds", units="furlongs"), {}, "variable 'rsds' (srad): unknown unit 'furlongs'"),
    (edit("tasmax", units=None), {}, "variable 'tasmax' (tmax) has no units attribute"),
    (edit("tasmin", units="degC"), {}, "variable 'tasmin' (tmin, units 'degC'): 2"),
    (edit("tasmin", cell_methods="time: maximum"), {}, "'tasmax', 'tasmin' all look like tmax"),
    (unnamed_radiation, {}, "no variable for srad"),
    (lambda ds: ds, {"variables": {"srad": "radiation"}}, "no variable 'radiation' (given for srad)"),
    (lambda ds: ds, {"sowing": "02-30"}, "sowing '02-30'"),
    (lambda ds: ds, {"seasons": [2000, 2001]}, "season 2000: the sowing day 2000 day 122 is outside the data"),
    (lambda ds: ds, {"sw": "soil"}, "no variable 'soil' (given for sw)"),
    (unnamed_latitude, {}, "no latitude coordinate"),
    (lambda ds: ds.isel(time=[0, 1, 3]), {"seasons": None}, "not consecutive days"),
], ids=["unknown-unit", "no-units", "kelvin-said-celsius", "ambiguous", "not-found", "wrong-mapping",
        "bad-sowing", "season-outside", "soil-variable", "no-latitude", "time-gap"])
def test_refused_data_names_the_variable(raw, crops, change, kwargs, message):
    args = {"sowing": "05-01", **kwargs}
    with pytest.raises(GridError) as err:
        run_grid(change(raw), crops["sample"], **args)
    assert message in str(err.value)


def test_a_dask_chunk_names_the_variable_and_latitude(raw, crops):
    pytest.importorskip("dask")
    lazy = run_grid(edit("tasmin", units="degC")(raw), crops["sample"], sowing="05-01", chunks={"lat": 1})
    with pytest.raises(GridError, match=r"variable 'tasmin' \(tmin, units 'degC'\): .* at latitude 4[456]\.5, 2001 day 1:"):
        lazy.compute()


def test_unknown_inputs_fail_before_running(raw, tmp_path):
    with pytest.raises(mzkit.InputFileError):
        run_grid(raw, tmp_path, sowing="05-01")


def test_yearly_files_and_a_noleap_calendar_give_the_same_seasons(raw, crops, tmp_path):
    """2001-2003 has no leap day: yearly files combined, and the same days in
    a calendar without leap days, give the seasons of the single file."""
    pytest.importorskip("dask")
    import make_climate

    want = run_grid(raw, crops["sample"], sowing="05-01")
    paths = []
    for year in (2001, 2002, 2003):
        paths.append(make_climate.write(raw.sel(time=str(year)), tmp_path / f"climate_{year}.nc"))
    by_year = run_grid(paths, crops["sample"], sowing="05-01")
    xr.testing.assert_identical(by_year.compute().drop_attrs(), want.drop_attrs())

    noleap = raw.assign_coords(time=xr.date_range("2001-01-01", periods=raw.sizes["time"], calendar="noleap",
                                                  use_cftime=True))
    other = run_grid(noleap, crops["sample"], sowing="05-01")
    for name in ("maty-day", "anth-day", "plant-day", "status", "stage_tt"):
        xr.testing.assert_identical(other[name], want[name])
    got = other["stage_date"].sel(event="maturity", season=2002).values[2, 0]
    assert (got.calendar, got.year, got.month, got.day) == ("noleap",) + tuple(
        want["stage_date"].sel(event="maturity", season=2002).values[2, 0].astype("datetime64[D]").item().timetuple()[:3])

    # Written, the same days since 2001-01-01 in either calendar, the missing ones as the fill value.
    files = {cal: write_grid(r, tmp_path / f"{cal}.nc") for cal, r in (("standard", want), ("noleap", other))}
    written = {}
    for cal, path in files.items():
        with xr.open_dataset(path, decode_times=False) as back:
            written[cal] = back["stage_date"].load()
    assert written["noleap"].attrs["calendar"] == "noleap"
    np.testing.assert_array_equal(written["noleap"].values, written["standard"].values)
    assert np.isnan(written["noleap"].values).any()   # the sea cell
