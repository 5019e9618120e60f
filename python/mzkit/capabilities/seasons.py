"""Many seasons as one table: :func:`run_seasons` takes the runs, as a list
of mappings or as a pandas DataFrame with one row per run, and returns a
DataFrame with one row per season, computed in one native call on every
core.

Each run has these keys (columns of a DataFrame; any other key is an
identifier, copied unchanged to the front of its row, and may not be named
as a result column):

========  ========  ==========================================================
key       required  meaning
========  ========  ==========================================================
inputs    yes       run directory, or a :class:`mzkit.native.ParameterSet`
weather   yes       a :class:`mzkit.Weather`, a
                    :class:`mzkit.native.WeatherTable`, or anything
                    :func:`mzkit.read_weather` takes (a path: read once)
sowing    no        sowing date (default: the first day of the weather);
                    ``sow`` is its older spelling
stop      no        last day to simulate, inclusive (default: until maturity
                    or the end of the weather)
fileid    no        run identifier of the run directory (default 1)
lat       no        latitude, for weather without day lengths
========  ========  ==========================================================

The runs are handled in bulk: inputs are loaded once for each distinct
run directory and fileid (or ParameterSet), weather once for each distinct
weather object or path and latitude, and sowing and stop dates are found
in their tables for all runs at once.

The columns of the result, after the identifiers, are the season columns of
:mod:`mzkit.results.season` (``sowing``; each event's date, ``_das`` and
``_tt``; ``end``, ``end_date``, ``last_stage``, ``failure``,
``failure_date``, ``frost_date``, ``frost_killed``, ``days``,
``thermal_time``), the same as a batch's: the facts come from
:func:`mzkit.core.interpret.interpret` with the killing-frost threshold
``frost``. The thermal time at the last day, once a column named ``tt``, is
``thermal_time``. A failed crop has no maturity and no event after its
failure day. Dates are datetime64 (NaT when not reached), ``_das`` nullable
Int32, thermal times float32, ``end``, ``last_stage`` and ``failure``
categorical. The result keeps the index of a DataFrame of runs. A run whose weather has no ``leafno`` column and whose
``phint`` is not positive is refused (SeasonError) before any season runs.
"""

from __future__ import annotations

import os
from collections.abc import Mapping
from itertools import repeat
from operator import is_, methodcaller

import numpy as np
import pandas as pd

from ..core.engine import ParameterSet, WeatherTable, run_many
from ..core.interpret import DEFAULT_FROST, day_number, interpret
from ..core.names import both_given
from ..inputs.records import run_input_name
from ..results.season import SEASON_COLUMNS, season_arrays, season_table
from .season import check_leaf_rule
from ..weather.read import Weather, read_weather
from ..core.dates import from_yrdoy, parse_date, to_yrdoy

RESERVED = ("inputs", "weather", "sowing", "sow", "stop", "fileid", "lat")
_ABSENT = object()  # a key a run does not have
RESULT_COLUMNS = SEASON_COLUMNS


def run_seasons(runs, *, threads=None, frost=DEFAULT_FROST) -> pd.DataFrame:
    """Run every season of ``runs`` (see the module's table) and return one
    row per season, in the order given; ``frost`` is the killing-frost
    threshold in degC (None: no frost rule).

    ``runs``: a pandas DataFrame (one row per run) or an iterable of
    mappings. Returns a DataFrame: the identifier columns, then the season
    columns.

    Raises :class:`mzkit.InputFileError` for inputs that do not load,
    :class:`mzkit.WeatherError` for weather that does not read,
    :class:`mzkit.SeasonError` for a leaf rule without a positive phint, and
    ValueError naming the run for a sowing or stop date outside its weather
    or a key given under both its spellings.
    """
    runs = _Runs(runs)
    plan = _Plan(runs)
    return _frame(runs, _seasons(plan, threads, frost))


# Seasons run and interpreted per block: the engine's arrays and the facts
# of one block at a time, the result columns filled in place.
BLOCK = 1 << 16


def _seasons(plan, threads, frost) -> dict:
    """The season columns (:func:`season_arrays`) of every run of ``plan``."""
    n = len(plan.param)
    out = None
    for start in range(0, max(n, 1), BLOCK):
        cut = slice(start, min(n, start + BLOCK))
        res = run_many(plan.params, plan.tables, plan.param[cut], plan.table[cut], plan.sow[cut], plan.stop[cut],
                       threads=threads)
        block = season_arrays(interpret(res, plan.tables, plan.table[cut], plan.sow[cut], plan.stop_given[cut],
                                        frost))
        if out is None:
            if n <= BLOCK:
                return block
            out = {name: np.empty(n, dtype=values.dtype) for name, values in block.items()}
        for name, values in block.items():
            out[name][cut] = values
    return out


class _Runs:
    """The runs as columns: ``get(key)`` is an object array (or None when no
    run has the key), ``ids`` the identifier columns in order."""

    def __init__(self, runs):
        if isinstance(runs, pd.DataFrame):
            self.frame, self.index, self.n = runs, runs.index, len(runs)
            keys = list(runs.columns)
            self._columns = {k: runs[k] for k in keys}
            self._has = None
        else:
            runs = runs if isinstance(runs, list) else list(runs)
            self.frame, self.index, self.n = None, None, len(runs)
            if set(map(type, runs)) - {dict}:
                for i, run in enumerate(runs):
                    if not isinstance(run, Mapping):
                        raise TypeError(f"run {i} must be a mapping of its inputs, weather and identifiers, "
                                        f"not {type(run).__name__}")
            keys = list(runs[0]) if runs else []
            if len(set().union(*runs)) != len(keys):  # keys beyond the first run's
                keys = list(dict.fromkeys(k for run in runs for k in run))
            self._columns, self._absent = {}, {}
            for k in keys:
                column = np.fromiter(map(methodcaller("get", k, _ABSENT), runs), dtype=object, count=self.n)
                absent = np.fromiter(map(is_, column, repeat(_ABSENT)), dtype=bool, count=self.n)
                column[absent] = None
                self._columns[k], self._absent[k] = column, absent
            self._has = runs
        self.ids = [k for k in keys if k not in RESERVED]
        self._check_keys(keys)

    def _check_keys(self, keys) -> None:
        for key in ("inputs", "weather"):
            missing = np.flatnonzero(self.missing_key(key)) if self.n else []
            if len(missing):
                raise ValueError(f"run {missing[0]}: needs 'inputs' and 'weather'")
        if "sow" in keys and "sowing" in keys:
            both = np.flatnonzero(self.missing_key("sow", either=False) & self.missing_key("sowing", either=False))
            if len(both):
                raise ValueError(both_given("sowing", "sow", f"run {both[0]}: "))
        taken = [k for k in self.ids if k in RESULT_COLUMNS]
        if taken:
            first = np.flatnonzero(~self.missing_key(taken[0]))[0]
            raise ValueError(f"run {first}: the identifier {taken[0]!r} is a column of the results; rename it")

    def missing_key(self, key, either=True) -> np.ndarray:
        """Per run: the key is absent (``either=False``: present)."""
        if self._has is None:
            absent = np.full(self.n, key not in self._columns)
        else:
            absent = self._absent.get(key, np.ones(self.n, dtype=bool))
        return absent if either else ~absent

    def get(self, key):
        if key == "sowing" and "sow" in self._columns:  # the older spelling, in some runs or all
            if "sowing" not in self._columns:
                key = "sow"
            elif self._has is not None:
                return np.where(self._absent["sowing"], self._columns["sow"], self._columns["sowing"])
        column = self._columns.get(key)
        if column is None:
            return None
        if isinstance(column, pd.Series):
            if pd.api.types.is_datetime64_any_dtype(column.dtype):
                return column.to_numpy()  # datetime64: dates read in one step
            return column.to_numpy(dtype=object)
        return column

    def identifiers(self) -> dict:
        """The identifier columns of a list of runs, as lists (pandas then
        infers their dtypes, as for a frame made of the same dicts)."""
        return {k: self._columns[k].tolist() for k in self.ids}


class _Plan:
    """Parameter sets and tables, each loaded once, and the index arrays of
    the native call."""

    def __init__(self, runs: _Runs):
        n = runs.n
        fileid = _fileids(runs.get("fileid"), n)
        self.params, self.param = self._parameter_sets(runs.get("inputs"), fileid)
        self.tables, self.table = self._weather_tables(runs.get("weather"), runs.get("lat"))
        self.sow = _rows(self.tables, self.table, runs.get("sowing"), "sowing", default_last=False)
        stop = runs.get("stop")
        self.stop = _rows(self.tables, self.table, stop, "stop", default_last=True) + 1
        self.stop_given = np.zeros(n, dtype=bool) if stop is None else ~_missing(stop)
        early = np.flatnonzero(self.stop <= self.sow)
        if len(early):
            raise ValueError(f"run {early[0]}: the stop date {stop[early[0]]} is before the sowing date")
        self._check_leaf_rules()

    def _parameter_sets(self, inputs, fileid):
        codes, first = _groups(inputs, fileid)
        params, slot, of_group = [], {}, np.empty(len(first), dtype=np.int64)
        for g, i in enumerate(first):
            source = inputs[i]
            try:
                key = ("set", id(source)) if isinstance(source, ParameterSet) else (
                    os.path.abspath(os.fspath(source)), int(fileid[i]))
            except TypeError as exc:  # not a directory or a parameter set
                raise TypeError(f"run {i}: {exc}") from None
            if key not in slot:
                slot[key] = len(params)
                params.append(source if isinstance(source, ParameterSet) else ParameterSet.load(source, int(fileid[i])))
            of_group[g] = slot[key]
        return params, of_group[codes].astype(np.int32)

    def _weather_tables(self, weather, lat):
        lats = _latitudes(lat, len(weather))
        codes, first = _groups(weather, lats)
        tables, slot, of_group = [], {}, np.empty(len(first), dtype=np.int64)
        for g, i in enumerate(first):
            source, at = weather[i], None if np.isnan(lats[i]) else float(lats[i])
            if isinstance(source, (str, os.PathLike)):
                key = (os.path.abspath(os.fspath(source)), at)
            else:  # read with this latitude unless it is a table already
                key = id(source) if isinstance(source, WeatherTable) else (id(source), at)
            if key not in slot:
                try:
                    tables.append(_table(source, at))
                except TypeError as exc:  # not a weather source
                    raise TypeError(f"run {i}: {exc}") from None
                slot[key] = len(tables) - 1
            of_group[g] = slot[key]
        return tables, of_group[codes].astype(np.int32)

    def _check_leaf_rules(self):
        pairs = self.param.astype(np.int64) * len(self.tables) + self.table
        _, first = np.unique(pairs, return_index=True)
        for i in np.sort(first):
            params = self.params[self.param[i]]
            check_leaf_rule(params["phint"], _where(i, params), self.tables[self.table[i]].leafno is not None)


def _table(source, lat) -> WeatherTable:
    if isinstance(source, WeatherTable):
        return source
    w = source if isinstance(source, Weather) and lat is None else read_weather(source, lat=lat)
    return WeatherTable.from_weather(w)


def _where(i, params) -> str:
    """Where a parameter set's phint was read, for messages."""
    if params.source is None:
        return f"the parameter set of run {i}"
    return f"{run_input_name(params.source[1])} of {params.source[0]} (run {i})"


def _codes(values) -> np.ndarray:
    """One code per distinct object of an array (by identity: the runs share
    a few objects), or per distinct value when nearly every run has an object
    of its own (paths read from a file); equal paths in different objects
    are made one group later, by their normalised path."""
    values = np.asarray(values)
    if values.dtype != object:
        return pd.factorize(values)[0]
    ids = np.fromiter(map(id, values), dtype=np.int64, count=len(values))
    distinct, codes = np.unique(ids, return_inverse=True)
    if len(distinct) * 4 <= len(values) or len(distinct) <= 1024:
        return codes.ravel()
    try:
        return pd.factorize(values)[0]
    except TypeError:  # objects that cannot be hashed
        return codes.ravel()


def _groups(values, other):
    """Groups of runs with the same value and the same ``other`` (a number
    array): each run's group, and the first run of each group, in run order."""
    pairs = _codes(values).astype(np.int64) * (1 << 32) + _codes(other)
    _, first, codes = np.unique(pairs, return_index=True, return_inverse=True)
    order = np.argsort(first, kind="stable")
    rank = np.empty_like(order)
    rank[order] = np.arange(len(order))
    return rank[codes.ravel()], first[order]


def _fileids(column, n) -> np.ndarray:
    if column is None:
        return np.ones(n, dtype=np.int64)
    column = np.where(_missing(column), 1, column)
    try:
        return column.astype(np.int64)
    except (TypeError, ValueError):
        for i, value in enumerate(column):
            try:
                int(value)
            except (TypeError, ValueError):
                raise ValueError(f"run {i}: fileid must be a whole number (found {value!r})") from None
        raise


def _latitudes(column, n) -> np.ndarray:
    if column is None:
        return np.full(n, np.nan)
    return np.where(_missing(column), np.nan, column).astype(np.float64)


def _missing(column) -> np.ndarray:
    """Per value: None, NaN, NaT, NA or a blank text."""
    out = pd.isna(column)
    if column.dtype != object:
        return out
    texts = np.fromiter(map(isinstance, column, repeat(str)), dtype=bool, count=len(column))
    if texts.any():
        out[texts] = [not v.strip() for v in column[texts]]
    return out


def _rows(tables, table, column, what, default_last) -> np.ndarray:
    """The row of each run's ``what`` date in its table (the first or last
    row where none is given); ValueError naming the first run whose date is
    not a date or not in its table."""
    lengths = np.array([len(t.yrdoy) for t in tables], dtype=np.int64)
    default = lengths[table] - 1 if default_last else np.zeros(len(table), dtype=np.int64)
    if column is None:
        return default
    codes = _yrdoy_codes(column, what)
    given = codes > 0
    firsts = np.array([t.yrdoy[0] if len(t.yrdoy) else 0 for t in tables], dtype=np.int32)
    rows = np.where(given, day_number(np.where(given, codes, firsts[table]).astype(np.int32))
                    - day_number(firsts[table]), default)
    # Tables of consecutive days: the row is the days from the table's first
    # date, checked against the table's own date there.
    flat = np.concatenate([t.yrdoy for t in tables]).astype(np.int64)
    starts = np.concatenate([[0], np.cumsum(lengths)[:-1]])
    inside = (rows >= 0) & (rows < lengths[table])
    at = starts[table] + np.clip(rows, 0, np.maximum(lengths[table] - 1, 0))
    found = ~given | (inside & (flat[at] == codes))
    for i in np.flatnonzero(~found & given):  # a table with gaps, or not in date order
        rows[i] = _index(tables[table[i]].yrdoy, column[i], i, what)
    return rows


def _yrdoy_codes(column, what) -> np.ndarray:
    """yyyyddd codes of a column of dates (0 where missing), each distinct
    value parsed once."""
    if np.issubdtype(column.dtype, np.datetime64):
        days = column.astype("datetime64[D]")
        years = days.astype("datetime64[Y]")
        codes = (years.astype(np.int64) + 1970) * 1000 + (days - years).astype(np.int64) + 1
        return np.where(np.isnat(days), 0, codes)
    missing = _missing(column)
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
            i = present[np.flatnonzero(keys == k)[0]]
            raise type(exc)(f"run {i}: the {what} date {value!r} is not a date ({exc})") from None
    codes[present] = parsed[keys]
    return codes


def _index(yrdoy, day, i, what):
    date = parse_date(day)
    first, code = from_yrdoy(int(yrdoy[0])), to_yrdoy(date)
    rows = np.flatnonzero(yrdoy == code)
    if len(rows) == 1:
        return int(rows[0])
    last = from_yrdoy(int(yrdoy[-1]))
    where = "appears twice or more in" if len(rows) else "is not in" if first <= date <= last else "is outside"
    raise ValueError(f"run {i}: the {what} date {date.isoformat()} {where} its weather "
                     f"({first.isoformat()} to {last.isoformat()})")


def _frame(runs: _Runs, arrays) -> pd.DataFrame:
    seasons = season_table(arrays, index=runs.index)
    if not runs.ids:
        return seasons
    if runs.frame is not None:
        ids = runs.frame[runs.ids]
    else:
        ids = pd.DataFrame(runs.identifiers(), columns=runs.ids)
    return pd.concat([ids, seasons], axis=1)


__all__ = ["run_seasons"]
