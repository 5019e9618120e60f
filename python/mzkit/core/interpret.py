"""What happened in each season: the arrays of :func:`mzkit.native.run_many`
in, the facts every route reports out, for N seasons at once.

:func:`interpret` takes the seasons' arrays (status, failure, failure_day,
istage, days, tt, stgdoy, stage_tt), their weather tables (yrdoy and tmin
are read), each season's table and sowing index, whether it was given a
last day, and the killing-frost threshold. It returns a
:class:`SeasonFacts` of arrays with one row per season (E events, in the
order of :data:`mzkit.core.stages.EVENT_KEYS`, sowing first):

=============  ========  ========================================================
array          shape     meaning
=============  ========  ========================================================
end            (N,) i1   code into :data:`~mzkit.core.stages.ENDS`: matured 0,
                         crop failure 1, weather ended 2 (the table ended
                         before maturity), stopped 3 (the given last day came
                         before maturity), killed by frost 4 (with
                         ``end_at_frost``), season limit 5 (the longest
                         season or the latest harvest came before maturity)
end_day        (N,) i4   row of the table of the last day simulated
last_stage     (N,) i4   stage code at the end; for a crop failure the stage it
                         failed in (8 sowing to germination, 9 germination to
                         emergence)
event_day      (N, E) i4 row of the day of each event, -1 if not reached
event_das      (N, E) i4 days after sowing of each event (0 for sowing), -1
event_tt       (N, E) f8 thermal time since sowing on that day (degC.d), NaN
failure        (N,) i1   0 none, 1 no germination, 2 deep planting
failure_day    (N,) i4   row of the day of the crop failure, -1 if none
frost_day      (N,) i4   row of the first killing frost, -1 if none
frost_killed   (N,) bool the crop matured after that frost, or its season ended
                         on it (``end_at_frost``)
days           (N,) i4   days simulated, the sowing day included
thermal_time   (N,) f8   thermal time since sowing at the last day (degC.d)
table, sow     (N,) i4   each season's table and sowing row, as given
=============  ========  ========================================================

:meth:`SeasonFacts.dates` turns rows into yyyyddd dates (-1 stays -1).

Rules:

- Days after sowing count the table's rows from the sowing row (the days
  the engine stepped through: calendar days in a table without gaps).
- Thermal time since sowing is the engine's running sum in double
  precision of each day's dtt after the sowing day (the sowing day's own is
  not counted, so it is 0 at sowing).
- A crop failure (no germination within the dry days the crop file allows,
  or seed reserves spent before emergence) ends the crop on its failure
  day. The engine then only closes the season: it runs on to a stage-6 end
  it dates as maturity. That closing date stays in the raw arrays
  (``stgdoy``) only: a failed crop has no maturity and no event after its
  failure day, and its last stage is the one it failed in. ``days``,
  ``end_day`` and ``thermal_time`` still cover every day the engine ran.
- Killing frost: the first day after the emergence day, up to the last day
  simulated, whose tmin is at or below the threshold, both in single
  precision as the engine sees them (none when the crop did not emerge or
  the threshold is None). ``frost_killed``: the season matured, on a day
  after that frost; the engine's maturity stays in the events.

Season ends a modeller chooses (:class:`SeasonEnds`):

- ``max_days`` and ``harvest_by`` are limits known before the run:
  :meth:`SeasonEnds.stop` shortens the season's stop row, so the engine
  stops there. A season that reaches such a limit before maturity ends in
  "season limit" (also when the limit falls on the given last day or on
  the last day of the table: the limit is the modeller's reason).
- ``end_at_frost``: the season ends on its killing frost, unless it matured
  on or before that day. The engine has run on past the frost; the
  interpreter cuts the season there by the failed-crop rule's code: no
  event after the frost day (so no maturity), end "killed by frost",
  ``end_day``, ``days``, ``last_stage`` and ``thermal_time`` those of the
  frost day (the last two read by ``state_on``, the engine's stage and
  thermal time after a given day), ``frost_killed`` True.
"""

from __future__ import annotations

import datetime as _dt
from dataclasses import dataclass

import numpy as np

from .dates import parse_date, to_yrdoy, whole_number, yrdoy_dates
from .errors import SeasonError
from .stages import (CROP_FAILURE, EVENT_CODES, EVENT_KEYS, FAILED_IN, KILLED_BY_FROST, MATURED, NOT_ENDED,
                     SEASON_LIMIT, STOPPED, WEATHER_ENDED)

MISSING = -1
_KEY = 10_000_000  # above every yyyyddd date: (table, date) keys of one number
DEFAULT_FROST = -2.0  # degC: tmin at or below kills the crop
_COLUMNS = np.array([c - 1 for c in EVENT_CODES])
EMERGENCE = EVENT_KEYS.index("emergence")
MATURITY = EVENT_KEYS.index("maturity")


@dataclass(eq=False)
class SeasonFacts:
    """The facts of N seasons (see the module's table)."""

    end: np.ndarray
    end_day: np.ndarray
    last_stage: np.ndarray
    event_day: np.ndarray
    event_das: np.ndarray
    event_tt: np.ndarray
    failure: np.ndarray
    failure_day: np.ndarray
    frost_day: np.ndarray
    frost_killed: np.ndarray
    days: np.ndarray
    thermal_time: np.ndarray
    table: np.ndarray
    sow: np.ndarray
    _tables: "SeasonTables"

    def __len__(self) -> int:
        return len(self.end)

    def values(self, index: int = 0) -> dict:
        """Season ``index``'s facts as plain Python values (name -> number,
        the event arrays as lists of E)."""
        return {name: getattr(self, name)[index].tolist() for name in _ONE_TYPES}

    def dates(self, rows) -> np.ndarray:
        """yyyyddd dates of ``rows`` ((N,) or (N, E) rows of each season's
        table, -1 for none), -1 where the row is -1."""
        rows = np.asarray(rows)
        tables = self.table if rows.ndim == 1 else self.table[:, None]
        return self._tables.yrdoy.take(tables, rows)

    def datetimes(self, rows) -> np.ndarray:
        """The dates of ``rows`` (as :meth:`dates` takes them) as
        datetime64[s], NaT where the row is -1: the same values as
        :func:`mzkit.core.dates.yrdoy_dates` of :meth:`dates`, each table
        converted once."""
        rows = np.asarray(rows)
        flat = self._tables.yrdoy
        if not len(flat.values):
            return np.full(rows.shape, np.datetime64("NaT", "s"))
        if len(flat.parts) > 1:
            tables = self.table if rows.ndim == 1 else self.table[:, None]
            rows = np.where(rows >= 0, flat.offset(tables) + rows, MISSING)
        return self._tables.dated().take(rows)  # row -1 (none) is the NaT after the last date


class SeasonTables:
    """The weather tables of many seasons made ready for :func:`interpret`
    once (their dates and tmin end to end, the checks of their dates'
    order), for a route that interprets its seasons in several calls over
    the same tables. The tables must not change while it is used."""

    def __init__(self, tables):
        self.items = list(tables)
        self._yrdoy = None
        self._tmin = None
        self._cold = {}
        self._datetimes = None
        self._order = None
        self._numbers = None

    @property
    def yrdoy(self) -> "_Flat":
        """The tables' dates end to end (made when first asked for: one
        season's facts need them only for its dates)."""
        if self._yrdoy is None:
            self._yrdoy = _Flat([t.yrdoy for t in self.items])
        return self._yrdoy

    @property
    def daily(self) -> bool:
        """Every table holds consecutive days."""
        return self._orders()[0]

    @property
    def in_order(self) -> bool:
        """Every table's dates increase."""
        return self._orders()[1]

    def _orders(self) -> tuple:
        if self._order is None:
            daily = self.yrdoy.daily()
            self._order = daily, daily or self.yrdoy.in_order()
        return self._order

    def span_numbers(self):
        """(the code before the first, int32 array) of the day number of
        every yyyyddd code from the tables' first to their last date, and a
        number far below any row at each end; None for a span too long."""
        if self._numbers is None:
            values = self.yrdoy.values
            lo, hi = (int(values.min()), int(values.max())) if len(values) else (1000001, 1000001)
            if hi - lo > _SPAN_MAX:
                self._numbers = ()
            else:
                numbers = np.full(hi - lo + 3, _FAR, dtype=np.int32)
                numbers[1:-1] = day_number(np.arange(lo, hi + 1, dtype=np.int32))
                self._numbers = lo - 1, numbers
        return self._numbers or None

    def tmin(self) -> "_Flat":
        if self._tmin is None:
            self._tmin = _Flat([t.tmin for t in self.items])
        return self._tmin

    def cold(self, threshold) -> np.ndarray:
        """The rows of the flat tmin at or below ``threshold`` (single
        precision), found once per threshold."""
        rows = self._cold.get(threshold)
        if rows is None:
            rows = self._cold[threshold] = np.flatnonzero(self.tmin().values <= np.float32(threshold))
        return rows

    def datetimes(self) -> np.ndarray:
        """The flat dates as datetime64[s] (NaT for a code that is no date)."""
        return self.dated()[:-1]

    def dated(self) -> np.ndarray:
        """:meth:`datetimes` and a NaT after them, the date of row -1."""
        if self._datetimes is None:
            self._datetimes = np.append(yrdoy_dates(self.yrdoy.values, "s"), np.datetime64("NaT", "s"))
        return self._datetimes


_SPAN_MAX = 1 << 22  # codes of a span looked up (a table of 16 MiB at most)
_FAR = -(1 << 30)  # the day number of a code outside the span: every row it gives is below 0


def season_tables(tables) -> SeasonTables:
    """``tables`` made ready for :func:`interpret` (a SeasonTables as it is)."""
    return tables if isinstance(tables, SeasonTables) else SeasonTables(tables)


def interpret(seasons, tables, table, sow, stop_given, frost=DEFAULT_FROST, *, limited=False,
              end_at_frost=False, state_on=None) -> SeasonFacts:
    """The facts of every season (see the module's docstring).

    ``seasons``: the result of :func:`mzkit.native.run_many` (anything with
    its arrays as attributes); ``tables``: the weather tables (objects with
    int32 ``yrdoy`` and float32 ``tmin`` arrays), or a :class:`SeasonTables`
    of them made once for several calls; ``table``, ``sow``: each
    season's table and sowing row; ``stop_given``: each season's run was
    given a last day (a bool, or one per season); ``frost``: the
    killing-frost threshold in degC, None for no frost rule; ``limited``:
    each season's stop row is that of its season limit (a bool, or one per
    season; see :meth:`SeasonEnds.stop`); ``end_at_frost``: end the
    seasons on their killing frost (a bool, or one per season);
    ``state_on(which, rows)``: the engine's stage codes and thermal times
    since sowing (degC.d) after the day ``rows`` of the seasons ``which``
    (arrays of indices), needed when a season ends on a frost
    (:func:`engine_state_on` makes one for run_many's seasons).
    """
    if len(seasons.status) == 1:
        return _interpret_one(seasons, tables, int(table[0]), int(sow[0]), stop_given, frost, limited,
                              end_at_frost, state_on)
    table = np.asarray(table, dtype=np.intp)
    sow = np.asarray(sow, dtype=np.int64)
    status = np.asarray(seasons.status)
    days = np.array(seasons.days, dtype=np.int32)  # own copy: a frost end shortens it
    end_day = (sow + days - 1).astype(np.int32)
    tables = season_tables(tables)
    event_day = _event_rows(tables, table, np.asarray(seasons.stgdoy).take(_COLUMNS, axis=1), sow, end_day)
    failed = status == CROP_FAILURE
    failure = np.where(failed, seasons.failure, 0).astype(np.int8)
    failure_day = np.where(failed, seasons.failure_day, MISSING).astype(np.int32)
    last_stage = np.asarray(seasons.istage, dtype=np.int32).copy()
    if failed.any():
        _failed_crops(event_day, last_stage, failed, failure, failure_day)
    end = _ends(status, stop_given, limited)
    frost_day = _frost_days(tables, table, event_day[:, EMERGENCE], end_day, frost)
    killed = (end == MATURED) & (frost_day >= 0) & (event_day[:, MATURITY] > frost_day)
    thermal_time = np.asarray(seasons.tt, dtype=np.float64)
    at_frost = np.broadcast_to(np.asarray(end_at_frost, dtype=bool), end.shape)
    if at_frost.any():
        # Every season with a frost that did not mature by then: matured
        # ones only when maturity came after it.
        ended = at_frost & (frost_day >= 0) & ((end != MATURED) | killed)
        if ended.any():
            thermal_time = thermal_time.copy()
            _end_at_frost(ended, frost_day, sow, state_on, event_day, end, end_day, days, last_stage,
                          thermal_time)
            killed = killed | ended
    not_reached = event_day < 0
    # Each event's columns taken, then blanked where it was not reached.
    event_das = (event_day - sow.astype(np.int32)[:, None]).astype(np.int32, copy=False)
    np.copyto(event_das, MISSING, where=not_reached)
    event_tt = np.asarray(seasons.stage_tt, dtype=np.float64).take(_COLUMNS, axis=1)
    np.copyto(event_tt, np.nan, where=not_reached)
    return SeasonFacts(end=end, end_day=end_day, last_stage=last_stage, event_day=event_day,
                       event_das=event_das, event_tt=event_tt,
                       failure=failure, failure_day=failure_day, frost_day=frost_day, frost_killed=killed,
                       days=days, thermal_time=thermal_time, table=table,
                       sow=sow.astype(np.int32), _tables=tables)


def _interpret_one(seasons, tables, t, sow, stop_given, frost, limited, end_at_frost, state_on) -> SeasonFacts:
    """:func:`interpret` of one season, by the same rules on plain numbers
    (a call per season of a few microseconds, where the arrays of N
    seasons cost a NumPy call per step): the same facts, bit for bit, as a
    :class:`SeasonFacts` whose arrays are made when first read."""
    status, days, istage = int(seasons.status[0]), int(seasons.days[0]), int(seasons.istage[0])
    end_day = sow + days - 1
    table = tables.items[t] if isinstance(tables, SeasonTables) else tables[t]
    event_day = _season_rows(table.yrdoy[sow:end_day + 1], np.asarray(seasons.stgdoy)[0], sow)
    failed = status == CROP_FAILURE
    failure = int(seasons.failure[0]) if failed else 0
    failure_day = int(seasons.failure_day[0]) if failed else MISSING
    last_stage = istage
    if failed:
        event_day = _cut_one(event_day, failure_day)
        last_stage = FAILED_IN.get(failure, last_stage)
    end = status if status in (MATURED, CROP_FAILURE) else SEASON_LIMIT if _first(limited) else (
        STOPPED if _first(stop_given) else WEATHER_ENDED)
    frost_day = MISSING
    if frost is not None and event_day[EMERGENCE] >= 0:
        first = event_day[EMERGENCE] + 1
        cold = table.tmin[first:end_day + 1] <= np.float32(frost)
        at = int(cold.argmax()) if len(cold) else 0
        frost_day = first + at if len(cold) and cold[at] else MISSING
    killed = end == MATURED and frost_day >= 0 and event_day[MATURITY] > frost_day
    thermal_time = float(seasons.tt[0])
    if _first(end_at_frost) and frost_day >= 0 and (end != MATURED or killed):
        if state_on is None:
            raise SeasonError("end_at_frost needs state_on: the engine's stage and thermal time on the frost day")
        event_day = _cut_one(event_day, frost_day)
        stage, tt = state_on(np.array([0]), np.array([frost_day], dtype=np.int32))
        end, end_day, days = KILLED_BY_FROST, frost_day, frost_day - sow + 1
        last_stage, thermal_time, killed = int(stage[0]), float(tt[0]), True
    stage_tt = np.asarray(seasons.stage_tt)[0].tolist()
    nan = float("nan")
    return _OneSeason(tables, end=end, end_day=end_day, last_stage=last_stage, event_day=event_day,
                      event_das=[d - sow if d >= 0 else MISSING for d in event_day],
                      event_tt=[stage_tt[c] if d >= 0 else nan for c, d in zip(_COLUMN_LIST, event_day)],
                      failure=failure, failure_day=failure_day, frost_day=frost_day, frost_killed=killed,
                      days=days, thermal_time=thermal_time, table=t, sow=sow)


_COLUMN_LIST = _COLUMNS.tolist()


def _season_rows(season: np.ndarray, stgdoy: np.ndarray, sow: int) -> list:
    """The row of each event's date (``stgdoy``, the engine's stage dates)
    in the season whose days are ``season`` (from the sowing row ``sow``
    on): its first day of that date, -1 where there is none or the engine
    dated none. One comparison of every event with every day, so any
    table's layout gives what :func:`_event_rows` gives."""
    codes = stgdoy[_COLUMNS]
    if not len(season):
        return [MISSING] * len(codes)
    first = (season == codes[:, None]).argmax(axis=1)  # 0 where none: told apart by the day found
    found = season.take(first).tolist()
    return [sow + f if day == code != NOT_ENDED else MISSING
            for f, day, code in zip(first.tolist(), found, codes.tolist())]


# The arrays of one season's facts: name -> dtype (the event arrays are one row of E).
_ONE_TYPES = {"end": np.int8, "end_day": np.int32, "last_stage": np.int32, "event_day": np.int32,
              "event_das": np.int32, "event_tt": np.float64, "failure": np.int8, "failure_day": np.int32,
              "frost_day": np.int32, "frost_killed": np.bool_, "days": np.int32, "thermal_time": np.float64,
              "table": np.intp, "sow": np.int32}


class _OneSeason(SeasonFacts):
    """The facts of one season, kept as plain numbers (:meth:`values`) and
    made the arrays of a :class:`SeasonFacts` of one row when first read:
    a season result that is only shown needs none of them (nor the
    :class:`SeasonTables` of its weather tables, made for its dates)."""

    def __init__(self, tables, **values):  # pylint: disable=super-init-not-called
        self.__dict__["_values"] = values
        self.__dict__["_given_tables"] = tables

    def __getattr__(self, name):
        values = self.__dict__.get("_values")
        if name == "_tables" and values is not None:
            made = self.__dict__["_tables"] = season_tables(self.__dict__["_given_tables"])
            return made
        if values is None or name not in values:
            raise AttributeError(name)
        array = self.__dict__[name] = np.array([values[name]], dtype=_ONE_TYPES[name])
        return array

    def __len__(self) -> int:
        return 1

    def values(self, index: int = 0) -> dict:
        return self.__dict__["_values"]


def _first(flag) -> bool:
    """A per-season flag of the one season (given as one bool or one per
    season)."""
    if flag is True or flag is False:
        return flag
    return bool(np.ravel(flag)[0]) if np.ndim(flag) else bool(flag)


def _cut_one(event_day: list, day: int) -> list:
    """:func:`_cut_after` of one season's event rows."""
    out = [MISSING if d > day else d for d in event_day]
    out[MATURITY] = MISSING
    return out


def _failed_crops(event_day, last_stage, failed, failure, failure_day) -> None:
    """The failed-crop rule, in place: what the engine dates after the
    failure day, and its maturity, are its closing of the season; the last
    stage is the one the crop failed in."""
    _cut_after(event_day, failed, failure_day)
    for kind, code in FAILED_IN.items():
        last_stage[failure == kind] = code


def _cut_after(event_day, which, day) -> None:
    """No event after ``day`` (rows, one per season), and no maturity, for
    the seasons ``which`` (bool): the crop ended there, whatever the engine
    dated afterwards."""
    closing = which[:, None] & (event_day > day[:, None])
    closing[:, MATURITY] |= which
    event_day[closing] = MISSING


def _end_at_frost(ended, frost_day, sow, state_on, event_day, end, end_day, days, last_stage, thermal_time):
    """The frost end, in place, for the seasons ``ended`` (bool): each ends
    on its frost day, by the failed-crop rule's cut."""
    if state_on is None:
        raise SeasonError("end_at_frost needs state_on: the engine's stage and thermal time on the frost day")
    _cut_after(event_day, ended, frost_day)
    which = np.flatnonzero(ended)
    rows = frost_day[which]
    stage, tt = state_on(which, rows)
    end[which] = KILLED_BY_FROST
    end_day[which] = rows
    days[which] = rows - sow[which] + 1
    last_stage[which] = np.asarray(stage, dtype=np.int32)
    thermal_time[which] = np.asarray(tt, dtype=np.float64)


def engine_state_on(run, params, tables, param, table, sow, **options):
    """A ``state_on`` for :func:`interpret` over seasons run by ``run``
    (:func:`mzkit.native.run_many`, with ``options``): the seasons asked for
    run again, each up to the day asked (the engine steps day by day, so
    that is the state it had on that day)."""
    param, table, sow = (np.asarray(v, dtype=np.int32) for v in (param, table, sow))

    def state_on(which, rows):
        res = run(params, tables, param[which], table[which], sow[which],
                  (np.asarray(rows) + 1).astype(np.int32), **options)
        return res.istage, res.tt

    return state_on


def _ends(status, stop_given, limited=False) -> np.ndarray:
    """End codes from the engine's status (matured, failed, ended before
    maturity), whether each season was given a last day and whether its
    stop was its season limit."""
    shape = status.shape
    ended = np.where(np.broadcast_to(np.asarray(stop_given, dtype=bool), shape), STOPPED, WEATHER_ENDED)
    ended = np.where(np.broadcast_to(np.asarray(limited, dtype=bool), shape), SEASON_LIMIT, ended)
    return np.where(status == MATURED, MATURED, np.where(status == CROP_FAILURE, CROP_FAILURE, ended)).astype(np.int8)


@dataclass(frozen=True)
class SeasonEnds:
    """The season ends a modeller chooses, checked (:meth:`checked`):
    ``end_at_frost`` (end on the killing frost), ``max_days`` (at most that
    many days simulated, the sowing day included; None: no limit) and
    ``harvest_by`` (the latest harvest: the last day simulated; None: no
    limit)."""

    end_at_frost: bool = False
    max_days: int | None = None
    harvest_by: _dt.date | None = None

    @classmethod
    def checked(cls, end_at_frost=False, max_days=None, harvest_by=None, frost=DEFAULT_FROST) -> "SeasonEnds":
        """The ends from the arguments of a route; SeasonError naming the
        argument for a value that is not one (``frost``: the route's
        killing-frost threshold, which ``end_at_frost`` needs)."""
        if end_at_frost is False and max_days is None and harvest_by is None:
            return _NO_ENDS  # the defaults: nothing to check
        if not isinstance(end_at_frost, (bool, np.bool_)):
            raise SeasonError(f"end_at_frost must be True or False, not {end_at_frost!r}")
        if end_at_frost and frost is None:
            raise SeasonError("end_at_frost needs a killing-frost threshold (frost is None: no frost rule)")
        if max_days is not None:
            try:
                if isinstance(max_days, (bool, np.bool_)):
                    raise TypeError
                max_days = whole_number(max_days)
            except (TypeError, ValueError):
                raise SeasonError(f"max_days must be a whole number of days, not {max_days!r}") from None
            if max_days < 1:
                raise SeasonError(f"max_days must be at least 1 (got {max_days})")
        if harvest_by is not None:
            try:
                harvest_by = parse_date(harvest_by)
            except (TypeError, ValueError):
                raise SeasonError(f"harvest_by {harvest_by!r} is not a date (use 2024-10-15 or 2024289)") from None
        return cls(bool(end_at_frost), max_days, harvest_by)

    def stop(self, yrdoy, sow: int, stop: int) -> tuple[int, bool]:
        """(stop row, limited) of a season sown on row ``sow`` of a table
        whose dates are ``yrdoy`` and given the exclusive stop row ``stop``:
        the earlier of ``stop`` and the season limits (``limited``: the
        limit is the stop, a tie included). SeasonError for a harvest_by
        before the sowing day."""
        if self.max_days is None and self.harvest_by is None:
            return int(stop), False  # no limit: the given stop
        stops, limited = self.stops(yrdoy, np.array([sow]), np.array([stop]))
        return int(stops[0]), bool(limited[0])

    def stops(self, yrdoy, sow: np.ndarray, stop: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
        """:meth:`stop` of many seasons on one table at once: (stop rows,
        limited) per season of ``sow`` and ``stop`` (each ``stop`` after its
        ``sow``). SeasonError for the first with a harvest_by before its
        sowing day."""
        sow, stop = np.asarray(sow, dtype=np.int64), np.asarray(stop, dtype=np.int64)
        limit = np.full(len(sow), np.iinfo(np.int64).max)
        if self.max_days is not None:
            limit = np.where(sow + self.max_days <= stop, sow + self.max_days, limit)
        if self.harvest_by is not None and len(sow):
            code = to_yrdoy(self.harvest_by)
            yrdoy = np.asarray(yrdoy)
            rows = np.arange(len(yrdoy) + 1)
            # The first row at or after each row whose date is after harvest_by (len(yrdoy) if none).
            later = np.append(np.where(yrdoy > code, rows[:-1], len(yrdoy)), len(yrdoy))
            after = np.minimum.accumulate(later[::-1])[::-1][np.minimum(sow, len(yrdoy))]
            inside = after < stop
            if (inside & (after == sow)).any():
                raise SeasonError(f"harvest_by {self.harvest_by.isoformat()} is before the sowing date")
            last = np.asarray(yrdoy[np.clip(stop - 1, 0, max(len(yrdoy) - 1, 0))]) == code
            harvest = np.where(inside, after, np.where((stop > sow) & last, stop, limit))
            limit = np.minimum(limit, harvest)
        limited = limit <= stop
        return np.where(limited, limit, stop), limited


_NO_ENDS = SeasonEnds()


def _frost_days(tables, table, emergence, end_day, frost) -> np.ndarray:
    """The row of each season's first killing frost after its emergence
    row, up to its last day; -1 if none, not emerged or no frost rule."""
    if frost is None or not len(table):
        return np.full(len(table), MISSING, dtype=np.int32)
    first = np.where(emergence >= 0, emergence + 1, end_day + 1)  # not emerged: no day to look at
    return tables.tmin().first_at_or_below(table, first, end_day, tables.cold(frost))


class _Flat:
    """The distinct arrays of a list (by identity) end to end, so that a row
    of any season's table is one index into one array."""

    def __init__(self, arrays):
        slot, parts, starts = {}, [], []
        self.of = np.empty(len(arrays), dtype=np.int64)
        at = 0
        for k, a in enumerate(arrays):
            j = slot.get(id(a))
            if j is None:
                j = slot[id(a)] = len(parts)
                parts.append(a)
                starts.append(at)
                at += len(a)
            self.of[k] = j
        self.parts = parts
        self.starts = np.array(starts, dtype=np.int64)
        self.values = parts[0] if len(parts) == 1 else np.concatenate(parts) if parts else np.zeros(0)

    def daily(self) -> bool:
        """Every array holds consecutive days (one row per day, in order)."""
        if len(self.values) < 2:
            return True
        if self.values.min() < 1000001 or self.values.max() > 9999999:  # not yyyyddd dates
            return False
        step = np.diff(day_number(self.values.astype(np.int32, copy=False))) == 1
        step[self.starts[1:] - 1] = True  # where one array ends and the next begins
        return bool(step.all())

    def in_order(self) -> bool:
        """Every array strictly increasing."""
        return all(len(a) < 2 or bool(np.all(a[1:] > a[:-1])) for a in self.parts)

    def keys(self) -> np.ndarray:
        """(array index, value) as one increasing int64 key per value."""
        if len(self.parts) == 1:
            return self.values.astype(np.int64)
        index = np.repeat(np.arange(len(self.parts), dtype=np.int64), [len(a) for a in self.parts])
        return index * _KEY + self.values

    def offset(self, table):
        return self.starts[self.of[table]]

    def take(self, table, rows):
        found = rows >= 0
        out = self.values[np.where(found, self.offset(table) + rows, 0)] if len(self.values) else rows
        return np.where(found, out, MISSING).astype(np.int32)

    def first_at_or_below(self, table, first, last, cold):
        """For each season, the row of its table of :func:`first_cold`
        (``cold``: the rows of the values at or below its threshold)."""
        base = self.offset(table)
        found = _first_of(cold, base + first, base + last)
        return np.where(found >= 0, found - base, MISSING).astype(np.int32)


def first_cold(tmin, first, last, threshold) -> np.ndarray:
    """For each (first, last) pair of rows of ``tmin`` (float32), the first
    row from ``first`` to ``last`` whose value is at or below ``threshold``
    (taken in single precision), -1 if none."""
    return _first_of(np.flatnonzero(tmin <= np.float32(threshold)), first, last)


def _first_of(cold, first, last) -> np.ndarray:
    """For each (first, last) pair, the first of the increasing rows
    ``cold`` from ``first`` to ``last``, -1 if none."""
    first, last = np.asarray(first, dtype=np.int64), np.asarray(last, dtype=np.int64)
    out = np.full(first.shape, MISSING, dtype=np.int64)
    if cold.size:
        k = np.searchsorted(cold, first)
        hit = cold[np.minimum(k, cold.size - 1)]
        ok = (k < cold.size) & (hit <= last)
        out[ok] = hit[ok]
    return out


def _event_rows(tables: SeasonTables, table, stgdoy, sow, end_day) -> np.ndarray:
    """The row of each event's date within its season (sow to end_day), -1
    where the engine gave none."""
    yrdoy = tables.yrdoy
    if tables.daily and tables.span_numbers() is not None:
        # Tables of consecutive days: a date's row is the sowing row plus
        # the days from the sowing date (day numbers looked up; a date
        # outside the tables' span, "not ended" included, is none).
        first, numbers = tables.span_numbers()
        sowing = yrdoy.values[yrdoy.offset(table) + sow]
        sow32 = sow.astype(np.int32)
        # Indices made intp here: NumPy's own cast of int32 indices with
        # codes outside the span ("not ended") costs ten times the lookup.
        r = numbers.take(np.subtract(stgdoy, first, dtype=np.intp), mode="clip")
        r += (sow32 - numbers[sowing - first])[:, None]
        # Outside sow..end_day: below sow wraps to a large unsigned number.
        outside = (r - sow32[:, None]).view(np.uint32) > (end_day - sow32).astype(np.uint32)[:, None]
        empty = end_day < sow32  # no day simulated: no event inside
        if empty.any():
            outside |= empty[:, None]
        np.copyto(r, MISSING, where=outside)
        return r
    dated = stgdoy != NOT_ENDED
    if tables.daily:
        sowing = yrdoy.values[yrdoy.offset(table) + sow]
        r = day_number(np.where(dated, stgdoy, sowing[:, None]).astype(np.int32))
        r -= day_number(sowing.astype(np.int32))[:, None]
        r += sow[:, None].astype(np.int32)
        ok = dated & (r >= sow[:, None]) & (r <= end_day[:, None])
    elif tables.in_order:
        # One search over every table: (table, date) keys in order, the
        # tables end to end.
        part = yrdoy.of[table][:, None]
        keys = yrdoy.keys()
        at = np.minimum(np.searchsorted(keys, part * _KEY + stgdoy), len(keys) - 1)
        r = at - yrdoy.starts[part]
        ok = dated & (keys[at] == part * _KEY + stgdoy) & (r >= sow[:, None]) & (r <= end_day[:, None])
    else:
        return _rows_by_season(yrdoy, table, stgdoy, dated, sow, end_day)
    return np.where(ok, r, MISSING).astype(np.int32)


def _rows_by_season(yrdoy: _Flat, table, stgdoy, dated, sow, end_day) -> np.ndarray:
    """:func:`_event_rows` for tables not in date order: each season's days
    looked through."""
    out = np.full(stgdoy.shape, MISSING, dtype=np.int32)
    for i in np.flatnonzero(dated.any(axis=1)):
        days = yrdoy.parts[yrdoy.of[table[i]]]
        season = days[sow[i]:end_day[i] + 1]
        for e in np.flatnonzero(dated[i]):
            hits = np.flatnonzero(season == stgdoy[i, e])
            if hits.size:
                out[i, e] = sow[i] + hits[0]
    return out


def _year_starts() -> np.ndarray:
    y = np.arange(10000, dtype=np.int64) - 1
    return (365 * y + y // 4 - y // 100 + y // 400).astype(np.int32)


# Day number of the day before 1 January of each year 0..9999 (year 0
# unused; 9999 serves the "not ended" date 9999999).
_YEAR_STARTS = _year_starts()


def day_number(yrdoy: np.ndarray) -> np.ndarray:
    """The proleptic day numbers (as ``date.toordinal``) of int32 yyyyddd
    dates from 1000001 to 9999999. In int32 arrays updated in place: new
    64-bit temporaries of every step cost more than the arithmetic."""
    year = yrdoy // 1000
    days = _YEAR_STARTS.take(year)
    days += yrdoy
    year *= 1000
    days -= year
    return days


__all__ = ["SeasonFacts", "SeasonEnds", "SeasonTables", "season_tables", "interpret", "engine_state_on", "first_cold", "day_number", "MISSING",
           "DEFAULT_FROST"]
