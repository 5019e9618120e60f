import csv
import os
import subprocess
import sys

import pytest

from mzkit.commands import main

from kit_helpers import REPO


@pytest.fixture
def example(tmp_path):
    assert main(["example", str(tmp_path / "demo")]) == 0
    return tmp_path / "demo"


def test_example_then_run(example, tmp_path, capsys):
    pytest.importorskip("mz")
    pytest.importorskip("matplotlib")
    capsys.readouterr()
    out_csv, out_png, out_json = tmp_path / "d.csv", tmp_path / "s.png", tmp_path / "s.json"
    with open(example / "weather.csv") as f:
        assert next(csv.reader(f)) == ["date", "tmax", "tmin", "srad"]
    status = main(["run", str(example), "--weather", str(example / "weather.csv"), "--lat", "45", "--csv",
                   str(out_csv), "--plot", str(out_png), "--json", str(out_json)])
    out = capsys.readouterr().out
    assert status == 0
    lines = out.splitlines()
    assert lines[0].split() == ["event", "date", "days", "thermal", "time"]
    assert lines[2].split() == ["sowing", "2024-04-25", "0", "0.0"]
    assert any(l.startswith("silking ") for l in lines) and lines[-1].startswith("mature on 2024-09")
    assert any(l.startswith("seed-layer soil water: ") and "default" in l for l in lines)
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
    assert capsys.readouterr().out.splitlines()[-1].startswith("not mature: stopped on 2024-06-30")


def test_failed_crop_is_not_called_mature(example, tmp_path, capsys):
    pytest.importorskip("mz")
    # The seed layer never wets.
    assert main(["run", str(example), "--weather", str(example / "weather.csv"), "--lat", "45", "--sw", "0.1",
                 "--ll", "0.1"]) == 0
    out, err = capsys.readouterr()
    lines = out.splitlines()
    assert err.startswith("mzkit: warning: ") and err.count("\n") == 1 and "will not germinate" in err
    assert lines[-1].startswith("crop failure on 2024-05-10: ") and not any(l.startswith("mature on") for l in lines)
    assert not any(l.startswith("end of season (engine's maturity)") for l in lines)
    assert "seed-layer soil water: sw 0.1 (given), ll 0.1 (given)" in lines


def test_the_repository_sample_runs_and_frost_can_be_set(capsys):
    pytest.importorskip("mz")
    examples = REPO / "examples"
    assert main(["run", str(examples), "--weather", str(examples / "weather.csv"), "--frost", "off"]) == 0
    assert capsys.readouterr().out.splitlines()[-1].startswith("mature on 2024-09-07")
    assert main(["run", str(examples), "--weather", str(examples / "weather.csv"), "--frost", "12"]) == 0
    lines = capsys.readouterr().out.splitlines()
    assert "; killed by frost on 2024-" in lines[-1]
    assert any(l.split()[:5] == ["maturity,", "after", "killing", "frost", "2024-09-07"] for l in lines)
    assert not (examples / "fort.20").exists()


def test_gaps_are_refused_or_filled_and_noted(example, tmp_path, capsys):
    pytest.importorskip("mz")
    lines = (example / "weather.csv").read_text().splitlines()
    gappy = tmp_path / "gappy.csv"
    gappy.write_text("\n".join(lines[:30] + lines[32:]) + "\n")  # 24 and 25 May missing
    argv = ["run", str(example), "--weather", str(gappy), "--lat", "45"]
    assert main(argv) == 2  # refused before the season starts
    assert "gap" in capsys.readouterr().err
    assert main(argv + ["--fill-gaps", "2"]) == 0
    out = capsys.readouterr().out
    assert "note: " in out and "filled by linear interpolation" in out


def test_example_keeps_a_folder_that_is_not_empty(tmp_path, capsys):
    target = tmp_path / "mine"
    target.mkdir()
    (target / "weather.csv").write_text("my own edits\n")
    assert main(["example", str(target)]) == 2
    err = capsys.readouterr().err
    assert err.count("\n") == 1 and "is not empty" in err and "--force" in err
    assert (target / "weather.csv").read_text() == "my own edits\n"
    assert main(["example", str(target), "--force"]) == 0
    assert (target / "weather.csv").read_text().startswith("date,tmax,tmin,srad\n")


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
    (["run", "{demo}", "--weather", "{demo}/weather.csv", "--lat", "45", "--sow", "2023-01-01"], "outside the weather"),
    (["run", "{demo}", "--weather", "{demo}/weather.csv", "--lat", "45", "--csv", "{demo}/nodir/x.csv"],
     "--csv {demo}/nodir/x.csv: the folder {demo}/nodir does not exist"),
    (["run", "{demo}", "--weather", "{demo}/weather.csv", "--lat", "45", "--json", "{demo}"], "is a folder"),
    (["run", "{demo}", "--weather", "{demo}/weather.csv", "--lat", "45", "--plot", "{demo}/s.docx"],
     "{demo}/s.docx: extension .docx; a plot is written as one of "),
    (["run", "{demo}", "--weather", "{demo}/weather.csv", "--lat", "45", "--csv", "{demo}/d.xlsx"],
     "--csv {demo}/d.xlsx: extension .xlsx; the daily table is written as .csv"),
    (["run", "{demo}", "--weather", "{demo}/weather.csv", "--lat", "45", "--json", "{demo}/r.txt"],
     "--json {demo}/r.txt: extension .txt; the result is written as .json"),
], ids=["no weather file", "not a weather table", "no run directory", "sowing outside the table",
        "output in a missing folder", "output is a folder", "plot format", "csv format", "json format"])
def test_run_refusals_are_one_line_and_status_2(example, capsys, argv, fragment):
    status = main([a.format(demo=example) for a in argv])
    out, err = capsys.readouterr()
    assert status == 2 and err.count("\n") == 1 and fragment.format(demo=example) in err
    assert out == ""  # refused before the season ran


@pytest.mark.parametrize("option, value, fragment", [
    ("--sow", "1/5/2024", "argument --sow: '1/5/2024' is not a date: use 2024-04-25 or 2024116"),
    ("--stop", "2024-13-01", "argument --stop: '2024-13-01' is not a date"),
    ("--frost", "cold", "argument --frost: 'cold' is neither a temperature in degC nor 'off'"),
])
def test_bad_option_values_name_the_option(example, capsys, option, value, fragment):
    assert main(["run", str(example), "--weather", str(example / "weather.csv"), option, value]) == 2
    assert fragment in capsys.readouterr().err


def test_sowing_and_its_older_spelling_together_are_refused(example, capsys):
    argv = ["run", str(example), "--weather", str(example / "weather.csv"), "--sow", "2024-05-01", "--sowing",
            "2024-05-01"]
    assert main(argv) == 2
    assert "'--sowing' and '--sow' are one argument" in capsys.readouterr().err


@pytest.mark.parametrize("suffix, magic", [(".pdf", b"%PDF"), (".svg", b"<?xml")])
def test_plot_format_follows_the_extension(example, tmp_path, capsys, suffix, magic):
    pytest.importorskip("mz")
    pytest.importorskip("matplotlib")
    out = tmp_path / f"season{suffix}"
    assert main(["run", str(example), "--weather", str(example / "weather.csv"), "--lat", "45", "--plot",
                 str(out)]) == 0
    assert out.read_bytes().startswith(magic)


@pytest.mark.parametrize("argv", [[], ["run"], ["run", "x"], ["frobnicate"], ["check", "x", "--fileid", "one"]])
def test_usage_errors_give_status_2(argv, capsys):
    assert main(argv) == 2
    assert "usage:" in capsys.readouterr().err


def test_console_script_exit_status(example):
    # The installed entry point (or python -m mzkit) exits with main()'s status.
    proc = subprocess.run([sys.executable, "-m", "mzkit", "check", str(example / "nowhere")], capture_output=True,
                          text=True, env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert proc.returncode == 1 and proc.stderr.startswith("mzkit: error: ")
