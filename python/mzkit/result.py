"""The result of one season."""

from __future__ import annotations

import datetime as _dt
import json
import os
from dataclasses import dataclass, field
from itertools import accumulate

from .stages import EVENT_KEYS, MATURE, NOT_ENDED, STAGES
from .table import Table
from .weather import from_yrdoy


@dataclass
class SeasonResult:
    """A season's daily table, its stage dates and its crop failure, if any.

    ``daily`` columns: date, yrdoy, istage (the stage code after the day),
    stage (its name), leafno (the leaf number passed that day), dtt, sumdtt,
    cumdtt (as the engine returned them) and tt (thermal time since sowing,
    the running sum of dtt in double precision).
    ``stages`` columns, one row per stage ended: code, stage, event, date,
    yrdoy, das (days after sowing) and tt (thermal time since sowing).
    """

    daily: Table
    stages: Table
    failure: str | None = None
    failure_date: _dt.date | None = None
    stgdoy: list = field(default_factory=list)
    fileid: int = 1
    rundir: str | None = None

    @property
    def stage_dates(self) -> dict:
        """Event key (sowing, germination, emergence, end_juvenile,
        floral_induction, silking, grain_fill_start, grain_fill_end,
        maturity) -> date, for the events the season reached."""
        return dict(zip(self.stages["event"], self.stages["date"]))

    @property
    def matured(self) -> bool:
        return bool(self.daily["istage"]) and self.daily["istage"][-1] == MATURE

    @property
    def sowing(self) -> _dt.date:
        return self.daily["date"][0]

    def to_csv(self, path, which: str = "daily"):
        """Write the daily table (``which="daily"``) or the stage table
        (``which="stages"``) as CSV."""
        return self._table(which).to_csv(path)

    def to_dict(self) -> dict:
        return {
            "failure": self.failure,
            "failure_date": self.failure_date.isoformat() if self.failure_date else None,
            "matured": self.matured,
            "stage_dates": {k: v.isoformat() for k, v in self.stage_dates.items()},
            "stages": self.stages.records(),
            "daily": self.daily.records(),
        }

    def to_json(self, path=None) -> str | None:
        """Write both tables, the stage dates and the failure as one JSON
        document; with no path, return the text."""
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
            raise ValueError("which must be 'daily' or 'stages'")
        return self.daily if which == "daily" else self.stages


_NAMES = {code: entry[0] for code, entry in STAGES.items()}


def build_result(dates, yrdoy, istage, leafno, dtt, sumdtt, cumdtt, stgdoy, failure, fileid, rundir):
    """Assemble a SeasonResult from the daily lists of a run."""
    tt = list(accumulate(dtt))
    names = _NAMES
    daily = Table({
        "date": dates, "yrdoy": yrdoy, "istage": istage,
        "stage": list(map(names.get, istage)),
        "leafno": leafno, "dtt": dtt, "sumdtt": sumdtt, "cumdtt": cumdtt, "tt": tt,
    }, copy=False)
    rows = []
    for code, (name, key, _label) in STAGES.items():
        if key is None:
            continue
        date = stgdoy[code - 1]
        if date == NOT_ENDED:
            continue
        # Stage dates are days of the season, so the daily table holds them.
        try:
            i = yrdoy.index(date)
        except ValueError:
            i = None
        day = dates[i] if i is not None else from_yrdoy(date)
        rows.append((EVENT_KEYS.index(key), code, name, key, day, date,
                     (day - dates[0]).days if dates else None, tt[i] if i is not None else None))
    rows.sort()
    stages = Table({
        "code": [r[1] for r in rows], "stage": [r[2] for r in rows], "event": [r[3] for r in rows],
        "date": [r[4] for r in rows], "yrdoy": [r[5] for r in rows], "das": [r[6] for r in rows],
        "tt": [r[7] for r in rows],
    })
    failure_text, failure_date = failure if failure else (None, None)
    return SeasonResult(daily=daily, stages=stages, failure=failure_text, failure_date=failure_date,
                        stgdoy=list(stgdoy), fileid=fileid, rundir=rundir)


__all__ = ["SeasonResult", "build_result"]
