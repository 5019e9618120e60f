"""Station files as they come: the format registry, text faults, non-regular
files and shared Weather objects."""

import datetime as dt
import io
import os
import threading

import pytest

import mzkit
from mzkit import WeatherError, read_weather
from mzkit.core.daylength import day_lengths
from mzkit.weather import formats
from mzkit.weather.raw import RawTable
from mzkit.weather.source import Format

from test_weather_formats import DATA, REFERENCE

pd = pytest.importorskip("pandas")


def test_a_registered_format_is_recognised_and_named(monkeypatch):
    """A format is its entry in the registry: recognised in order, or named."""
    def read_pipe(src, options):
        rows = [(n, line[1:].split("!")) for n, line in enumerate(src.lines, 1) if line.startswith("!")]
        return RawTable(source=src.name, names=["date", "tmax", "tmin", "srad"], rows=rows)

    pipe = Format("bang", lambda src: src.first_line.startswith("!"), read_pipe)
    monkeypatch.setattr(formats, "FORMATS", formats.FORMATS[:-1] + (pipe,) + formats.FORMATS[-1:])
    text = "!2024-04-25!18.5!6.25!20.0\n!2024-04-26!19!7!21.6\n"
    assert read_weather(io.StringIO(text), lat=42.0).tmax == [18.5, 19.0]
    assert read_weather(io.StringIO(text), lat=42.0, format="bang").srad == [20.0, 21.6]
    with pytest.raises(WeatherError, match="missing column"):
        read_weather(io.StringIO(text), lat=42.0, format="table")


def _cp1252_cabo(tmp_path):
    path = tmp_path / "NL1.987"
    path.write_bytes((DATA / "wag.987").read_bytes().replace(b"values made up", b"values made up \x85 \x93ok\x94"))
    return path


TABLE_TMAX, CABO_TMAX = [18.5, 19.0], [16.3, 17.1, 15.8]


@pytest.mark.parametrize("make, kwargs, tmax", [
    (lambda tmp: io.StringIO("\ufeff" + REFERENCE), {"lat": 42.0}, TABLE_TMAX),
    (lambda tmp: io.BytesIO(REFERENCE.replace("\n", "\r").encode()), {"lat": 42.0}, TABLE_TMAX),
    (lambda tmp: _write(tmp, REFERENCE.replace("\n", "\r")), {"lat": 42.0}, TABLE_TMAX),
    (_cp1252_cabo, {"fill_gaps": 1}, CABO_TMAX),
    (lambda tmp: pd.DataFrame({"year": [2024, 2024], "tmax": [18.5, 19.0], "tmin": [6.25, 7.0],
                               "srad": [20.0, 21.6]}, index=pd.to_datetime(["2024-04-25", "2024-04-26"])),
     {"lat": 42.0}, TABLE_TMAX),
], ids=["BOM in a text-mode file", "CR-only line ends, binary", "CR-only line ends, path", "cp1252 CABO comment",
        "date index and a year column"])
def test_sources_that_used_to_be_refused(tmp_path, make, kwargs, tmax):
    w = read_weather(make(tmp_path), **kwargs)
    assert w.tmax[:len(tmax)] == tmax and w.dates[1] == w.dates[0] + dt.timedelta(days=1)


def _write(tmp, text):
    path = tmp / "weather.csv"
    path.write_bytes(text.encode())
    return path


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="no FIFOs here")
def test_a_fifo_is_refused_before_it_is_opened(tmp_path):
    path = tmp_path / "weather.csv"
    os.mkfifo(path)
    result = {}
    reader = threading.Thread(target=lambda: result.setdefault("error", _error(path)), daemon=True)
    reader.start()
    reader.join(5.0)
    if reader.is_alive():  # blocked in open(): let it go
        with open(path, "w"):
            pass
        pytest.fail("reading a FIFO blocked")
    assert str(result["error"]) == f"{path}: cannot read the weather file: it is a FIFO, not a file of the weather's days"


def _error(path):
    try:
        read_weather(path, lat=42.0)
    except WeatherError as exc:
        return exc
    return None


def test_a_shared_weather_keeps_no_latitude(tmp_path):
    """Runs at two latitudes from one Weather without day lengths each get
    their own, and the caller's object stays as it was."""
    shared = read_weather(io.StringIO(REFERENCE), lat=10.0)
    bare = mzkit.Weather(**{**shared.__dict__, "dayl": None, "twilen": None, "lat": None})
    north, south = read_weather(bare, lat=52.0), read_weather(bare, lat=-30.0)
    assert (north.dayl[0], north.twilen[0]) == day_lengths(52.0, 116)
    assert (south.dayl[0], south.twilen[0]) == day_lengths(-30.0, 116)
    assert (bare.dayl, bare.twilen, bare.lat) == (None, None, None)


# --- station files as they come ------------------------------------------------

def test_cabo_status_lines_are_skipped_and_counted(tmp_path):
    lines = (DATA / "wag.987").read_text().splitlines(keepends=True)
    day_116 = next(i for i, line in enumerate(lines) if " 116 " in line)
    lines[day_116:day_116] = ["  1  1987  116   -99.  -99  -99  -99  -99  -99\n",
                              "  1  1987  116  -999. -999 -999 -999 -999 -999\n"]
    path = tmp_path / "NL1.987"
    path.write_text("".join(lines))
    clean, w = read_weather(DATA / "wag.987", fill_gaps=1), read_weather(path, fill_gaps=1)
    assert (w.dates, w.srad, w.tmin, w.tmax) == (clean.dates, clean.srad, clean.tmin, clean.tmax)
    assert any(f"2 station status line(s) skipped" in n and f"line(s) {day_116 + 1}, {day_116 + 2}" in n
               for n in w.notes)


TWICE = "date,tmax,tmin,srad\n2024-04-25,18.5,6.25,20.0\n2024-04-26,19.0,7.0,21.6\n2024-04-26,20.0,8.0,22.0\n"
CABO_TWICE = "* s\n5.67 51.97 7.0 -0.18 -0.55\n1 1987 115 16440. 4.7 16.3 0.85 3.1 0\n" \
             "1 1987 115 17000. 4.9 16.8 0.85 3.1 0\n1 1987 116 16000. 4.0 15.0 0.8 3.0 0\n"


@pytest.mark.parametrize("text, duplicates, expected", [
    (TWICE, "first", [18.5, 19.0]),
    (TWICE, "last", [18.5, 20.0]),
    (CABO_TWICE, "first", [16.3, 15.0]),
    (CABO_TWICE, "last", [16.8, 15.0]),
], ids=["table, first", "table, last", "CABO, first", "CABO, last"])
def test_a_repeated_date_is_resolved_by_the_rule_given(text, duplicates, expected):
    with pytest.raises(WeatherError, match="is repeated with different values .*duplicates='first' or 'last'"):
        read_weather(io.StringIO(text), lat=51.97)
    w = read_weather(io.StringIO(text), lat=51.97, duplicates=duplicates)
    assert w.tmax == expected and len(w) == 2
    assert any(f"the {duplicates} row kept (duplicates={duplicates!r})" in n for n in w.notes)


def _dated(*dates, header="date,tmax,tmin,srad"):
    return io.StringIO(header + "\n" + "".join(f"{d},18.5,6.25,20.0\n" for d in dates))


@pytest.mark.parametrize("dates, kwargs", [
    (("25.04.2024", "26.04.2024"), {}),
    (("2024/04/25", "2024/04/26"), {}),
    (("25/04/2024", "26/04/2024"), {}),
    (("04/25/2024", "04/26/2024"), {}),
    (("25-APR-24", "26-Apr-24"), {}),
    (("20240425", "20240426"), {}),
    (("25 4 2024", "26 4 2024"), {"date_format": "%d %m %Y"}),
    (("04/25/24", "04/26/24"), {"date_format": "%m/%d/%y"}),
    (("12/04/2024", "13/04/2024"), {}),  # the second row shows the day comes first
], ids=["dd.mm.yyyy", "yyyy/mm/dd", "dd/mm/yyyy", "mm/dd/yyyy", "dd-MON-yy", "yyyymmdd", "date_format", "mm/dd/yy",
        "day first from a later row"])
def test_date_layouts(dates, kwargs):
    w = read_weather(_dated(*dates), lat=42.0, **kwargs)
    first = dt.date(2024, 4, 12 if dates[0] == "12/04/2024" else 25)
    assert w.dates == [first, first + dt.timedelta(days=1)]


@pytest.mark.parametrize("dates, kwargs, message", [
    (("01/02/2003", "02/02/2003"), {}, "line 2, column 'date': dates such as '01/02/2003' read both as %d/%m/%Y and "
                                       "as %m/%d/%Y throughout: give the layout, date_format='%d/%m/%Y' or"),
    (("25.04.2024", "2024-04-26"), {}, "line 3, column 'date': '2024-04-26' is not a date (the layout is '%d.%m.%Y')"),
    (("2024-04-25",), {"date_format": "dd.mm.yyyy"}, "date_format='dd.mm.yyyy': give strptime codes"),
], ids=["ambiguous", "a row in another layout", "no codes"])
def test_date_layout_faults(dates, kwargs, message):
    with pytest.raises(WeatherError, match=None) as info:
        read_weather(_dated(*dates), lat=42.0, **kwargs)
    assert message in str(info.value)


@pytest.mark.parametrize("text, kwargs", [
    ("date  tmax tmin   srad\n2024-04-25 18.5 6.25 20.0\n 2024-04-26\t19 7 21.6\n", {}),
    ("2024-04-25 18.5 6.25 20.0\n2024-04-26 19 7 21.6\n", {"names": ["date", "tmax", "tmin", "srad"]}),
    ("date;tmax;tmin;srad\n2024-04-25;18,5;6,25;20\n2024-04-26;19;7;21,6\n", {"decimal": ","}),
    ("date|tmax|tmin|srad\n2024-04-25|18.5|6.25|20\n2024-04-26|19|7|21.6\n", {"delimiter": "|"}),
    ("2024-04-25,18.5,6.25,20\n2024-04-26,19,7,21.6\n", {"names": ["date", "tmax", "tmin", "srad"]}),
], ids=["blank-separated", "blank-separated without header", "semicolon, decimal comma", "pipe",
        "comma without header"])
def test_delimited_layouts(text, kwargs):
    w = read_weather(io.StringIO(text), lat=42.0, **kwargs)
    assert (w.tmax, w.tmin, w.srad) == ([18.5, 19.0], [6.25, 7.0], [20.0, 21.6])


@pytest.mark.parametrize("column, unit, value, expected", [
    ("srad", "J m-2 d-1", "20000000", 20.0),
    ("srad", "kJ/m2/d", "20000", 20.0),
    ("srad", "W m-2", "231.4814814814815", 20.0),
    ("srad", "kWh m-2 d-1", "5.555555555555555", 20.0),
    ("srad", "MJ m-2 d-1", "20", 20.0),
    ("tmax", "degF", "65.3", 18.5),
    ("tmax", "°F", "65.3", 18.5),
    ("tmax", "K", "291.65", 18.5),
    ("tmax", "degC", "18.5", 18.5),
])
def test_units_are_converted_and_said(column, unit, value, expected):
    text = "".join(REFERENCE.splitlines(keepends=True)[:2]).replace("18.5" if column == "tmax" else "20.0", value)
    w = read_weather(io.StringIO(text), lat=42.0, units={column: unit})
    assert getattr(w, column)[0] == pytest.approx(expected, abs=1e-9)
    said = [n for n in w.notes if "converted" in n]
    assert said == ([] if unit in ("MJ m-2 d-1", "degC") else
                    [f"weather table: {column} converted from {unit} to {'degC' if column == 'tmax' else 'MJ m-2 d-1'}"])


# --- several files as one record ------------------------------------------------

def _station_year(folder, year, first=1, last=None):
    """A CABO file of one year (days ``first`` to ``last``) named as stations name them."""
    last = last or (366 if year % 4 == 0 else 365)
    lines = [f"  1  {year}  {d:3d}   {15000 + d}.   4.0  {10 + d % 7}.0  0.8  3.0  0.0\n" for d in range(first, last + 1)]
    path = folder / f"NL1.{year % 1000:03d}"
    path.write_text("* test station\n  5.67  51.97   7.0  -0.18  -0.55\n" + "".join(lines))
    return path


def test_yearly_files_read_as_one_record(tmp_path):
    paths = [_station_year(tmp_path, y) for y in (1999, 2000, 2001)]  # NL1.000 sorts before NL1.999
    alone = [read_weather(p) for p in paths]
    for source in (paths[::-1], str(tmp_path / "NL1.*")):
        w = read_weather(source)
        assert w.dates == [d for a in alone for d in a.dates] and w.srad == [v for a in alone for v in a.srad]
        assert w.yrdoy[365] == 2000001 and w.lat == 51.97 and "3 files read as one record" in w.notes[-1]


def test_files_that_overlap_or_leave_days_out(tmp_path):
    a = _station_year(tmp_path, 1999)
    b = _station_year(tmp_path, 2000, first=5)  # 1 to 4 January 2000 missing
    with pytest.raises(WeatherError, match=r"NL1\.000: 4 day\(s\) missing, 2000-01-01 to 2000-01-04, between"):
        read_weather([a, b])
    w = read_weather([a, b], require="window")
    assert len(w) == 365 + 366 and w.missing[0][:3] == (dt.date(2000, 1, 1), dt.date(2000, 1, 4), "every column")
    (tmp_path / "late").mkdir()
    c = _station_year(tmp_path / "late", 1999, first=300)
    with pytest.raises(WeatherError, match="starts on 1999-10-27, but .* runs to 1999-12-31: the files overlap"):
        read_weather([a, c])
    with pytest.raises(WeatherError, match="no file matches the pattern"):
        read_weather(str(tmp_path / "NL2.*"))
