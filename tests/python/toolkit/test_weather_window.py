"""Only the days a season simulates must have weather: missing values
outside them are ignored on every route, inside them refused."""

import csv
import datetime as dt

import pytest

import mzkit
from mzkit import WeatherError
from mzkit.batch import BatchRun, run_batch

from kit_helpers import inputs, rundir  # noqa: F401  (fixtures)
from mzkit.inputs.example import sample_weather_rows

MATURITY = dt.date(2024, 9, 7)  # of the sample season sown on the table's first day


def _weather(tmp_path, blank_day, column="srad"):
    """The sample weather with one value blanked; its line in the file."""
    rows = sample_weather_rows()
    line = next(i for i, r in enumerate(rows, 2) if r["date"] == blank_day.isoformat())
    rows[line - 2][column] = ""
    path = tmp_path / "weather.csv"
    with open(path, "w", newline="") as f:
        writer = csv.DictWriter(f, fieldnames=list(rows[0]))
        writer.writeheader()
        writer.writerows(rows)
    return path, line


def _season(route, rundir, path, stop):
    if route == "batch":
        report = run_batch([BatchRun(run_id="r", weather=str(path), rundir=str(rundir), stop=stop)], jobs=1,
                           progress=False)
        row = report.table.records()[0]
        if row["status"] == "input error":
            raise WeatherError(row["failure"])
        return row["end"]
    if route == "run_seasons":
        return mzkit.run_seasons([{"inputs": rundir, "weather": path, "stop": stop}], threads=1)["end"][0]
    return mzkit.run_season(rundir, path, stop=stop, engine=route).end


ROUTES = ["native", "daily", "run_seasons", "batch"]


@pytest.mark.parametrize("route", ROUTES)
def test_missing_after_the_season_is_ignored(tmp_path, rundir, route):
    path, _ = _weather(tmp_path, dt.date(2024, 11, 2))
    assert _season(route, rundir, path, None) == "matured"  # maturity comes before the blank
    assert _season(route, rundir, path, dt.date(2024, 6, 1)) == "stopped"
    with pytest.raises(WeatherError):
        mzkit.read_weather(path)  # read on its own, every day must be complete


@pytest.mark.parametrize("route", ROUTES)
@pytest.mark.parametrize("stop", [None, dt.date(2024, 8, 1)], ids=["to maturity", "to a stop date"])
def test_missing_inside_the_season_is_refused(tmp_path, rundir, route, stop):
    path, line = _weather(tmp_path, dt.date(2024, 7, 2))
    with pytest.raises(WeatherError) as info:
        _season(route, rundir, path, stop)
    assert f"weather.csv, line {line}, column 'srad': missing value" in str(info.value)


def test_the_notes_say_what_was_kept(tmp_path):
    path, _ = _weather(tmp_path, dt.date(2024, 11, 2), "tmin")
    w = mzkit.read_weather(path, require="window")
    assert [(a, b, c) for a, b, c, _ in w.missing] == [(dt.date(2024, 11, 2), dt.date(2024, 11, 2), "tmin")]
    assert any("1 run(s) of missing values kept" in n and "tmin on 2024-11-02" in n for n in w.notes)


@pytest.mark.parametrize("stop, status, said", [
    ("2024-06-01", 0, "stopped on 2024-06-01"),
    (None, 0, "mature on 2024-09-07"),
    ("2024-11-28", 2, "line 227, column 'ALLSKY_SFC_SW_DWN': missing value (-999): 5 day(s) without srad"),
], ids=["stop well before", "maturity before", "stop inside"])
def test_a_power_download_ending_in_missing_radiation(rundir, capsys, stop, status, said):
    from kit_helpers import REPO
    from mzkit.commands import main

    power = REPO / "examples" / "stations" / "power_daily.csv"
    assert main(["run", str(rundir), "--weather", str(power), *(["--stop", stop] if stop else [])]) == status
    captured = capsys.readouterr()
    assert said in captured.out + captured.err
