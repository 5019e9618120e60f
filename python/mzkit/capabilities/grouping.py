"""Runs grouped and their dates found in bulk, for run_seasons and the
batch alike: codes of distinct objects or values (by identity where the
runs share a few objects), groups of runs by two keys, missing cells, and
the row of each run's date in its weather table, each distinct value
looked at once.
"""

from __future__ import annotations

import ctypes
from itertools import repeat

import numpy as np
import pandas as pd

from ..core.dates import dates_yrdoy, parse_date, row_of, to_yrdoy
from ..core.errors import DateError, OutsideWeatherError
from ..core.interpret import day_number


def value_codes(values) -> np.ndarray:
    """One code per distinct object of an array (by identity: the runs share
    a few objects), or per distinct value when nearly every run has an object
    of its own (paths read from a file); equal paths in different objects
    are made one group later, by their normalised path."""
    values = np.asarray(values)
    if values.dtype != object:
        return _numbered(values)
    codes = _numbered(_identities(values))
    distinct = int(codes.max()) + 1 if len(codes) else 0
    if distinct * 4 <= len(values) or distinct <= 1024:
        return codes
    try:
        return pd.factorize(values)[0]
    except TypeError:  # objects that cannot be hashed
        return codes.ravel()


def _identities(values: np.ndarray) -> np.ndarray:
    """``id`` of each object of an object array, without a Python call per
    object: in CPython an object's id is its address, and an object array
    holds the addresses of its objects, which are read as integers."""
    values = np.ascontiguousarray(values)
    if not len(values):
        return np.zeros(0, dtype=np.intp)
    held = (ctypes.c_ssize_t * len(values)).from_address(values.ctypes.data)
    return np.frombuffer(memoryview(held).cast("B"), dtype=np.intp).copy()  # a copy: ``values`` may go


def run_groups(values, other):
    """Groups of runs with the same value and the same ``other`` (a number
    array): each run's group, and the first run of each group, in run order."""
    first, second = value_codes(values), value_codes(other)
    if not second.any() and (not len(first) or first.min() >= 0):  # grouped by the values alone
        return _first_seen(first)
    return _first_seen(pd.factorize(first.astype(np.int64) * (1 << 32) + second)[0])


def _numbered(keys: np.ndarray) -> np.ndarray:
    """Codes of ``keys`` as pandas.factorize numbers them (in the order of
    their first appearance), without hashing them when every key is the
    first (NaN included: a single code 0)."""
    if len(keys):
        first = keys[0]
        same = np.isnan(keys) if keys.dtype.kind == "f" and first != first else keys == first
        if same.all():
            return np.zeros(len(keys), dtype=np.intp)
    return pd.factorize(keys)[0]


def _first_seen(codes):
    """(codes, the first index of each code) of codes numbered in the order
    of their first appearance (as pandas.factorize numbers them)."""
    if not len(codes):
        return codes, codes
    if not codes.any():  # one code
        return codes, np.zeros(1, dtype=np.intp)
    # A code's first index is where it first exceeds every earlier one.
    seen = np.maximum.accumulate(codes)
    return codes, np.flatnonzero(np.concatenate(([True], seen[1:] > seen[:-1])))


def _by_identity(column):
    """(each value's object, the first index of each object) of an object
    array, the objects numbered in order of first appearance."""
    return _first_seen(_numbered(_identities(column)))


def missing_cells(column) -> np.ndarray:
    """Per value: None, NaN, NaT, NA or a blank text (each distinct object
    of an object array looked at once)."""
    if column.dtype != object:
        return pd.isna(column)
    objects, first = _by_identity(column)
    return _missing_objects(column[first])[objects]


def _missing_objects(column) -> np.ndarray:
    out = pd.isna(column)
    texts = np.fromiter(map(isinstance, column, repeat(str)), dtype=bool, count=len(column))
    if texts.any():
        out[texts] = [not v.strip() for v in column[texts]]
    return out


def date_rows(tables, table, column, what, default_last) -> np.ndarray:
    """The row of each run's ``what`` date in its table (the first or last
    row where none is given); DateError naming the first run whose date is
    not a date, OutsideWeatherError the first whose date is not in its
    table."""
    lengths = np.array([len(t.yrdoy) for t in tables], dtype=np.int64)
    default = lengths[table] - 1 if default_last else np.zeros(len(table), dtype=np.int64)
    if column is None:
        return default
    rows = _span_rows(tables, table, column, default)
    if rows is not None:
        return rows
    if column.dtype == object and not table.any():
        # One table: each distinct object's date looked up once, for the first run that has it.
        objects, first = _by_identity(column)
        codes = _object_codes(column[first], first, what)
        return _pair_rows(tables, table[first], codes, default[first], column, first, what)[objects]
    codes = yrdoy_codes(column, what)
    # Each distinct (table, date) of the runs looked up once, for the first run that has it.
    pair, first = _first_seen(_numbered(table.astype(np.int64) * (1 << 32) + codes))
    return _pair_rows(tables, table[first], codes[first], default[first], column, first, what)[pair]


def _span_rows(tables, table, column, default):
    """:func:`date_rows` of many datetime64 dates over a short span of days,
    without hashing: the row of every (table, day) of the span found at once,
    each run's taken from them; None where that does not apply, or where a
    date is not found (the careful path names the run)."""
    if not np.issubdtype(column.dtype, np.datetime64) or len(column) <= 4096:
        return None
    days = column.astype("datetime64[D]")
    missing = np.isnat(days)
    if missing.all() or not all(len(t.yrdoy) for t in tables):
        return None
    number = days.view(np.int64)
    lo, hi = int(number[~missing].min()), int(number[~missing].max())
    span = hi - lo + 1
    if len(tables) * span > max(len(column), 1 << 16):
        return None
    every_day = np.arange(lo, hi + 1).astype("datetime64[D]")
    codes = np.tile(_yrdoy_of_days(every_day), len(tables))
    if codes.min() <= 0:  # years before 1: not dates of any table
        return None
    rows, found = found_rows(tables, np.repeat(np.arange(len(tables)), span), codes, np.zeros(len(codes), np.int64))
    key = table.astype(np.int64) * span + np.clip(number - lo, 0, span - 1)
    if not (found[key] | missing).all():
        return None
    return np.where(missing, default, rows[key])


def _pair_rows(tables, table, codes, default, column, run, what) -> np.ndarray:
    """:func:`date_rows` of distinct (table, yyyyddd code) pairs, the first run
    of each pair ``run`` (and its ``column`` value there, for messages)."""
    given = codes > 0
    rows, found = found_rows(tables, table, codes, default)
    for k in np.flatnonzero(~found & given):  # a table with gaps, or not in date order
        rows[k] = _index(tables[table[k]].yrdoy, column[run[k]], run[k], what)
    return rows


def found_rows(tables, table, codes, default) -> tuple[np.ndarray, np.ndarray]:
    """(row, found) of each run's yyyyddd ``codes`` in its table (``default``
    where a code is 0, not given), for tables of consecutive days: the row
    is the days from the table's first date, checked against the table's
    own date there; ``found`` is False where that check fails (a date
    outside the table, or a table with gaps or not in date order)."""
    lengths = np.array([len(t.yrdoy) for t in tables], dtype=np.int64)
    given = codes > 0
    firsts = np.array([t.yrdoy[0] if len(t.yrdoy) else 0 for t in tables], dtype=np.int32)
    rows = np.where(given, day_number(np.where(given, codes, firsts[table]).astype(np.int32))
                    - day_number(firsts[table]), default)
    flat = np.concatenate([t.yrdoy for t in tables]).astype(np.int64)
    starts = np.concatenate([[0], np.cumsum(lengths)[:-1]])
    inside = (rows >= 0) & (rows < lengths[table])
    at = starts[table] + np.clip(rows, 0, np.maximum(lengths[table] - 1, 0))
    return rows, ~given | (inside & (flat[at] == codes))


def yrdoy_codes(column, what) -> np.ndarray:
    """yyyyddd codes of a column of dates (0 where missing), each distinct
    value parsed once."""
    if np.issubdtype(column.dtype, np.datetime64):
        days = column.astype("datetime64[D]")
        missing = np.isnat(days)
        number = days.view(np.int64)
        if len(days) > 4096 and not missing.all():
            lo, hi = int(number[~missing].min()), int(number[~missing].max())
            if hi - lo < max(len(days), 1 << 16):
                # Many runs over a short span of days: each day converted once.
                span = _yrdoy_of_days(np.arange(lo, hi + 1).astype("datetime64[D]"))
                return np.where(missing, 0, span[np.clip(number - lo, 0, hi - lo)])
        return np.where(missing, 0, _yrdoy_of_days(days))
    column = np.asarray(column, dtype=object)
    objects, first = _by_identity(column)
    return _object_codes(column[first], first, what)[objects]


def _object_codes(column, run, what) -> np.ndarray:
    """:func:`yrdoy_codes` of distinct objects, the first of them in run
    ``run``."""
    missing = _missing_objects(column)
    codes = np.zeros(len(column), dtype=np.int64)
    present = np.flatnonzero(~missing)
    if not len(present):
        return codes
    values = column[present]
    try:
        keys, uniques = pd.factorize(values)
    except TypeError:  # unhashable values: not dates, said below
        keys, uniques = np.arange(len(values)), values
    parsed = np.empty(len(uniques), dtype=np.int64)
    for k, value in enumerate(uniques):
        try:
            parsed[k] = to_yrdoy(parse_date(value))
        except (TypeError, ValueError) as exc:
            i = run[present[np.flatnonzero(keys == k)[0]]]
            raise DateError(f"run {i}: the {what} date {value!r} is not a date ({exc})") from None
    codes[present] = parsed[keys]
    return codes


def _yrdoy_of_days(days) -> np.ndarray:
    """yyyyddd codes of datetime64[D] days as int64 (NaT gives a code that
    is no date)."""
    return dates_yrdoy(days).astype(np.int64)


def _index(yrdoy, day, i, what):
    try:
        return row_of(yrdoy, parse_date(day), what)
    except OutsideWeatherError as exc:
        raise exc.at(f"run {i}") from None
