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
                    :func:`mzkit.read_weather` takes (a path: read again
                    only when its bytes change)
sowing    no        sowing date (default: the first day of the weather);
                    ``sow`` is its older spelling
stop      no        last day to simulate, inclusive (default: until maturity
                    or the end of the weather)
fileid    no        run identifier of the run directory (default 1)
lat       no        latitude, for weather without day lengths
========  ========  ==========================================================

The season ends a modeller chooses may be keys of a run too, each taking
the place of the argument of :func:`run_seasons`: ``end_at_frost`` (end
the season on its killing frost), ``max_days`` (at most that many days
simulated, the sowing day included) and ``harvest_by`` (the latest harvest:
no day after it is simulated); see :mod:`mzkit.core.interpret`. A run's
key that is None (NaN, NaT or blank in a DataFrame) takes the argument's.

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
import threading
from collections import deque
from collections.abc import Mapping
from concurrent.futures import ThreadPoolExecutor
from itertools import repeat
from operator import is_, itemgetter, methodcaller
from typing import Any

import numpy as np
import pandas as pd

from ..core.engine import ParameterSet, WeatherTable, run_many
from ..core.interpret import DEFAULT_FROST, SeasonEnds, SeasonTables, engine_state_on, interpret
from ..core.names import both_given
from ..core.stages import WEATHER_ENDED
from ..core.types import DateLike
from ..inputs.loading import run_directory_set
from ..inputs.records import run_input_name
from ..results.season import SEASON_COLUMNS, season_arrays, season_table
from .grouping import date_rows, missing_cells, run_groups
from .season import check_leaf_rule
from ..weather.kept import weather_tables
from ..weather.read import Weather, read_weather
from ..weather.window import reached_gap, usable_end
from ..core.errors import ArgumentError, ArgumentTypeError, SeasonError

ENDS_KEYS = ("end_at_frost", "max_days", "harvest_by")
RESERVED = ("inputs", "weather", "sowing", "sow", "stop", "fileid", "lat", *ENDS_KEYS)
_ABSENT = object()  # a key a run does not have
RESULT_COLUMNS = SEASON_COLUMNS


def run_seasons(runs: Any, *, threads: int | None = None, frost: float | None = DEFAULT_FROST,
                end_at_frost: bool = False, max_days: int | None = None,
                harvest_by: DateLike | None = None) -> pd.DataFrame:
    """Run every season of ``runs`` at once, on native threads.

    Parameters
    ----------
    runs : pandas.DataFrame or iterable of mappings
        One row (or mapping) per season, with the keys of the module's
        table (``inputs``, ``weather``, ``sowing``, ``stop``, ...).
    threads : int, optional
        Engine threads (default: every core).
    frost : float or None, default -2.0
        Killing-frost threshold of tmin in degC; None turns the frost rule
        off.
    end_at_frost : bool, default False
        End each season on its killing frost, for runs that do not give
        their own (as :func:`mzkit.run_season` takes it).
    max_days : int, optional
        The most days to simulate per season, the sowing day included, for
        runs that do not give their own.
    harvest_by : date, str or int, optional
        The latest harvest (the last day simulated) of runs that do not give
        their own.

    Returns
    -------
    pandas.DataFrame
        One row per season, in the order given: the identifier columns,
        then the season columns.

    Raises
    ------
    InputFileError
        For inputs that do not load.
    WeatherError
        For weather that does not read (or a value missing from a file on a
        day a season simulates).
    SeasonError
        For a leaf rule without a positive phint, or a season end that is
        not one (a harvest_by before sowing, a max_days below 1).
    OutsideWeatherError
        A SeasonError and WeatherError, naming the run, for a sowing or
        stop date outside its weather.
    ArgumentError
        Naming the run, for a key given under both its spellings.
    """
    runs = _Runs(runs)
    plan = _Plan(runs, {"end_at_frost": end_at_frost, "max_days": max_days, "harvest_by": harvest_by}, frost)
    return _frame(runs, _seasons(plan, threads, frost))


# Seasons run and interpreted per block: the engine's arrays and the facts
# of one block at a time, the result columns filled in place. While the
# engine runs a block (on the calling thread, which sees a Ctrl-C), the
# blocks before it are interpreted on other threads; the last block, which
# nothing runs beside, is interpreted in parts by all of them at once.
# Blocks of at most BLOCK runs, and about four of them for fewer runs (down
# to blocks of SMALL_BLOCK); each engine call costs a millisecond or two of
# its threads' start and end, so blocks are not made smaller. (Blocks of
# 65536 runs cost about 45 MiB more, the engine's arrays of two blocks and
# their interpretation held at once.)
BLOCK = 1 << 15
SMALL_BLOCK = 1 << 13
INTERPRETERS = 2  # threads interpreting blocks (NumPy lets go of the GIL in its loops)


def _seasons(plan, threads, frost) -> dict:
    """The season columns (:func:`season_arrays`) of every run of ``plan``."""
    n = len(plan.param)
    tables = SeasonTables(plan.tables)
    indices = plan.param, plan.table, plan.sow.astype(np.int32), plan.stop.astype(np.int32)
    block = min(BLOCK, max(SMALL_BLOCK, -(-n // 4)))
    if n <= block:
        cut = slice(0, n)
        return _block_columns(plan, tables, indices, cut, _block_run(plan, indices, cut, threads), threads, frost)
    out, made = {}, threading.Lock()
    with ThreadPoolExecutor(INTERPRETERS, thread_name_prefix="mzkit-seasons") as workers:
        pending = deque()  # the blocks before, being interpreted into ``out``
        for start in range(0, n, block):
            cut = slice(start, min(n, start + block))
            res = _block_run(plan, indices, cut, threads)
            if len(pending) == INTERPRETERS:
                pending.popleft().result()
            for part in [cut] if cut.stop < n else _parts(cut, INTERPRETERS):
                pending.append(workers.submit(_fill, out, made, part, n, _block_columns, plan, tables, indices,
                                              part, _rows(res, part.start - cut.start, part.stop - cut.start),
                                              threads, frost))
        for job in pending:
            job.result()
    return out


def _parts(cut: slice, k: int) -> list:
    """``cut`` in ``k`` slices of about the same length."""
    edges = np.linspace(cut.start, cut.stop, k + 1).astype(int)
    return [slice(int(a), int(b)) for a, b in zip(edges[:-1], edges[1:]) if b > a]


def _rows(res, start: int, stop: int):
    """The engine's arrays of the seasons ``start:stop`` of ``res`` (views)."""
    if start == 0 and stop == len(res):
        return res
    return type(res)({name: getattr(res, name)[start:stop] for name in res.names})


def _block_run(plan, indices, cut: slice, threads):
    """The engine's arrays of the runs ``cut`` (the reader's error for one
    that ran into days without weather)."""
    param, table, sow, stop = (v[cut] for v in indices)
    res = run_many(plan.params, plan.tables, param, table, sow, stop, threads=threads)
    plan.check_gaps(res, cut)
    return res


def _block_columns(plan, tables, indices, cut: slice, res, threads, frost):
    """The season columns of the runs ``cut`` from the engine's arrays."""
    param, table, sow, _ = (v[cut] for v in indices)
    state_on = engine_state_on(run_many, plan.params, plan.tables, param, table, sow, threads=threads)
    facts = interpret(res, tables, table, sow, plan.stop_given[cut], frost, limited=plan.limited[cut],
                      end_at_frost=plan.at_frost[cut], state_on=state_on)
    return season_arrays(facts)


def _fill(out: dict, made, cut: slice, n: int, columns, *args) -> None:
    """Copy the columns ``columns(*args)`` of the block ``cut`` into ``out``
    (made, under the lock ``made``, by the first block done)."""
    columns = columns(*args)
    with made:
        for name, values in columns.items():
            if name not in out:
                out[name] = np.empty(n, dtype=values.dtype)
    for name, values in columns.items():
        out[name][cut] = values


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
            self._columns, self._absent = _same_keys(runs), {}
            if self._columns is None:
                if set(map(type, runs)) - {dict}:
                    for i, run in enumerate(runs):
                        if not isinstance(run, Mapping):
                            raise ArgumentTypeError(f"run {i} must be a mapping of its inputs, weather and "
                                                    f"identifiers, not {type(run).__name__}")
                keys = list(runs[0]) if runs else []
                self._columns = {}
                if len(set().union(*runs)) != len(keys):  # keys beyond the first run's
                    keys = list(dict.fromkeys(k for run in runs for k in run))
                for k in keys:
                    column = np.fromiter(map(methodcaller("get", k, _ABSENT), runs), dtype=object, count=self.n)
                    absent = np.fromiter(map(is_, column, repeat(_ABSENT)), dtype=bool, count=self.n)
                    column[absent] = None
                    self._columns[k], self._absent[k] = column, absent
            else:
                keys = list(self._columns)
                none = np.zeros(self.n, dtype=bool)
                self._absent = {k: none for k in keys}
            self._has = runs
        self.ids = [k for k in keys if k not in RESERVED]
        self._check_keys(keys)

    def _check_keys(self, keys) -> None:
        for key in ("inputs", "weather"):
            missing = np.flatnonzero(self.missing_key(key)) if self.n else []
            if len(missing):
                raise ArgumentError(f"run {missing[0]}: needs 'inputs' and 'weather'")
        if "sow" in keys and "sowing" in keys:
            both = np.flatnonzero(self.missing_key("sow", either=False) & self.missing_key("sowing", either=False))
            if len(both):
                raise ArgumentError(both_given("sowing", "sow", f"run {both[0]}: "))
        taken = [k for k in self.ids if k in RESULT_COLUMNS]
        if taken:
            first = np.flatnonzero(~self.missing_key(taken[0]))[0]
            raise ArgumentError(f"run {first}: the identifier {taken[0]!r} is a column of the results; rename it")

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
            if column.dtype != object and pd.api.types.is_string_dtype(column.dtype):
                # Texts (paths, dates) in a string column: each distinct text
                # made one object, shared by its runs.
                codes, uniques = pd.factorize(column, use_na_sentinel=False)
                return np.asarray(uniques, dtype=object)[codes]
            return column.to_numpy(dtype=object)
        return column

    def identifiers(self) -> dict:
        """The identifier columns of a list of runs, as lists (pandas then
        infers their dtypes, as for a frame made of the same dicts)."""
        return {k: self._columns[k].tolist() for k in self.ids}


# Runs read in slices of this many: each slice's dicts, read once per key
# and checked, stay in the processor's cache between its keys (a million
# runs of three keys: about 0.11 s, against 0.13 s read over the whole list
# once per key and once more for the check).
KEY_SLICE = 4096


def _same_keys(runs: list) -> dict | None:
    """The columns of runs that are all dicts of the first run's keys (each
    key found in every run and no run longer), as object arrays; None
    otherwise."""
    if not runs or type(runs[0]) is not dict:
        return None
    n, keys = len(runs), list(runs[0])
    columns = {k: np.empty(n, dtype=object) for k in keys}
    getters = [(columns[k], itemgetter(k)) for k in keys]
    for start in range(0, n, KEY_SLICE):
        part = runs[start:start + KEY_SLICE]
        m = len(part)
        if set(map(type, part)) != {dict} or sum(map(len, part)) != len(keys) * m:
            return None
        try:
            for column, get in getters:
                column[start:start + m] = np.fromiter(map(get, part), dtype=object, count=m)
        except KeyError:
            return None
    return columns


class _Plan:
    """Parameter sets and tables, each loaded once, and the index arrays of
    the native call."""

    def __init__(self, runs: _Runs, ends=None, frost=DEFAULT_FROST):
        n = runs.n
        fileid = _fileids(runs.get("fileid"), n)
        self._weathers = {}  # table -> the Weather it was made of, for weather with missing runs
        self.gapped = {}  # run -> its Weather, for runs without a stop date over such weather
        self.params, self.param = self._parameter_sets(runs.get("inputs"), fileid)
        self.tables, self.table = self._weather_tables(runs.get("weather"), runs.get("lat"))
        self.sow = date_rows(self.tables, self.table, runs.get("sowing"), "sowing", default_last=False)
        stop = runs.get("stop")
        self.stop = date_rows(self.tables, self.table, stop, "stop", default_last=True) + 1
        self.stop_given = np.zeros(n, dtype=bool) if stop is None else ~missing_cells(stop)
        early = np.flatnonzero(self.stop <= self.sow)
        if len(early):
            raise SeasonError(f"run {early[0]}: the stop date {stop[early[0]]} is before the sowing date")
        self._check_leaf_rules()
        self._windows()
        self._season_ends(runs, ends or {}, frost)

    def _windows(self):
        """Each run over weather with missing runs stops before the first
        one after its sowing (refused when one falls inside its season)."""
        for t, w in self._weathers.items():
            for i in np.flatnonzero(self.table == t):
                given = bool(self.stop_given[i])
                self.stop[i] = usable_end(w, int(self.sow[i]), int(self.stop[i]) if given else None)
                if not given:
                    self.gapped[int(i)] = w

    def check_gaps(self, res, cut: slice):
        """Raise the reader's error for a season of block ``cut`` that ran up
        to days without weather."""
        for i, w in self.gapped.items():
            if cut.start <= i < cut.stop:
                j = i - cut.start
                if int(res.status[j]) == WEATHER_ENDED and self.sow[i] + int(res.days[j]) == self.stop[i]:
                    gap = reached_gap(w, int(self.stop[i]))
                    if gap is not None:
                        raise gap

    def _season_ends(self, runs: _Runs, ends: dict, frost):
        """Each run's season ends (its own keys, else run_seasons'
        arguments): its stop row cut to its season limit, ``limited`` and
        ``at_frost``."""
        n = len(self.sow)
        own = {k: runs.get(k) for k in ENDS_KEYS}
        own = {k: (v, ~missing_cells(v)) for k, v in own.items() if v is not None}
        own = {k: (v, given) for k, (v, given) in own.items() if given.any()}
        mine = np.zeros(n, dtype=bool)  # runs with season ends of their own
        for _v, given in own.values():
            mine |= given
        try:
            default = SeasonEnds.checked(**ends, frost=frost)
        except SeasonError as exc:
            users = np.flatnonzero(~mine)
            if len(users):
                raise SeasonError(f"run {users[0]}: {exc}") from None
            default = SeasonEnds()  # every run has its own, checked below
        self.limited = np.zeros(n, dtype=bool)
        self.at_frost = np.full(n, default.end_at_frost, dtype=bool)
        limits = default.max_days is not None or default.harvest_by is not None
        which = np.arange(n) if limits else np.flatnonzero(mine)
        groups: dict = {}  # the runs of each distinct set of own ends, in order
        for i in which[mine[which]]:
            groups.setdefault(tuple((k, _hashable(v[i])) for k, (v, given) in own.items() if given[i]), []).append(i)
        if limits:
            groups[()] = which[~mine[which]]
        failed = []  # (run, message) of the runs refused
        for key, members in groups.items():
            these = np.asarray(members, dtype=np.intp)
            try:
                chosen = default if not key else SeasonEnds.checked(**{**ends, **dict(
                    (k, own[k][0][these[0]]) for k, _ in key)}, frost=frost)
            except SeasonError as exc:
                failed.append((int(these[0]), str(exc)))
                continue
            failed.extend(self._cut(chosen, these))
        if failed:
            i, message = min(failed)
            raise SeasonError(f"run {i}: {message}") from None

    def _cut(self, chosen: SeasonEnds, runs: np.ndarray) -> list:
        """Cut the stop rows of ``runs`` to the season ends ``chosen``, the
        runs of each table at once; (first run, message) of each table
        where the ends refuse a run."""
        self.at_frost[runs] = chosen.end_at_frost
        refused = []
        for t in np.unique(self.table[runs]):
            on, yrdoy = runs[self.table[runs] == t], self.tables[t].yrdoy
            try:
                self.stop[on], self.limited[on] = chosen.stops(yrdoy, self.sow[on], self.stop[on])
            except SeasonError as exc:  # the first run refused, one at a time
                bad = next(i for i in on if _refuses(chosen, yrdoy, int(self.sow[i]), int(self.stop[i])))
                refused.append((int(bad), str(exc)))
        return refused

    def _parameter_sets(self, inputs, fileid):
        codes, first = run_groups(inputs, fileid)
        params, slot, of_group = [], {}, np.empty(len(first), dtype=np.int64)
        for g, i in enumerate(first):
            source = inputs[i]
            try:
                key = ("set", id(source)) if isinstance(source, ParameterSet) else (
                    os.path.abspath(os.fspath(source)), int(fileid[i]))
            except TypeError as exc:  # not a directory or a parameter set
                raise ArgumentTypeError(f"run {i}: {exc}") from None
            if key not in slot:
                slot[key] = len(params)
                params.append(source if isinstance(source, ParameterSet) else
                              run_directory_set(source, int(fileid[i]))[1])
            of_group[g] = slot[key]
        return params, of_group[codes].astype(np.int32)

    def _weather_tables(self, weather, lat):
        lats = _latitudes(lat, len(weather))
        codes, first = run_groups(weather, lats)
        tables, slot, of_group = [], {}, np.empty(len(first), dtype=np.int64)
        for g, i in enumerate(first):
            source, at = weather[i], None if np.isnan(lats[i]) else float(lats[i])
            if isinstance(source, (str, os.PathLike)):
                key = (os.path.abspath(os.fspath(source)), at)
            else:  # read with this latitude unless it is a table already
                key = id(source) if isinstance(source, WeatherTable) else (id(source), at)
            if key not in slot:
                try:
                    w, table = _table(source, at)
                except TypeError as exc:  # not a weather source
                    raise ArgumentTypeError(f"run {i}: {exc}") from None
                if w is not None and w.missing:
                    self._weathers[len(tables)] = w
                tables.append(table)
                slot[key] = len(tables) - 1
            of_group[g] = slot[key]
        return tables, of_group[codes].astype(np.int32)

    def _check_leaf_rules(self):
        """Refuse the first run whose set has no positive phint and whose
        table no leafno (each set and table looked at once)."""
        no_phint = np.array([not p["phint"] > 0.0 for p in self.params], dtype=bool)
        no_leafno = np.array([t.leafno is None for t in self.tables], dtype=bool)
        refused = np.flatnonzero(no_phint[self.param] & no_leafno[self.table]) if no_phint.any() else []
        if len(refused):
            i = refused[0]
            params = self.params[self.param[i]]
            check_leaf_rule(params["phint"], _where(i, params), False)


def _table(source, lat):
    """(the Weather, or None for a table given as one; the engine's table)."""
    if isinstance(source, WeatherTable):
        return None, source
    if isinstance(source, (str, os.PathLike)):  # through the cache of files by their bytes
        w, table, _ = weather_tables(source, lat, require="window")
        return w, table
    w = source if isinstance(source, Weather) and lat is None else read_weather(source, lat=lat, require="window")
    return w, WeatherTable.from_weather(w)


def _refuses(ends: SeasonEnds, yrdoy, sow: int, stop: int) -> bool:
    try:
        ends.stop(yrdoy, sow, stop)
    except SeasonError:
        return True
    return False


def _hashable(value):
    try:
        hash(value)
    except TypeError:
        return repr(value)
    return value


def _where(i, params) -> str:
    """Where a parameter set's phint was read, for messages."""
    if params.source is None:
        return f"the parameter set of run {i}"
    return f"{run_input_name(params.source[1])} of {params.source[0]} (run {i})"


def _fileids(column, n) -> np.ndarray:
    if column is None:
        return np.ones(n, dtype=np.int64)
    column = np.where(missing_cells(column), 1, column)
    try:
        return column.astype(np.int64)
    except (TypeError, ValueError):
        for i, value in enumerate(column):
            try:
                int(value)
            except (TypeError, ValueError):
                raise ArgumentError(f"run {i}: fileid must be a whole number (found {value!r})") from None
        raise


def _latitudes(column, n) -> np.ndarray:
    if column is None:
        return np.full(n, np.nan)
    return np.where(missing_cells(column), np.nan, column).astype(np.float64)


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
