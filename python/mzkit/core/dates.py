"""Dates of weather rows: ISO texts, year-and-day numbers and their parts."""

from __future__ import annotations

import datetime as _dt
import math
import re

import numpy as np

from .errors import GridError


def to_yrdoy(day: _dt.date) -> int:
    return day.year * 1000 + day.timetuple().tm_yday


def yrdoy_dates(yrdoy) -> np.ndarray:
    """yyyyddd dates (any integer array; -1, 0 or another value that is
    not a date marks a missing one) as a datetime64[D] array, NaT where
    missing, in one vectorised step."""
    codes = np.asarray(yrdoy, dtype=np.int64)
    year, doy = np.divmod(codes, 1000)
    leap = (year % 4 == 0) & ((year % 100 != 0) | (year % 400 == 0))
    valid = (year >= 1) & (year <= 9999) & (doy >= 1) & (doy <= 365 + leap)
    years = np.where(valid, year, 1970) - 1970
    out = years.astype("datetime64[Y]").astype("datetime64[D]") + (np.where(valid, doy, 1) - 1)
    out[~valid] = np.datetime64("NaT")
    return out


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
