"""The seasons of an outlook: every analog year x sowing x cultivar through
:func:`mzkit.run_seasons` in one call, and the thermal time of the site's
own years (the envelope) through the engine's daily arrays in one more.
"""

from __future__ import annotations

import contextlib
import datetime as _dt
import os
import warnings
from collections.abc import Mapping

import numpy as np
import pandas as pd

from ...core.engine import ParameterSet, run_many
from ...core.errors import ArgumentTypeError
from ...inputs.loading import run_directory_set
from ...results.season import thermal_time_since_sowing
from ..seasons import run_seasons
from .analogs import Analogs, spliced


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
    return {str(label): base.replace(dict(overrides or {})) for label, overrides in cultivars.items()}


def run_analogs(analogs: Analogs, sets: dict, sowings, season_end: _dt.date, frost) -> pd.DataFrame:
    """One row per cultivar x sowing x analog year: ``cultivar``,
    ``year`` and the season columns of :func:`mzkit.run_seasons`."""
    names = list(sets)
    n_years, n_sow, n_cult = len(analogs.years), len(sowings), len(names)
    shape = (n_cult, n_sow, n_years)
    runs = pd.DataFrame({
        "cultivar": np.broadcast_to(np.array(names, dtype=object)[:, None, None], shape).ravel(),
        "year": np.broadcast_to(np.array(analogs.years, dtype=np.int32), shape).ravel(),
        "inputs": np.broadcast_to(np.array([sets[n] for n in names], dtype=object)[:, None, None],
                                  shape).ravel(),
        "weather": np.broadcast_to(_objects(analogs.tables), shape).ravel(),
        "sowing": np.broadcast_to(np.array(sowings, dtype=object)[None, :, None], shape).ravel(),
    })
    return run_seasons(runs, frost=frost, harvest_by=season_end).reset_index(drop=True)


def _objects(items) -> np.ndarray:
    out = np.empty(len(items), dtype=object)
    out[:] = items
    return out


def thermal_envelope(analogs: Analogs, params: ParameterSet, sowing: _dt.date) -> pd.DataFrame:
    """Thermal time since ``sowing`` (degC.d) by date on this season's
    calendar: ``observed`` (this season, to today), ``mean``, ``p10`` and
    ``p90`` over the history years' own seasons sown on the same calendar
    day (each while its crop grows, to maturity or the season's end), and
    ``years``, how many of them grow on that date."""
    start = (sowing - analogs.days[0].astype(_dt.date)).days
    days = analogs.days[start:]
    own = analogs.tables if not analogs.observed else [
        spliced(analogs.season, analogs.history, rows, analogs.days, 0, sowing) for rows in analogs.rows]
    observed = max(analogs.observed - start, 0)
    tables = own + ([analogs.tables[0]] if observed else [])
    n = len(tables)
    stop = np.full(n, len(analogs.days), dtype=np.int32)
    if observed:
        stop[-1] = start + observed
    res = run_many([params], tables, np.zeros(n, np.int32), np.arange(n, dtype=np.int32),
                   np.full(n, start, np.int32), stop, daily=True)
    tt = np.full((n, len(days)), np.nan)
    for i in range(n):
        k = int(res.days[i])
        tt[i, :k] = thermal_time_since_sowing(res.daily_dtt[i, :k])
    history = tt[:len(own)]
    grown = np.isfinite(history)
    with _all_nan_quiet():
        frame = pd.DataFrame({
            "observed": tt[-1] if observed else np.full(len(days), np.nan),
            "mean": np.nanmean(history, axis=0),
            "p10": np.nanpercentile(history, 10, axis=0),
            "p90": np.nanpercentile(history, 90, axis=0),
            "years": grown.sum(axis=0).astype(np.int32),
        }, index=pd.DatetimeIndex(days.astype("datetime64[s]"), name="date"))
    return frame


@contextlib.contextmanager
def _all_nan_quiet():
    """Dates no year grows on give NaN without a warning."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        yield
