"""Faults of the batch runner: what a batch must keep from its inputs and
its output file, one behaviour per test."""

import csv
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import pytest

import mzkit
from mzkit.batch import BatchError, BatchRun, read_batch, read_results, run_batch
from mzkit.commands.batch import main
from mzkit.results.batch import safe_name

import batch_standins

pytest.importorskip("mz")

HERE = Path(__file__).parent


def rows_of(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def edit(path: Path, old: str, new: str) -> None:
    text = path.read_text()
    assert old in text, (path, old)
    path.write_text(text.replace(old, new, 1))


def run_input(directory: Path) -> Path:
    return directory / "TALVO 1.INP"


# Run directories that ``mzkit run`` accepts, each edited from the sample.
def blank_emergence_date(d, short_dir):
    edit(run_input(d), "               -99 ", "                   ")


def tbase_below_the_records_range(d, short_dir):
    edit(d / "ecotype.txt", "TEMPERATE           8.0", "TEMPERATE         -55.0")


def crop_file_through_a_subdirectory_and_back(d, short_dir):
    (d / "sub").mkdir()
    edit(run_input(d), "CROP           crop.txt", "CROP           crop.txt     sub/../")


def ecotype_file_beside_the_run_directory(d, short_dir):
    (d.parent / "shared").mkdir()
    shutil.move(d / "ecotype.txt", d.parent / "shared" / "ecotype.txt")
    edit(run_input(d), "ECOTYPES       ecotype.txt", "ECOTYPES       ecotype.txt  ../shared/")


def ecotype_file_by_absolute_path(d, short_dir):
    target = short_dir()
    (d.parent / "elsewhere").symlink_to(target)
    shutil.move(d / "ecotype.txt", target / "eco.txt")
    edit(run_input(d), "ECOTYPES       ecotype.txt", f"ECOTYPES       eco.txt      {target}/")


@pytest.fixture
def short_dir():
    """Makes directories with short absolute paths (a run-input file gives
    a directory in 80 columns), removed afterwards."""
    made = []
    yield lambda: made.append(Path(tempfile.mkdtemp(prefix="mz", dir="/tmp"))) or made[-1]
    for d in made:
        shutil.rmtree(d, ignore_errors=True)


P1_220, P1_300 = "  220.0   0.5", "  300.0   0.5"
TBASE_8, TBASE_9 = "TEMPERATE           8.0", "TEMPERATE           9.0"


@pytest.mark.parametrize("make, overrides, by_hand", [
    (blank_emergence_date, {"cultivar.p1": 300.0}, [("TALVO 1.INP", P1_220, P1_300)]),
    (blank_emergence_date, {"cultivar.name": "RENAMED", "cultivar.p1": 300.0},
     [("TALVO 1.INP", P1_220, P1_300), ("TALVO 1.INP", "TEMPERATE GRAIN ", "RENAMED         ")]),
    (tbase_below_the_records_range, {"cultivar.p1": 300.0}, [("TALVO 1.INP", P1_220, P1_300)]),
    (crop_file_through_a_subdirectory_and_back, {}, []),
    (crop_file_through_a_subdirectory_and_back, {"seed.dget": 20.0},
     [("crop.txt", "DGET       150.0", "DGET        20.0")]),
    (ecotype_file_beside_the_run_directory, {"cultivar.p1": 300.0}, [("TALVO 1.INP", P1_220, P1_300)]),
    (ecotype_file_by_absolute_path, {"ecotype.tbase": 9.0}, None),
], ids=lambda v: v.__name__ if callable(v) else None)
@pytest.mark.parametrize("engine", ["native", "daily"])
def test_a_run_directory_runs_as_mzkit_run_runs_it_with_only_the_overrides_changed(
        sample, tmp_path, short_dir, make, overrides, by_hand, engine):
    rundir = tmp_path / "batch" / "run"
    shutil.copytree(sample, rundir)
    make(rundir, short_dir)
    # The same directory with the overridden values edited by hand.
    hand = tmp_path / "hand" / "run"
    shutil.copytree(tmp_path / "batch", tmp_path / "hand", symlinks=True)
    if make is ecotype_file_by_absolute_path:
        target = (tmp_path / "batch" / "elsewhere").resolve()
        copy = short_dir()
        shutil.copy(target / "eco.txt", copy / "eco.txt")
        edit(run_input(hand), str(target), str(copy))
        by_hand = [(copy / "eco.txt", TBASE_8, TBASE_9)]
    for name, old, new in by_hand:
        edit(hand / name, old, new)
    expected = mzkit.run_season(hand, sample / "weather.csv")

    report = run_batch([BatchRun(run_id="r", weather=sample / "weather.csv", rundir=rundir, overrides=overrides)],
                       jobs=1, engine=engine)
    (row,) = report.table
    assert row["status"] == ("crop failure" if expected.failure else "ok"), row["failure"]
    assert (row["failure"], row["days"]) == (expected.failure, len(expected.daily))
    assert row["maturity"] == (None if expected.failure else expected.stage_dates["maturity"])
    if overrides:
        unchanged = mzkit.run_season(rundir, sample / "weather.csv")
        assert (unchanged.failure, unchanged.stage_dates) != (expected.failure, expected.stage_dates)


@pytest.mark.parametrize("suffix", [".csv", ".parquet"])
def test_identifiers_come_back_as_the_text_they_were(tmp_path, suffix):
    if suffix == ".parquet":
        pytest.importorskip("pyarrow")
    pytest.importorskip("pandas")
    batch = tmp_path / "b.csv"
    batch.write_text("run_id,plot,rate,weather,rundir\n007,007,2.50,w.csv,r\n7,7,,w.csv,r\n")
    out = tmp_path / f"out{suffix}"
    assert run_batch(batch, jobs=1, out=out, run_fn=batch_standins.quick_run).ok
    frame = read_results(out)
    assert frame["run_id"].tolist() == ["007", "7"]
    assert frame["plot"].tolist() == ["007", "7"]
    assert frame["rate"][0] == "2.50" and frame["rate"].isna().tolist() == [False, True]
    assert read_results(out, types={"plot": int})["plot"].tolist() == [7, 7]


def test_a_results_file_of_the_earlier_columns_reads_back(tmp_path):
    pytest.importorskip("pandas")
    # The header of results written before each event had its _das and _tt.
    old = tmp_path / "old.csv"
    old.write_text("run_id,site,status,end,end_date,last_stage,failure,failure_date,sowing,germination,emergence,"
                   "end_juvenile,floral_induction,silking,grain_fill_start,grain_fill_end,maturity,season_days,days,"
                   "thermal_time,frost_date,frost_killed\n"
                   "a,007,ok,matured,2024-09-07,mature,,,2024-04-25,2024-04-26,2024-05-07,2024-05-29,2024-06-08,"
                   "2024-07-15,2024-07-25,2024-09-04,2024-09-07,135,136,1720.4393,,False\n")
    frame = read_results(old)
    assert frame["maturity_das"].tolist() == [135] and "season_days" not in frame.columns
    assert frame["site"].tolist() == ["007"]  # still an identifier, kept as text


@pytest.mark.parametrize("make", [
    lambda tmp: read_batch(_write(tmp / "b.csv", 'run_id,weather,rundir\n"a\nb",w.csv,r\n')),
    lambda tmp: read_batch(_write(tmp / "b.csv", 'run_id,site,weather,rundir\na,"x\ry",w.csv,r\n')),
    lambda tmp: BatchRun(run_id="a\x00b", weather="w.csv", rundir="r"),
    lambda tmp: BatchRun(run_id="a\u2028b", weather="w.csv", rundir="r"),
], ids=["newline in a run id", "carriage return in an identifier", "NUL", "line separator"])
def test_control_characters_in_run_ids_and_identifiers_are_refused(tmp_path, make):
    with pytest.raises(BatchError, match="control character") as err:
        make(tmp_path)
    assert "\n" not in str(err.value) and "\r" not in str(err.value)


def _write(path, text):
    path.write_text(text, newline="")
    return path


def test_rows_are_written_in_batch_order(tmp_path, capsys):
    out = tmp_path / "out.csv"
    (tmp_path / "go").touch()
    runs = [BatchRun(run_id=f"r{k}", weather="w.csv", rundir="r",
                     ids={"until": str(tmp_path / ("late" if k == 0 else "go"))}) for k in range(6)]
    # The first run finishes last: its row still comes first.
    threading.Timer(0.5, (tmp_path / "late").touch).start()
    report = run_batch(runs, jobs=2, chunk=1, out=out, run_fn=batch_standins.marker_run)
    assert report.ok
    assert [r["run_id"] for r in rows_of(out)] == [f"r{k}" for k in range(6)]


def test_resume_runs_error_rows_again_and_replaces_them(sample, tmp_path, capsys):
    batch = tmp_path / "b.csv"
    weather = sample / "weather.csv"
    batch.write_text("run_id,rundir,weather,sowing\n" + "".join(
        f"{k},{sample},{weather},2024-05-0{k}\n" for k in range(1, 4)))
    daily = tmp_path / "daily"
    (daily / "2.csv").mkdir(parents=True)  # the daily table of run 2 cannot be written
    out = tmp_path / "out.csv"
    argv = ["batch", str(batch), "--out", str(out), "--daily", str(daily), "-j", "2"]
    assert main(argv) == 1
    rows = {r["run_id"]: r for r in rows_of(out)}
    assert rows["2"]["status"] == "error" and "daily table could not be written" in rows["2"]["failure"]
    assert rows["2"]["maturity"] and rows["2"]["days"]  # the season's result is kept
    capsys.readouterr()

    assert main(argv + ["--resume"]) == 1  # still failing: still not 0
    assert "1 run finished, 1 error; 2 already written" in capsys.readouterr().err
    (daily / "2.csv").rmdir()
    assert main(argv + ["--resume"]) == 0
    assert "1 run finished, 1 ok; 2 already written" in capsys.readouterr().err
    rows = rows_of(out)
    assert [r["run_id"] for r in rows] == ["1", "2", "3"]  # replaced in place, in batch order
    assert [r["status"] for r in rows] == ["ok"] * 3 and (daily / "2.csv").is_file()

    # Error rows of runs no longer in the batch are kept, and keep the exit status at 1.
    batch.write_text("run_id,rundir,weather,sowing\n" + f"9,{sample},{weather},2024-05-09\n")
    text = out.read_text().splitlines()
    out.write_text("\n".join([text[0], text[1].replace(",ok,", ",error,", 1), *text[2:]]) + "\n")
    assert main(["batch", str(batch), "--out", str(out), "--resume", "-q"]) == 1
    assert "1 error row of runs not in this batch left in the output" in capsys.readouterr().err


def test_a_second_batch_on_the_same_output_is_refused(tmp_path):
    out = tmp_path / "out.csv"
    go = tmp_path / "go"
    runs = [BatchRun(run_id=f"r{k}", weather="w.csv", rundir="r", ids={"until": str(go)}) for k in range(4)]
    first = {}
    thread = threading.Thread(target=lambda: first.setdefault(
        "report", run_batch(runs, jobs=1, out=out, run_fn=batch_standins.marker_run)))
    thread.start()
    try:
        deadline = time.monotonic() + 10
        while not (out.exists() and out.stat().st_size) and time.monotonic() < deadline:
            time.sleep(0.01)
        for resume in (True, False):
            with pytest.raises(BatchError, match="another batch is writing this file"):
                run_batch(runs, jobs=1, out=out, resume=resume, run_fn=batch_standins.marker_run)
    finally:
        go.touch()
        thread.join()
    assert first["report"].ok
    assert [r["run_id"] for r in rows_of(out)] == [r.run_id for r in runs]


FULL_DISK = """
import resource, signal, sys
sys.path[:0] = {paths!r}
from mzkit.commands.batch import main
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # a write beyond the limit fails instead
resource.setrlimit(resource.RLIMIT_FSIZE, ({limit}, resource.RLIM_INFINITY))
sys.exit(main({argv!r}))
"""


def test_a_full_output_disk_exits_1_and_resume_continues(sample, tmp_path, capsys):
    batch = tmp_path / "b.csv"
    weather = sample / "weather.csv"
    batch.write_text("run_id,rundir,weather,cultivar.p1\n" + "".join(
        f"r{k},{sample},{weather},{200 + k}\n" for k in range(40)))
    out = tmp_path / "out.csv"
    argv = ["batch", str(batch), "--out", str(out), "-j", "2", "-q"]
    script = FULL_DISK.format(paths=[str(HERE), *sys.path], limit=3000, argv=argv)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert done.returncode == 1, done.stderr
    assert done.stderr.count("\n") == 1 and str(out) in done.stderr and "--resume" in done.stderr
    assert 0 < len(rows_of(out)) < 40

    assert main(argv + ["--resume"]) == 0
    rows = rows_of(out)
    assert [r["run_id"] for r in rows] == [f"r{k}" for k in range(40)]
    assert {r["status"] for r in rows} == {"ok"}


def test_long_run_ids_keep_their_daily_tables(sample, tmp_path):
    stem = "site-" * 60  # 300 characters
    runs = [BatchRun(run_id=stem + tail, weather=sample / "weather.csv", rundir=sample) for tail in ("a", "b")]
    report = run_batch(runs, jobs=1, daily=tmp_path / "daily")
    assert [r["status"] for r in report.table] == ["ok", "ok"]
    names = sorted(p.name for p in (tmp_path / "daily").iterdir())
    assert len(names) == 2 and names == sorted(f"{safe_name(r.run_id)}.csv" for r in runs)
    assert all(len(n) < 150 for n in names)


def test_soil_water_for_weather_without_it(sample, tmp_path):
    bare = tmp_path / "bare.csv"
    with open(sample / "weather.csv", newline="") as f, open(bare, "w", newline="") as g:
        w = csv.writer(g)
        for row in csv.reader(f):
            w.writerow(row[:4])  # date, tmax, tmin, srad
    batch = tmp_path / "b.csv"
    batch.write_text(f"run_id,rundir,weather,lat,sw,ll\nown,{sample},{bare},42.0,0.30,0.10\n"
                     f"default,{sample},{bare},42.0,,\n")
    out = tmp_path / "out.csv"
    assert main(["batch", str(batch), "--out", str(out), "--sw", "0.25", "--ll", "0.12", "-q"]) == 0
    rows = {r["run_id"]: r for r in rows_of(out)}
    for run_id, sw, ll in (("own", 0.30, 0.10), ("default", 0.25, 0.12)):
        expected = mzkit.run_season(sample, mzkit.read_weather(bare, lat=42.0, sw=sw, ll=ll))
        assert rows[run_id]["maturity"] == expected.stage_dates["maturity"].isoformat()


def test_a_tiny_phint_runs_the_season_to_its_end_on_every_path(sample, tmp_path):
    # phint 1E-7 reads from its six columns; the leaf number it gives is
    # capped (at 1000) instead of overflowing the engine's integer.
    rundir = tmp_path / "run"
    shutil.copytree(sample, rundir)
    edit(run_input(rundir), "   8.5  48.0", "   8.5  1E-7")
    assert mzkit.check_run(rundir).phint == pytest.approx(1e-7)
    weather = sample / "weather.csv"
    native = mzkit.run_season(rundir, weather)
    daily = mzkit.run_season(rundir, weather, engine="daily")
    assert native.to_dict() == daily.to_dict() and native.matured
    assert max(native.daily["leafno"]) == 1000
    assert "at most 1000" in " ".join(mzkit.Cultivar.__doc__.split())

    # An override of another field keeps the file's phint as it is written.
    runs = [BatchRun(run_id=str(k), weather=weather, rundir=rundir, overrides=o)
            for k, o in enumerate(({}, {"cultivar.p1": 220.0}))]
    for engine in ("native", "daily"):
        report = run_batch(runs, jobs=1, engine=engine)
        assert [(r["status"], r["maturity"], r["days"]) for r in report.table] == [
            ("ok", native.stage_dates["maturity"], len(native.daily))] * 2, engine


@pytest.mark.parametrize("module, kwargs, extra", [
    ("distributed", {"dask": "tcp://127.0.0.1:1"}, "dask"),
    ("pyarrow", {"out": "out.parquet"}, "parquet"),
], ids=["dask", "parquet"])
def test_a_missing_extra_names_the_install_from_a_checkout(tmp_path, monkeypatch, module, kwargs, extra):
    monkeypatch.setitem(sys.modules, module, None)
    if "out" in kwargs:
        kwargs = {"out": tmp_path / kwargs["out"]}
    runs = [BatchRun(run_id="r", weather="w.csv", rundir="r")]
    with pytest.raises(BatchError) as info:
        run_batch(runs, jobs=1, run_fn=batch_standins.quick_run, **kwargs)
    assert f'pip install ".[{extra}]"' in str(info.value) and "mz[" not in str(info.value)
