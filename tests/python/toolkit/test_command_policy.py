"""What every command shares: outputs that would replace inputs refused
before anything is written, one policy of exit statuses, a closed standard
output, the lock of a results file."""

import errno
import os
import subprocess
import sys

import pytest

from mzkit.commands import COMMANDS, main
from mzkit.inputs.example import write_example


@pytest.fixture
def demo(tmp_path):
    """The sample run directory with its weather, a batch file, an
    observation file and a site-year file beside it."""
    folder = tmp_path / "demo"
    write_example(folder)
    weather = folder / "weather.csv"
    (tmp_path / "runs.csv").write_text(f"run_id,rundir,weather,sowing\nweather,{folder},{weather},2024-04-25\n")
    (tmp_path / "obs.csv").write_text(f"weather,lat,sowing,silking\n{weather},45,2024-04-25,2024-07-10\n")
    (tmp_path / "sites.csv").write_text(f"weather,lat,sowing\n{weather},45,2024-04-25\n")
    return tmp_path


def snapshot(root):
    return {p: p.read_bytes() for p in sorted(root.rglob("*")) if p.is_file()}


FIT = ["--inputs", "{demo}", "--fit", "cultivar.p1=150:300", "--maxiter", "1", "--popsize", "2", "-q"]
RANGE = ["--inputs", "{demo}", "--range", "cultivar.p1=150:300", "-n", "8", "-q"]
RUN = ["run", "{demo}", "--weather", "{demo}/weather.csv", "--lat", "45"]


@pytest.mark.parametrize("argv, needs, message", [
    (["batch", "{root}/runs.csv", "--out", "{root}/runs.csv"], None, "is the batch file, an input of this run"),
    (["batch", "{root}/runs.csv", "--out", "{demo}/weather.csv"], None, "is a weather file of the batch"),
    (["batch", "{root}/runs.csv", "--out", "{demo}/TALVO 1.INP"], None, "is a file of the run directory"),
    (["batch", "{root}/runs.csv", "--out", "{demo}/ecotype.txt"], None, "is a file of the run directory"),
    (["batch", "{root}/runs.csv", "--daily", "{demo}"], None, "--daily {demo}/weather.csv: is a weather file"),
    ([*RUN, "--csv", "{demo}/weather.csv"], None, "--csv {demo}/weather.csv: is the weather file"),
    ([*RUN, "--json", "{root}/demo/../demo/crop.txt"], None, "is a file of the run directory"),
    ([*RUN, "--csv", "{root}/d", "--json", "{root}/d"], None, "is the --csv file too"),
    (["calibrate", "{root}/obs.csv", *FIT, "--out", "{demo}"], "scipy", "is a file of the run directory"),
    (["calibrate", "{root}/obs.csv", *FIT, "--out", "{root}"], "scipy", None),  # the fitted files beside obs.csv: fine
    (["sensitivity", "{root}/sites.csv", *RANGE, "--out", "{root}/sites.csv"], "SALib", "is the site-year file"),
    (["sensitivity", "{root}/sites.csv", *RANGE, "--out", "{demo}/weather.csv"], "SALib", "is a weather file"),
    (["grid", "{root}/climate.nc", "--inputs", "{demo}", "--sowing", "05-01", "--out", "{demo}"], "xarray",
     "--out {demo}: is a folder"),
], ids=["batch-file", "batch-weather", "batch-run-input", "batch-ecotype", "batch-daily-table", "run-csv-weather",
        "run-json-crop-file", "run-two-outputs", "calibrate-into-inputs", "calibrate-beside", "sensitivity-sites",
        "sensitivity-weather", "grid-out-folder"])
def test_an_output_that_is_an_input_is_refused_before_anything_is_written(demo, capsys, monkeypatch, argv, needs,
                                                                          message):
    if needs:
        pytest.importorskip(needs)
    if message is None:  # no refusal: the run goes on, nothing to check here beyond the status
        from mzkit.capabilities.calibrate import fit

        monkeypatch.setattr(fit, "evaluator", lambda *a, **k: (_ for _ in ()).throw(RuntimeError("ran")))
    before = snapshot(demo)
    status = main([a.format(root=demo, demo=demo / "demo") for a in argv])
    err = capsys.readouterr().err
    if message is None:
        assert status == 1 and "ran" in err
        return
    assert status == 2, err
    assert err.count("\n") == 1 and message.format(demo=demo / "demo") in err
    assert snapshot(demo) == before  # nothing replaced, nothing written


def test_calibration_output_keeps_every_byte_but_the_fitted_fields(demo, capsys):
    pytest.importorskip("scipy")
    rundir = demo / "demo"
    eco = rundir / "ecotype.txt"
    eco.write_bytes(eco.read_bytes() + b"TROP01 TROPICAL           10.0  34.0  34.0  12.5   4.0   6.0 170.0   4.2  "
                                         b"0.85   6.0    15\r\n")
    run_input = rundir / "TALVO 1.INP"
    run_input.write_bytes(run_input.read_bytes() + b"! a note of the trial\n")
    out = demo / "fitted"
    assert main(["calibrate", str(demo / "obs.csv"), *[a.format(demo=rundir) for a in FIT], "--seed", "1",
                 "--out", str(out)]) == 0
    fitted = float(next(l.split()[1] for l in capsys.readouterr().out.splitlines() if l.startswith("cultivar.p1")))
    assert (out / "ecotype.txt").read_bytes() == eco.read_bytes()
    assert (out / "crop.txt").read_bytes() == (rundir / "crop.txt").read_bytes()
    old, new = run_input.read_bytes().split(b"\n"), (out / "TALVO 1.INP").read_bytes().split(b"\n")
    changed = [k for k, (a, b) in enumerate(zip(old, new)) if a != b]
    assert len(old) == len(new) and len(changed) == 1  # the cultivar record alone
    from mzkit import check_run

    assert check_run(out).p1 == pytest.approx(fitted)


@pytest.mark.parametrize("argv, status", [
    (["batch", "{root}/none.csv"], 2),
    (["run", "{demo}", "--weather", "{demo}/none.csv"], 2),
    (["run", "{root}/none", "--weather", "{demo}/weather.csv"], 2),
    (["run", "{demo}", "--weather", "{demo}/weather.csv", "--sow", "2031-01-01"], 2),
    (["example", "{demo}"], 2),
    (["check", "{root}/none"], 1),  # the check ran and found the fault
    (["calibrate", "{root}/none.csv", *FIT], 2),
    (["sensitivity", "{root}/sites.csv", *RANGE, "--method", "morris", "--levels", "1"], 2),
], ids=["batch-file-missing", "weather-missing", "rundir-missing", "sowing-outside", "example-not-empty",
        "check-finds-a-fault", "observations-missing", "morris-levels"])
def test_one_exit_status_policy(demo, capsys, argv, status):
    if argv[0] == "sensitivity":
        pytest.importorskip("SALib")
    assert main([a.format(root=demo, demo=demo / "demo") for a in argv]) == status
    err = capsys.readouterr().err
    assert err.count("\n") == 1 and ": error: " in err


@pytest.mark.parametrize("command", [[], *([name] for name in (*COMMANDS, "sensitivity"))],
                         ids=lambda c: c[0] if c else "mzkit")
def test_every_help_states_the_exit_statuses(capsys, command):
    assert main([*command, "--help"]) == 0
    text = capsys.readouterr().out
    assert "exit status:" in text and "130  interrupted" in text and "2    refused before the run" in text


def test_interrupted_batch_says_where_the_finished_runs_are(demo, capsys, monkeypatch):
    from mzkit.capabilities.batch import runner

    def interrupted(*args, **kwargs):
        raise KeyboardInterrupt

    monkeypatch.setattr(runner, "_execute", interrupted)
    out = demo / "out.csv"
    assert main(["batch", str(demo / "runs.csv"), "--out", str(out)]) == 130
    assert capsys.readouterr().err == (f"mzkit batch: interrupted; the finished runs are in {out}, run again with "
                                       "--resume\n")


BROKEN_PIPE = """
import sys
sys.path[:0] = {paths!r}
from mzkit.commands import main
sys.exit(main({argv!r}))
"""


def test_a_closed_standard_output_ends_the_batch_quietly(demo):
    pytest.importorskip("mz")
    rows = "".join(f"r{k},{demo / 'demo'},{demo / 'demo' / 'weather.csv'},2024-04-25\n" for k in range(200))
    (demo / "many.csv").write_text("run_id,rundir,weather,sowing\n" + rows)
    script = BROKEN_PIPE.format(paths=sys.path, argv=["batch", str(demo / "many.csv"), "-j", "1", "-q"])
    proc = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    proc.stdout.readline()  # the header, then the reader goes away (as head does)
    proc.stdout.close()
    err = proc.stderr.read().decode()
    assert proc.wait(timeout=120) in (0, 141)
    assert "Traceback" not in err and "--resume" not in err and "error" not in err


@pytest.mark.parametrize("code, message", [
    (errno.EWOULDBLOCK, "another batch is writing this file"),
    (errno.ENOLCK, "does not lock files"),
    (errno.EOPNOTSUPP, "does not lock files"),
], ids=["held", "no-locks", "not-supported"])
def test_a_lock_that_cannot_be_taken_says_why(tmp_path, monkeypatch, code, message):
    from mzkit.core.errors import BatchError
    from mzkit.results import batch

    def flock(fd, operation):
        raise OSError(code, os.strerror(code))

    monkeypatch.setattr(batch.fcntl, "flock", flock)
    sink = batch.CsvSink(tmp_path / "out.csv", batch.result_columns([]))
    if code == errno.EWOULDBLOCK:
        with pytest.raises(BatchError, match=message):
            sink.open()
        return
    with pytest.warns(UserWarning, match=message):
        sink.open()
    sink.close()
    assert (tmp_path / "out.csv").read_text().startswith("run_id,")
