"""Dates of weather rows: ISO texts, year-and-day numbers and their parts,
and the row of a date in a table of days."""

from __future__ import annotations

import datetime as _dt
import functools
import math
import re

import numpy as np

from .errors import DateError, GridError, OutsideWeatherError


def to_yrdoy(day: _dt.date) -> int:
    return day.year * 1000 + day.timetuple().tm_yday


def yrdoy_of(days) -> np.ndarray:
    """:func:`to_yrdoy` of each of ``days`` (datetime.date objects), as an
    int32 array, in one step over their ordinals."""
    ordinals = np.fromiter(map(_dt.date.toordinal, days), dtype=np.int64, count=len(days))
    return dates_yrdoy((ordinals - _EPOCH_ORDINAL).view("datetime64[D]"))


_EPOCH_ORDINAL = _dt.date(1970, 1, 1).toordinal()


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


def dates_yrdoy(dates) -> np.ndarray:
    """datetime64 dates (any unit of a day or finer) as int32 yyyyddd, the
    inverse of :func:`yrdoy_dates`."""
    days = np.asarray(dates).astype("datetime64[D]")
    year = days.astype("datetime64[Y]")
    doy = (days - year.astype("datetime64[D]")).astype(np.int64) + 1
    return ((year.astype(np.int64) + 1970) * 1000 + doy).astype(np.int32)


def from_yrdoy(yrdoy: int) -> _dt.date:
    return _date_of(int(yrdoy))


@functools.lru_cache(maxsize=65536)
def _date_of(yrdoy: int) -> _dt.date:
    # Kept: a date is immutable, and a season's few dates recur on every run.
    year, doy = divmod(yrdoy, 1000)
    return from_year_doy(year, doy, f"{yrdoy} is not a date written as year * 1000 + day of year")


def consecutive_days(yrdoy) -> bool:
    """Whether the yyyyddd codes ``yrdoy`` (an integer array) are all dates
    of the years 1 to 9999, each the day after the one before."""
    codes = np.asarray(yrdoy, dtype=np.int64)
    year = codes // 1000
    doy = codes - year * 1000
    last = _YEAR_DAYS[np.clip(year, 0, 9999)]
    if not ((year >= 1) & (year <= 9999) & (doy >= 1) & (doy <= last)).all():
        return False
    step = np.diff(codes)
    # The next day: one more, or the first of the next year after the last of this one.
    return bool(((step == 1) | ((doy[1:] == 1) & (step == 1001 - last[:-1]))).all())


def day_objects(yrdoy: np.ndarray) -> tuple:
    """(list of datetime.date, list of int) of the yyyyddd codes ``yrdoy``
    (an integer array of dates): the same values as ``from_yrdoy`` and
    ``int`` give, each a Python object made once per day and shared by every
    list made here (dates and numbers are immutable). Days spread over many
    more years than they fill are made one by one."""
    codes = np.asarray(yrdoy, dtype=np.int64)
    if not codes.size:
        return [], []
    years = codes // 1000
    first, last = int(years.min()), int(years.max())
    doy = codes - years * 1000
    if (last - first > codes.size // 300 + 1 or first < 1 or last > 9999
            or not ((doy >= 1) & (doy <= _YEAR_DAYS[np.clip(years, 0, 9999)])).all()):
        return [from_yrdoy(c) for c in codes.tolist()], codes.tolist()  # DateError for a code that is no date
    span = [_year_objects(y) for y in range(first, last + 1)]
    dates, numbers = [], []
    for year_dates, year_numbers in span:
        dates += year_dates
        numbers += year_numbers
    # Row of each code in the span's days: the days of the years before it, plus its day.
    at = np.cumsum([0] + [len(d) for d, _ in span])[years - first] + doy - 1
    lo, hi = int(at[0]), int(at[-1]) + 1
    if hi - lo == codes.size and (np.diff(at) == 1).all():  # one run of days
        return dates[lo:hi], numbers[lo:hi]
    return np.array(dates, dtype=object)[at].tolist(), np.array(numbers, dtype=object)[at].tolist()


@functools.lru_cache(maxsize=256)
def _year_objects(year: int) -> tuple:
    """The dates of ``year`` and their yyyyddd numbers, lists of one Python
    object per day (not to be changed: they are shared)."""
    n = int(_YEAR_DAYS[year])
    days = (np.arange(n) + (_YEAR_START[year] + 1)).astype("datetime64[D]")
    return days.tolist(), (year * 1000 + np.arange(1, n + 1)).tolist()


def from_year_doy(year: int, doy: int, message: str | None = None) -> _dt.date:
    """The date of day ``doy`` (1 = 1 January) of ``year``."""
    if not 1 <= year <= 9999 or not 1 <= doy <= (366 if _leap(year) else 365):
        raise DateError(message or f"day {doy} of year {year} is not a date")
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
        raise DateError("missing date")
    if isinstance(value, _dt.datetime):
        return value.date()
    if isinstance(value, _dt.date):
        return value
    if hasattr(value, "to_pydatetime"):  # pandas Timestamp
        return value.to_pydatetime().date()
    text = str(value).strip()
    if text.isdigit() and len(text) == 7:
        return from_yrdoy(int(text))
    try:
        return _dt.date.fromisoformat(text[:10] if len(text) > 10 and text[10] in "T " else text)
    except ValueError as exc:
        raise DateError(str(exc)) from None


def whole_number(value) -> int:
    """An integer from a text or number that holds a whole number (2024,
    "2024", 2024.0); ValueError otherwise."""
    if isinstance(value, str):
        try:
            return int(value)  # the common case, "2024" (blanks around it allowed)
        except ValueError:
            pass
    if is_missing(value):
        raise DateError("missing")
    number = float(value.strip() if isinstance(value, str) else value)
    if not number.is_integer():
        raise DateError("not a whole number")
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


def row_of(days, day: _dt.date, what: str | None = None) -> int:
    """The row of ``day`` in a table whose rows hold ``days`` (year * 1000 +
    day of year, a list or array; consecutive days are found at once, a
    table with gaps or out of order is searched).

    ``what`` names the date in the error ("sowing", "stop"). Raises
    :class:`~mzkit.core.errors.OutsideWeatherError` naming the date and the
    table's first and last days when the table does not hold the day once.
    """
    first, code = from_yrdoy(int(days[0])), to_yrdoy(day)
    offset = (day - first).days
    if 0 <= offset < len(days) and days[offset] == code:
        return offset
    rows = np.flatnonzero(np.asarray(days) == code)
    if len(rows) == 1:
        return int(rows[0])
    last = from_yrdoy(int(days[-1]))
    fault = "appears twice or more in" if len(rows) else "is not in" if first <= day <= last else "is outside"
    raise OutsideWeatherError(what, day, first, last, fault)


def rows_of(axis: np.ndarray, days) -> np.ndarray:
    """The row of each of ``days`` (year * 1000 + day of year, any shape) in
    the rising ``axis`` of a table's days, -1 where the axis does not hold
    it (calendars without leap days or of 360 days alike)."""
    days = np.asarray(days)
    i = np.minimum(np.searchsorted(axis, days), len(axis) - 1)
    return np.where(axis[i] == days, i, -1)


# --- date layouts of station files ------------------------------------------------
# Dates written other than as ISO texts or year-and-day numbers, recognised
# from a whole column so that a file whose days never pass 12 is not read
# one way when the other was meant.

_YEAR_FIRST = re.compile(r"^\d{4}([-/.])\d{1,2}\1\d{1,2}$")
_YEAR_LAST = re.compile(r"^(\d{1,2})([-/.])(\d{1,2})\2(\d{2}|\d{4})$")
_MONTH_NAME = re.compile(r"^\d{1,2}([-/ ])[A-Za-z]{3}\1(\d{2}|\d{4})$")
_COMPACT = re.compile(r"^\d{8}$")


class AmbiguousDates(DateError):
    """Dates that read both day first and month first; ``layouts`` holds the two."""

    def __init__(self, example: str, layouts: tuple):
        super().__init__(f"dates such as {example!r} read both as {layouts[0]} and as {layouts[1]} throughout: "
                         f"give the layout, date_format={layouts[0]!r} or {layouts[1]!r}")
        self.layouts = layouts


def date_layout(texts) -> str | None:
    """The strptime layout of a column of date texts (2003-02-01 and
    2003034 excepted: None, :func:`parse_date` reads them): yyyy/mm/dd,
    dd.mm.yyyy, dd/mm/yyyy or mm/dd/yyyy (whichever the column allows;
    :class:`AmbiguousDates` when both do), dd-MON-yy, yyyymmdd, and the
    same with two-digit years or other separators (- / .). None for texts
    of no such layout (the reading then says which text is no date)."""
    texts = (t.strip() for t in texts if isinstance(t, str) and t.strip())
    first = next(texts, None)
    if first is None:
        return None
    if (first.isdigit() and len(first) == 7) or _iso(first):
        return None
    if (m := _YEAR_FIRST.match(first)):
        return "%Y{0}%m{0}%d".format(m.group(1))
    if (m := _MONTH_NAME.match(first)):
        return "%d{0}%b{0}{1}".format(m.group(1), "%Y" if len(m.group(2)) == 4 else "%y")
    if _COMPACT.match(first):
        return "%Y%m%d"
    if (m := _YEAR_LAST.match(first)):
        return _day_or_month_first(first, texts, m.group(2), "%Y" if len(m.group(4)) == 4 else "%y")
    return None


def _iso(text: str) -> bool:
    try:
        _dt.date.fromisoformat(text[:10] if len(text) > 10 and text[10] in "T " else text)
    except ValueError:
        return False
    return True


def _day_or_month_first(example, texts, sep: str, year: str) -> str:
    day_first, month_first = f"%d{sep}%m{sep}{year}", f"%m{sep}%d{sep}{year}"
    if sep == ".":
        return day_first  # dotted dates are written day first
    first = second = 0
    for text in (example, *texts):
        m = _YEAR_LAST.match(text)
        if m:
            first, second = max(first, int(m.group(1))), max(second, int(m.group(3)))
    if first > 12 >= second:
        return day_first
    if second > 12 >= first:
        return month_first
    if first <= 12 and second <= 12:
        raise AmbiguousDates(example, (day_first, month_first))
    return day_first  # neither reading holds: the reading names the first bad text


def parse_layout(text, layout: str) -> _dt.date:
    """The date of ``text`` written in the strptime ``layout``."""
    return _dt.datetime.strptime(str(text).strip(), layout).date()
