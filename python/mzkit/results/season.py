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
from dataclasses import dataclass, field, fields
from functools import partial
from typing import Any

import numpy as np
import pandas as pd

from ..core.types import PathLike
from ..core.interpret import DEFAULT_FROST, MISSING, first_cold
from ..core.stages import (CROP_FAILURE, ENDS, EVENT_CODES, EVENT_KEYS, FAILURE_MESSAGES, KILLED_BY_FROST, MATURED,
                           SEASON_LIMIT, STAGE_NAMES, STOPPED, WEATHER_ENDED)
from .table import plain_values, records, write_csv
from ..core.text import single_text
from ..core.dates import from_yrdoy, yrdoy_dates


# Daily CSV columns of single-precision engine values; tt is a double sum.
SINGLE_COLUMNS = ("dtt", "sumdtt", "cumdtt")
TT_DECIMALS = 4

SEASON_COLUMNS = ("sowing", *(key + part for key in EVENT_KEYS[1:] for part in ("", "_das", "_tt")),
                  "end", "end_date", "last_stage", "failure", "failure_date", "frost_date", "frost_killed",
                  "days", "thermal_time")
DATE_COLUMNS = ("sowing", *EVENT_KEYS[1:], "end_date", "failure_date", "frost_date")
# Columns of results written before under other names.
OLD_NAMES = {"season_days": "maturity_das"}

# Categories of the text columns: every value they can take, in code order.
_STAGE_CODES = np.array(sorted(STAGE_NAMES))
_STAGES = [*(STAGE_NAMES[c] for c in _STAGE_CODES), "?"]


def season_frame(facts, index=None) -> pd.DataFrame:
    """The season columns (see the module's table) of the seasons of a
    :class:`~mzkit.core.interpret.SeasonFacts`, one row each, built from its
    arrays: dates datetime64 (NaT when not reached), ``_das`` nullable
    Int32, thermal times float32 (NaN when not reached), ``end``,
    ``last_stage`` and ``failure`` categorical, ``frost_killed`` bool,
    ``days`` int32."""
    return season_table(season_arrays(facts), index)


def season_arrays(facts) -> dict:
    """The season columns as plain NumPy arrays, one value per season:
    dates as datetime64[s], days after sowing int32 with -1 where not
    reached, the text columns as codes (see :func:`season_table`). Arrays
    of several blocks of seasons can be filled into one and made a frame
    once."""
    events = facts.datetimes(facts.event_day)
    columns = {"sowing": events[:, 0]}
    for e, key in enumerate(EVENT_KEYS[1:], 1):
        columns[key] = events[:, e]
        columns[key + "_das"] = facts.event_das[:, e].astype(np.int32)
        columns[key + "_tt"] = facts.event_tt[:, e].astype(np.float32)
    columns["end"] = facts.end.astype(np.int8)
    columns["end_date"] = facts.datetimes(facts.end_day)
    columns["last_stage"] = _stage_codes(facts.last_stage)
    columns["failure"] = facts.failure.astype(np.int8) - 1
    columns["failure_date"] = facts.datetimes(facts.failure_day)
    columns["frost_date"] = facts.datetimes(facts.frost_day)
    columns["frost_killed"] = np.asarray(facts.frost_killed, dtype=bool)
    columns["days"] = np.asarray(facts.days, dtype=np.int32)
    columns["thermal_time"] = np.asarray(facts.thermal_time, dtype=np.float32)
    return columns


_CATEGORIES = {"end": list(ENDS), "last_stage": _STAGES, "failure": list(FAILURE_MESSAGES)}
_CATEGORY_TYPES = {name: pd.CategoricalDtype(values) for name, values in _CATEGORIES.items()}  # checked once


def season_table(arrays: dict, index=None) -> pd.DataFrame:
    """The DataFrame of :func:`season_arrays` (the arrays are used, not
    copied): ``_das`` nullable Int32, ``end``, ``last_stage`` and
    ``failure`` categorical."""
    columns = {}
    for name, values in arrays.items():
        if name.endswith("_das"):
            values = pd.arrays.IntegerArray(values, values == MISSING)
        elif name in _CATEGORIES:
            values = pd.Categorical.from_codes(values, dtype=_CATEGORY_TYPES[name])
        columns[name] = values
    return pd.DataFrame(columns, index=index, copy=False)


def with_season_dtypes(frame: pd.DataFrame) -> pd.DataFrame:
    """A frame read from a results file with its season columns in the
    dtypes of :func:`season_frame` (dates datetime64, ``_das`` and ``days``
    Int32, thermal times float32, ``frost_killed`` nullable boolean; the
    text columns stay text, as rows that did not run hold messages there)."""
    types: dict[str, Any] = {}
    for name in frame.columns:
        if name not in SEASON_COLUMNS:  # identifiers and messages keep what the file held
            continue
        if name in DATE_COLUMNS:
            types[name] = "datetime64[s]"
        elif name.endswith("_das") or name == "days":
            types[name] = "Int32"
        elif name.endswith("_tt") or name == "thermal_time":
            types[name] = np.float32
        elif name == "frost_killed":
            types[name] = "boolean"
    out = frame.copy()
    for name, dtype in types.items():
        column = out[name]
        if dtype == "boolean" and column.dtype == object:
            column = column.map({"True": True, "False": False, True: True, False: False})
        out[name] = column.astype(dtype)
    return out


def _stage_codes(codes) -> np.ndarray:
    """Stage codes as positions in ``_STAGES`` (an unknown code as "?")."""
    at = np.searchsorted(_STAGE_CODES, codes)
    known = (at < len(_STAGE_CODES)) & (_STAGE_CODES[np.minimum(at, len(_STAGE_CODES) - 1)] == codes)
    return np.where(known, at, len(_STAGE_CODES)).astype(np.int16)


def season_columns(facts) -> dict:
    """The season columns of :func:`season_frame` as lists of plain values
    (dates as :class:`datetime.date`, thermal times as the floats of their
    shortest texts, None where missing), for rows written one at a time."""
    return {name: plain_values(column) for name, column in season_frame(facts).items()}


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


@dataclass(eq=False, repr=False)
class SeasonResult:
    """A season's daily table, its stage dates and how it ended.

    Made by :func:`run_season`.

    Attributes
    ----------
    daily : pandas.DataFrame
        One row per day from sowing: date (datetime64), yrdoy (int32),
        istage (int32, the stage code after the day), stage (its name),
        leafno (int32, the leaf number passed that day), dtt, sumdtt, cumdtt
        (float32, degC.d, as the engine returned them) and tt (float64,
        degC.d since sowing, 0 on the sowing day; see the module
        documentation).
    stages : pandas.DataFrame
        One row per stage ended: code (int32), stage, event, date
        (datetime64), yrdoy (int32), das (int32, days after sowing) and tt
        (float64, degC.d since sowing on that day).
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

    daily: pd.DataFrame
    stages: pd.DataFrame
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
        dates = self.stages["date"].to_numpy().astype("datetime64[D]").astype(object)
        return dict(zip(self.stages["event"], dates))

    def __eq__(self, other) -> bool:
        if not isinstance(other, SeasonResult):
            return NotImplemented
        return all(_same(getattr(self, f.name), getattr(other, f.name)) for f in fields(self) if f.compare)

    def __repr__(self) -> str:
        where = f" of {self.rundir}" if self.rundir else ""
        return (f"<SeasonResult{where}: sown {self.sowing.isoformat()}, {len(self.daily)} days, "
                f"{self.describe_end()}; {len(self.stages)} stage events>")

    def _repr_html_(self) -> str:
        from html import escape

        table = self.stages.to_html(index=False, columns=["event", "date", "das", "tt"], float_format="{:.1f}".format)
        return f"<p>{escape(self.describe_end())}</p>{table}"

    @property
    def matured(self) -> bool:
        """True when the crop reached maturity without a crop failure (a
        frost before maturity is in ``frost_killed``)."""
        return self.end == ENDS[MATURED]

    @property
    def sowing(self) -> _dt.date:
        return self.daily["date"].iloc[0].date()

    def describe_end(self) -> str:
        """How the season ended, as one line of text (dates in ISO form)."""
        last = self.end_date
        das = (last - self.sowing).days if last else None
        if self.end == ENDS[CROP_FAILURE]:
            return f"crop failure on {self.failure_date}: {self.failure}"
        if self.end == ENDS[MATURED]:
            tt = self.daily["tt"].iloc[-1]
            text = f"mature on {last}, {das} days and {tt:.1f} degC.d after sowing"
            if self.frost_killed:
                text += f"; killed by frost on {self.frost_date} (tmin <= {self.frost:g} degC)"
            return text
        if self.end == ENDS[KILLED_BY_FROST]:
            return (f"killed by frost on {last} (tmin <= {self.frost:g} degC), {das} days after sowing "
                    f"(stage: {self.last_stage})")
        why = {ENDS[STOPPED]: "stopped on", ENDS[SEASON_LIMIT]: "season limit reached on"}.get(self.end,
                                                                                             "weather ended on")
        text = f"not mature: {why} {last}, {das} days after sowing (stage: {self.last_stage})"
        if self.frost_date is not None:
            text += f"; killing frost on {self.frost_date} (tmin <= {self.frost:g} degC)"
        return text

    def to_csv(self, path: PathLike, which: str = "daily") -> str | None:
        """Write the daily table (``which="daily"``) or the stage table
        (``which="stages"``) as CSV: dtt, sumdtt and cumdtt in the shortest
        text that reads back as the engine's single-precision value, tt with
        four decimals, dates as ISO texts."""
        return write_csv(self._table(which), path, DAILY_FORMATS if which == "daily" else STAGE_FORMATS)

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
            "stages": records(self.stages),
            "daily": records(self.daily),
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

    def to_pandas(self, which: str = "daily") -> pd.DataFrame:
        """A copy of the daily table (or ``which="stages"``)."""
        return self._table(which).copy()

    def _table(self, which: str) -> pd.DataFrame:
        if which not in ("daily", "stages"):
            from ..core.errors import ArgumentError

            raise ArgumentError(f"which must be 'daily' or 'stages', not {which!r}")
        return self.daily if which == "daily" else self.stages


def _table_property(name: str) -> property:
    """A table of SeasonResult: a DataFrame, or a function that makes it on
    first use (then kept)."""
    slot = "_" + name

    def get(self):
        value = self.__dict__[slot]
        if callable(value):
            value = self.__dict__[slot] = value()
        return value

    def put(self, value):
        self.__dict__[slot] = value

    return property(get, put, doc=f"The {name} table (a pandas DataFrame).")


SeasonResult.daily = _table_property("daily")
SeasonResult.stages = _table_property("stages")


def _same(a, b) -> bool:
    if isinstance(a, pd.DataFrame) or isinstance(b, pd.DataFrame):
        return isinstance(a, pd.DataFrame) and isinstance(b, pd.DataFrame) and a.equals(b)
    return a == b


def _iso(day):
    return day.isoformat() if day is not None else None


def thermal_time_since_sowing(dtt) -> np.ndarray:
    """Running double-precision sum of ``dtt`` over the days after the
    first (the sowing day): 0 on the sowing day."""
    dtt = np.asarray(dtt, dtype=np.float64)
    tt = np.zeros(len(dtt))
    if len(dtt) > 1:
        np.cumsum(dtt[1:], out=tt[1:])  # a sequential sum: the same doubles as adding day by day
    return tt


def _tt_text(v) -> str:
    return f"{v:.{TT_DECIMALS}f}"


DAILY_FORMATS = {**{c: single_text for c in SINGLE_COLUMNS}, "tt": _tt_text}
STAGE_FORMATS = {"tt": _tt_text}
_STAGE_NAMES = np.array([STAGE_NAMES.get(c, "?") for c in range(max(STAGE_NAMES) + 1)], dtype=object)


def daily_frame(yrdoy, istage, leafno, dtt, sumdtt, cumdtt, tt=None) -> pd.DataFrame:
    """The daily table of a season from its arrays (one value a day from
    sowing on); ``tt`` is computed from ``dtt`` when None."""
    istage = np.asarray(istage, dtype=np.int32)
    return pd.DataFrame({
        "date": yrdoy_dates(yrdoy, "s"), "yrdoy": np.asarray(yrdoy, dtype=np.int32), "istage": istage,
        "stage": _STAGE_NAMES[istage], "leafno": np.asarray(leafno, dtype=np.int32),
        "dtt": np.asarray(dtt, dtype=np.float32), "sumdtt": np.asarray(sumdtt, dtype=np.float32),
        "cumdtt": np.asarray(cumdtt, dtype=np.float32),
        "tt": thermal_time_since_sowing(dtt) if tt is None else np.asarray(tt, dtype=np.float64),
    }, copy=False)


def stage_frame(yrdoy, facts, index: int) -> pd.DataFrame:
    """One row per event that season ``index`` of ``facts`` reached, its
    day a row of the season's days ``yrdoy`` (from sowing on)."""
    das = facts.event_das[index]
    reached = np.flatnonzero(das != MISSING)
    rows = das[reached]
    codes = np.asarray(EVENT_CODES, dtype=np.int32)[reached]
    return pd.DataFrame({
        "code": codes, "stage": _STAGE_NAMES[codes], "event": np.asarray(EVENT_KEYS, dtype=object)[reached],
        "date": yrdoy_dates(yrdoy[rows], "s"), "yrdoy": yrdoy[rows],
        "das": rows.astype(np.int32), "tt": facts.event_tt[index][reached].astype(np.float64),
    })


def build_result(yrdoy, istage, leafno, dtt, sumdtt, cumdtt, stgdoy, facts, fileid, rundir, *,
                 index=0, tt=None, frost=DEFAULT_FROST, soil_water=None, seed_sw=None, seed_ll=None, filled=(),
                 notes=()):
    """Assemble a SeasonResult from the daily arrays of a run (its days from
    sowing on) and season ``index`` of its :class:`SeasonFacts` ``facts``.

    ``tt`` is the thermal time since sowing of each day (computed from
    ``dtt`` when None); ``frost`` the threshold the facts were found with.
    """
    yrdoy = np.asarray(yrdoy, dtype=np.int32)
    return _assembled(partial(daily_frame, yrdoy, istage, leafno, dtt, sumdtt, cumdtt, tt), yrdoy, list(stgdoy),
                      facts, index, fileid=fileid, rundir=rundir, frost=frost, soil_water=soil_water,
                      seed_sw=seed_sw, seed_ll=seed_ll, filled=list(filled), notes=list(notes))


def season_result(seasons, yrdoy, facts, fileid, rundir, *, frost=DEFAULT_FROST, soil_water=None, seed_sw=None,
                  seed_ll=None, filled=(), notes=()):
    """:func:`build_result` of the one season of a run of
    :func:`mzkit.native.run_many` with ``daily=True`` (``seasons``) and its
    facts: ``yrdoy`` the season's days from sowing on, as many as the facts
    count. The daily table is made from the engine's arrays when first
    read."""
    yrdoy = np.asarray(yrdoy, dtype=np.int32)
    return _assembled(partial(_engine_daily_frame, seasons, yrdoy), yrdoy, seasons.stgdoy[0].tolist(), facts, 0,
                      fileid=fileid, rundir=rundir, frost=frost, soil_water=soil_water, seed_sw=seed_sw,
                      seed_ll=seed_ll, filled=list(filled), notes=list(notes))


def _engine_daily_frame(seasons, yrdoy) -> pd.DataFrame:
    """The daily table of the first season of ``seasons`` over its days
    ``yrdoy``."""
    n = len(yrdoy)
    return daily_frame(yrdoy, *(seasons.__dict__["daily_" + name][0, :n] for name in
                                ("istage", "leafno", "dtt", "sumdtt", "cumdtt")))


def _assembled(daily, yrdoy, stgdoy: list, facts, index: int, **given) -> SeasonResult:
    """The SeasonResult of season ``index`` of ``facts`` whose days from
    sowing on are ``yrdoy``; ``daily`` makes its daily table."""
    values = facts.values(index)
    sow = values["sow"]

    def day(row):
        return from_yrdoy(yrdoy.item(row - sow)) if row != MISSING else None

    kind = values["failure"]
    # The tables are made from the arrays when first read.
    return SeasonResult(daily=daily, stages=partial(stage_frame, yrdoy, facts, index),
                        failure=FAILURE_MESSAGES[kind - 1] if kind else None,
                        failure_date=day(values["failure_day"]), stgdoy=stgdoy, end=ENDS[values["end"]],
                        end_date=day(values["end_day"]), last_stage=STAGE_NAMES.get(values["last_stage"]),
                        frost_date=day(values["frost_day"]), frost_killed=values["frost_killed"],
                        facts=(facts, index), **given)


__all__ = ["SeasonResult", "build_result", "season_result", "season_frame", "season_arrays", "season_table", "season_columns", "with_season_dtypes", "daily_frame",
           "stage_frame", "killing_frost", "thermal_time_since_sowing", "SEASON_COLUMNS", "ENDS", "DEFAULT_FROST"]
