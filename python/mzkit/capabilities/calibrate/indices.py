"""Global sensitivity of the days from sowing to each stage event to input
fields, with SALib.

``method="sobol"``: Saltelli sampling of ``n`` base samples (``n * (D + 2)``
parameter sets for D fields; ``n`` a power of 2), first-order (``S1``) and
total (``ST``) indices with their confidence half-widths (``S1_conf``,
``ST_conf``). ``method="morris"``: ``n`` trajectories on a grid of
``levels`` levels (``n * (D + 1)`` sets); ``mu_star`` (mean absolute
elementary effect, in days over the field's whole range) with
``mu_star_conf``, ``mu`` and ``sigma``.

The output analysed for each event is the mean over the site-years of the
days from sowing to the event. A season that does not reach the event
within its weather (or fails) counts the day after its last day; the result
reports how many did (``missed``). Events whose days do not vary in the
sample have no indices and are listed in ``constant``.
"""

from __future__ import annotations

import time
from collections.abc import Sequence
from dataclasses import dataclass, field
from typing import Any

import numpy as np

import pandas as pd

from ...core.types import PathLike
from .evaluate import evaluator
from .fit import check_run_arguments
from .search import draw_seed
from .inputs import base_inputs, check_site_inputs
from .observations import OBSERVABLE, read_observations
from .parameters import Snap, parameters
from ...core.errors import ArgumentError, MissingExtraError
from ...core.progress import progress_line

METHODS = ("sobol", "morris")
CHUNK = 4096  # parameter sets per evaluator call


def need_salib():
    try:
        import SALib  # noqa: F401
    except ImportError:
        raise MissingExtraError('sensitivity analysis needs SALib: pip install ".[sensitivity]"') from None


@dataclass
class SensitivityResult:
    """Sensitivity indices of the events' days after sowing to the fields.

    Attributes
    ----------
    method : str
        "sobol" or "morris".
    table : pandas.DataFrame
        One row per event and field (Sobol: S1, S1_conf, ST, ST_conf;
        Morris: mu_star, mu_star_conf, mu, sigma, in days).
    parameters : list of Parameter
        The fields varied, with their bounds.
    events : list of str
        The events analysed.
    n : int
        The base sample size asked for.
    samples : int
        Parameter sets drawn.
    seasons : int
        Seasons run.
    seconds : float
        Wall time (s); of it ``season_seconds`` running the seasons, the
        rest computing the indices.
    conf_level : float
        Level of the confidence intervals.
    missed : dict
        Event -> seasons that did not reach it.
    constant : list of str
        Events without indices (the same in every season).
    season_seconds : float
        Time running the seasons (s).
    seed : int or None
        Seed of the sample and the intervals (drawn when none was given).
    """

    method: str
    table: pd.DataFrame
    parameters: list
    events: list
    n: int
    samples: int
    seasons: int
    seconds: float
    conf_level: float
    missed: dict = field(default_factory=dict)
    constant: list = field(default_factory=list)
    season_seconds: float = 0.0
    seed: object = None

    def to_pandas(self) -> pd.DataFrame:
        return self.table.copy()

    def __repr__(self) -> str:
        fields = ", ".join(p.key for p in self.parameters)
        return (f"<SensitivityResult {self.method}: {len(self.table)} indices of {len(self.events)} events to "
                f"{fields}; {self.samples} parameter sets, {self.seasons} seasons>")

    def _repr_html_(self) -> str:
        from html import escape

        return f"<p>{escape(repr(self))}</p>{self.table.to_html(index=False, float_format='{:.3f}'.format)}"

    def plot(self, path: PathLike, **kwargs: Any) -> Any:
        """The indices as bars with their intervals (needs matplotlib)."""
        from ...plots.calibration import plot_sensitivity

        return plot_sensitivity(self, path, **kwargs)

    def summary(self) -> str:
        from ...core.stages import EVENT_LABELS

        cols = ("S1", "S1_conf", "ST", "ST_conf") if self.method == "sobol" else \
            ("mu_star", "mu_star_conf", "mu", "sigma")
        lines = [f"{'event':<34}{'field':<16}" + "".join(f"{c:>13}" for c in cols)]
        for row in self.table.to_dict("records"):
            lines.append(f"{EVENT_LABELS[row['event']]:<34}{row['parameter']:<16}"
                         + "".join(f"{row[c]:>13.3f}" for c in cols))
        for event in self.constant:
            lines.append(f"{EVENT_LABELS[event]:<34}(does not vary in the sample)")
        for event, count in self.missed.items():
            if count:
                lines.append(f"{EVENT_LABELS[event]}: {count} seasons did not reach it (counted at their end)")
        seed = f", seed {self.seed}" if isinstance(self.seed, int) else ""
        lines.append(f"{self.method}: {self.samples} parameter sets, {self.seasons} seasons in "
                     f"{self.season_seconds:.2f} s ({self.seasons / max(self.season_seconds, 1e-9):,.0f} seasons/s), "
                     f"{self.seconds:.2f} s with the indices{seed}")
        return "\n".join(lines)


def sensitivity(inputs: PathLike, ranges: dict, sites: Any, *, method: str = "sobol", n: int = 1024,
                events: Sequence[str] | None = None, levels: int = 4, seed: int | None = None,
                conf_level: float = 0.95, fileid: int = 1, threads: int | None = None,
                engine: str | None = None, progress: Any = None) -> SensitivityResult:
    """Sensitivity indices of the days to each event to the fields of ``ranges``.

    Parameters
    ----------
    inputs : str, path or RunInputs
        A run directory or RunInputs: the fields not varied.
    ranges : dict
        ``"record.field" -> (lo, hi)`` (or ``(lo, hi, step)``), in the
        field's unit.
    sites : str, path, DataFrame or list of dict
        The site-years, as observations are given (weather, lat, sowing;
        observed dates not needed).
    method : {"sobol", "morris"}, default "sobol"
        The analysis.
    n : int, default 1024
        Base samples (Sobol) or trajectories (Morris).
    events : sequence of str, optional
        Event keys to analyse (default: all).
    levels : int, default 4
        Grid levels of the Morris method (at least 2).
    seed : int, optional
        Sampling and bootstrap seed (None: a new one, kept in the result).
    conf_level : float, default 0.95
        Confidence level of the intervals (0 to 1).
    fileid : int, default 1
        The run identifier of a run directory's run-input file.
    threads : int, optional
        Cores of the many-seasons call (None: all).
    engine : {"native", "season"}, optional
        See :mod:`mzkit.calibrate.evaluate`.
    progress : bool or callable, optional
        None (a progress line when stderr is a terminal), True, False or a
        callable, called as ``progress(done, total, note)`` after each block
        of parameter sets (see :mod:`mzkit.core.progress`).

    Returns
    -------
    SensitivityResult
        The indices of each field for each event's days after sowing.

    Raises
    ------
    ParameterError, ObservationError, InputFileError
        For fields, site-years and inputs, before anything runs.
    ValueError
        Also for ``conf_level`` outside 0 to 1, Morris ``levels`` below 2,
        ``threads`` below 1 or an unknown ``engine``.
    ImportError
        Without SALib.
    """
    job = SensitivityJob(inputs, ranges, sites, method=method, n=n, events=events, levels=levels, seed=seed,
                         fileid=fileid)
    return job.run(conf_level=conf_level, threads=threads, engine=engine, progress=progress)


class SensitivityJob:
    """An analysis whose fields, site-years and inputs are checked and whose
    sample is drawn: :meth:`run` starts the seasons (see :func:`sensitivity`)."""

    def __init__(self, inputs, ranges: dict, sites, *, method="sobol", n=1024, events=None, levels=4, seed=None,
                 fileid=1):
        if method not in METHODS:
            raise ArgumentError(f"method must be one of {', '.join(METHODS)}, not {method!r}")
        if isinstance(n, bool) or not isinstance(n, (int, np.integer)) or n < 2:
            raise ArgumentError(f"n must be an integer of at least 2, not {n!r}")
        if method == "morris" and (isinstance(levels, bool) or not isinstance(levels, (int, np.integer))
                                   or levels < 2):
            raise ArgumentError(f"levels: {levels!r} is not a whole number of at least 2 (the Morris grid's levels)")
        self.params = parameters(ranges)
        self.obs = read_observations(sites, require_events=False)
        self.events = list(OBSERVABLE) if events is None else list(events)
        if not self.events:
            raise ArgumentError("events: give at least one event (None: every event)")
        for k, event in enumerate(self.events):
            if event not in OBSERVABLE:
                raise ArgumentError(f"{event!r} is not an event (one of {', '.join(OBSERVABLE)})")
            if event in self.events[:k]:
                raise ArgumentError(f"events: {event!r} is given twice")
        if seed is not None and (isinstance(seed, bool) or not isinstance(seed, (int, np.integer))):
            raise ArgumentError(f"seed: {seed!r} is not a whole number (None: a new seed)")
        self.base = base_inputs(inputs, fileid)
        check_site_inputs(self.obs, self.base, self.params)
        need_salib()
        seed = draw_seed() if seed is None else seed
        self.method, self.n, self.levels, self.seed, self.fileid = method, int(n), levels, seed, fileid
        params = self.params
        self.problem = {"num_vars": len(params), "names": [p.key for p in params],
                        "bounds": [[p.lo, p.hi] for p in params]}
        self.x = _sample(self.problem, method, self.n, levels, seed)

    def check(self, *, conf_level=0.95, threads=None, engine=None, progress=None) -> None:
        """The arguments of :meth:`run` checked, each named in the error,
        before any season runs."""
        if isinstance(conf_level, bool) or not isinstance(conf_level, (int, float, np.floating)) \
                or not 0.0 < conf_level < 1.0:
            raise ArgumentError(f"conf_level: {conf_level!r} is not a confidence level between 0 and 1 (such as 0.95)")
        check_run_arguments(threads=threads, engine=engine, progress=progress)

    def run(self, *, conf_level=0.95, threads=None, engine=None, progress=None) -> SensitivityResult:
        self.check(conf_level=conf_level, threads=threads, engine=engine, progress=progress)
        start = time.perf_counter()
        params, x = self.params, self.x
        snapped = Snap(params)(x)
        bar = progress_line(progress, len(x), desc=f"sensitivity ({self.method})", unit="set")
        ev = evaluator(self.base, params, self.obs, engine=engine, fileid=self.fileid, threads=threads)
        try:
            days = np.empty((len(x), len(OBSERVABLE)))
            missed = np.zeros(len(OBSERVABLE), dtype=np.int64)
            for first in range(0, len(x), CHUNK):
                sim = ev(snapped[first:first + CHUNK])
                reached = ~np.isnan(sim.das)
                days[first:first + CHUNK] = np.where(reached, sim.das, sim.end[:, :, None]).mean(axis=1)
                missed += (~reached).sum(axis=(0, 1))
                bar.show(min(first + CHUNK, len(x)), len(x))
            seasons = ev.seasons
        finally:
            bar.close()
            ev.close()
        season_seconds = time.perf_counter() - start
        table, constant = _analyse(self.problem, self.method, x, days, self.events, self.levels, conf_level,
                                   self.seed)
        return SensitivityResult(method=self.method, table=table, parameters=params, events=self.events, n=self.n,
                                 samples=len(x), seasons=seasons, seconds=time.perf_counter() - start,
                                 conf_level=conf_level, constant=constant,
                                 missed={e: int(missed[OBSERVABLE.index(e)]) for e in self.events},
                                 season_seconds=season_seconds, seed=self.seed)


def _sobol_problem(problem: dict) -> dict:
    # Sobol sampling and analysis in SALib 1.5 hand the names to
    # pandas.unique, which pandas 3 refuses for a list; an array serves both.
    return {**problem, "names": np.array(problem["names"], dtype=object)}


def _sample(problem, method, n, levels, seed) -> np.ndarray:
    if method == "sobol":
        from SALib.sample import sobol

        if n & (n - 1):
            raise ArgumentError(f"n must be a power of 2 for Sobol sampling (256, 512, 1024, ...), not {n}")
        return sobol.sample(_sobol_problem(problem), n, calc_second_order=False, seed=seed)
    from SALib.sample import morris

    return morris.sample(problem, n, num_levels=levels, seed=seed)


def _analyse(problem, method, x, days, events, levels, conf_level, seed):
    names = problem["names"]
    if method == "sobol":
        from SALib.analyze import sobol as analyze

        cols = ("S1", "S1_conf", "ST", "ST_conf")
    else:
        from SALib.analyze import morris as analyze

        cols = ("mu_star", "mu_star_conf", "mu", "sigma")
    rows = {"event": [], "parameter": [], **{c: [] for c in cols}}
    constant = []
    for event in events:
        y = days[:, OBSERVABLE.index(event)]
        if np.ptp(y) == 0.0:
            constant.append(event)
            continue
        if method == "sobol":
            res = analyze.analyze(_sobol_problem(problem), y, calc_second_order=False, conf_level=conf_level,
                                  seed=seed)
        else:
            res = analyze.analyze(problem, x, y, conf_level=conf_level, num_levels=levels, seed=seed)
        for j, name in enumerate(names):
            rows["event"].append(event)
            rows["parameter"].append(name)
            for c in cols:
                rows[c].append(float(res[c][j]))
    return pd.DataFrame(rows), constant
