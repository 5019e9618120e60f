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
                         before maturity)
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
frost_killed   (N,) bool the crop matured after that frost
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
"""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np

from .stages import (CROP_FAILURE, EVENT_CODES, EVENT_KEYS, FAILED_IN, MATURED, NOT_ENDED, STOPPED,
                     WEATHER_ENDED)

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
    _yrdoy: "_Flat"

    def __len__(self) -> int:
        return len(self.end)

    def dates(self, rows) -> np.ndarray:
        """yyyyddd dates of ``rows`` ((N,) or (N, E) rows of each season's
        table, -1 for none), -1 where the row is -1."""
        rows = np.asarray(rows)
        tables = self.table if rows.ndim == 1 else self.table[:, None]
        return self._yrdoy.take(tables, rows)


def interpret(seasons, tables, table, sow, stop_given, frost=DEFAULT_FROST) -> SeasonFacts:
    """The facts of every season (see the module's docstring).

    ``seasons``: the result of :func:`mzkit.native.run_many` (anything with
    its arrays as attributes); ``tables``: the weather tables (objects with
    int32 ``yrdoy`` and float32 ``tmin`` arrays); ``table``, ``sow``: each
    season's table and sowing row; ``stop_given``: each season's run was
    given a last day (a bool, or one per season); ``frost``: the
    killing-frost threshold in degC, None for no frost rule.
    """
    table = np.asarray(table, dtype=np.intp)
    sow = np.asarray(sow, dtype=np.int64)
    status = np.asarray(seasons.status)
    days = np.asarray(seasons.days, dtype=np.int32)
    end_day = (sow + days - 1).astype(np.int32)
    yrdoy = _Flat([t.yrdoy for t in tables])
    event_day = _event_rows(yrdoy, table, np.asarray(seasons.stgdoy)[:, _COLUMNS], sow, end_day)
    failed = status == CROP_FAILURE
    failure = np.where(failed, seasons.failure, 0).astype(np.int8)
    failure_day = np.where(failed, seasons.failure_day, MISSING).astype(np.int32)
    last_stage = np.asarray(seasons.istage, dtype=np.int32).copy()
    if failed.any():
        _failed_crops(event_day, last_stage, failed, failure, failure_day)
    reached = event_day >= 0
    end = _ends(status, stop_given)
    frost_day = _frost_days(tables, table, event_day[:, EMERGENCE], end_day, frost)
    killed = (end == MATURED) & (frost_day >= 0) & (event_day[:, MATURITY] > frost_day)
    return SeasonFacts(end=end, end_day=end_day, last_stage=last_stage, event_day=event_day,
                       event_das=np.where(reached, event_day - sow[:, None], MISSING).astype(np.int32),
                       event_tt=np.where(reached, np.asarray(seasons.stage_tt)[:, _COLUMNS], np.nan),
                       failure=failure, failure_day=failure_day, frost_day=frost_day, frost_killed=killed,
                       days=days, thermal_time=np.asarray(seasons.tt, dtype=np.float64), table=table,
                       sow=sow.astype(np.int32), _yrdoy=yrdoy)


def _failed_crops(event_day, last_stage, failed, failure, failure_day) -> None:
    """The failed-crop rule, in place: what the engine dates after the
    failure day, and its maturity, are its closing of the season; the last
    stage is the one the crop failed in."""
    closing = failed[:, None] & (event_day > failure_day[:, None])
    closing[:, MATURITY] |= failed
    event_day[closing] = MISSING
    for kind, code in FAILED_IN.items():
        last_stage[failure == kind] = code


def _ends(status, stop_given) -> np.ndarray:
    """End codes from the engine's status (matured, failed, ended before
    maturity) and whether each season was given a last day."""
    ended = np.where(np.broadcast_to(np.asarray(stop_given, dtype=bool), status.shape), STOPPED, WEATHER_ENDED)
    return np.where(status == MATURED, MATURED, np.where(status == CROP_FAILURE, CROP_FAILURE, ended)).astype(np.int8)


def _frost_days(tables, table, emergence, end_day, frost) -> np.ndarray:
    """The row of each season's first killing frost after its emergence
    row, up to its last day; -1 if none, not emerged or no frost rule."""
    if frost is None or not len(table):
        return np.full(len(table), MISSING, dtype=np.int32)
    first = np.where(emergence >= 0, emergence + 1, end_day + 1)  # not emerged: no day to look at
    return _Flat([t.tmin for t in tables]).first_at_or_below(table, first, end_day, frost)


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

    def first_at_or_below(self, table, first, last, threshold):
        """For each season, the row of its table of :func:`first_cold`."""
        base = self.offset(table)
        found = first_cold(self.values, base + first, base + last, threshold)
        return np.where(found >= 0, found - base, MISSING).astype(np.int32)


def first_cold(tmin, first, last, threshold) -> np.ndarray:
    """For each (first, last) pair of rows of ``tmin`` (float32), the first
    row from ``first`` to ``last`` whose value is at or below ``threshold``
    (taken in single precision), -1 if none."""
    first, last = np.asarray(first, dtype=np.int64), np.asarray(last, dtype=np.int64)
    cold = np.flatnonzero(tmin <= np.float32(threshold))
    out = np.full(first.shape, MISSING, dtype=np.int64)
    if cold.size:
        k = np.searchsorted(cold, first)
        hit = cold[np.minimum(k, cold.size - 1)]
        ok = (k < cold.size) & (hit <= last)
        out[ok] = hit[ok]
    return out


def _event_rows(yrdoy: _Flat, table, stgdoy, sow, end_day) -> np.ndarray:
    """The row of each event's date within its season (sow to end_day), -1
    where the engine gave none."""
    dated = stgdoy != NOT_ENDED
    if yrdoy.daily():
        # Tables of consecutive days: a date's row is the sowing row plus
        # the days from the sowing date.
        sowing = yrdoy.values[yrdoy.offset(table) + sow]
        r = day_number(np.where(dated, stgdoy, sowing[:, None]).astype(np.int32))
        r -= day_number(sowing.astype(np.int32))[:, None]
        r += sow[:, None].astype(np.int32)
        ok = dated & (r >= sow[:, None]) & (r <= end_day[:, None])
    elif yrdoy.in_order():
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


__all__ = ["SeasonFacts", "interpret", "first_cold", "day_number", "MISSING", "DEFAULT_FROST"]
