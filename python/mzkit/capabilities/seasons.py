"""Many seasons as one table: :func:`run_seasons` takes a list of runs and
returns one row per season, computed in one native call on every core.

Each run is a mapping with these keys (any other key is an identifier,
copied unchanged to the front of its row, and may not be named as a result
column):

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

The season ends a modeller chooses may be keys of a run too, each taking
the place of the argument of :func:`run_seasons`: ``end_at_frost`` (end
the season on its killing frost), ``max_days`` (at most that many days
simulated, the sowing day included) and ``harvest_by`` (the latest harvest:
no day after it is simulated); see :mod:`mzkit.core.interpret`.

The columns of the result, after the identifiers, are the season columns of
:mod:`mzkit.results.season` (``sowing``; each event's date, ``_das`` and
``_tt``; ``end``, ``end_date``, ``last_stage``, ``failure``,
``failure_date``, ``frost_date``, ``frost_killed``, ``days``,
``thermal_time``), the same as a batch's: the facts come from
:func:`mzkit.core.interpret.interpret` with the killing-frost threshold
``frost``. The thermal time at the last day, once a column named ``tt``, is
``thermal_time``. A failed crop has no maturity and no event after its
failure day. A run whose weather has no ``leafno`` column and whose
``phint`` is not positive is refused (SeasonError) before any season runs.
"""

from __future__ import annotations

import os
from collections.abc import Mapping

import numpy as np

from ..core.engine import ParameterSet, WeatherTable, run_many
from ..core.errors import SeasonError
from ..core.interpret import DEFAULT_FROST, SeasonEnds, engine_state_on, interpret
from ..core.names import respelled
from ..inputs.records import run_input_name
from ..results.season import SEASON_COLUMNS, season_columns
from ..results.table import Table
from .season import check_leaf_rule
from ..weather.read import Weather, read_weather
from ..core.dates import from_yrdoy, parse_date, to_yrdoy

RESERVED = ("inputs", "weather", "sowing", "sow", "stop", "fileid", "lat", "end_at_frost", "max_days",
            "harvest_by")
RESULT_COLUMNS = SEASON_COLUMNS


def run_seasons(runs, *, threads=None, frost=DEFAULT_FROST, end_at_frost=False, max_days=None,
                harvest_by=None) -> Table:
    """Run every season of ``runs`` (see the module's table) and return one
    row per season, in the order given; ``frost`` is the killing-frost
    threshold in degC (None: no frost rule). ``end_at_frost``, ``max_days``
    and ``harvest_by`` are the season ends of runs that do not give their
    own (as :func:`mzkit.run_season` takes them).

    Raises :class:`mzkit.InputFileError` for inputs that do not load,
    :class:`mzkit.WeatherError` for weather that does not read,
    :class:`mzkit.SeasonError` for a leaf rule without a positive phint, and
    ValueError naming the run for a sowing or stop date outside its weather
    or a key given under both its spellings, and for a season end that is
    not one (a harvest_by before sowing, a max_days below 1).
    """
    runs = list(runs)
    plan = _Plan({"end_at_frost": end_at_frost, "max_days": max_days, "harvest_by": harvest_by}, frost)
    for i, run in enumerate(runs):
        plan.add(i, run)
    res = run_many(plan.params, plan.tables, plan.param, plan.table, plan.sow, plan.stop, threads=threads)
    facts = interpret(res, plan.tables, plan.table, plan.sow, plan.stop_given, frost, limited=plan.limited,
                      end_at_frost=plan.at_frost, state_on=engine_state_on(
                          run_many, plan.params, plan.tables, plan.param, plan.table, plan.sow, threads=threads))
    return _rows(runs, facts)


class _Plan:
    """Parameter sets and tables, each loaded once, and the four index lists."""

    def __init__(self, ends=None, frost=DEFAULT_FROST):
        self.params, self.tables = [], []
        self._param_index, self._table_index = {}, {}
        self.param, self.table, self.sow, self.stop = [], [], [], []
        self.stop_given, self.limited, self.at_frost = [], [], []
        self._ends, self._frost = ends or {}, frost
        self._default_ends = None

    def add(self, i, run):
        if not isinstance(run, Mapping):
            raise TypeError(f"run {i} must be a mapping of its inputs, weather and identifiers, not "
                            f"{type(run).__name__}")
        if "inputs" not in run or "weather" not in run:
            raise ValueError(f"run {i}: needs 'inputs' and 'weather'")
        sowing = respelled({k: run[k] for k in ("sowing", "sow") if k in run}, f"run {i}: ").get("sowing")
        taken = [k for k in run if k in RESULT_COLUMNS and k not in RESERVED]
        if taken:
            raise ValueError(f"run {i}: the identifier {taken[0]!r} is a column of the results; rename it")
        try:
            fileid = int(run.get("fileid", 1))
        except (TypeError, ValueError):
            raise ValueError(f"run {i}: fileid must be a whole number (found {run['fileid']!r})") from None
        try:
            p = self._params(run["inputs"], fileid)
            t = self._table(run["weather"], run.get("lat"))
        except TypeError as exc:  # not a directory, table or weather source
            raise TypeError(f"run {i}: {exc}") from None
        table = self.tables[t]
        dates = table.yrdoy
        sow = _index(dates, sowing, 0, i, "sowing")
        stop = _index(dates, run.get("stop"), len(dates) - 1, i, "stop") + 1
        if stop <= sow:
            raise ValueError(f"run {i}: the stop date {run.get('stop')} is before the sowing date")
        try:
            ends = self._season_ends(run)
            stop, limited = ends.stop(dates, sow, stop)
        except SeasonError as exc:
            raise ValueError(f"run {i}: {exc}") from None
        check_leaf_rule(self.params[p]["phint"], self._where(i, self.params[p]), table.leafno is not None)
        self.param.append(p)
        self.table.append(t)
        self.sow.append(sow)
        self.stop.append(stop)
        self.stop_given.append(run.get("stop") is not None)
        self.limited.append(limited)
        self.at_frost.append(ends.end_at_frost)

    def _season_ends(self, run) -> SeasonEnds:
        """The run's season ends: its own keys, else run_seasons' arguments."""
        own = {k: run[k] for k in self._ends if run.get(k) is not None}
        if not own:
            if self._default_ends is None:
                self._default_ends = SeasonEnds.checked(**self._ends, frost=self._frost)
            return self._default_ends
        return SeasonEnds.checked(**{**self._ends, **own}, frost=self._frost)

    @staticmethod
    def _where(i, params) -> str:
        """Where a parameter set's phint was read, for messages."""
        if params.source is None:
            return f"the parameter set of run {i}"
        return f"{run_input_name(params.source[1])} of {params.source[0]} (run {i})"

    def _params(self, inputs, fileid):
        if isinstance(inputs, ParameterSet):
            key = id(inputs)
            if key not in self._param_index:
                self._param_index[key] = len(self.params)
                self.params.append(inputs)
            return self._param_index[key]
        key = (os.path.abspath(os.fspath(inputs)), fileid)
        if key not in self._param_index:
            self._param_index[key] = len(self.params)
            self.params.append(ParameterSet.load(inputs, fileid))
        return self._param_index[key]

    def _table(self, weather, lat):
        if isinstance(weather, (str, os.PathLike)):
            key = (os.path.abspath(os.fspath(weather)), lat)
        else:  # read with this latitude unless it is a table already
            key = id(weather) if isinstance(weather, WeatherTable) else (id(weather), lat)
        if key not in self._table_index:
            if not isinstance(weather, WeatherTable):
                w = weather if isinstance(weather, Weather) and lat is None else read_weather(weather, lat=lat)
                weather = WeatherTable.from_weather(w)
            self._table_index[key] = len(self.tables)
            self.tables.append(weather)
        return self._table_index[key]


def _index(yrdoy, day, default, i, what):
    if day is None:
        return default
    try:
        date = parse_date(day)
    except (TypeError, ValueError) as exc:
        raise type(exc)(f"run {i}: the {what} date {day!r} is not a date ({exc})") from None
    first, code = from_yrdoy(int(yrdoy[0])), to_yrdoy(date)
    offset = (date - first).days
    if 0 <= offset < len(yrdoy) and yrdoy[offset] == code:
        return offset
    rows = np.flatnonzero(yrdoy == code)  # a table with gaps, or not in date order
    if len(rows) == 1:
        return int(rows[0])
    last = from_yrdoy(int(yrdoy[-1]))
    where = "appears twice or more in" if len(rows) else "is not in" if first <= date <= last else "is outside"
    raise ValueError(f"run {i}: the {what} date {date.isoformat()} {where} its weather "
                     f"({first.isoformat()} to {last.isoformat()})")


def _rows(runs, facts) -> Table:
    ids = [k for k in dict.fromkeys(k for run in runs for k in run) if k not in RESERVED]
    columns = {k: [run.get(k) for run in runs] for k in ids}
    columns.update(season_columns(facts))
    return Table(columns, copy=False)


__all__ = ["run_seasons"]
