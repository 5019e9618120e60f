"""Ranges of sowings and of values as written on a command line or in a
form, read in one place:

- sowings ``"05-01:06-30:7"``: from 1 May to 30 June every 7 days (month and
  day, in the season's year), or with whole dates
  ``"2021-05-01:2021-06-30:7"``; a single date or a list of dates
  separated by commas;
- values ``"600:900:50"``: 600 to 900 every 50, both ends included.
"""

from __future__ import annotations

import datetime as _dt
import re

import numpy as np

from ...core.dates import parse_date
from ...core.errors import DateError, OutlookError

_MONTH_DAY = re.compile(r"^(\d{1,2})-(\d{1,2})$")


def parse_sowings(text, year: int) -> list:
    """The sowing dates of ``text`` (see the module's docstring); dates
    without a year are of ``year``."""
    text = str(text).strip()
    parts = text.split(":")
    if len(parts) == 3:
        first, last = (_day(p, year, text) for p in parts[:2])
        step = _whole(parts[2], text)
        if last < first:
            raise OutlookError(f"sowings {text!r}: the last date {last} comes before the first {first}")
        return [first + _dt.timedelta(days=k) for k in range(0, (last - first).days + 1, step)]
    if len(parts) != 1:
        raise OutlookError(f"sowings {text!r}: give FIRST:LAST:DAYS (05-01:06-30:7) or dates separated by commas")
    return [_day(p, year, text) for p in text.split(",")]


def parse_values(text) -> list:
    """The values of ``"FIRST:LAST:STEP"`` (both ends included) or of a list
    separated by commas."""
    text = str(text).strip()
    parts = text.split(":")
    try:
        if len(parts) == 3:
            first, last, step = (float(p) for p in parts)
            if step <= 0 or last < first:
                raise ValueError
            count = int(np.floor((last - first) / step + 1e-9)) + 1
            return [_plain(first + k * step) for k in range(count)]
        if len(parts) == 1:
            return [_plain(float(p)) for p in text.split(",")]
    except ValueError:
        pass
    raise OutlookError(f"values {text!r}: give FIRST:LAST:STEP with a positive step (600:900:50) or numbers "
                       "separated by commas")


def parse_table(items, year: int) -> tuple:
    """(sowings, field, values) of the command's ``--table`` items
    ``sowings=05-01:06-30:7`` and one ``FIELD=600:900:50`` (the field as
    ``cultivar.p5`` or its short name ``p5``; none for the inputs' own
    cultivar)."""
    sowings = field = values = None
    for item in items:
        name, sep, value = str(item).partition("=")
        if not sep or not value.strip():
            raise OutlookError(f"--table {item!r}: give NAME=RANGE (sowings=05-01:06-30:7, p5=600:900:50)")
        name = name.strip()
        if name == "sowings":
            sowings = parse_sowings(value, year)
        elif field is None:
            field, values = (name if "." in name else f"cultivar.{name}"), parse_values(value)
        else:
            raise OutlookError(f"--table: one field at a time ({field} and {name} given)")
    if sowings is None:
        raise OutlookError("--table: give the sowings (sowings=05-01:06-30:7)")
    return sowings, field, values


def _day(text: str, year: int, whole: str) -> _dt.date:
    text = text.strip()
    m = _MONTH_DAY.match(text)
    try:
        if m:
            return _dt.date(year, int(m.group(1)), int(m.group(2)))
        return parse_date(text)
    except (ValueError, DateError):
        raise OutlookError(f"sowings {whole!r}: {text!r} is not a date (05-01 or 2021-05-01)") from None


def _whole(text: str, whole: str) -> int:
    try:
        step = int(text)
    except ValueError:
        step = 0
    if step < 1:
        raise OutlookError(f"sowings {whole!r}: the step {text!r} is not a whole number of days, 1 or more")
    return step


def _plain(value: float):
    return int(value) if float(value).is_integer() else value
