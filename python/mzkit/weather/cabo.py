"""CABO station weather files: comment lines starting with ``*``, a station
line of five numbers (longitude, latitude, elevation, Angstrom A and B),
then one line a day of nine numbers separated by blanks:

=====  =================================  =====================
field  value                              unit
=====  =================================  =====================
1      station number
2      year
3      day of year
4      irradiation                        kJ m-2 d-1
5      minimum temperature                degC
6      maximum temperature                degC
7      vapour pressure                    kPa (not used)
8      mean wind speed                    m s-1 (not used)
9      precipitation                      mm d-1 (not used)
=====  =================================  =====================

-99 marks a missing value. The files are often named after the station and
the year's last three digits (NL1.987).

A station status line, a line whose values (fields 4 to 9) are all missing
(-99, -999, ...) beside a line of the same day, is skipped, and the skipped
lines are counted in ``Weather.notes``.
"""

from __future__ import annotations

from ..core.errors import WeatherError
from .raw import MARKERS, RawTable
from .delimited import BLANKS, text_body
from .source import Body, Format, Source

FIELDS = ("station", "year", "day", "irradiation", "minimum temperature", "maximum temperature",
          "vapour pressure", "wind speed", "precipitation")
NAMES = [f"{name} (field {i})" for i, name in enumerate(FIELDS, 1)]
COLUMNS = {"year": NAMES[1], "doy": NAMES[2], "srad": NAMES[3], "tmin": NAMES[4], "tmax": NAMES[5]}
STATION = ("longitude", "latitude", "elevation", "Angstrom A", "Angstrom B")
MISSING = -99.0


def looks_like_cabo(source: Source) -> bool:
    """A text whose first line that is not a ``*`` comment is a station
    line of five numbers."""
    lines = (line.strip() for _, line in source.leading_lines())
    first = next((line for line in lines if line and not line.startswith("*")), "")
    fields = first.split()
    return len(fields) == len(STATION) and all(_is_number(f) for f in fields)


def _is_number(text: str) -> bool:
    try:
        float(text)
    except ValueError:
        return False
    return True


def read_cabo(src: Source, options=None) -> RawTable:
    source = src.name
    raw = RawTable(source=source, names=list(NAMES), rows=[], defaults=dict(COLUMNS), units={"srad": "kJ m-2 d-1"},
                   markers=(MISSING,))
    station = None
    for number, line in enumerate(src.lines, 1):
        stripped = line.strip()
        if not stripped or stripped.startswith("*"):
            continue
        fields = stripped.split()
        if station is None:
            station = _station(fields, number, source)
            raw.lat, raw.lat_where = station[1], f"line {number}"
            continue
        if len(fields) < len(FIELDS):
            raise WeatherError(f"{len(fields)} fields where a day line has {len(FIELDS)} ({', '.join(FIELDS)})",
                               number, source=source)
        raw.rows.append((number, fields))
    if station is None:
        raise WeatherError("no station line (longitude, latitude, elevation, Angstrom A, Angstrom B)", source=source)
    if not raw.rows:
        raise WeatherError("the weather table has no rows", source=source)
    _skip_status_lines(raw)
    return raw


def cabo_body(src: Source, options=None) -> Body | None:
    """The :class:`Body` of the day lines after the station line; None for
    a file with a comment after it (or no station line)."""
    raw = RawTable(source=src.name, names=[], rows=[], defaults=dict(COLUMNS), units={"srad": "kJ m-2 d-1"},
                   markers=(MISSING,))
    for number, (offset, line) in enumerate(src.leading_lines(), 1):
        stripped = line.strip()
        if stripped and not stripped.startswith("*"):
            raw.lat, raw.lat_where = _station(stripped.split(), number, src.name)[1], f"line {number}"
            body = text_body(raw, src, number, BLANKS, list(NAMES))
            if body is None or "*" in body.text:
                return None
            body.width = len(FIELDS)
            return body
    return None


def _skip_status_lines(raw: RawTable):
    rows = raw.rows
    keep, skipped = [], []
    for k, (number, fields) in enumerate(rows):
        day = fields[1:3]
        beside = (k > 0 and rows[k - 1][1][1:3] == day) or (k + 1 < len(rows) and rows[k + 1][1][1:3] == day)
        if beside and all(_is_marker(f) for f in fields[3:len(FIELDS)]):
            skipped.append(number)
            continue
        keep.append((number, fields))
    if skipped:
        raw.rows = keep
        lines = ", ".join(map(str, skipped[:5])) + (f" and {len(skipped) - 5} more" if len(skipped) > 5 else "")
        raw.notes.append(f"{raw.source}: {len(skipped)} station status line(s) skipped (every value missing, "
                         f"beside a line of the same day): line(s) {lines}")


def _is_marker(text: str) -> bool:
    try:
        return float(text) in MARKERS
    except ValueError:
        return False


def _station(fields, number, source):
    if len(fields) != len(STATION):
        raise WeatherError(f"station line: {len(fields)} fields where it has {len(STATION)} "
                           f"({', '.join(STATION)})", number, source=source)
    values = []
    for name, text in zip(STATION, fields):
        try:
            values.append(float(text))
        except ValueError:
            raise WeatherError(f"station line: {text!r} is not a number", number, name, source) from None
    if not -90.0 <= values[1] <= 90.0:
        raise WeatherError(f"station line: latitude {values[1]:g} is outside -90 to 90 degrees", number, "latitude",
                           source)
    return values


FORMAT = Format("cabo", looks_like_cabo, read_cabo, body=cabo_body)
