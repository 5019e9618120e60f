"""The result of one season and the season columns of every results table.

How a season ended, its events, the crop-failure rule, frost and thermal
time are worked out by :func:`mzkit.core.interpret.interpret` (its module
docstring holds the rules); this module turns those facts into a
:class:`SeasonResult` and into the columns below.

``SeasonResult.end``, first rule that applies:

==============  ==============================================================
end             when
==============  ==============================================================
crop failure    the seed did not germinate within the dry days the crop file
                allows, or ran out of reserves before emerging (sown too
                deep); ``failure`` and ``failure_date`` say which and when
killed by       asked for (``end_at_frost``): the killing frost came before
frost           maturity; the season ends on ``frost_date``
matured         the crop reached physiological maturity
season limit    the longest season (``max_days``) or the latest harvest
                (``harvest_by``) came before maturity, on or before ``stop``
stopped         the requested last day (``stop``) came before maturity
weather ended   the weather table ended before maturity
==============  ==============================================================

``last_stage`` is the name of the stage the crop was in at the end ("mature"
when it matured; for a crop failure, the stage it failed in). A failed crop
has no maturity and no event after its failure day (the engine's closing
date stays in ``stgdoy``).

Frost: the engine only pauses development on cold days, so a late crop at a
cool site "matures" in November. ``frost_date`` is the first day after the
emergence day, up to the season's last day, whose minimum temperature is at
or below the killing-frost threshold (-2 degC unless the run was given
another; None when there is no such day, the crop did not emerge or the rule
is off). ``frost_killed`` is True when the crop matured after that frost: the
engine's maturity date is then kept in the stage table, but the crop was
killed by frost on ``frost_date``; with ``end_at_frost`` the season ends
there instead (end "killed by frost", ``frost_killed`` True, no event
after it). Temperatures and threshold are compared in single precision, as
the engine sees them.

Thermal time since sowing (``tt``) is the running sum, in double precision,
of the day's thermal time ``dtt`` over the days after the sowing day: the
engine discards the sowing day's thermal time (its stage sum starts at
sowing), so ``tt`` is 0 at sowing.

Season columns, the same in :func:`mzkit.run_seasons`, the batch results
and :func:`mzkit.batch.read_results` (after the identifiers):

========================  ==================================================
column                    holds
========================  ==================================================
``sowing``                the sowing date
``E``                     for each event E in germination, emergence,
                          end_juvenile, floral_induction, silking,
                          grain_fill_start, grain_fill_end, maturity: its
                          date (blank when not reached)
``E_das``                 days after sowing of E
``E_tt``                  thermal time since sowing at E (degC.d)
``end``                   matured, crop failure, weather ended, stopped,
                          killed by frost or season limit
``end_date``              the last day simulated
``last_stage``            the stage reached (for a crop failure, the stage
                          it failed in)
``failure``               the crop-failure message
``failure_date``          the day of the crop failure
``frost_date``            the first killing frost after emergence
``frost_killed``          True when maturity came after that frost (or,
                          with ``end_at_frost``, the season ended on it)
``days``                  days simulated, the sowing day included
``thermal_time``          degC.d since sowing at the last day simulated (the
                          sowing day's own not counted)
========================  ==================================================

Thermal times are given as the shortest text of their single-precision
value.
"""

from __future__ import annotations

import datetime as _dt
import json
import os
from dataclasses import dataclass, field
from itertools import accumulate
from typing import Any

import numpy as np

from ..core.types import PathLike
from ..core.interpret import DEFAULT_FROST, MISSING, first_cold
from ..core.stages import (CROP_FAILURE, ENDS, EVENT_CODES, EVENT_KEYS, FAILURE_MESSAGES, KILLED_BY_FROST, MATURED,
                           SEASON_LIMIT, STAGE_NAMES, STOPPED, WEATHER_ENDED)
from .table import Table
from ..core.text import single_text
from ..core.dates import from_yrdoy


# Daily CSV columns of single-precision engine values; tt is a double sum.
SINGLE_COLUMNS = ("dtt", "sumdtt", "cumdtt")
TT_DECIMALS = 4

SEASON_COLUMNS = ("sowing", *(key + part for key in EVENT_KEYS[1:] for part in ("", "_das", "_tt")),
                  "end", "end_date", "last_stage", "failure", "failure_date", "frost_date", "frost_killed",
                  "days", "thermal_time")
DATE_COLUMNS = ("sowing", *EVENT_KEYS[1:], "end_date", "failure_date", "frost_date")
# Columns of results written before under other names.
OLD_NAMES = {"season_days": "maturity_das"}


def single(values) -> list:
    """Doubles as the floats of their single-precision values' shortest
    texts (NaN as None), as the season columns give thermal times."""
    return [None if v != v else float(str(v)) for v in np.asarray(values, dtype=np.float32)]


def season_columns(facts) -> dict:
    """The season columns (see the module's table) of the seasons of a
    :class:`~mzkit.core.interpret.SeasonFacts`, one list each."""
    date = _Dates()
    events = facts.dates(facts.event_day)
    columns = {"sowing": date.of(events[:, 0])}
    for e, key in enumerate(EVENT_KEYS[1:], 1):
        columns[key] = date.of(events[:, e])
        columns[key + "_das"] = [None if d == MISSING else d for d in facts.event_das[:, e].tolist()]
        columns[key + "_tt"] = single(facts.event_tt[:, e])
    columns["end"] = [ENDS[c] for c in facts.end.tolist()]
    columns["end_date"] = date.of(facts.dates(facts.end_day))
    columns["last_stage"] = [STAGE_NAMES.get(c, "?") for c in facts.last_stage.tolist()]
    columns["failure"] = [FAILURE_MESSAGES[k - 1] if k else None for k in facts.failure.tolist()]
    columns["failure_date"] = date.of(facts.dates(facts.failure_day))
    columns["frost_date"] = date.of(facts.dates(facts.frost_day))
    columns["frost_killed"] = facts.frost_killed.tolist()
    columns["days"] = facts.days.tolist()
    columns["thermal_time"] = single(facts.thermal_time)
    return columns


class _Dates:
    """yyyyddd -> date, each converted once."""

    def __init__(self):
        self._seen = {MISSING: None}

    def of(self, yrdoy) -> list:
        seen = self._seen
        out = []
        for d in yrdoy.tolist():
            day = seen.get(d, seen)
            if day is seen:
                day = seen[d] = from_yrdoy(d)
            out.append(day)
        return out


def soil_water_origins(source: str) -> dict:
    """Where sw and ll came from, from a Weather's ``soil_water`` text
    ("table", "default", "given", or per column: "sw table, ll default")."""
    if "," not in source:
        return {"sw": source, "ll": source}
    return dict(part.strip().split(" ", 1) for part in source.split(","))


def killing_frost(dates, tmin, emergence, threshold):
    """The first of ``dates`` after the ``emergence`` date whose ``tmin`` is
    at or below ``threshold`` (both in single precision), or None (also when
    ``emergence`` or ``threshold`` is None): the interpreter's frost rule
    for one season whose days are ``dates``, in date order."""
    if threshold is None or emergence is None or not len(dates):
        return None
    first = sum(1 for d in dates if d <= emergence)
    [row] = first_cold(np.asarray(tmin, dtype=np.float32), [first], [len(dates) - 1], threshold).tolist()
    return dates[row] if row >= 0 else None


@dataclass
class SeasonResult:
    """A season's daily table, its stage dates and how it ended.

    Made by :func:`run_season`.

    Attributes
    ----------
    daily : Table
        One row per day: date, yrdoy, istage (the stage code after the day),
        stage (its name), leafno (the leaf number passed that day), dtt,
        sumdtt, cumdtt (degC.d, as the engine returned them) and tt (thermal
        time since sowing, degC.d, 0 on the sowing day; see the module
        documentation).
    stages : Table
        One row per stage ended: code, stage, event, date, yrdoy, das (days
        after sowing) and tt (thermal time since sowing on that day, degC.d).
    failure, failure_date : str or None, date or None
        The crop failure and its day, if one came.
    stgdoy : list of int
        The engine's stage dates (yyyyddd, 9999999 for a stage not ended).
    fileid : int
        The run identifier.
    rundir : str or None
        The run directory.
    end : str
        How the season ended: "matured", "crop failure", "weather ended",
        "stopped", "killed by frost" (with ``end_at_frost``) or "season
        limit" (``max_days`` or ``harvest_by``).
    end_date : date or None
        The last day simulated.
    last_stage : str or None
        The stage the crop was in on that day.
    frost : float or None
        The killing-frost threshold used, degC (None when off).
    frost_date : date or None
        The first killing frost after emergence.
    frost_killed : bool
        True when maturity came after that frost (or, with
        ``end_at_frost``, the season ended on it).
    soil_water : str or None
        Where the seed layer's water came from: "table", "default" or
        "given".
    seed_sw, seed_ll : float or None
        The constants used (cm3/cm3) for what did not come from the table.
    filled : list
        The weather values the reader filled in, as (date, column) pairs.
    notes : list of str
        What else the reader did beyond reading, one line each.
    facts : tuple or None
        The interpreter's facts this result was built from.
    """

    daily: Table
    stages: Table
    failure: str | None = None
    failure_date: _dt.date | None = None
    stgdoy: list = field(default_factory=list)
    fileid: int = 1
    rundir: str | None = None
    end: str = ENDS[WEATHER_ENDED]
    end_date: _dt.date | None = None
    last_stage: str | None = None
    frost: float | None = DEFAULT_FROST
    frost_date: _dt.date | None = None
    frost_killed: bool = False
    soil_water: str | None = None
    seed_sw: float | None = None
    seed_ll: float | None = None
    filled: list = field(default_factory=list)
    notes: list = field(default_factory=list)
    # The interpreter's facts this result was built from, and its season's index there.
    facts: tuple | None = field(default=None, repr=False, compare=False)

    @property
    def stage_dates(self) -> dict:
        """Event key (sowing, germination, emergence, end_juvenile,
        floral_induction, silking, grain_fill_start, grain_fill_end,
        maturity) -> date, for the events the engine dated."""
        return dict(zip(self.stages["event"], self.stages["date"]))

    @property
    def matured(self) -> bool:
        """True when the crop reached maturity without a crop failure (a
        frost before maturity is in ``frost_killed``)."""
        return self.end == ENDS[MATURED]

    @property
    def sowing(self) -> _dt.date:
        return self.daily["date"][0]

    def describe_end(self) -> str:
        """How the season ended, as one line of text."""
        last = self.end_date
        das = (last - self.sowing).days if last else None
        if self.end == ENDS[CROP_FAILURE]:
            return f"crop failure on {self.failure_date.isoformat()}: {self.failure}"
        if self.end == ENDS[MATURED]:
            tt = self.daily["tt"][-1]
            text = f"mature on {last.isoformat()}, {das} days and {tt:.1f} degC.d after sowing"
            if self.frost_killed:
                text += f"; killed by frost on {self.frost_date.isoformat()} (tmin <= {self.frost:g} degC)"
            return text
        if self.end == ENDS[KILLED_BY_FROST]:
            return (f"killed by frost on {last.isoformat()} (tmin <= {self.frost:g} degC), {das} days after sowing "
                    f"(stage: {self.last_stage})")
        why = {ENDS[STOPPED]: "stopped on", ENDS[SEASON_LIMIT]: "season limit reached on"}.get(self.end,
                                                                                             "weather ended on")
        text = f"not mature: {why} {last.isoformat()}, {das} days after sowing (stage: {self.last_stage})"
        if self.frost_date is not None:
            text += f"; killing frost on {self.frost_date.isoformat()} (tmin <= {self.frost:g} degC)"
        return text

    def to_csv(self, path: PathLike, which: str = "daily") -> str | None:
        """Write the daily table (``which="daily"``) or the stage table
        (``which="stages"``) as CSV: dtt, sumdtt and cumdtt in the shortest
        text that reads back as the engine's single-precision value, tt with
        four decimals, dates as ISO texts."""
        return self._table(which).to_csv(path)

    def to_dict(self) -> dict:
        """Everything as JSON-ready values (dates as ISO texts)."""
        iso = _iso
        return {
            "end": self.end,
            "end_date": iso(self.end_date),
            "last_stage": self.last_stage,
            "failure": self.failure,
            "failure_date": iso(self.failure_date),
            "frost": self.frost,
            "frost_date": iso(self.frost_date),
            "frost_killed": self.frost_killed,
            "soil_water": self.soil_water,
            "seed_sw": self.seed_sw,
            "seed_ll": self.seed_ll,
            "filled": [[iso(d), c] for d, c in self.filled],
            "notes": list(self.notes),
            "matured": self.matured,
            "stage_dates": {k: v.isoformat() for k, v in self.stage_dates.items()},
            "stages": self.stages.records(),
            "daily": self.daily.records(),
        }

    def to_json(self, path: PathLike | None = None) -> str | None:
        """Write both tables, the stage dates and how the season ended as one
        JSON document; with no path, return the text."""
        text = json.dumps(self.to_dict(), indent=1)
        if path is None:
            return text
        with open(os.fspath(path), "w", encoding="utf-8") as f:
            f.write(text + "\n")
        return None

    def to_pandas(self, which: str = "daily") -> Any:
        """The daily table (or ``which="stages"``) as a pandas DataFrame."""
        return self._table(which).to_pandas()

    def _table(self, which: str) -> Table:
        if which not in ("daily", "stages"):
            from ..core.errors import ArgumentError

            raise ArgumentError(f"which must be 'daily' or 'stages', not {which!r}")
        return self.daily if which == "daily" else self.stages


def _iso(day):
    return day.isoformat() if day is not None else None


def thermal_time_since_sowing(dtt) -> list:
    """Running double-precision sum of ``dtt`` over the days after the
    first (the sowing day): 0 on the sowing day."""
    if not dtt:
        return []
    return list(accumulate(dtt[1:], initial=0.0))


def _tt_text(v) -> str:
    return f"{v:.{TT_DECIMALS}f}"


DAILY_FORMATS = {**{c: single_text for c in SINGLE_COLUMNS}, "tt": _tt_text}
STAGE_FORMATS = {"tt": _tt_text}


def build_result(dates, yrdoy, istage, leafno, dtt, sumdtt, cumdtt, stgdoy, facts, fileid, rundir, *,
                 index=0, tt=None, frost=DEFAULT_FROST, soil_water=None, seed_sw=None, seed_ll=None, filled=(),
                 notes=()):
    """Assemble a SeasonResult from the daily lists of a run (its days from
    sowing on) and season ``index`` of its :class:`SeasonFacts` ``facts``.

    ``tt`` is the thermal time since sowing of each day (computed from
    ``dtt`` when None); ``frost`` the threshold the facts were found with.
    """
    if tt is None:
        tt = thermal_time_since_sowing(dtt)
    daily = Table({
        "date": dates, "yrdoy": yrdoy, "istage": istage,
        "stage": list(map(STAGE_NAMES.get, istage)),
        "leafno": leafno, "dtt": dtt, "sumdtt": sumdtt, "cumdtt": cumdtt, "tt": tt,
    }, copy=False, formats=DAILY_FORMATS)
    das = facts.event_das[index].tolist()
    event_tt = facts.event_tt[index].tolist()
    reached = [e for e, d in enumerate(das) if d != MISSING]
    stages = Table({
        "code": [EVENT_CODES[e] for e in reached], "stage": [STAGE_NAMES[EVENT_CODES[e]] for e in reached],
        "event": [EVENT_KEYS[e] for e in reached], "date": [dates[das[e]] for e in reached],
        "yrdoy": [yrdoy[das[e]] for e in reached], "das": [das[e] for e in reached],
        "tt": [event_tt[e] for e in reached],
    }, formats=STAGE_FORMATS)

    def day(rows):
        row = int(rows[index])
        return dates[row - int(facts.sow[index])] if row != MISSING else None

    kind = int(facts.failure[index])
    return SeasonResult(daily=daily, stages=stages, failure=FAILURE_MESSAGES[kind - 1] if kind else None,
                        failure_date=day(facts.failure_day), stgdoy=list(stgdoy), fileid=fileid, rundir=rundir,
                        end=ENDS[int(facts.end[index])], end_date=day(facts.end_day),
                        last_stage=STAGE_NAMES.get(int(facts.last_stage[index])), frost=frost,
                        frost_date=day(facts.frost_day), frost_killed=bool(facts.frost_killed[index]),
                        soil_water=soil_water, seed_sw=seed_sw, seed_ll=seed_ll, filled=list(filled),
                        notes=list(notes), facts=(facts, index))


__all__ = ["SeasonResult", "build_result", "season_columns", "killing_frost", "thermal_time_since_sowing",
           "SEASON_COLUMNS", "ENDS", "DEFAULT_FROST"]
