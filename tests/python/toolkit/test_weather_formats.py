"""The readers of the weather formats, on small files written for these tests."""

import datetime as dt
import io
from pathlib import Path

import pytest

import mzkit
from mzkit import WeatherError, read_weather
from mzkit.core.daylength import day_lengths

DATA = Path(__file__).parent / "data" / "weather"
POWER_TMAX = [16.31, 17.09, 15.84, 14.52, 18.77, 21.40, 23.06]


@pytest.mark.parametrize("name", ["power_doy.csv", "power_ymd.csv"], ids=["YEAR,DOY", "YEAR,MO,DY"])
def test_power_file(name):
    with pytest.raises(WeatherError) as info:
        read_weather(DATA / name)
    assert (info.value.column, "missing value (-999)") == ("T2M_MIN", info.value.reason)
    w = read_weather(DATA / name, fill_gaps=1)
    assert w.dates[0] == dt.date(2021, 4, 25) and len(w) == 7 and w.tmax == POWER_TMAX
    assert w.lat == 42.0308 and (w.dayl[3], w.twilen[3]) == day_lengths(42.0308, 118)
    assert w.tmin[2] == pytest.approx((3.12 + 2.49) / 2) and w.filled == [(dt.date(2021, 4, 27), "tmin"),
                                                                          (dt.date(2021, 4, 29), "srad")]
    # power_ymd.csv gives the radiation in kW-hr/m^2/day (x 3.6)
    assert w.srad == pytest.approx([16.44, 23.91, 22.70, 17.80, 20.975, 24.15, 25.02], abs=1e-3)


def test_cabo_file():
    path = DATA / "wag.987"
    with pytest.raises(WeatherError) as info:
        read_weather(path)
    assert str(info.value) == f"{path}, line 21, column 'minimum temperature (field 5)': missing value (-99)"
    w = read_weather(path, fill_gaps=1)
    assert w.lat == 51.97 and w.dates[0] == dt.date(1987, 4, 25) and len(w) == 6
    assert w.srad == [16.44, 23.91, 22.7, 17.8, 19.3, 24.15]  # kJ / 1000
    assert w.tmin == [4.7, 3.1, 2.1, 4.05, 6.0, 8.9] and w.tmax[0] == 16.3
    assert f"{path}, line 20: 1987-04-27 repeats line 19 exactly; dropped" in w.notes
    assert w.filled == [(dt.date(1987, 4, 28), "tmin")]


REFERENCE = "date,tmax,tmin,srad\n2024-04-25,18.5,6.25,20.0\n2024-04-26,19.0,7.0,21.6\n"


@pytest.mark.parametrize("text, kwargs", [
    ("DATE;Tx;Tn;Rg\n2024-04-25;291,65;279,4;231,48148148148147\n2024-04-26;292,15;280,15;250\n",
     dict(decimal=",", columns={"date": "DATE", "tmax": "Tx", "tmin": "Tn", "srad": "Rg"},
          units={"tmax": "K", "tmin": "K", "srad": "W m-2"})),
    ("year\tdoy\ttmax\ttmin\tsrad\tnote\n2024\t116\t18.5\t6.25\t20000\tok\n2024\t117\t19\t7\t21600\t\n",
     dict(units={"srad": "kJ m-2 d-1"})),
    ("Year,Month,Day,TMAX,TMIN,SRAD\n2024,4,25,18.5,6.25,20\n2024,4,26,19,7,21.6\n", {}),
], ids=["semicolon, decimal comma, K, W m-2", "tab, year and doy, kJ", "year, month, day"])
def test_delimited_tables_match_the_plain_table(text, kwargs):
    plain = read_weather(io.StringIO(REFERENCE), lat=42.0)
    w = read_weather(io.StringIO(text), lat=42.0, **kwargs)
    assert w.dates == plain.dates and w.dayl == plain.dayl
    for column in ("tmax", "tmin", "srad"):
        assert getattr(w, column) == pytest.approx(getattr(plain, column), rel=1e-12, abs=1e-12), column


def test_format_is_recognised_or_given(tmp_path):
    text = (DATA / "power_doy.csv").read_text()
    path = tmp_path / "download.txt"
    path.write_text(text)
    assert read_weather(path, fill_gaps=1).tmax == POWER_TMAX
    body = text.split("-END HEADER-\n")[1]  # saved without its header: no latitude
    assert read_weather(io.StringIO(body), lat=42.0, fill_gaps=1).tmax == POWER_TMAX
    with pytest.raises(WeatherError, match="missing column"):
        read_weather(path, format="table")
    assert read_weather(DATA / "wag.987", lat=52.0, format="cabo", fill_gaps=1).lat == 51.97


@pytest.mark.parametrize("source, kwargs, message", [
    ("power_doy.csv", {"lat": 40.0}, "lat=40 but the file gives latitude 42.0308 (line 4)"),
    ("wag.987", {"lat": -51.97}, "lat=-51.97 but the file gives latitude 51.97 (line 16)"),
    ("-BEGIN HEADER-\nLatitude 42\nYEAR,DOY,T2M_MAX\n", {}, "line 1: the header block of line 1 has no -END HEADER-"),
    ("-BEGIN HEADER-\nALLSKY_SFC_SW_DWN  Irradiance (Langley/day)\n-END HEADER-\nYEAR,DOY\n", {},
     "line 2: ALLSKY_SFC_SW_DWN in 'Langley/day'"),
    ("* station\n5.67 51.97 7.0 -0.18 -0.55\n1 1987 115 16440. 4.7 16.3 0.85\n", {},
     "line 3: 7 fields where a day line has 9"),
    ("* station\n5.67 91.0 7.0 -0.18 -0.55\n", {}, "line 2, column 'latitude': station line: latitude 91"),
    ("* station\n5.67 51.97 7.0 -0.18 -0.55\n1 87 366 16440. 4.7 16.3 0.85 3.1 0\n", {},
     "line 3, column 'day (field 3)': day 366 of year 87 is not a date"),
    (REFERENCE, {"columns": {"tmax": "Tx"}}, "columns= maps tmax to 'Tx', which the table does not have"),
    (REFERENCE, {"columns": {"tmean": "T"}}, "columns= names 'tmean', not a column of the table"),
    (REFERENCE, {"units": {"srad": "cal/cm2"}}, "unknown unit 'cal/cm2' for srad"),
    (REFERENCE, {"units": {"snow": "cm"}}, "only tmax, tmin and srad take units"),
    (REFERENCE, {"format": "json"}, "format 'json': use one of table, power, cabo"),
    (REFERENCE.replace("18.5", "291.65"), {}, "291.65 is outside -60 to 60 (in kelvin? give units={'tmax': 'K'})"),
    (REFERENCE.replace("20.0", "231.5"), {}, "231.5 is outside 0 to 50 (in kJ m-2 d-1 or W m-2?"),
    ("date;tmax;tmin;srad\n2024-04-25;18,5;6;20\n", {}, "'18,5' is not a number (a decimal comma? give decimal=\",\")"),
], ids=["lat differs from POWER", "lat differs from CABO", "no end of header", "unknown radiation unit",
        "short CABO line", "station latitude", "CABO date",
        "mapped column absent", "unknown mapped name", "unknown unit", "units of another column", "unknown format",
        "kelvin without units", "kJ without units", "decimal comma"])
def test_reader_faults(tmp_path, source, kwargs, message):
    path = DATA / source if (DATA / source).exists() else tmp_path / "weather.txt"
    if not (DATA / source).exists():
        path.write_text(source)
    with pytest.raises(WeatherError) as info:
        read_weather(path, **kwargs)
    assert message in str(info.value) and str(info.value).startswith(str(path))


def test_latitude_that_agrees_with_the_file_is_accepted():
    assert read_weather(DATA / "power_doy.csv", lat=42.0, fill_gaps=1).lat == 42.0308


def test_cabo_file_with_a_latin_1_comment(tmp_path):
    path = tmp_path / "station.txt"
    path.write_bytes((DATA / "wag.987").read_bytes().replace(b"values made up", b"temp\xe9rature \xb0C"))
    assert read_weather(path, fill_gaps=1).srad[0] == 16.44


def test_exports():
    assert mzkit.WeatherWarning.__module__ == "mzkit.core.errors" and mzkit.weather.read.DEFAULT_SW > mzkit.weather.read.DEFAULT_LL
