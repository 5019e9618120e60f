"""Grids ending seasons on their killing frost (status 4) or by their latest
harvest (status 2, as max_days): the same local and in Dask chunks, from the
command line too."""

import re

import numpy as np
import pytest
import xarray as xr

import mzkit
from mzkit.commands import main
from mzkit.core.errors import GridError

# A threshold the synthetic climate reaches in many seasons.
FROST = 8.0


@pytest.fixture(scope="module")
def killed(climate_file, crops):
    return mzkit.run_grid(climate_file, crops["sample"], sowing="05-01", end_at_frost=True, frost=FROST)


def test_seasons_killed_by_frost_have_status_4_and_no_event_after_it(killed, climate_file, crops):
    plain = mzkit.run_grid(climate_file, crops["sample"], sowing="05-01")
    status = killed["status"]
    assert int((status == 4).sum()) > 0 and 4 not in plain["status"].attrs["flag_values"]
    assert "killed_by_frost" in status.attrs["flag_meanings"] and killed.attrs["end_at_frost"].startswith("tmin <= 8")
    # Killed seasons lose maturity; the others are the seasons of a run without the frost end.
    assert bool(killed["maty-day"].where(status == 4).isnull().all())
    kept = status != 4
    assert bool((killed["stage_das"].where(kept).fillna(-1) == plain["stage_das"].where(kept).fillna(-1)).all())
    # A killed season keeps the events of the uncut season up to its last one, and only those.
    before = plain["stage_das"].where(status == 4) <= killed["stage_das"].where(status == 4).max("event")
    assert bool((killed["stage_das"].where(status == 4).fillna(-1) ==
                 plain["stage_das"].where(status == 4).where(before).fillna(-1)).all())


def test_dask_chunks_give_the_same_frost_ends(killed, climate_file, crops):
    pytest.importorskip("dask")
    with mzkit.run_grid(climate_file, crops["sample"], sowing="05-01", end_at_frost=True, frost=FROST,
                        chunks={"lat": 2, "lon": 2}) as result:
        lazy = result.compute()
    for name in ("status", "stage_das", "stage_tt"):
        np.testing.assert_array_equal(lazy[name].values, killed[name].values)


def test_a_frost_end_needs_a_threshold(climate_file, crops):
    with pytest.raises(GridError, match="end_at_frost needs a killing-frost threshold"):
        mzkit.run_grid(climate_file, crops["sample"], sowing="05-01", end_at_frost=True, frost=None)


def test_command_ends_seasons_on_their_frost(killed, climate_file, crops, tmp_path, capsys):
    out = tmp_path / "r.nc"
    assert main(["grid", str(climate_file), "--inputs", str(crops["sample"]), "--sowing", "05-01", "--out", str(out),
                 "--end-at-frost", "--frost", str(FROST)]) == 0
    assert "killed by frost" in capsys.readouterr().err
    with xr.open_dataset(out) as ds:
        np.testing.assert_array_equal(ds["status"].values, killed["status"].values)


# Sown on 1 November and harvested by 31 August of the next year: 304 days
# in the synthetic data's years (none a leap year). Some seasons mature
# before the harvest, some do not, one meets the gap of July 2002.
SOUTH = dict(sowing="11-01", seasons=[2001, 2002])
HARVEST, SOUTH_DAYS = "08-31", 304


@pytest.fixture(scope="module")
def harvested(climate_file, crops):
    return mzkit.run_grid(climate_file, crops["sample"], harvest_by=HARVEST, **SOUTH)


@pytest.mark.parametrize("max_days, same_as", [(365, SOUTH_DAYS), (200, 200)], ids=["harvest-first", "max-days-first"])
def test_a_latest_harvest_in_the_next_year_is_a_season_limit(harvested, climate_file, crops, max_days, same_as):
    got = harvested if max_days == 365 else mzkit.run_grid(climate_file, crops["sample"], harvest_by=HARVEST,
                                                           max_days=max_days, **SOUTH)
    limited = mzkit.run_grid(climate_file, crops["sample"], max_days=same_as, **SOUTH)
    for name in ("status", "stage_das", "stage_tt"):
        np.testing.assert_array_equal(got[name].values, limited[name].values)
    assert {0, 2, 3} <= set(np.unique(harvested["status"].values))
    assert got.attrs["harvest_by"] == HARVEST and got.attrs["max_days"] == max_days


def test_dask_chunks_give_the_same_harvests(harvested, climate_file, crops):
    pytest.importorskip("dask")
    with mzkit.run_grid(climate_file, crops["sample"], harvest_by=HARVEST, chunks={"lat": 2, "lon": 2},
                        **SOUTH) as result:
        lazy = result.compute()
    for name in ("status", "stage_das", "stage_tt"):
        np.testing.assert_array_equal(lazy[name].values, harvested[name].values)


@pytest.mark.parametrize("calendar, harvest_by, message", [
    ("noleap", "02-29", "'02-29': 29 February does not exist in a calendar without leap days"),
    ("360_day", "01-31", "'01-31': 01-31 does not exist in a 360-day calendar"),
    ("360_day", 361, "day of year 361: the data's 360_day calendar has 360 days a year"),
    ("standard", "2002-08-31", "'2002-08-31': not a month and day"),
], ids=["feb-29-noleap", "day-31-360-day", "day-361-360-day", "a-whole-date"])
def test_a_harvest_day_the_calendar_lacks_is_refused(crops, calendar, harvest_by, message):
    import make_climate

    raw = make_climate.make_dataset(nlat=1, nlon=2, years=(2001, 2002), sea=None, gap=False)
    if calendar != "standard":
        raw = raw.isel(time=slice(0, 700)).assign_coords(
            time=xr.date_range("2001-01-01", periods=700, freq="D", calendar=calendar, use_cftime=True))
    with pytest.raises(GridError, match="harvest_by " + re.escape(message)):
        mzkit.run_grid(raw, crops["sample"], sowing="05-01", harvest_by=harvest_by)


def test_command_harvests_by_a_month_day(harvested, climate_file, crops, tmp_path, capsys):
    def grid(out, harvest_by):
        return main(["grid", str(climate_file), "--inputs", str(crops["sample"]), "--sowing", "11-01",
                     "--seasons", "2001-2002", "--out", str(out), "-q", "--harvest-by", harvest_by])

    assert grid(tmp_path / "r.nc", HARVEST) == 0
    assert "not mature" in capsys.readouterr().err
    with xr.open_dataset(tmp_path / "r.nc") as ds:
        np.testing.assert_array_equal(ds["status"].values, harvested["status"].values)
        assert ds.attrs["harvest_by"] == HARVEST
    # A day no year has is refused before the run, and nothing is written.
    assert grid(tmp_path / "refused.nc", "02-30") == 2
    assert "harvest_by '02-30'" in capsys.readouterr().err and not (tmp_path / "refused.nc").exists()
