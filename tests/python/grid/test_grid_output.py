"""The result file, the map and the command line."""

import json

import numpy as np
import pytest
import xarray as xr

from mzkit.commands import main
from mzkit.grid import GridError, plot_map, run_grid, write_grid

pytest.importorskip("mz")


@pytest.fixture(scope="module")
def result(climate_file, crops):
    return run_grid(climate_file, crops["sample"], sowing="05-01")


def test_written_file_reads_back_with_cf_attributes(result, tmp_path):
    path = write_grid(result, tmp_path / "out.nc")
    with xr.open_dataset(path) as back:
        xr.testing.assert_equal(back.drop_attrs(), result.drop_attrs())
        assert back.attrs["Conventions"].startswith("CF-")
        assert back["maty-day"].attrs["units"] == "day" and "maturity" in back["maty-day"].attrs["long_name"]
        assert back["anth-day"].attrs["long_name"] == "days from sowing to anthesis (silking)"
        assert back["status"].attrs["flag_meanings"].split()[:3] == ["no_season", "matured", "crop_failure"]
        assert back["status"].dtype == np.int8
        assert back["maty-day"].encoding["zlib"] and back["maty-day"].encoding["dtype"] == np.int16
        assert back["stage_date"].dtype.kind == "M"
    with xr.open_dataset(path, decode_cf=False) as raw:
        assert raw["stage_date"].attrs["units"].startswith("days since 2001-01-01")


def test_stage_dates_written_as_days_are_the_file_xarray_writes(result, tmp_path, monkeypatch):
    """The dates turned into days here, against xarray's own encoding of them."""
    from mzkit.capabilities.grid import dataset

    ours = write_grid(result, tmp_path / "ours.nc")
    monkeypatch.setattr(dataset, "_standard_days", lambda *args: None)
    theirs = write_grid(result, tmp_path / "theirs.nc")
    with xr.open_dataset(ours, decode_cf=False) as a, xr.open_dataset(theirs, decode_cf=False) as b:
        assert a["stage_date"].dtype == b["stage_date"].dtype == np.int32
        xr.testing.assert_identical(a.drop_attrs(), b.drop_attrs())
        assert a["stage_date"].attrs["units"] == b["stage_date"].attrs["units"] == "days since 2001-01-01"


def test_write_refuses_the_climate_file(result, climate_file):
    before = climate_file.read_bytes()
    with pytest.raises(GridError, match="this is a climate file of the run"):
        write_grid(result, climate_file)
    assert climate_file.read_bytes() == before


def test_map_of_a_period_and_of_a_change(result, tmp_path):
    pytest.importorskip("matplotlib")
    assert plot_map(result, tmp_path / "m.png", period="2001-2002").axes and (tmp_path / "m.png").stat().st_size
    plot_map(result, tmp_path / "c.png", variable="anth-day", period="2003-2003", baseline_period="2001-2002")
    assert (tmp_path / "m.png").stat().st_size > 10_000 and (tmp_path / "c.png").stat().st_size > 10_000
    with pytest.raises(GridError, match="no season in 1990-1991"):
        plot_map(result, tmp_path / "x.png", period="1990-1991")


def test_command_writes_result_and_map(climate_file, crops, tmp_path, capsys):
    pytest.importorskip("matplotlib")
    out, png = tmp_path / "r.nc", tmp_path / "map.png"
    code = main(["grid", str(climate_file), "--inputs", f"early={crops['sample']}", "--inputs",
                 f"deep={crops['deep']}", "--sowing", "05-01", "--seasons", "2001-2002", "--out", str(out),
                 "--plot", str(png)])
    err = capsys.readouterr().err
    assert code == 0, err
    assert "wrote" in err and "crop failure" in err
    with xr.open_dataset(out) as ds:
        assert list(ds.cultivar.values) == ["early", "deep"] and list(ds.season.values) == [2001, 2002]
    assert png.stat().st_size > 10_000


@pytest.mark.parametrize("args, code, message", [
    (["missing.nc", "--inputs", "{rundir}", "--sowing", "05-01", "--out", "o.nc"], 2, "missing.nc: no such climate file"),
    (["{climate}", "--inputs", "{rundir}", "--sowing", "05-01", "--out", "o.nc", "--var", "tmax=tx"], 2,
     "no variable 'tx' (given for tmax)"),
    (["{climate}", "--inputs", "{rundir}", "--sowing", "13-01", "--out", "o.nc"], 2, "sowing '13-01'"),
    (["{climate}", "--inputs", "{rundir}", "--sowing", "05-01", "--out", "o.nc", "--chunks", "lat50"], 2,
     "'lat50' is not DIM=SIZE"),
    (["{climate}", "--sowing", "05-01", "--out", "o.nc"], 2, "--inputs"),
    (["{climate}", "--inputs", "{rundir}", "--sowing", "05-01", "--out", "nowhere/o.nc"], 2,
     "nowhere/o.nc: the folder"),
    (["{climate}", "--inputs", "{rundir}", "--sowing", "05-01", "--out", "{climate}"], 2,
     "this is a climate file of the run"),
    (["{climate}", "--inputs", "{rundir}", "--sowing", "05-01", "--out", "o.nc", "--plot", "o.nc"], 2,
     "--plot o.nc: give a picture file"),
    (["{climate}", "--inputs", "{rundir}", "--sowing", "05-01", "--out", "o.nc", "--threads", "0"], 2,
     "--threads must be at least 1"),
    (["{rundir}/TALVO 1.INP", "--inputs", "{rundir}", "--sowing", "05-01", "--out", "o.nc"], 2,
     "TALVO 1.INP: not a NetCDF file"),
    (["{climate}", "--inputs", "{rundir}", "--sowing", "05-01", "--out", "o.nc", "--chunks", "time=30"], 2,
     "time cannot be split"),
], ids=["no-file", "wrong-variable", "bad-date", "bad-chunks", "no-inputs", "unwritable-out", "out-is-climate",
        "plot-not-a-picture", "no-threads", "not-netcdf", "time-chunks"])
def test_command_errors(climate_file, crops, tmp_path, monkeypatch, capsys, args, code, message):
    monkeypatch.chdir(tmp_path)
    args = [a.format(climate=climate_file, rundir=crops["sample"]) for a in args]
    before = climate_file.read_bytes()
    assert main(["grid", *args]) == code
    err = capsys.readouterr().err
    assert message in err.splitlines()[-1]
    assert climate_file.read_bytes() == before and not (tmp_path / "o.nc").exists()


def test_interrupted_write_leaves_the_old_file_and_no_partial_one(climate_file, crops, tmp_path, monkeypatch,
                                                                  capsys):
    out = tmp_path / "r.nc"
    out.write_bytes(b"the result of an earlier run")

    def interrupted(self, path, **kwargs):
        with open(path, "wb") as f:
            f.write(b"half a file")
        raise KeyboardInterrupt

    monkeypatch.setattr(xr.Dataset, "to_netcdf", interrupted)
    code = main(["grid", str(climate_file), "--inputs", str(crops["sample"]), "--sowing", "05-01", "--out", str(out)])
    assert code == 130 and "interrupted" in capsys.readouterr().err
    assert out.read_bytes() == b"the result of an earlier run"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["r.nc"]


def scheduler_file_of(cluster, folder):
    """The scheduler file a scheduler started with --scheduler-file writes (its address is what is read)."""
    path = folder / "scheduler.json"
    path.write_text(json.dumps({"type": "Scheduler", "address": cluster.scheduler_address}))
    return str(path)


@pytest.mark.parametrize("option", ["--dask", "--scheduler-file"])
@pytest.mark.parametrize("chunks", [["--chunks", "lat=2"], []], ids=["given", "default"])
def test_command_on_a_dask_cluster_by_address(climate_file, crops, tmp_path, dask_cluster, capsys, chunks, option):
    out = tmp_path / "d.nc"
    where = dask_cluster.scheduler_address if option == "--dask" else scheduler_file_of(dask_cluster, tmp_path)
    code = main(["grid", str(climate_file), "--inputs", str(crops["sample"]), "--sowing", "05-01", "--out", str(out),
                 option, where, *chunks])
    assert code == 0, capsys.readouterr().err
    local = run_grid(climate_file, crops["sample"], sowing="05-01")
    with xr.open_dataset(out) as ds:
        np.testing.assert_array_equal(ds["maty-day"].values, local["maty-day"].values)
