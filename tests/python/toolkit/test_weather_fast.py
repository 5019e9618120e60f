"""The vectorised reading against the row-by-row one: the same Weather, the
same warnings, or the same error, on every sample file, every test file and
tables made to touch each rule."""

import dataclasses
import datetime as dt
import random
import warnings
from pathlib import Path

import pytest

import mzkit
from mzkit.weather import read as reading

ROOT = Path(__file__).resolve().parents[3]
FILES = sorted(p for folder in (ROOT / "examples", ROOT / "tests/python/toolkit/data")
               for p in folder.rglob("*") if p.is_file() and p.suffix not in (".py", ".INP", ".CRP", ".ECO"))


def outcome(source, **options):
    """(Weather or the error's type and message, the warnings' messages)."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            got = mzkit.read_weather(source, **options)
        except mzkit.WeatherError as exc:
            got = (type(exc), str(exc))
        else:
            got = comparable(got)
    return got, [str(w.message) for w in caught]


def comparable(weather):
    """A Weather's fields, with NaN as None and the errors kept for the
    missing runs as what they say (neither compares equal to its copy)."""
    fields = {f.name: getattr(weather, f.name) for f in dataclasses.fields(weather)}
    for name in reading.VALUE_COLUMNS:
        if fields[name] is not None:
            fields[name] = [None if v != v else v for v in fields[name]]
    fields["missing"] = [(*run[:3], str(run[3])) for run in weather.missing]
    kinds = {name: {type(v) for v in getattr(weather, name) or ()} for name in ("dates", "yrdoy", "leafno", "tmax")}
    return type(weather), fields, kinds


def both(source, monkeypatch, **options):
    """The outcomes of the two readings, and whether the vectorised one read it."""
    taken = []
    fast = reading.read_columns

    def watched(*args):
        found = fast(*args)
        taken.append(found is not None)
        return found

    monkeypatch.setattr(reading, "read_columns", watched)
    quick = outcome(source, **options)
    monkeypatch.setattr(reading, "read_columns", lambda *args: None)
    careful = outcome(source, **options)
    return quick, careful, any(taken)


@pytest.mark.parametrize("path", FILES, ids=[p.name for p in FILES])
@pytest.mark.parametrize("lat", [None, 45.0])
def test_sample_and_test_files_read_the_same(path, lat, monkeypatch):
    quick, careful, _ = both(path, monkeypatch, lat=lat)
    assert quick == careful


def days(n, start=dt.date(1990, 1, 1), seed=1):
    rng = random.Random(seed)
    for i in range(n):
        t = rng.uniform(-5.0, 28.0)
        yield start + dt.timedelta(days=i), round(t + rng.uniform(4.0, 14.0), 1), round(t, 1), \
            round(rng.uniform(1.0, 30.0), 2)


def csv(rows, header="date,tmax,tmin,srad", line="{d},{a},{b},{c}", sep=","):
    return header.replace(",", sep) + "\n" + "".join(line.format(
        d=d, a=a, b=b, c=c, y=d.year, j=d.timetuple().tm_yday, m=d.month, day=d.day, k=i % 90).replace(",", sep) + "\n"
        for i, (d, a, b, c) in enumerate(rows))


YEARS = list(days(3 * 366))
POWER_HEAD = "-BEGIN HEADER-\nLocation: Latitude  42.0   Longitude -93.6\n-END HEADER-\n"

CABO = "* a station\n*\n  5.67  51.97   7.0  -0.18  -0.55\n" + "".join(
    f"  1  {d.year}  {d.timetuple().tm_yday}  {c * 1000:.0f}.  {b}  {a}  1.0  2.0  0.0\n" for d, a, b, c in YEARS)

# (table text, read_weather options, read at once?)
CASES = {
    "iso dates": (csv(YEARS), dict(lat=42.0), True),
    "yrdoy dates, tabs": (csv(YEARS, line="{y}{j:03d},{a},{b},{c}", sep="\t"), dict(lat=42.0), True),
    "year and doy": (csv(YEARS, "year,doy,tmax,tmin,srad", "{y},{j},{a},{b},{c}"), dict(lat=-20.0), True),
    "year month day, semicolons": (csv(YEARS, "YEAR,Month,Day,Tx,Tn,Rg", "{y},{m},{day},{a},{b},{c}", ";"),
                                   dict(lat=10.0, columns={"tmax": "Tx", "tmin": "Tn", "srad": "Rg"}), True),
    "every column": (csv(YEARS, "date,tmax,tmin,srad,snow,dayl,twilen,sw,ll,leafno,note",
                         "{d},{a},{b},{c},0.5,12.5,13.25,0.3,0.1,{k},x"), {}, True),
    "units": (csv(YEARS), dict(lat=42.0, units={"tmax": "degF", "srad": "kJ m-2 d-1"}), True),
    "units out of range": (csv(YEARS), dict(lat=42.0, units={"tmax": "K"}), False),
    "units in range": (csv([(d, a + 40.0, b + 40.0, c * 100) for d, a, b, c in YEARS]),
                       dict(lat=42.0, units={"tmax": "degF", "tmin": "degF", "srad": "kJ m-2 d-1"}), True),
    "power": (POWER_HEAD + csv(YEARS, "YEAR,DOY,T2M_MAX,T2M_MIN,ALLSKY_SFC_SW_DWN", "{y},{j},{a},{b},{c}"), {}, True),
    "power, lat given": (POWER_HEAD + csv(YEARS, "YEAR,DOY,T2M_MAX,T2M_MIN,ALLSKY_SFC_SW_DWN", "{y},{j},{a},{b},{c}"),
                         dict(lat=43.0), True),
    "names, no header": (csv(YEARS).split("\n", 1)[1], dict(lat=42.0, names=["date", "tmax", "tmin", "srad"]), True),
    "suspect days": (csv([(d, 20.0 if i < 9 else a, 25.0 if i == 20 else b, c)
                          for i, (d, a, b, c) in enumerate(YEARS)]), dict(lat=42.0, sw=0.1, ll=0.1), True),
    "a missing value": (csv(YEARS).replace(",3.4,", ",,", 1), dict(lat=42.0, fill_gaps=2), False),
    "a marker": (csv(YEARS).replace(",3.4,", ",-99,", 1), dict(lat=42.0, require="window"), False),
    "a gap": (csv(YEARS[:100] + YEARS[101:]), dict(lat=42.0, fill_gaps=1), False),
    "an exact repeat": (csv(YEARS[:100] + YEARS[99:]), dict(lat=42.0), False),
    "a repeated date": (csv(YEARS[:100] + [(YEARS[99][0], 1.0, 0.0, 1.0)] + YEARS[100:]),
                        dict(lat=42.0, duplicates="last"), False),
    "quoted cells": (csv(YEARS).replace("1990-01-05", '"1990-01-05"'), dict(lat=42.0), False),
    "a blank line": (csv(YEARS).replace("\n1990-02", "\n\n1990-02", 1), dict(lat=42.0), False),
    "a line of blanks": (csv(YEARS).replace("\n1990-02", "\n  \t \n1990-02", 1), dict(lat=42.0), False),
    "blank lines, year and doy": (csv(YEARS, "year,doy,tmax,tmin,srad", "{y},{j},{a},{b},{c}").replace(
        "\n1990,40,", "\n \n1990,40,", 1), dict(lat=42.0), False),
    "dd.mm.yyyy": (csv(YEARS, line="{day:02d}.{m:02d}.{y},{a},{b},{c}"), dict(lat=42.0), False),
    "a time after the date": (csv(YEARS, line="{d}T00:00,{a},{b},{c}"), dict(lat=42.0), False),
    "a decimal comma": (csv(YEARS, sep=";").replace(".", ","), dict(lat=42.0, decimal=","), False),
    "out of range": (csv(YEARS).replace(",3.4,", ",73.4,", 1), dict(lat=42.0), False),
    "a text": (csv(YEARS).replace(",3.4,", ",NA,", 1), dict(lat=42.0), False),
    "a long row": (csv(YEARS).replace(",3.4\n", ",3.4,9\n", 1), dict(lat=42.0), True),
    "a short row": (csv(YEARS).replace(",3.4\n", "\n", 1), dict(lat=42.0), False),
    "dates that fall": (csv(YEARS[:10] + YEARS[5:]), dict(lat=42.0), False),
    "not a date": (csv(YEARS).replace("1990-02-03", "1990-02-30"), dict(lat=42.0), False),
    "cabo": (CABO, {}, True),
    "cabo, a status line": (CABO.replace("\n  1  1990  5 ", "\n  1  1990  5  -99. -99 -99 -99 -99 -99\n  1  1990  5 ", 1),
                            {}, False),
    "cabo, a short line": (CABO.replace("  1.0  2.0  0.0\n", "  1.0\n", 1), {}, False),
    "cabo, a comment after the station": (CABO.replace("\n  1  1990  5 ", "\n* moved\n  1  1990  5 ", 1), {}, False),
    "cabo, a marker": (CABO.replace("  1.0  2.0", "  -99  2.0", 1).replace(" 3.4 ", " -99 ", 1), {}, False),
    "bad arguments": (csv(YEARS), dict(lat=42.0, duplicates="none"), True),
    "lat against the file": (POWER_HEAD + csv(YEARS, "YEAR,DOY,T2M_MAX,T2M_MIN,ALLSKY_SFC_SW_DWN",
                                              "{y},{j},{a},{b},{c}"), dict(lat=50.0), True),
}


@pytest.mark.parametrize("text, options, at_once", CASES.values(), ids=CASES)
def test_made_tables_read_the_same(text, options, at_once, tmp_path, monkeypatch):
    path = tmp_path / "station.csv"
    path.write_text(text)
    quick, careful, taken = both(path, monkeypatch, **options)
    assert quick == careful
    assert taken == at_once


def test_the_first_bad_line_of_a_long_file_is_named(tmp_path):
    lines = csv(days(40 * 365)).split("\n")
    lines[9000] = lines[9000].replace(".", "x", 1)
    lines[12000] = lines[12000].replace(".", "x", 1)
    path = tmp_path / "forty.csv"
    path.write_text("\n".join(lines))
    with pytest.raises(mzkit.WeatherError, match=r"forty.csv, line 9001, column 'tmax': '\d+x\d' is not a number"):
        mzkit.read_weather(path, lat=42.0)
