"""Many seasons as one table: :func:`run_seasons` takes a list of runs and
returns one row per season, computed in one native call on every core.

Each run is a mapping with these keys (any other key is an identifier,
copied unchanged to the front of its row, and may not be named as a result
column below):

========  ========  ==========================================================
key       required  meaning
========  ========  ==========================================================
inputs    yes       run directory, or a :class:`mzkit.native.ParameterSet`
weather   yes       a :class:`mzkit.Weather`, a
                    :class:`mzkit.native.WeatherTable`, or anything
                    :func:`mzkit.read_weather` takes (a path: read again
                    only when its bytes change)
sow       no        sowing date (default: the first day of the weather)
stop      no        last day to simulate, inclusive (default: until maturity
                    or the end of the weather)
fileid    no        run identifier of the run directory (default 1)
lat       no        latitude, for weather without day lengths
========  ========  ==========================================================

Columns of the result, after the identifiers: ``sowing`` (date); for each
later event (germination, emergence, end_juvenile, floral_induction, silking,
grain_fill_start, grain_fill_end, maturity) its date and ``<event>_das``, the
days after sowing (empty when the season did not reach it); ``tt``, thermal
time since sowing at the last day (degC.d, the sowing day's own not counted);
``days``, the days simulated; ``end``: "matured", "crop failure", "weather
ended" (the table ended before maturity) or "stopped" (at ``stop``);
``last_stage``, the stage reached; ``failure`` and ``failure_date`` for a
crop failure (a failed crop's maturity is left empty: the engine only closes
its season).
"""

from __future__ import annotations

import os
from collections.abc import Mapping

import numpy as np

from ..core.daily_season import FAILURE_MESSAGES
from ..core.engine import ENDED, FAILED, ParameterSet, WeatherTable, run_many
from ..results.season import CROP_FAILURE, MATURED, STOPPED, WEATHER_ENDED
from ..core.stages import EVENT_KEYS, NOT_ENDED, STAGES
from ..results.table import Table
from ..inputs.loading import run_directory_set
from ..weather.kept import weather_tables
from ..weather.read import Weather, read_weather
from ..core.dates import from_yrdoy, parse_date, to_yrdoy

RESERVED = ("inputs", "weather", "sow", "stop", "fileid", "lat")
FAILURE_TEXT = dict(enumerate(FAILURE_MESSAGES, 1))  # by the native engine's failure kind
_CODE_OF_EVENT = {STAGES[c][1]: c for c in STAGES if STAGES[c][1]}
RESULT_COLUMNS = ("sowing", *(k + das for k in EVENT_KEYS[1:] for das in ("", "_das")), "tt", "days", "end",
                  "last_stage", "failure", "failure_date")


def run_seasons(runs, *, threads=None) -> Table:
    """Run every season of ``runs`` (see the module's table) and return one
    row per season, in the order given.

    Raises :class:`mzkit.InputFileError` for inputs that do not load,
    :class:`mzkit.WeatherError` for weather that does not read, and
    ValueError naming the run for a sowing or stop date outside its weather.
    """
    runs = list(runs)
    plan = _Plan()
    for i, run in enumerate(runs):
        plan.add(i, run)
    res = run_many(plan.params, plan.tables, plan.param, plan.table, plan.sow, plan.stop, threads=threads)
    return _rows(runs, plan, res)


class _Plan:
    """Parameter sets and tables, each loaded once, and the four index lists."""

    def __init__(self):
        self.params, self.tables = [], []
        self._param_index, self._table_index = {}, {}
        self.param, self.table, self.sow, self.stop = [], [], [], []
        self.stop_given = []

    def add(self, i, run):
        if not isinstance(run, Mapping):
            raise TypeError(f"run {i} must be a mapping of its inputs, weather and identifiers, not "
                            f"{type(run).__name__}")
        if "inputs" not in run or "weather" not in run:
            raise ValueError(f"run {i}: needs 'inputs' and 'weather'")
        taken = [k for k in run if k in RESULT_COLUMNS]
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
        sow = _index(dates, run.get("sow"), 0, i, "sowing")
        stop = _index(dates, run.get("stop"), len(dates) - 1, i, "stop") + 1
        if stop <= sow:
            raise ValueError(f"run {i}: the stop date {run.get('stop')} is before the sowing date")
        self.param.append(p)
        self.table.append(t)
        self.sow.append(sow)
        self.stop.append(stop)
        self.stop_given.append(run.get("stop") is not None)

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
                weather = weather_tables(weather, lat)[1]
            elif not isinstance(weather, WeatherTable):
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


def _rows(runs, plan, res) -> Table:
    n = len(runs)
    ids = [k for k in dict.fromkeys(k for run in runs for k in run) if k not in RESERVED]
    columns = {k: [run.get(k) for run in runs] for k in ids}
    sowing = [from_yrdoy(int(plan.tables[plan.table[i]].yrdoy[plan.sow[i]])) for i in range(n)]
    columns["sowing"] = sowing
    failed = res.status == FAILED
    for key in EVENT_KEYS[1:]:
        code = _CODE_OF_EVENT[key]
        raw = res.stgdoy[:, code - 1]
        dates = [None if (d == NOT_ENDED or (failed[i] and key == "maturity")) else from_yrdoy(int(d))
                 for i, d in enumerate(raw.tolist())]
        columns[key] = dates
        columns[key + "_das"] = [None if d is None else (d - s).days for d, s in zip(dates, sowing)]
    columns["tt"] = res.tt.tolist()
    columns["days"] = res.days.tolist()
    columns["end"] = [_end(int(res.status[i]), plan, i) for i in range(n)]
    columns["last_stage"] = [STAGES.get(int(c), ("?",))[0] for c in res.istage.tolist()]
    columns["failure"] = [FAILURE_TEXT.get(int(f)) for f in res.failure.tolist()]
    columns["failure_date"] = [None if d < 0 else from_yrdoy(int(plan.tables[plan.table[i]].yrdoy[d]))
                               for i, d in enumerate(res.failure_day.tolist())]
    return Table(columns, copy=False)


def _end(status, plan, i) -> str:
    if status == FAILED:
        return CROP_FAILURE
    if status == ENDED:
        return STOPPED if plan.stop_given[i] else WEATHER_ENDED
    return MATURED


__all__ = ["run_seasons"]
