"""Station files as they come: the format registry, text faults, non-regular
files and shared Weather objects."""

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


@pytest.mark.parametrize("make, kwargs", [
    (lambda tmp: io.StringIO("\ufeff" + REFERENCE), {"lat": 42.0}),
    (lambda tmp: io.BytesIO(REFERENCE.replace("\n", "\r").encode()), {"lat": 42.0}),
    (lambda tmp: _write(tmp, REFERENCE.replace("\n", "\r")), {"lat": 42.0}),
    (_cp1252_cabo, {"fill_gaps": 1}),
    (lambda tmp: pd.DataFrame({"year": [2024, 2024], "tmax": [18.5, 19.0], "tmin": [6.25, 7.0],
                               "srad": [20.0, 21.6]}, index=pd.to_datetime(["2024-04-25", "2024-04-26"])),
     {"lat": 42.0}),
], ids=["BOM in a text-mode file", "CR-only line ends, binary", "CR-only line ends, path", "cp1252 CABO comment",
        "date index and a year column"])
def test_sources_that_used_to_be_refused(tmp_path, make, kwargs):
    w = read_weather(make(tmp_path), **kwargs)
    assert w.tmax[:2] in ([18.5, 19.0], [16.3, 17.1]) and w.dates[1].day == 26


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
