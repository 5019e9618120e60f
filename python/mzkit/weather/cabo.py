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
"""

from __future__ import annotations

from ..core.errors import WeatherError
from .raw import RawTable

FIELDS = ("station", "year", "day", "irradiation", "minimum temperature", "maximum temperature",
          "vapour pressure", "wind speed", "precipitation")
NAMES = [f"{name} (field {i})" for i, name in enumerate(FIELDS, 1)]
COLUMNS = {"year": NAMES[1], "doy": NAMES[2], "srad": NAMES[3], "tmin": NAMES[4], "tmax": NAMES[5]}
STATION = ("longitude", "latitude", "elevation", "Angstrom A", "Angstrom B")
MISSING = -99.0


def looks_like_cabo(text: str) -> bool:
    """A text whose first line that is not a ``*`` comment is a station
    line of five numbers."""
    lines = (line.strip() for line in text.splitlines())
    first = next((line for line in lines if line and not line.startswith("*")), "")
    fields = first.split()
    return len(fields) == len(STATION) and all(_is_number(f) for f in fields)


def _is_number(text: str) -> bool:
    try:
        float(text)
    except ValueError:
        return False
    return True


def read_cabo(text: str, source: str) -> RawTable:
    raw = RawTable(source=source, names=list(NAMES), rows=[], defaults=dict(COLUMNS), units={"srad": "kJ m-2 d-1"},
                   markers=(MISSING,))
    station = None
    for number, line in enumerate(text.splitlines(), 1):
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
    return raw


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
