"""The result of one season, and the rules that say how a season ended.

How a season ends (``SeasonResult.end``), first rule that applies:

==============  ==============================================================
end             when
==============  ==============================================================
crop failure    the seed did not germinate within the dry days the crop file
                allows, or ran out of reserves before emerging (sown too
                deep); ``failure`` and ``failure_date`` say which and when
matured         the crop reached physiological maturity
stopped         the requested last day (``stop``) came before maturity
weather ended   the weather table ended before maturity
==============  ==============================================================

``last_stage`` is the name of the stage the crop was in at the end ("mature"
when it matured; for a crop failure, the stage it failed in).

Frost: the engine only pauses development on cold days, so a late crop at a
cool site "matures" in November. ``frost_date`` is the first day after the
emergence day, up to the season's last day, whose minimum temperature is at
or below the killing-frost threshold (-2 degC unless the run was given
another; None when there is no such day, the crop did not emerge or the rule
is off). ``frost_killed`` is True when the crop matured after that frost: the
engine's maturity date is then kept in the stage table, but the crop was
killed by frost on ``frost_date``. Temperatures and threshold are compared in
single precision, as the engine sees them.

Thermal time since sowing (``tt``) is the running sum, in double precision,
of the day's thermal time ``dtt`` over the days after the sowing day: the
engine discards the sowing day's thermal time (its stage sum starts at
sowing), so ``tt`` is 0 at sowing.
"""

from __future__ import annotations

import datetime as _dt
import json
import os
from dataclasses import dataclass, field
from itertools import accumulate

import numpy as np

from ..core.stages import EVENT_KEYS, MATURE, NOT_ENDED, STAGES
from .table import Table
from ..core.text import single_text
from ..core.dates import from_yrdoy

MATURED = "matured"
CROP_FAILURE = "crop failure"
STOPPED = "stopped"
WEATHER_ENDED = "weather ended"
ENDS = (MATURED, CROP_FAILURE, WEATHER_ENDED, STOPPED)

DEFAULT_FROST = -2.0  # degC: tmin at or below kills the crop

# Daily CSV columns of single-precision engine values; tt is a double sum.
SINGLE_COLUMNS = ("dtt", "sumdtt", "cumdtt")
TT_DECIMALS = 4


def season_end(last_code: int, failed: bool, stop_requested: bool) -> str:
    """How a season ended, from the stage code after its last day, whether
    the crop failed and whether the run was given a last day (``stop``)."""
    if failed:
        return CROP_FAILURE
    if last_code == MATURE:
        return MATURED
    return STOPPED if stop_requested else WEATHER_ENDED


def soil_water_origins(source: str) -> dict:
    """Where sw and ll came from, from a Weather's ``soil_water`` text
    ("table", "default", "given", or per column: "sw table, ll default")."""
    if "," not in source:
        return {"sw": source, "ll": source}
    return dict(part.strip().split(" ", 1) for part in source.split(","))


def killing_frost(dates, tmin, emergence, threshold):
    """The first of ``dates`` after the ``emergence`` date whose ``tmin`` is
    at or below ``threshold`` (both rounded to single precision first), or
    None (also when ``emergence`` or ``threshold`` is None). ``dates`` and
    ``tmin`` are parallel sequences, in date order."""
    if threshold is None or emergence is None or not len(dates):
        return None
    cold = np.asarray(tmin, dtype=np.float32) <= np.float32(threshold)
    for i in np.flatnonzero(cold):
        if dates[i] > emergence:
            return dates[i]
    return None


def frost_killed(maturity, frost_date) -> bool:
    """True when a maturity date comes after the killing frost."""
    return maturity is not None and frost_date is not None and maturity > frost_date


@dataclass
class SeasonResult:
    """A season's daily table, its stage dates and how it ended.

    ``daily`` columns: date, yrdoy, istage (the stage code after the day),
    stage (its name), leafno (the leaf number passed that day), dtt, sumdtt,
    cumdtt (as the engine returned them) and tt (thermal time since sowing,
    0 on the sowing day; see the module documentation).
    ``stages`` columns, one row per stage ended: code, stage, event, date,
    yrdoy, das (days after sowing) and tt (thermal time since sowing on that
    day).
    ``end`` (matured, crop failure, weather ended, stopped), ``end_date``
    (the last day simulated), ``last_stage``, ``failure`` and
    ``failure_date``, ``frost_date`` and ``frost_killed``, ``frost`` (the
    threshold used, None when off) and ``soil_water`` (where the seed
    layer's water came from: "table", "default" or "given"; ``seed_sw`` and
    ``seed_ll`` hold the constants used for what did not come from the
    table) say how the season went; ``filled`` lists the weather values the
    reader filled in, as (date, column) pairs, and ``notes`` what else the
    reader did beyond reading (one line each).
    """

    daily: Table
    stages: Table
    failure: str | None = None
    failure_date: _dt.date | None = None
    stgdoy: list = field(default_factory=list)
    fileid: int = 1
    rundir: str | None = None
    end: str = WEATHER_ENDED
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
        return self.end == MATURED

    @property
    def sowing(self) -> _dt.date:
        return self.daily["date"][0]

    def describe_end(self) -> str:
        """How the season ended, as one line of text."""
        last = self.end_date
        das = (last - self.sowing).days if last else None
        if self.end == CROP_FAILURE:
            return f"crop failure on {self.failure_date.isoformat()}: {self.failure}"
        if self.end == MATURED:
            tt = self.daily["tt"][-1]
            text = f"mature on {last.isoformat()}, {das} days and {tt:.1f} degC.d after sowing"
            if self.frost_killed:
                text += f"; killed by frost on {self.frost_date.isoformat()} (tmin <= {self.frost:g} degC)"
            return text
        why = "stopped on" if self.end == STOPPED else "weather ended on"
        text = f"not mature: {why} {last.isoformat()}, {das} days after sowing (stage: {self.last_stage})"
        if self.frost_date is not None:
            text += f"; killing frost on {self.frost_date.isoformat()} (tmin <= {self.frost:g} degC)"
        return text

    def to_csv(self, path, which: str = "daily"):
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

    def to_json(self, path=None) -> str | None:
        """Write both tables, the stage dates and how the season ended as one
        JSON document; with no path, return the text."""
        text = json.dumps(self.to_dict(), indent=1)
        if path is None:
            return text
        with open(os.fspath(path), "w", encoding="utf-8") as f:
            f.write(text + "\n")
        return None

    def to_pandas(self, which: str = "daily"):
        """The daily table (or ``which="stages"``) as a pandas DataFrame."""
        return self._table(which).to_pandas()

    def _table(self, which: str) -> Table:
        if which not in ("daily", "stages"):
            from ..core.errors import ArgumentError

            raise ArgumentError(f"which must be 'daily' or 'stages', not {which!r}")
        return self.daily if which == "daily" else self.stages


def _iso(day):
    return day.isoformat() if day is not None else None


_NAMES = {code: entry[0] for code, entry in STAGES.items()}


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


def build_result(dates, yrdoy, istage, leafno, dtt, sumdtt, cumdtt, stgdoy, failure, fileid, rundir, *,
                 tt=None, stop_requested=False, tmin=None, frost=DEFAULT_FROST, soil_water=None, seed_sw=None,
                 seed_ll=None, filled=(), notes=()):
    """Assemble a SeasonResult from the daily lists of a run.

    ``failure`` is None or (message, date, stage code the crop failed in);
    ``tt`` the thermal time since sowing of each day (computed from ``dtt``
    when None); ``tmin`` the days' minimum temperatures, for the frost rule
    with threshold ``frost`` (None: off).
    """
    if tt is None:
        tt = thermal_time_since_sowing(dtt)
    names = _NAMES
    daily = Table({
        "date": dates, "yrdoy": yrdoy, "istage": istage,
        "stage": list(map(names.get, istage)),
        "leafno": leafno, "dtt": dtt, "sumdtt": sumdtt, "cumdtt": cumdtt, "tt": tt,
    }, copy=False, formats=DAILY_FORMATS)
    row_of = {d: i for i, d in enumerate(yrdoy)}
    rows = []
    for code, (name, key, _label) in STAGES.items():
        if key is None:
            continue
        date = stgdoy[code - 1]
        if date == NOT_ENDED:
            continue
        # Stage dates are days of the season, so the daily table holds them.
        i = row_of.get(date)
        day = dates[i] if i is not None else from_yrdoy(date)
        rows.append((EVENT_KEYS.index(key), code, name, key, day, date,
                     (day - dates[0]).days if dates else None, tt[i] if i is not None else None))
    rows.sort()
    stages = Table({
        "code": [r[1] for r in rows], "stage": [r[2] for r in rows], "event": [r[3] for r in rows],
        "date": [r[4] for r in rows], "yrdoy": [r[5] for r in rows], "das": [r[6] for r in rows],
        "tt": [r[7] for r in rows],
    }, formats=STAGE_FORMATS)
    failure_text, failure_date, failed_in = failure if failure else (None, None, None)
    last_code = istage[-1] if istage else 7
    end = season_end(last_code, failure is not None, stop_requested)
    last_stage = names.get(failed_in if failure else last_code)
    by_event = {r[3]: r[4] for r in rows}
    frost_date = None
    if tmin is not None:
        frost_date = killing_frost(dates, tmin, by_event.get("emergence"), frost)
    killed = end == MATURED and frost_killed(by_event.get("maturity"), frost_date)
    return SeasonResult(daily=daily, stages=stages, failure=failure_text, failure_date=failure_date,
                        stgdoy=list(stgdoy), fileid=fileid, rundir=rundir, end=end,
                        end_date=dates[-1] if dates else None, last_stage=last_stage, frost=frost,
                        frost_date=frost_date, frost_killed=killed, soil_water=soil_water,
                        seed_sw=seed_sw, seed_ll=seed_ll, filled=list(filled), notes=list(notes))


__all__ = ["SeasonResult", "build_result", "season_end", "killing_frost", "frost_killed",
           "thermal_time_since_sowing", "ENDS", "DEFAULT_FROST"]
