"""Grids ending seasons on their killing frost: status 4, the same local and
in Dask chunks, from the command line too."""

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
    lazy = mzkit.run_grid(climate_file, crops["sample"], sowing="05-01", end_at_frost=True, frost=FROST,
                          chunks={"lat": 2, "lon": 2}).compute()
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
