"""Local runs reading their climate file in reader processes: the same bits as one reader."""

import os
import signal
import threading
import types
import warnings

import numpy as np
import pytest
import xarray as xr

import make_climate
from mzkit.commands import main
from mzkit.capabilities.grid import reading
from mzkit.grid import GridError, run_grid

pytest.importorskip("mz")


@pytest.fixture(scope="module")
def chunked(tmp_path_factory):
    """The synthetic data set in chunks of one latitude by two longitudes,
    with a sowing-day map and a soil-water map beside the weather."""
    ds = make_climate.make_dataset()
    cells = ds.tasmax.isel(time=0, drop=True).drop_attrs()
    doy = xr.full_like(cells, 121.0, dtype=np.float32)
    doy[2, 1] = 135.0
    sw = xr.full_like(cells, 0.25, dtype=np.float32)
    sw[0, 1] = 0.15
    ds = ds.assign(sow_doy=doy, sw=sw.assign_attrs(units="1"))
    path = tmp_path_factory.mktemp("chunked") / "climate.nc"
    make_climate.write(ds, path, chunks=(365, 1, 2))
    return path


def buffers_left():
    shm = "/dev/shm"
    return sorted(n for n in os.listdir(shm) if n.startswith("mzkit-grid-")) if os.path.isdir(shm) else []


def same_bits(a, b):
    assert set(a.data_vars) == set(b.data_vars)
    assert {k: v for k, v in a.attrs.items() if k != "history"} == {k: v for k, v in b.attrs.items() if k != "history"}
    for name in a.data_vars:
        x, y = a[name].values, b[name].values
        assert x.dtype == y.dtype and x.shape == y.shape and x.tobytes() == y.tobytes(), name


def processes_read(monkeypatch):
    """The run's own reader thread held back (30 s at most): the reader
    processes read the pieces; the list counts their answers."""
    here, receive, answers = reading.BlockReader._read_here, reading.Channel.receive, []
    close, closing = reading.BlockReader.close, threading.Event()

    def held_back(self):
        closing.wait(30)
        return here(self)

    def closed(self):
        closing.set()  # the run is done: its own reader may go (and then leaves)
        close(self)

    def counted(channel):
        answer = receive(channel)
        answers.append(answer[0])
        return answer

    monkeypatch.setattr(reading.BlockReader, "_read_here", held_back)
    monkeypatch.setattr(reading.BlockReader, "close", closed)
    monkeypatch.setattr(reading.Channel, "receive", counted)
    return answers


@pytest.mark.parametrize("options", [
    {"sowing": ["05-01", "09-20"]},
    {"sowing": "05-01", "end_at_frost": True, "frost": 8.0, "harvest_by": "08-20", "max_days": 200},
    {"sowing": ["05-01", "sow_doy"], "sw": "sw", "ll": 0.12},
], ids=["sowings", "season-ends", "maps-and-soil"])
def test_reader_processes_give_the_bits_of_one_reader(chunked, crops, options, monkeypatch):
    """Blocks of one latitude, each read in two pieces by two processes,
    against the whole grid read in one block by the run's thread."""
    one = run_grid(chunked, crops, readers=0, progress=False, **options)
    answers = processes_read(monkeypatch)
    many = run_grid(chunked, crops, readers=2, progress=False, **options)
    assert answers.count("ok") == 6 and answers.count("ready") >= 1
    same_bits(one, many)
    assert not buffers_left()


def test_a_value_out_of_range_names_the_first_cell_whichever_reads_it(tmp_path, monkeypatch):
    """Two bad minimum temperatures in the second row: the first by cell
    order is named, though another process finds the other first."""
    ds = make_climate.make_dataset()
    ds["tasmin"][10, 1, 3] = 1000.0    # read by the second piece of its block
    ds["tasmin"][500, 1, 1] = 1000.0   # the first cell of the two
    path = make_climate.write(ds, tmp_path / "bad.nc", chunks=(365, 1, 2))
    messages = set()
    crop = make_crop(tmp_path)
    for readers in (0, 2):
        if readers:
            processes_read(monkeypatch)
        with pytest.raises(GridError) as err:
            run_grid(path, crop, sowing="05-01", readers=readers, progress=False)
        messages.add(str(err.value))
    (message,) = messages
    assert "variable 'tasmin' (tmin, units 'K'): 726.85 degC" in message
    assert "at lat 45.5, lon 7.5, 2002 day 136" in message
    assert not buffers_left()


def make_crop(folder):
    from mzkit.inputs.example import sample_inputs

    return sample_inputs().write(folder / "crop").parent


def test_a_reader_process_that_dies_leaves_its_pieces_to_the_others(chunked, crops, monkeypatch):
    """The process is killed on its first piece; the run's thread, held
    back until then, reads everything."""
    send, here = reading.Channel.send, reading.BlockReader._read_here
    killed = threading.Event()

    def kill_first(channel, message):
        if not killed.is_set():
            os.kill(channel.pid, signal.SIGKILL)
            killed.set()
        return send(channel, message)

    def held_back(self):
        killed.wait(60)
        return here(self)

    one = run_grid(chunked, crops["sample"], sowing="05-01", readers=0, progress=False)
    monkeypatch.setattr(reading.Channel, "send", kill_first)
    monkeypatch.setattr(reading.BlockReader, "_read_here", held_back)
    with pytest.warns(RuntimeWarning, match="a climate reader process ended"):
        many = run_grid(chunked, crops["sample"], sowing="05-01", readers=1, progress=False)
    assert killed.is_set()
    same_bits(one, many)


@pytest.mark.parametrize("shape, steps, stored, readers", [
    ((100, 100), 10958, (365, 10, 25), 14),
    ((3, 4), 1095, (365, 1, 2), 2),
    ((3, 4), 1095, (365, 1, 2), 0),
    ((7,), 1000, None, 4),
    ((5, 9, 2), 100, None, 3),
    ((40, 3600), 14610, (1, 10, 100), 14),
], ids=["benchmark", "fixture", "one-reader", "sites", "three-dims", "wide-rows"])
def test_blocks_and_pieces_cover_each_cell_once_in_whole_chunks(shape, steps, stored, readers):
    plan = reading.layout(shape, steps, stored, readers)
    covered = np.zeros(shape[:2], dtype=int)
    for (a, b), pieces in zip(plan.blocks, plan.pieces):
        assert b - a == 1 or plan.block_bytes(plan.blocks.index((a, b))) <= reading.BLOCK_BYTES
        if stored and b - a >= stored[1]:
            assert a % stored[1] == 0
        for cols in pieces:
            lo, hi = cols if cols is not None else (0, shape[1] if len(shape) > 1 else 1)
            if stored and cols is not None:
                assert lo % stored[2] == 0
            covered.reshape(shape[0], -1)[a:b, lo:hi] += 1
    assert (covered == 1).all()
    pieces = sum(len(p) for p in plan.pieces)
    assert pieces == len(plan.blocks) if not readers else pieces >= min(readers, covered.size)


@pytest.mark.parametrize("path, readers, weather_bytes, expected", [
    ("c.nc", None, reading.PARALLEL_BYTES - 1, 0),
    ("c.nc", None, reading.PARALLEL_BYTES, 5),
    ("c.nc", 3, 1, 3),
    ("c.nc", 0, reading.PARALLEL_BYTES, 0),
    (None, 3, reading.PARALLEL_BYTES, 0),
], ids=["small-file", "large-file", "given", "none", "dataset-in-memory"])
def test_reader_count(monkeypatch, path, readers, weather_bytes, expected):
    monkeypatch.setattr(os, "sched_getaffinity", lambda pid: set(range(6)), raising=False)
    assert reading.reader_count(readers, types.SimpleNamespace(path=path), weather_bytes) == expected


@pytest.mark.parametrize("readers", [-1, 1.5, True, "2"])
def test_readers_must_be_a_count(chunked, crops, readers):
    with pytest.raises(GridError, match="readers must be a whole number"):
        run_grid(chunked, crops["sample"], sowing="05-01", readers=readers)


def test_command_takes_readers(chunked, crops, tmp_path, capsys):
    out = tmp_path / "r.nc"
    code = main(["grid", str(chunked), "--inputs", str(crops["sample"]), "--sowing", "05-01", "--out", str(out),
                 "--readers", "2", "--quiet"])
    assert code == 0, capsys.readouterr().err
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with xr.open_dataset(out) as ds:
            np.testing.assert_array_equal(ds["maty-day"].values,
                                          run_grid(chunked, crops["sample"], sowing="05-01")["maty-day"].values)
    assert main(["grid", str(chunked), "--inputs", str(crops["sample"]), "--sowing", "05-01", "--out", str(out),
                 "--readers", "-1"]) == 2


@pytest.mark.parametrize("options", [
    {"readers": 0},
    {"readers": 2},
    {"readers": 2, "max_days": 0},
    {"chunks": {"lat": 2}},
], ids=["one-reader", "reader-processes", "refused-option", "lazy"])
def test_a_run_closes_its_climate_file(chunked, crops, options, monkeypatch):
    """Done or refused (a lazy run: computed here and closed), the run has
    closed the file it opened, though its Dataset lives on (here, held by
    the test): the file can be written at once, which HDF5 refuses while it
    is open."""
    netCDF4 = pytest.importorskip("netCDF4")
    from mzkit.capabilities.grid import climate

    if "chunks" in options:
        pytest.importorskip("dask")
    opened, open_file = [], climate.open_file
    monkeypatch.setattr(climate, "open_file", lambda xr, path: opened.append(open_file(xr, path)) or opened[-1])
    try:
        with run_grid(chunked, crops["sample"], sowing="05-01", progress=False, **options) as result:
            result.compute()
    except GridError:
        assert options.get("max_days") == 0
    assert len(opened) == 1
    netCDF4.Dataset(chunked, "a").close()


# Runs with reader threads, each followed by NetCDF work in the calling thread:
# a climate file left open was closed by whichever thread dropped it, in HDF5
# beside that work, and the process died within a few runs.
_RUNS_BESIDE_NETCDF = """
import sys, warnings
import xarray as xr
from mzkit.commands import main
from mzkit.grid import run_grid
climate, inputs, out = sys.argv[1:]
for _ in range(25):
    assert main(["grid", climate, "--inputs", inputs, "--sowing", "05-01", "--out", out, "--readers", "2",
                 "--quiet"]) == 0
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with xr.open_dataset(out) as ds:
            ds.load()
    run_grid(climate, inputs, sowing="05-01", readers=2, progress=False)
"""


def test_runs_beside_netcdf_work_in_the_calling_thread(chunked, crops, tmp_path):
    import subprocess
    import sys

    done = subprocess.run([sys.executable, "-X", "faulthandler", "-c", _RUNS_BESIDE_NETCDF, str(chunked),
                           str(crops["sample"]), str(tmp_path / "r.nc")], capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0, done.stderr[-3000:]
