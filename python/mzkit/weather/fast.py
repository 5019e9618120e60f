"""The vectorised reading of a plainly well-formed text table.

A table whose format cuts it into a :class:`~.source.Body` is read by
pandas' CSV reader and checked column by column with NumPy. Only the
common case is read here: ISO dates (2024-04-25), year * 1000 + day of
year, or whole-number year and doy (or year, month and day) columns; one
row a day, rising without gaps or repeats; every value a number, none
missing, each within its range (after ``units=``). For anything else, a
cell this reading cannot take or any check that fails, it gives None and
the careful reading (:mod:`.days`, :mod:`.gaps`) reads the table again, row
by row, so every message and note is the one that reading gives. The rules
themselves (column matching, units, markers, ranges) are the ones the
careful reading applies: :func:`~.layout.resolve` and :data:`~.days.RANGES`.
"""

from __future__ import annotations

import functools
import io
from dataclasses import dataclass

import numpy as np

from ..core.dates import consecutive_days
from ..core.errors import WeatherError
from .days import RANGES
from .delimited import BLANKS
from .layout import INDEX, Layout, resolve
from .raw import RawTable
from .source import Body, Format, Options, Source

_DATE_WIDTH = 11  # one byte more than an ISO date: a longer text does not pass as one
_MONTH_START = np.array([0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334], np.int64)
_MONTH_DAYS = np.array([0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31], np.int64)


@dataclass
class Columns:
    """A table read at once: its days as yyyyddd codes, the file line of
    each, and each value column (float64, in the table's units)."""

    raw: RawTable
    layout: Layout
    yrdoy: np.ndarray
    rows: range
    values: dict



@functools.cache
def _nearest_double() -> dict:
    """The reader's option for numbers to the nearest double, as the careful
    reading's float() reads them: before pandas 3.1 the C reader's default
    may be a double off for a long decimal; 3.1 reads them so by default and
    deprecates the option."""
    import pandas as pd

    major, minor = (int(p) for p in pd.__version__.split(".")[:2])
    return {} if (major, minor) >= (3, 1) else {"float_precision": "round_trip"}


def read_columns(src: Source, fmt: Format, options: Options, columns, units, missing, date_format,
                 srad) -> Columns | None:
    """The :class:`Columns` of a plainly well-formed table, else None."""
    if fmt.body is None or date_format is not None or srad is not None:
        return None
    try:
        body = fmt.body(src, options)
        if body is None:
            return None
        layout = resolve(body.raw, columns, units, missing)
    except WeatherError:  # the careful reading raises it, in its order
        return None
    if any(c.label == INDEX for c in layout.date):
        return None
    frame = _frame(body, sorted({c.position for c in (*layout.date, *layout.values.values())}),
                   layout.date[0].position if len(layout.date) == 1 else None)
    if frame is None:
        return None
    yrdoy = _yrdoy(frame, layout)
    if yrdoy is None:
        return None
    if not consecutive_days(yrdoy):
        return None  # a date that is none, a gap, a repeat or a fall: the careful reading names it
    values = {}
    for name, column in layout.values.items():
        value = _checked(frame[column.position], name, column, layout)
        if value is None:
            return None
        values[name] = value
    if "dayl" in values and (values["twilen"] < values["dayl"]).any():
        return None
    return Columns(body.raw, layout, yrdoy, range(body.first_line, body.first_line + len(yrdoy)), values)


def _frame(body: Body, positions: list, date_position: int | None):
    """The cells at ``positions`` as arrays, by position; None for a body
    pandas does not read as plain cells (ragged rows, blank lines inside)."""
    text = body.text.rstrip()
    if not text:
        return None
    import pandas as pd

    dtype: dict = {} if date_position is None else {date_position: f"S{_DATE_WIDTH}"}
    last = body.width - 1
    if last >= 0:  # a row without its last field is one the careful reading refuses
        positions = sorted({*positions, last})
        dtype.setdefault(last, np.float64)
    data = text.encode()
    # Every column wanted: no selection, which costs the reader more than it saves.
    every = positions == list(range(max(body.width, len(body.raw.names))))
    for usecols in ([None, positions] if every else [positions]):
        try:
            frame = pd.read_csv(io.BytesIO(data), sep=r"\s+" if body.delimiter == BLANKS else body.delimiter,
                                header=None, usecols=usecols, dtype=dtype, na_filter=False, engine="c", quoting=3,
                                skip_blank_lines=False, **_nearest_double())
            break
        except Exception:  # any cell or row the C reader does not take (a long row: read by its columns again)
            frame = None
    if frame is None:
        return None  # the careful reading says what it is
    if len(frame) != text.count("\n") + 1 or (last >= 0 and frame[last].isna().any()):
        return None  # a line that is no row shifts the rows' line numbers (a blank row is one no cell passes)
    return {p: frame[p].to_numpy() for p in positions}


def _yrdoy(frame: dict, layout: Layout) -> np.ndarray | None:
    """The days' yyyyddd codes from the date columns, None for dates not
    written in the plain forms (the careful reading reads every form)."""
    if len(layout.date) == 1:
        return _date_codes(frame[layout.date[0].position])
    parts = [frame[c.position] for c in layout.date]
    if any(p.dtype.kind not in "iu" for p in parts):
        return None
    if len(parts) == 2:
        year, doy = parts
        if not ((doy >= 1) & (doy <= 366) & (year >= 1) & (year <= 9999)).all():
            return None
        return year.astype(np.int64) * 1000 + doy
    return _calendar_codes(*(p.astype(np.int64) for p in parts))


def _date_codes(cells: np.ndarray) -> np.ndarray | None:
    if cells.dtype == object:  # pandas before 3 gives bytes cells as objects
        try:
            cells = cells.astype(f"S{_DATE_WIDTH}")  # a longer cell keeps a byte in the last place
        except (TypeError, ValueError, UnicodeError):
            return None
    if cells.dtype != np.dtype(f"S{_DATE_WIDTH}"):
        return None
    text = cells.view(np.uint8).reshape(len(cells), _DATE_WIDTH)
    b = text - np.uint8(ord("0"))  # a digit's value; anything else wraps above 9
    if (b[:, :7] <= 9).all() and not text[:, 7:].any():  # yyyyddd (the rest of the cell is padding)
        return b[:, :7].astype(np.int64) @ 10 ** np.arange(6, -1, -1, dtype=np.int64)
    digits = b[:, [0, 1, 2, 3, 5, 6, 8, 9]].astype(np.int64)
    if not ((digits <= 9).all() and (text[:, [4, 7]] == ord("-")).all() and not text[:, 10].any()):
        return None
    year = digits[:, :4] @ np.array([1000, 100, 10, 1], np.int64)
    return _calendar_codes(year, digits[:, 4] * 10 + digits[:, 5], digits[:, 6] * 10 + digits[:, 7])


def _calendar_codes(year, month, day) -> np.ndarray | None:
    """yyyyddd of year, month and day arrays; None when one is no date."""
    if not ((month >= 1) & (month <= 12) & (year >= 1) & (year <= 9999)).all():
        return None
    leap = (year % 4 == 0) & ((year % 100 != 0) | (year % 400 == 0))
    after_february = leap & (month > 2)
    if not ((day >= 1) & (day <= _MONTH_DAYS[month] + (leap & (month == 2)))).all():
        return None
    return year * 1000 + _MONTH_START[month] + day + after_february


def _checked(cells: np.ndarray, name: str, column, layout: Layout) -> np.ndarray | None:
    """A value column in the table's unit, None where the careful reading
    has something to say: a cell that is no number, a missing value, a
    value outside its range."""
    if cells.dtype.kind not in "iuf":
        return None
    value = cells if cells.dtype == np.float64 else cells.astype(np.float64)
    if np.isnan(value).any() or np.isin(value, list(layout.markers.numbers)).any():
        return None
    if column.convert is not None:
        value = column.convert(value)
    lo, hi = RANGES[name]
    if not ((value >= lo) & (value <= hi)).all():
        return None
    if name == "leafno" and not (value == np.floor(value)).all():
        return None
    return value
