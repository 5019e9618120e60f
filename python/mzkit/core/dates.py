"""Dates of weather rows: ISO texts, year-and-day numbers and their parts."""

from __future__ import annotations

import datetime as _dt
import math
import re

import numpy as np

from .errors import GridError


def to_yrdoy(day: _dt.date) -> int:
    return day.year * 1000 + day.timetuple().tm_yday


def _calendar():
    """Per year 0..9999: days from 1970-01-01 to the day before its 1 January,
    and its number of days."""
    y = np.arange(10000, dtype=np.int64)
    before = y - 1
    start = 365 * before + before // 4 - before // 100 + before // 400 - 719162 - 1
    leap = (y % 4 == 0) & ((y % 100 != 0) | (y % 400 == 0))
    return start, 365 + leap


_YEAR_START, _YEAR_DAYS = _calendar()


def yrdoy_dates(yrdoy, unit: str = "D") -> np.ndarray:
    """yyyyddd dates (an integer array; -1, 0 or any other value that is
    not a date of the years 1 to 9999 marks a missing one) as a datetime64
    array in ``unit`` ("D", or "s" as pandas keeps dates), NaT where
    missing, in one vectorised step."""
    codes = np.asarray(yrdoy)
    if codes.size > 4096:
        lo, hi = int(codes.min()), int(codes.max())
        if hi - lo < max(codes.size, 1 << 16):
            # Many dates over a short span (seasons of a few decades): each
            # code of the span converted once, then looked up.
            table = _dates(np.arange(lo, hi + 1, dtype=np.int64), unit)
            return table[codes - lo]
    return _dates(codes, unit)


def _dates(codes, unit):
    year = codes // 1000
    doy = codes - year * 1000
    year = np.clip(year, 0, 9999)
    valid = (year >= 1) & (doy >= 1) & (doy <= _YEAR_DAYS[year])
    days = _YEAR_START[year] + doy
    if unit == "s":
        days *= 86400
    days[~valid] = np.iinfo(np.int64).min  # NaT
    return days.view(f"datetime64[{unit}]")


def from_yrdoy(yrdoy: int) -> _dt.date:
    year, doy = divmod(int(yrdoy), 1000)
    return from_year_doy(year, doy, f"{yrdoy} is not a date written as year * 1000 + day of year")


def from_year_doy(year: int, doy: int, message: str | None = None) -> _dt.date:
    """The date of day ``doy`` (1 = 1 January) of ``year``."""
    if not 1 <= year <= 9999 or not 1 <= doy <= (366 if _leap(year) else 365):
        raise ValueError(message or f"day {doy} of year {year} is not a date")
    return _dt.date(year, 1, 1) + _dt.timedelta(days=doy - 1)


def _leap(year: int) -> bool:
    return year % 4 == 0 and (year % 100 != 0 or year % 400 == 0)


def is_missing(value) -> bool:
    """True for what a table holds where there is no value: None, a blank
    text, NaN, pandas' NaT and NA."""
    if value is None:
        return True
    if isinstance(value, str):
        return not value.strip()
    if isinstance(value, float):
        return math.isnan(value)
    return type(value).__name__ in ("NaTType", "NAType")


def parse_date(value) -> _dt.date:
    """A date from a date object, an ISO text or a year-and-day number."""
    if is_missing(value):
        raise ValueError("missing date")
    if isinstance(value, _dt.datetime):
        return value.date()
    if isinstance(value, _dt.date):
        return value
    if hasattr(value, "to_pydatetime"):  # pandas Timestamp
        return value.to_pydatetime().date()
    text = str(value).strip()
    if text.isdigit() and len(text) == 7:
        return from_yrdoy(int(text))
    return _dt.date.fromisoformat(text[:10] if len(text) > 10 and text[10] in "T " else text)


def whole_number(value) -> int:
    """An integer from a text or number that holds a whole number (2024,
    "2024", 2024.0); ValueError otherwise."""
    if isinstance(value, str):
        try:
            return int(value)  # the common case, "2024" (blanks around it allowed)
        except ValueError:
            pass
    if is_missing(value):
        raise ValueError("missing")
    number = float(value.strip() if isinstance(value, str) else value)
    if not number.is_integer():
        raise ValueError("not a whole number")
    return int(number)

def parse_years(text: str) -> list:
    """'1991-2020' or '1991,1995,2000' as a list of years."""
    out = []
    for part in str(text).split(","):
        part = part.strip()
        m = re.match(r"^(\d{1,4})\s*(?:-|\.\.|:)\s*(\d{1,4})$", part)
        try:
            if m:
                a, b = int(m.group(1)), int(m.group(2))
                if b < a:
                    raise ValueError
                out.extend(range(a, b + 1))
            else:
                out.append(int(part))
        except ValueError:
            raise GridError(f"seasons: {part!r} is not a year or a range of years (1991-2020)") from None
    return out
