import csv
import io
import sys

import numpy as np
import pytest

from mzkit.commands import main

pytest.importorskip("scipy")


def test_calibrate_writes_fitted_files_table_and_plot(trials, obs_file, tmp_path, capsys):
    pytest.importorskip("matplotlib")
    out, png = tmp_path / "fitted", tmp_path / "fit.png"
    status = main(["calibrate", str(obs_file), "--inputs", str(trials / "truth"), "--fit", "cultivar.p1=100:400",
                   "--fit", "cultivar.p5=500:1000:0.5", "--seed", "2", "--maxiter", "15", "--popsize", "6",
                   "--weight", "silking=2", "--out", str(out), "--plot", str(png)])
    text = capsys.readouterr().out
    assert status == 0
    assert "cultivar.p5" in text and "(step 0.5)" in text and "all events" in text
    from mzkit import check_run

    loaded = check_run(out)
    fitted = {line.split()[0]: float(line.split()[1]) for line in text.splitlines() if line.startswith("cultivar.")}
    assert (loaded.p1, loaded.p5) == (float(np.float32(fitted["cultivar.p1"])), float(np.float32(fitted["cultivar.p5"])))
    rows = list(csv.DictReader(open(out / "comparison.csv")))
    assert len(rows) == 30 and {"site", "year", "event", "observed", "simulated", "error"} <= set(rows[0])
    assert png.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


@pytest.mark.parametrize("args, status, message", [
    (["--fit", "cultivar.p1=0:400"], 2, "cultivar.p1: lower bound 0 is outside the field's valid range"),
    (["--fit", "cultivar.p1=100"], 2, "write the bounds as record.field=LO:HI"),
    (["--fit", "cultivar.p1=100:400", "--weight", "silking"], 2, "write EVENT=WEIGHT"),
    (["--fit", "cultivar.p1=100:400", "--threads", "0"], 2, "--threads must be at least 1"),
    (["--fit", "cultivar.p1=100:400", "--obs-bad"], 2, None),
    (["--fit", "cultivar.p1=100:400", "--out", "{obs}"], 2, "observations.csv: is a file, not a folder"),
    (["--fit", "cultivar.p1=100:400", "--plot", "{tmp}/no/fit.png"], 2, "fit.png: the folder"),
    (["--fit", "cultivar.p1=100:400", "--plot", "{tmp}/fit.txt"], 2, "fit.txt: extension .txt; a plot is written"),
], ids=["bound-outside-range", "bad-bounds", "bad-weight", "threads", "unknown-option", "out-is-a-file",
        "plot-folder-missing", "plot-extension"])
def test_calibrate_refusals(trials, obs_file, tmp_path, capsys, monkeypatch, args, status, message):
    from mzkit.calibrate import fit

    if "--plot" in args:
        pytest.importorskip("matplotlib")
    monkeypatch.setattr(fit, "evaluator", lambda *a, **k: pytest.fail("a season ran"))
    args = [a.format(obs=obs_file, tmp=tmp_path) for a in args]
    assert main(["calibrate", str(obs_file), "--inputs", str(trials / "truth"), *args]) == status
    err = capsys.readouterr().err
    if message:
        assert err.startswith("mzkit calibrate: error: ") and message in err and err.count("\n") == 1


def test_calibrate_refuses_a_bad_observation_file(trials, tmp_path, capsys):
    bad = tmp_path / "obs.csv"
    bad.write_text("site,weather,lat,silking\na,nowhere.csv,45,2020-07-01\n")
    assert main(["calibrate", str(bad), "--inputs", str(trials / "truth"), "--fit", "cultivar.p1=100:400"]) == 2
    assert f"{bad}, row 1, column 'weather': " in capsys.readouterr().err


def test_an_output_that_cannot_be_written_after_the_fit_exits_1(trials, obs_file, tmp_path, capsys):
    out = tmp_path / "fitted"
    (out / "comparison.csv").mkdir(parents=True)  # a folder where the table goes
    status = main(["calibrate", str(obs_file), "--inputs", str(trials / "truth"), "--fit", "cultivar.p1=150:300",
                   "--seed", "1", "--maxiter", "2", "--popsize", "3", "--out", str(out)])
    captured = capsys.readouterr()
    assert status == 1 and "all events" in captured.out  # the fit is still reported
    assert captured.err == f"mzkit calibrate: error: --out {out / 'comparison.csv'}: cannot write: Is a directory\n"


def test_sensitivity_table_and_plot(trials, obs_file, tmp_path, capsys):
    pytest.importorskip("SALib")
    pytest.importorskip("matplotlib")
    table, png = tmp_path / "s.csv", tmp_path / "s.svg"  # the extension picks the format
    status = main(["sensitivity", str(obs_file), "--inputs", str(trials / "truth"), "--range", "cultivar.p1=150:300",
                   "--range", "cultivar.g2=500:900", "--method", "morris", "-n", "6", "--events", "silking,maturity",
                   "--seed", "1", "--out", str(table), "--plot", str(png)])
    assert status == 0
    assert "morris: 18 parameter sets, 180 seasons" in capsys.readouterr().out
    rows = list(csv.DictReader(io.StringIO(table.read_text())))
    assert [(r["event"], r["parameter"]) for r in rows] == [
        ("silking", "cultivar.p1"), ("silking", "cultivar.g2"), ("maturity", "cultivar.p1"), ("maturity", "cultivar.g2")]
    assert png.read_text().startswith("<?xml")
    assert main(["sensitivity", str(obs_file), "--inputs", str(trials / "truth"), "--range", "cultivar.p1=150:300",
                 "-n", "100"]) == 2
    assert "power of 2" in capsys.readouterr().err
    assert main(["sensitivity", str(obs_file), "--inputs", str(trials / "truth"), "--range", "cultivar.p1=150:300",
                 "-n", "8", "--out", str(tmp_path / "no" / "s.csv")]) == 2
    assert "s.csv: the folder" in capsys.readouterr().err


def test_import_needs_neither_scipy_nor_salib():
    import subprocess

    code = ("import sys, mzkit; mzkit.calibrate; mzkit.sensitivity; import mzkit.commands; mzkit.commands.build_parser(); "
            "print(sorted(m for m in ('scipy', 'SALib') if m in sys.modules))")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.strip() == "[]"


@pytest.mark.parametrize("command, module, install", [
    (["calibrate", "--fit", "cultivar.p1=100:400"], "scipy", 'pip install ".[calibrate]"'),
    (["sensitivity", "--range", "cultivar.p1=100:400", "-n", "8"], "SALib", 'pip install ".[sensitivity]"'),
], ids=["calibrate", "sensitivity"])
def test_missing_extra_is_one_line_naming_the_install(trials, obs_file, capsys, monkeypatch, command, module,
                                                      install):
    monkeypatch.setitem(sys.modules, module, None)  # import fails
    status = main([command[0], str(obs_file), "--inputs", str(trials / "truth"), *command[1:]])
    err = capsys.readouterr().err
    assert status == 2 and err.count("\n") == 1 and install in err


@pytest.mark.parametrize("where", ["read_observations", "minimise", "CalibrationResult.summary"],
                         ids=["reading", "fitting", "reporting"])
def test_interrupt_exits_130(trials, obs_file, capsys, monkeypatch, where):
    from mzkit.calibrate import fit

    def interrupted(*args, **kwargs):
        raise KeyboardInterrupt

    owner, _, name = where.rpartition(".")
    monkeypatch.setattr(getattr(fit, owner) if owner else fit, name, interrupted)
    assert main(["calibrate", str(obs_file), "--inputs", str(trials / "truth"), "--fit", "cultivar.p1=100:400",
                 "--maxiter", "2"]) == 130
    assert capsys.readouterr().err == "mzkit calibrate: interrupted\n"
