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
from collections.abc import Iterable, Mapping
from typing import Any


from ..core.engine import ParameterSet, WeatherTable, run_many
from ..core.interpret import DEFAULT_FROST, SeasonEnds, engine_state_on, interpret
from ..core.stages import WEATHER_ENDED
from ..core.names import respelled
from ..inputs.records import run_input_name
from ..results.season import SEASON_COLUMNS, season_columns
from ..results.table import Table
from ..core.types import DateLike
from .season import check_leaf_rule
from ..inputs.loading import run_directory_set
from ..weather.kept import weather_tables
from ..weather.read import Weather, read_weather
from ..weather.window import reached_gap, usable_end
from ..core.dates import parse_date, row_of
from ..core.errors import ArgumentError, ArgumentTypeError, DateError, OutsideWeatherError, SeasonError

RESERVED = ("inputs", "weather", "sowing", "sow", "stop", "fileid", "lat", "end_at_frost", "max_days",
            "harvest_by")
RESULT_COLUMNS = SEASON_COLUMNS


def run_seasons(runs: Iterable[Any], *, threads: int | None = None, frost: float | None = DEFAULT_FROST,
                end_at_frost: bool = False, max_days: int | None = None,
                harvest_by: DateLike | None = None) -> Table:
    """Run every season of ``runs`` at once, on native threads.

    Parameters
    ----------
    runs : iterable of mappings
        One mapping per season, with the keys of the module's table
        (``inputs``, ``weather``, ``sowing``, ``stop``, ...).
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
    Table
        One row per season, in the order given.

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
    runs = list(runs)
    plan = _Plan({"end_at_frost": end_at_frost, "max_days": max_days, "harvest_by": harvest_by}, frost)
    for i, run in enumerate(runs):
        plan.add(i, run)
    res = run_many(plan.params, plan.tables, plan.param, plan.table, plan.sow, plan.stop, threads=threads)
    for i, w in plan.gapped.items():  # seasons that ran up to days without weather
        if int(res.status[i]) == WEATHER_ENDED and plan.sow[i] + int(res.days[i]) == plan.stop[i]:
            gap = reached_gap(w, plan.stop[i])
            if gap is not None:
                raise gap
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
        self._weathers, self.gapped = {}, {}  # the Weather of a table with missing runs; such runs by number

    def add(self, i, run):
        if not isinstance(run, Mapping):
            raise ArgumentTypeError(f"run {i} must be a mapping of its inputs, weather and identifiers, not "
                            f"{type(run).__name__}")
        if "inputs" not in run or "weather" not in run:
            raise ArgumentError(f"run {i}: needs 'inputs' and 'weather'")
        sowing = respelled({k: run[k] for k in ("sowing", "sow") if k in run}, f"run {i}: ").get("sowing")
        taken = [k for k in run if k in RESULT_COLUMNS and k not in RESERVED]
        if taken:
            raise ArgumentError(f"run {i}: the identifier {taken[0]!r} is a column of the results; rename it")
        try:
            fileid = int(run.get("fileid", 1))
        except (TypeError, ValueError):
            raise ArgumentError(f"run {i}: fileid must be a whole number (found {run['fileid']!r})") from None
        try:
            p = self._params(run["inputs"], fileid)
            t = self._table(run["weather"], run.get("lat"))
        except TypeError as exc:  # not a directory, table or weather source
            raise ArgumentTypeError(f"run {i}: {exc}") from None
        table = self.tables[t]
        dates = table.yrdoy
        sow = _index(dates, sowing, 0, i, "sowing")
        stop = _index(dates, run.get("stop"), len(dates) - 1, i, "stop") + 1
        if stop <= sow:
            raise SeasonError(f"run {i}: the stop date {run.get('stop')} is before the sowing date")
        check_leaf_rule(self.params[p]["phint"], self._where(i, self.params[p]), table.leafno is not None)
        w = self._weathers.get(t)
        if w is not None:
            stop = usable_end(w, sow, stop if run.get("stop") is not None else None)
            if run.get("stop") is None:
                self.gapped[i] = w
        try:
            ends = self._season_ends(run)
            stop, limited = ends.stop(dates, sow, stop)
        except SeasonError as exc:
            raise SeasonError(f"run {i}: {exc}") from None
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
            self.params.append(run_directory_set(inputs, fileid)[1])
        return self._param_index[key]

    def _table(self, weather, lat):
        if isinstance(weather, (str, os.PathLike)):
            key = (os.path.abspath(os.fspath(weather)), lat)
        else:  # read with this latitude unless it is a table already
            key = id(weather) if isinstance(weather, WeatherTable) else (id(weather), lat)
        if key not in self._table_index:
            if isinstance(weather, (str, os.PathLike)):
                w, weather, _ = weather_tables(weather, lat, require="window")
                if w.missing:
                    self._weathers[len(self.tables)] = w
            elif not isinstance(weather, WeatherTable):
                w = weather if isinstance(weather, Weather) and lat is None else \
                    read_weather(weather, lat=lat, require="window")
                weather = WeatherTable.from_weather(w)
                if w.missing:
                    self._weathers[len(self.tables)] = w
            self._table_index[key] = len(self.tables)
            self.tables.append(weather)
        return self._table_index[key]


def _index(yrdoy, day, default, i, what):
    if day is None:
        return default
    try:
        date = parse_date(day)
    except (TypeError, ValueError) as exc:
        raise DateError(f"run {i}: the {what} date {day!r} is not a date ({exc})") from None
    try:
        return row_of(yrdoy, date, what)
    except OutsideWeatherError as exc:
        raise exc.at(f"run {i}") from None


def _rows(runs, facts) -> Table:
    ids = [k for k in dict.fromkeys(k for run in runs for k in run) if k not in RESERVED]
    columns = {k: [run.get(k) for run in runs] for k in ids}
    columns.update(season_columns(facts))
    return Table(columns, copy=False)


__all__ = ["run_seasons"]
