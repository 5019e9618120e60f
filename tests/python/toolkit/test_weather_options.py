"""The weather reader's options reach the command line and batch rows, and
radiation is estimated when asked."""

import csv
import datetime as dt
import math

import pytest

import mzkit
from mzkit import WeatherError, read_weather
from mzkit.batch import read_batch, run_batch, write_batch
from mzkit.commands import main
from mzkit.inputs.example import sample_weather_rows
from mzkit.weather.estimate import extraterrestrial

from kit_helpers import inputs, rundir  # noqa: F401  (fixtures)


def _station_table(tmp_path, with_srad=False):
    """The sample weather as a station might write it: semicolons, decimal
    commas, dd.mm.yyyy dates, degF, its own names, no day lengths."""
    path = tmp_path / "station.txt"
    lines = ["Datum;Tx;Tn" + (";Rg" if with_srad else "")]
    for r in sample_weather_rows():
        day = dt.date.fromisoformat(r["date"])
        cells = [day.strftime("%d.%m.%Y"), f"{r['tmax'] * 9 / 5 + 32:.2f}", f"{r['tmin'] * 9 / 5 + 32:.2f}"]
        if with_srad:
            cells.append(f"{r['srad'] * 1000:.0f}")
        lines.append(";".join([cells[0]] + [c.replace(".", ",") for c in cells[1:]]))
    path.write_text("\n".join(lines) + "\n")
    return path


FLAGS = ["--columns", "date=Datum,tmax=Tx,tmin=Tn,srad=Rg", "--units", "tmax=degF,tmin=degF,srad=kJ/m2/d",
         "--decimal", ",", "--lat", "42.0"]


def test_the_command_line_reaches_the_reader(tmp_path, rundir, capsys):
    path = _station_table(tmp_path, with_srad=True)
    assert main(["run", str(rundir), "--weather", str(path), *FLAGS, "--date-format", "%d.%m.%Y",
                 "--duplicates", "first"]) == 0
    out = capsys.readouterr().out
    assert "maturity" in out and "note: " in out and "tmax converted from degF to degC" in out
    assert main(["run", str(rundir), "--weather", str(path), "--decimal", ","]) == 2  # unreadable weather: refused before the run
    err = capsys.readouterr().err
    assert "give other names with --columns; or --srad estimate" in err and "columns=" not in err


def test_batch_rows_reach_the_reader(tmp_path, rundir):
    path = _station_table(tmp_path, with_srad=True)
    batch = tmp_path / "batch.csv"
    with open(batch, "w", newline="") as f:
        writer = csv.writer(f)
        writer.writerow(["run_id", "rundir", "weather", "lat", "weather.columns", "weather.units", "weather.decimal"])
        writer.writerow(["a", rundir, path, 42.0, "date=Datum;tmax=Tx;tmin=Tn;srad=Rg",
                         "tmax=degF;tmin=degF;srad=kJ/m2/d", ","])
        writer.writerow(["b", rundir, path, 42.0, "", "", ""])
    runs = read_batch(batch)
    assert runs[0].reading == {"columns": {"date": "Datum", "tmax": "Tx", "tmin": "Tn", "srad": "Rg"},
                               "units": {"tmax": "degF", "tmin": "degF", "srad": "kJ/m2/d"}, "decimal": ","}
    write_batch(runs, tmp_path / "again.csv")
    assert [r.reading for r in read_batch(tmp_path / "again.csv")] == [r.reading for r in runs]
    rows = run_batch(runs, jobs=1, progress=False).table.records()
    assert rows[0]["status"] == "ok" and rows[0]["end"] == "matured"
    assert rows[1]["status"] == "input error" and "missing column(s)" in rows[1]["failure"]
    direct = mzkit.run_season(rundir, read_weather(path, lat=42.0, **runs[0].reading))
    assert rows[0]["maturity"] == direct.stage_dates["maturity"]
    # The command line's flags are the default of rows that give none.
    out = tmp_path / "out.csv"
    assert main(["batch", str(batch), "-j", "1", "-q", "--out", str(out), "--decimal", ",",
                 "--columns", "date=Datum,tmax=Tx,tmin=Tn,srad=Rg", "--units", "tmax=degF,tmin=degF,srad=kJ/m2/d"]) == 0


@pytest.mark.parametrize("cell, message", [
    (("weather.colour", "x"), "'weather.colour': not a weather reading option"),
    (("weather.columns", "tmax"), "column 'weather.columns': weather.columns 'tmax': 'tmax' is not NAME=VALUE"),
], ids=["unknown option", "not a pair"])
def test_batch_option_faults_name_the_column(tmp_path, cell, message):
    batch = tmp_path / "batch.csv"
    batch.write_text(f"run_id,rundir,weather,{cell[0]}\na,r,w.csv,{cell[1]}\n")
    with pytest.raises(mzkit.MzkitError) as info:
        read_batch(batch)
    assert message in str(info.value)


def test_radiation_estimated_only_when_asked(tmp_path, rundir):
    path = _station_table(tmp_path)
    options = dict(columns={"date": "Datum", "tmax": "Tx", "tmin": "Tn"}, units={"tmax": "degF", "tmin": "degF"},
                   decimal=",", lat=42.0)
    with pytest.raises(WeatherError, match="missing column.*srad=estimate"):
        read_weather(path, **options)
    w = read_weather(path, srad="estimate", **options)
    i = 60
    doy = w.dates[i].timetuple().tm_yday
    assert w.srad[i] == pytest.approx(0.16 * math.sqrt(w.tmax[i] - w.tmin[i]) * extraterrestrial(42.0, doy))
    result = mzkit.run_season(rundir, w)
    assert any("srad estimated from tmax - tmin and latitude 42" in n for n in result.notes)
    assert result.end == "matured"


@pytest.mark.parametrize("lat, doy, expected", [
    (-20.0, 246, 32.2),   # the worked example of the FAO guidelines (3 September, 20 S)
    (52.0, 172, 41.7),
    (80.0, 355, 0.0),     # polar night
], ids=["20S in September", "52N at midsummer", "polar night"])
def test_extraterrestrial_radiation(lat, doy, expected):
    assert extraterrestrial(lat, doy) == pytest.approx(expected, abs=0.1)


@pytest.mark.skipif(not hasattr(__import__("os"), "mkfifo"), reason="no FIFOs here")
def test_a_fifo_row_is_an_input_error_and_the_others_run(tmp_path, rundir):
    import os

    fifo = tmp_path / "pipe.csv"
    os.mkfifo(fifo)
    good = _station_table(tmp_path, with_srad=True)
    reading = {"columns": {"date": "Datum", "tmax": "Tx", "tmin": "Tn", "srad": "Rg"}, "decimal": ",",
               "units": {"tmax": "degF", "tmin": "degF", "srad": "kJ/m2/d"}}
    runs = [mzkit.batch.BatchRun(run_id=i, weather=str(w), rundir=str(rundir), lat=42.0, reading=reading)
            for i, w in (("pipe", fifo), ("good", good))]
    rows = run_batch(runs, jobs=1, progress=False).table.records()
    assert (rows[0]["status"], rows[1]["status"]) == ("input error", "ok") and "it is a FIFO" in rows[0]["failure"]


def test_the_weather_guide_runs(tmp_path, monkeypatch):
    """docs/weather.md's examples, on the files that ship in examples/stations."""
    import re
    import shutil

    from kit_helpers import REPO

    shutil.copytree(REPO / "examples" / "stations", tmp_path / "examples" / "stations")
    monkeypatch.chdir(tmp_path)
    blocks = re.findall(r"```python\n(.*?)```", (REPO / "docs" / "weather.md").read_text(), flags=re.S)
    namespace = {}
    for block in blocks:
        exec(compile(block, "docs/weather.md", "exec"), namespace)
    assert namespace["w"].lat == 45.0 and namespace["w"].missing[0][2] == "srad"
    assert "1 station status line(s) skipped" in namespace["station"].notes[0]
    assert len(namespace["blank"]) == len(namespace["months"]) == len(namespace["same"]) == 220
    assert "srad estimated" in namespace["estimated"].notes[2] and namespace["season"].end == "matured"
    assert namespace["months"].tmax == namespace["blank"].tmax
