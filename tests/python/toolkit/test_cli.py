import csv
import os
import subprocess
import sys

import pytest

from mzkit.cli import main



@pytest.fixture
def example(tmp_path):
    assert main(["example", str(tmp_path / "demo")]) == 0
    return tmp_path / "demo"


def test_example_then_run(example, tmp_path, capsys):
    pytest.importorskip("mz")
    pytest.importorskip("matplotlib")
    capsys.readouterr()
    out_csv, out_png, out_json = tmp_path / "d.csv", tmp_path / "s.png", tmp_path / "s.json"
    status = main(["run", str(example), "--weather", str(example / "weather.csv"), "--csv", str(out_csv),
                   "--plot", str(out_png), "--json", str(out_json)])
    out = capsys.readouterr().out
    assert status == 0
    lines = out.splitlines()
    assert lines[0].split() == ["event", "date", "days", "thermal", "time"]
    assert lines[2].split()[:3] == ["sowing", "2024-04-25", "0"]
    assert any(l.startswith("silking ") for l in lines) and lines[-1].startswith("mature on 2024-09")
    with open(out_csv) as f:
        assert next(csv.reader(f))[:4] == ["date", "yrdoy", "istage", "stage"]
    assert out_png.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n" and out_json.stat().st_size > 0


def test_run_with_latitude_and_stop(example, tmp_path, capsys):
    pytest.importorskip("mz")
    weather = tmp_path / "no-daylength.csv"
    with open(example / "weather.csv") as f, open(weather, "w", newline="") as g:
        rows = [{k: v for k, v in r.items() if k not in ("dayl", "twilen")} for r in csv.DictReader(f)]
        w = csv.DictWriter(g, fieldnames=list(rows[0]))
        w.writeheader()
        w.writerows(rows)
    assert main(["run", str(example), "--weather", str(weather), "--lat", "45", "--stop", "2024-06-30"]) == 0
    assert capsys.readouterr().out.splitlines()[-1].startswith("not mature by 2024-06-30")


def test_failed_crop_is_not_called_mature(example, tmp_path, capsys):
    pytest.importorskip("mz")
    dry = tmp_path / "dry.csv"
    with open(example / "weather.csv") as f, open(dry, "w", newline="") as g:
        rows = [{**r, "sw": r["ll"]} for r in csv.DictReader(f)]  # the seed layer never wets
        w = csv.DictWriter(g, fieldnames=list(rows[0]))
        w.writeheader()
        w.writerows(rows)
    assert main(["run", str(example), "--weather", str(dry)]) == 0
    lines = capsys.readouterr().out.splitlines()
    assert any(l.startswith("crop failure on ") for l in lines)
    assert lines[-1].startswith("season ended on ") and not any(l.startswith("mature on") for l in lines)


def test_check(example, capsys):
    assert main(["check", str(example)]) == 0
    assert capsys.readouterr().out.startswith("ok: ")
    (example / "ecotype.txt").unlink()
    assert main(["check", str(example)]) == 1
    err = capsys.readouterr().err
    assert err.count("\n") == 1 and err.startswith("mzkit: error: ") and "[loading code A3]" in err


@pytest.mark.parametrize("argv, fragment", [
    (["run", "{demo}", "--weather", "{demo}/missing.csv"], "cannot read the weather file"),
    (["run", "{demo}", "--weather", "{demo}/TALVO 1.INP"], "missing column(s)"),
    (["run", "{demo}/nowhere", "--weather", "{demo}/weather.csv"], "[loading code A5]"),
    (["run", "{demo}", "--weather", "{demo}/weather.csv", "--sow", "2023-01-01"], "outside the table"),
])
def test_run_errors_are_one_line_and_status_1(example, capsys, argv, fragment):
    status = main([a.format(demo=example) for a in argv])
    err = capsys.readouterr().err
    assert status == 1 and err.count("\n") == 1 and fragment in err


@pytest.mark.parametrize("argv", [[], ["run"], ["run", "x"], ["frobnicate"], ["check", "x", "--fileid", "one"]])
def test_usage_errors_give_status_2(argv, capsys):
    assert main(argv) == 2
    assert "usage:" in capsys.readouterr().err


def test_console_script_exit_status(example):
    # The installed entry point (or python -m mzkit) exits with main()'s status.
    proc = subprocess.run([sys.executable, "-m", "mzkit", "check", str(example / "nowhere")], capture_output=True,
                          text=True, env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert proc.returncode == 1 and proc.stderr.startswith("mzkit: error: ")
