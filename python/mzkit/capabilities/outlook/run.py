"""The seasons of an outlook: every analog year x sowing x cultivar through
the engine and the season interpreter in one call each (the seasons
:func:`mzkit.run_seasons` gives), and the thermal time of the site's own
years (the envelope) through the engine's daily arrays in one more.
"""

from __future__ import annotations

import datetime as _dt
import os
from collections.abc import Mapping
from functools import cached_property

import numpy as np
import pandas as pd

from ...core.engine import ParameterSet, run_many
from ...core.interpret import MATURITY, engine_state_on, interpret
from ...core.errors import ArgumentTypeError, OutlookError
from ...inputs.loading import run_directory_set
from ...results.season import season_arrays, season_table
from .analogs import Analogs
from .summary import present_percentiles


def cultivar_sets(inputs, cultivars) -> dict:
    """Name -> ParameterSet of each cultivar: the inputs' own (named after
    its cultivar record) when ``cultivars`` is None, else the inputs with
    each mapping's overrides ("cultivar.p5" -> value)."""
    if isinstance(inputs, ParameterSet):
        base, name = inputs, "inputs"
    else:
        loaded, base = run_directory_set(os.fspath(inputs))
        name = (loaded.vrname or loaded.varno or "inputs").strip()
    if cultivars is None:
        return {name: base}
    if not isinstance(cultivars, Mapping):
        raise ArgumentTypeError("cultivars: give a mapping of name -> overrides, e.g. "
                                "{'early': {'cultivar.p5': 650}}, or None for the inputs' own cultivar")
    if not cultivars:
        raise OutlookError("cultivars: the mapping is empty; give at least one name -> overrides, or None for "
                           "the inputs' own cultivar")
    return {str(label): base.replace(dict(overrides or {})) for label, overrides in cultivars.items()}


class AnalogRuns:
    """The seasons of :func:`run_analogs`, one per cultivar x sowing x
    analog year in that order (years innermost): the season interpreter's
    ``facts``, and what the summaries and tables read from them, each made
    when first asked for (an outlook whose tables nobody reads pays for
    none of them)."""

    def __init__(self, facts, names: list, param: np.ndarray, years: list, n_sowings: int):
        self.facts, self.names, self.param = facts, names, param
        self.years = np.tile(np.array(years, dtype=np.int32), len(names) * n_sowings)

    @cached_property
    def cultivar(self) -> np.ndarray:
        """Each season's cultivar name (an object array)."""
        return np.array(self.names, dtype=object)[self.param]

    @cached_property
    def arrays(self) -> dict:
        """``cultivar``, ``year`` and the plain arrays of
        :func:`~mzkit.results.season.season_arrays`."""
        return {"cultivar": self.cultivar, "year": self.years, **season_arrays(self.facts)}

    @cached_property
    def outcomes(self) -> dict:
        """The columns the probabilities read (``sowing``, ``cultivar``,
        ``maturity``, ``end``, ``frost_killed``), the values of
        :attr:`arrays` without making its other columns."""
        facts = self.facts
        return {"sowing": facts.datetimes(facts.event_day[:, 0]), "cultivar": self.cultivar,
                "maturity": facts.datetimes(facts.event_day[:, MATURITY]), "end": facts.end.astype(np.int8),
                "frost_killed": np.asarray(facts.frost_killed, dtype=bool)}

    @cached_property
    def frame(self) -> pd.DataFrame:
        """The seasons as the frame of :func:`mzkit.run_seasons` (with
        ``cultivar`` and ``year``)."""
        # The names' column typed once from the names, then taken per season.
        cultivar = pd.Series(np.array(self.names, dtype=object)).array.take(self.param)
        return season_table({**self.arrays, "cultivar": cultivar})


def run_analogs(analogs: Analogs, sets: dict, sowings, frost) -> AnalogRuns:
    """Every cultivar x sowing x analog year of ``analogs`` through the
    engine and the season interpreter, as :class:`AnalogRuns`.

    Every analog table holds the same calendar days and no value missing
    from the first sowing on, so the seasons go to the engine and the
    season interpreter directly,
    as run_seasons would give them: each table ends on the season's end,
    and a season not mature by then ends "weather ended" there."""
    names, n_years = list(sets), len(analogs.years)
    per_cultivar = len(sowings) * n_years
    params = [sets[n] for n in names]
    param = np.repeat(np.arange(len(names), dtype=np.int32), per_cultivar)
    table = np.tile(np.arange(n_years, dtype=np.int32), len(names) * len(sowings))
    first = analogs.days[0].astype(_dt.date)
    rows = np.array([(s - first).days for s in sowings], dtype=np.int32)
    sow = np.tile(np.repeat(rows, n_years), len(names))
    stop = np.full(len(sow), len(analogs.days), dtype=np.int32)
    res = run_many(params, analogs.tables, param, table, sow, stop)
    state_on = engine_state_on(run_many, params, analogs.tables, param, table, sow)
    facts = interpret(res, analogs.season_tables, table, sow, False, frost, state_on=state_on)
    return AnalogRuns(facts, names, param, analogs.years, len(sowings))


def thermal_envelope(analogs: Analogs, params: ParameterSet, sowing: _dt.date) -> pd.DataFrame:
    """Thermal time since ``sowing`` (degC.d) by date on this season's
    calendar: ``observed`` (this season, to today), ``mean``, ``p10`` and
    ``p90`` over the history years' own seasons sown on the same calendar
    day (each while its crop grows, to maturity or the season's end; a
    history day is set on the date as many days after sowing), and
    ``years``, how many of them grow on that date."""
    start = (sowing - analogs.days[0].astype(_dt.date)).days
    days = analogs.days[start:]
    history, season = analogs.history, analogs.season
    first = analogs.rows[:, start]  # each year's own sowing day
    observed = max(analogs.observed - start, 0)
    n_years = len(first)
    tables, table = [history.table], np.zeros(n_years, np.int32)
    # A leap day this season's calendar has and a year's own lacks: the record may end a day early.
    sow, stop = first.astype(np.int32), np.minimum(first + len(days), len(history.table)).astype(np.int32)
    if observed:
        at = season.row(sowing, "sowing")
        tables.append(season.table)
        table, sow, stop = (np.append(table, 1), np.append(sow, at), np.append(stop, at + observed))
    n = len(sow)
    res = run_many([params], tables, np.zeros(n, np.int32), table, sow, stop, daily=True)
    dtt = np.asarray(getattr(res, "daily_dtt"), dtype=np.float64)  # there with daily=True
    tt = np.zeros((n, len(days)))
    width = min(dtt.shape[1], len(days))
    if width > 1:  # sums along each row in order: the same doubles as thermal_time_since_sowing
        np.cumsum(dtt[:, 1:width], axis=1, out=tt[:, 1:width])
    tt[np.arange(len(days))[None, :] >= np.asarray(res.days)[:, None]] = np.nan
    own = tt[:n_years]
    grown = np.isfinite(own)
    count = grown.sum(axis=0)
    with np.errstate(invalid="ignore", divide="ignore"):
        mean = np.where(grown, own, 0.0).sum(axis=0) / count
    p10, p90 = present_percentiles(own, (10, 90))
    return pd.DataFrame({"observed": tt[-1] if observed else np.full(len(days), np.nan), "mean": mean,
                         "p10": p10, "p90": p90, "years": count.astype(np.int32)},
                        index=pd.DatetimeIndex(days.astype("datetime64[s]"), name="date"))
