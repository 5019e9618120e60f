"""Daily CSV files of the POWER service: a header block between
``-BEGIN HEADER-`` and ``-END HEADER-`` (latitude and longitude on one of
its lines, the parameters and their units on others), then a CSV table with
YEAR and DOY, or YEAR, MO and DY, and one column a parameter."""

from __future__ import annotations

import re

from ..core.errors import WeatherError
from .delimited import csv_rows, text_body
from .raw import RawTable
from .source import Body, Format, Source
from ..core.units import RADIATION, canonical

BEGIN, END = "-BEGIN HEADER-", "-END HEADER-"
COLUMNS = {"year": "YEAR", "doy": "DOY", "month": "MO", "day": "DY",
           "tmax": "T2M_MAX", "tmin": "T2M_MIN", "srad": "ALLSKY_SFC_SW_DWN"}
MISSING = -999.0
_LATITUDE = re.compile(r"latitude\s*[:=]?\s*([-+]?\d+(?:\.\d*)?)", re.IGNORECASE)
_MISSING = re.compile(r"missing.*?(-\d+(?:\.\d*)?)\s*$", re.IGNORECASE)
_RADIATION_UNIT = re.compile(r"^\s*ALLSKY_SFC_SW_DWN\b.*\(([^()]*)\)\s*$")


def looks_like_power(source: Source) -> bool:
    """A header block, or (a file saved without it) YEAR and T2M_MAX among
    the names of the first line."""
    first_line = source.first_line
    if first_line.strip() == BEGIN:
        return True
    names = {n.strip().upper() for n in first_line.split(",")}
    return "YEAR" in names and "T2M_MAX" in names


def read_power(src: Source, options=None) -> RawTable:
    raw, first_table_line = _header_block(src)
    raw.names, raw.rows = csv_rows("\n".join(src.lines[first_table_line:]), src.name, ",", first_table_line + 1)
    return raw


def power_body(src: Source, options=None) -> Body | None:
    """The :class:`Body` of the table after the header block; None when a
    cell is quoted."""
    if '"' in (src.text or ""):
        return None
    raw, first_table_line = _header_block(src)
    return text_body(raw, src, first_table_line, ",")


def _header_block(src: Source) -> tuple:
    """(a RawTable without rows, with what the header block says; the index
    of the line after the block)."""
    source, lines = src.name, src.lines
    start = next((i for i, line in enumerate(lines) if line.strip()), None)
    if start is None:
        raise WeatherError("the weather table is empty", source=source)
    raw = RawTable(source=source, names=[], rows=[], defaults=dict(COLUMNS), markers=(MISSING,))
    first_table_line = start
    if lines[start].strip() == BEGIN:
        end = next((i for i in range(start + 1, len(lines)) if lines[i].strip() == END), None)
        if end is None:
            raise WeatherError(f"the header block of line {start + 1} has no {END} line", start + 1, source=source)
        _read_header(lines, start + 1, end, raw)
        first_table_line = end + 1
    return raw, first_table_line


def _read_header(lines, first: int, end: int, raw: RawTable):
    """Latitude, missing-value marker and radiation unit from header lines
    ``first`` to ``end - 1`` (0-based)."""
    for i in range(first, end):
        line = lines[i]
        if raw.lat is None and (m := _LATITUDE.search(line)):
            raw.lat = float(m.group(1))
            raw.lat_where = f"line {i + 1}"
        if (m := _MISSING.search(line)):
            raw.markers = raw.markers + (float(m.group(1)),)
        if (m := _RADIATION_UNIT.match(line)):
            unit = m.group(1).strip()
            if canonical(unit) not in RADIATION:
                raise WeatherError(f"ALLSKY_SFC_SW_DWN in {unit!r}: not a radiation unit the reader knows (MJ/m^2/day, "
                                   "kW-hr/m^2/day, W/m^2)", i + 1, source=raw.source)
            raw.units["srad"] = unit


FORMAT = Format("power", looks_like_power, read_power, body=power_body)
