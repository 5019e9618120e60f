"""Fitting input fields to observed stage dates.

``calibrate(observations, inputs, fit={"cultivar.p1": (100, 400), ...})``
minimises the root mean square error in days over all observed events with
SciPy's ``differential_evolution`` (derivative-free and global: simulated
dates are whole days, so the objective is a step function). Each
generation's whole population is simulated in one evaluator call. See
:mod:`mzkit.calibrate.objective` for the penalty of events a season does not
reach and :mod:`mzkit.calibrate.parameters` for the fields and their steps.

After the fit, each field is checked at the fitted values of the others
(:func:`fit_warnings`): a field that no observed event depends on (the
simulated dates of every observed event stay the same at PROBES values from
its lower to its upper bound: p5, say, with only silking observed, since p5
acts after silking), or whose fitted value lies within BOUND_TOLERANCE of
the range from a bound (or fits as well at the bound: simulated dates are
whole days, so the best fit is a plateau), is named in a
:class:`~mzkit.core.errors.CalibrationWarning` and in the fit's summary.
"""

from __future__ import annotations

import os
import sys
import time
import warnings
from dataclasses import dataclass, field
from pathlib import Path
from types import FrameType
from typing import TYPE_CHECKING, Any

import numpy as np
import pandas as pd

from ...core.types import PathLike
from ...core.errors import CalibrationWarning
from ...inputs.records import RunInputs, run_input_name
from ...inputs.rundir import layout, patched
from ...core.stages import EVENT_LABELS
from .compare import comparison, event_table
from .evaluate import ENGINES, Evaluator, evaluator
from .inputs import base_inputs, check_site_inputs
from .objective import DEFAULT_PENALTY, Target, errors, rmse, target
from .observations import OBSERVABLE, read_observations
from .parameters import Parameter, apply, parameters
from .search import DE_FIXED, Objective, draw_seed, minimise, need_scipy
from ...core.errors import ArgumentError, ArgumentTypeError
from ...core.progress import progress_line

if TYPE_CHECKING:
    from .crossval import CrossValidation

# A fitted value within this share of its range from a bound is on the bound.
BOUND_TOLERANCE = 0.01
# Values of a field, from its lower to its upper bound, at which the
# observed events are simulated to see whether any depends on it.
PROBES = 5

@dataclass(repr=False)
class CalibrationResult:
    """What a fit found (made by :func:`calibrate`).

    Attributes
    ----------
    values : dict
        Field -> fitted value, in the field's unit.
    inputs : RunInputs
        The fitted inputs.
    rmse, bias : float
        Root mean square error and bias (mean of simulated minus observed)
        over all events, days.
    n : int
        Observations.
    missed : int
        Observed events not reached (penalised).
    events : pandas.DataFrame
        The same per event.
    comparison : pandas.DataFrame
        One row per observation: identifiers, event, observed and simulated
        dates and days after sowing, error (days), note.
    evaluations : int
        Candidate parameter sets simulated.
    seasons : int
        Seasons run (the cross-validation's included).
    generations : int
        Generations of the optimiser.
    seconds : float
        Time taken, s.
    message : str
        The optimiser's closing message.
    cv : object or None
        The cross-validation, when asked for.
    seed : int
        The optimiser's seed (drawn when none was given: passing it again
        repeats the fit).
    parameters : list
        The fitted fields, with their bounds and steps.
    source : object
        The run directory or RunInputs the fit started from.
    warnings : list of str
        What the checks of the fitted fields found (see
        :func:`fit_warnings`), one line each.
    """

    values: dict
    inputs: RunInputs
    rmse: float
    bias: float
    n: int
    missed: int
    events: pd.DataFrame
    comparison: pd.DataFrame
    evaluations: int
    seasons: int
    generations: int
    seconds: float
    message: str = ""
    cv: CrossValidation | None = None
    parameters: list = field(default_factory=list, repr=False)
    seed: object = None
    source: object = None
    warnings: list = field(default_factory=list)

    def write(self, rundir: PathLike, fileid: int = 1) -> Any:
        """Write the fitted input files into ``rundir``; returns the run-input
        file's path. A fit started from a run directory (``source``) writes
        copies of its files with the fitted fields written into their
        columns, every other byte kept (the other ecotype records, the
        run-input file's other lines); one started from RunInputs writes
        the files of :meth:`RunInputs.write`."""
        return write_fitted(self.source if self.source is not None else self.inputs, self.values, rundir, fileid)

    def plot(self, path: PathLike, **kwargs: Any) -> Any:
        """Observed against simulated days after sowing (needs matplotlib)."""
        from ...plots.calibration import plot_fit

        return plot_fit(self, path, **kwargs)

    def __repr__(self) -> str:
        values = ", ".join(f"{k}={v:g}" for k, v in self.values.items())
        cv = f", cross-validated RMSE {self.cv.rmse:.2f} d" if self.cv is not None else ""
        return (f"<CalibrationResult: {values}; RMSE {self.rmse:.2f} d, bias {self.bias:+.2f} d over {self.n} "
                f"dates ({self.missed} missed){cv}; {self.evaluations} parameter sets>")

    def _repr_html_(self) -> str:
        from html import escape

        values = "".join(f"<tr><td>{escape(k)}</td><td>{v:g}</td></tr>" for k, v in self.values.items())
        events = self.events.to_html(index=False, float_format="{:.2f}".format)
        return (f"<p>{escape(repr(self))}</p><table><tr><th>field</th><th>fitted</th></tr>{values}</table>"
                f"{events}")

    def summary(self) -> str:
        """The fitted values and the errors per event, as text."""
        lines = [f"{'field':<18}{'fitted':>10}   bounds"]
        for p in self.parameters:
            lines.append(f"{p.key:<18}{self.values[p.key]:>10g}   {p.lo:g} to {p.hi:g} (step {p.step:g})")
        lines.append("")
        lines.append(f"{'event':<34}{'n':>4}{'RMSE d':>8}{'bias d':>8}{'missed':>8}")
        for row in self.events.to_dict("records"):
            lines.append(f"{EVENT_LABELS[row['event']]:<34}{row['n']:>4}{row['rmse']:>8.2f}{row['bias']:>8.2f}"
                         f"{row['missed']:>8}")
        lines.append(f"{'all events':<34}{self.n:>4}{self.rmse:>8.2f}{self.bias:>8.2f}{self.missed:>8}")
        if self.cv is not None:
            lines.append(f"leave-one-site-year-out: predictive RMSE {self.cv.rmse:.2f} d "
                         f"(fitted {self.rmse:.2f} d, {len(self.cv.folds)} folds)")
        seed = f", seed {self.seed}" if isinstance(self.seed, int) else ""
        lines.append(f"{self.evaluations} parameter sets, {self.seasons} seasons, {self.generations} generations, "
                     f"{self.seconds:.2f} s{seed}")
        lines.extend(f"warning: {text}" for text in self.warnings)
        return "\n".join(lines)


def calibrate(observations: Any, inputs: PathLike, fit: dict, *, weights: dict | None = None,
              penalty: float = DEFAULT_PENALTY, seed: int | None = None, cv: bool = False,
              out: PathLike | None = None, fileid: int = 1, threads: int | None = None,
              engine: str | None = None, progress: Any = None, options: dict | None = None) -> CalibrationResult:
    """Fit input fields to observed stage dates.

    Parameters
    ----------
    observations : str, path, DataFrame, list of dict or Observations
        The observed site-years (see :func:`read_observations`).
    inputs : str, path or RunInputs
        A run directory or RunInputs: the values not fitted.
    fit : dict
        ``"record.field" -> (lo, hi)`` or ``(lo, hi, step)``, in the field's
        unit.
    weights : dict, optional
        Event -> weight in the objective.
    penalty : float, default 30.0
        Least error in days of an observed event not reached.
    seed : int, optional
        The optimiser's seed (None: a new one, kept in the result).
    cv : bool, default False
        Also run leave-one-site-year-out cross-validation.
    out : str or path, optional
        A directory to write the fitted input files to: copies of the run
        directory's files with the fitted fields written in (see
        :meth:`CalibrationResult.write`).
    fileid : int, default 1
        The run identifier of a run directory's run-input file.
    threads : int, optional
        Cores of the many-seasons call (None: all).
    engine : {"native", "season"}, optional
        See :mod:`mzkit.calibrate.evaluate`.
    progress : bool or callable, optional
        None (a progress line when stderr is a terminal), True, False or a
        callable, called after each generation as ``progress(generation,
        maxiter, note)`` with the best RMSE so far in ``note`` (and the
        fold, during the cross-validation; see :mod:`mzkit.core.progress`).
    options : dict, optional
        More keyword arguments of ``scipy.optimize.differential_evolution``
        (``maxiter``, ``popsize``, ``tol``, ...).

    Returns
    -------
    CalibrationResult
        The fitted values, the errors in days and, with ``cv``, the folds.

    Raises
    ------
    ObservationError
        For observations that cannot be used, naming file, row and column.
    ParameterError
        For names, or bounds outside a field's valid range or columns.
    InputFileError, InputValueError
        For the inputs.
    ValueError
        For weights, penalty, ``cv`` with fewer than two observed
        site-years, ``out`` naming a file or the inputs' own run directory,
        ``threads``, ``engine`` or ``options``.
    TypeError
        For ``progress``.
    ImportError
        Without SciPy.

    Warns
    -----
    CalibrationWarning
        For a fitted field that no observed event depends on, or whose
        fitted value is on a bound (also in the result's ``warnings``).

    Notes
    -----
    Every argument is checked before any season runs.
    """
    job = FitJob(observations, inputs, fit, weights=weights, penalty=penalty, fileid=fileid)
    return job.run(seed=seed, cv=cv, out=out, threads=threads, engine=engine, progress=progress, options=options)


class FitJob:
    """A fit whose observations, fields, inputs and weights are checked:
    :meth:`run` starts the seasons (see :func:`calibrate` for the arguments)."""

    def __init__(self, observations, inputs, fit: dict, *, weights=None, penalty=DEFAULT_PENALTY, fileid=1):
        self.params = parameters(fit)
        self.obs = read_observations(observations)
        self.base = base_inputs(inputs, fileid)
        # The run directory the fitted files are copied from (None: RunInputs).
        self.source = None if isinstance(inputs, RunInputs) else os.fspath(inputs)
        check_site_inputs(self.obs, self.base, self.params)
        self.tgt = target(self.obs, weights, penalty)
        self.fileid = fileid
        need_scipy()

    def output_files(self, out) -> list[str]:
        """The paths of the fitted input files that :meth:`run` (``out=``)
        or :meth:`CalibrationResult.write` would write into ``out``."""
        values = {p.key: getattr(getattr(self.base, p.key.partition(".")[0]), p.key.partition(".")[2])
                  for p in self.params}
        files, _ = fitted_files(self.source if self.source is not None else self.base, values, self.fileid)
        return [os.path.join(out, rel) for rel in files]

    def check(self, *, seed=None, cv=False, out=None, threads=None, engine=None, progress=None,
              options=None) -> None:
        """The arguments of :meth:`run` checked, each named in the error
        (ValueError, TypeError), before any season runs."""
        if seed is not None and (isinstance(seed, bool) or not isinstance(
                seed, (int, np.integer, np.random.Generator, np.random.RandomState))):
            raise ArgumentError(f"seed: {seed!r} is not a whole number or a NumPy random generator (None: a new seed)")
        fixed = sorted(set(options or {}) & set(DE_FIXED))
        if fixed:
            raise ArgumentError(f"options cannot set {', '.join(fixed)}: the fit sets them (give the seed as seed=)")
        for name in ("maxiter", "popsize"):
            value = (options or {}).get(name, 1)
            if isinstance(value, bool) or not isinstance(value, (int, np.integer)) or value < 1:
                raise ArgumentError(f"options {name}: {value!r} is not a whole number of at least 1")
        check_run_arguments(threads=threads, engine=engine, progress=progress)
        if cv:
            observed = sum(1 for i in range(len(self.obs)) if self.tgt.weights[i].sum() > 0.0)
            if observed < 2:
                raise ArgumentError(f"cv: leave-one-site-year-out cross-validation needs observations in at least two "
                                 f"site-years (these have {observed})")
        if out is not None:
            self._check_out(out)

    def _check_out(self, out) -> None:
        if os.path.exists(out) and not os.path.isdir(out):
            raise ArgumentError(f"out: {os.fspath(out)} is a file, not a folder for the fitted input files")
        if self.source is not None and os.path.isdir(out) and os.path.samefile(out, self.source):
            raise ArgumentError(f"out: {os.fspath(out)} is the inputs' run directory: the fitted files would replace "
                             "its files (give another folder)")

    def run(self, *, seed=None, cv=False, out=None, threads=None, engine=None, progress=None,
            options=None) -> CalibrationResult:
        self.check(seed=seed, cv=cv, out=out, threads=threads, engine=engine, progress=progress, options=options)
        start = time.perf_counter()
        seed = draw_seed() if seed is None else seed
        params, obs, tgt = self.params, self.obs, self.tgt
        bar = progress_line(progress, desc="calibrate", unit="generation")
        ev = evaluator(self.base, params, obs, engine=engine, fileid=self.fileid, threads=threads)
        try:
            obj = Objective(ev, params, tgt)
            best, res = minimise(obj, seed=seed, progress=bar, options=options)
            sim = ev(best[None, :])
            result = _result(obs, self.base, params, tgt, best, sim, obj.evaluations + 1, ev.seasons,
                             int(res.nit), str(res.message))
            result.warnings = fit_warnings(ev, params, tgt, best, obs.events)
            result.seasons = ev.seasons
            for text in result.warnings:
                warnings.warn(text, CalibrationWarning, stacklevel=_caller_level())
            if cv:
                from .crossval import cross_validate

                result.cv = cross_validate(obs, ev, params, tgt, result.rmse, seed=seed, options=options,
                                           progress=bar)
                result.seasons = ev.seasons
        finally:
            bar.close()
            ev.close()
        result.seconds = time.perf_counter() - start
        result.seed = seed
        result.source = self.source
        if out is not None:
            result.write(out, self.fileid)
        return result


def fit_warnings(ev: Evaluator, params: list[Parameter], tgt: Target, best, events) -> list[str]:
    """One line for each fitted field that no observed event depends on,
    or whose best fit reaches a bound (see the module's docstring).

    ``ev``: the fit's evaluator; ``best``: the fitted row (snapped);
    ``events``: the events observed. Each field is simulated at PROBES
    values over its range, the others at their fitted values, in one call.
    """
    best = np.asarray(best, dtype=np.float64)
    rows = np.repeat(best[None, :], 1 + PROBES * len(params), axis=0)
    for j, p in enumerate(params):
        rows[1 + j * PROBES:1 + (j + 1) * PROBES, j] = p.snap(np.linspace(p.lo, p.hi, PROBES))
    err = errors(ev(rows), tgt)[0]
    fits = rmse(err, tgt)
    err = err[:, tgt.weights > 0]  # (rows, observations)
    weighed = [e for e in events if tgt.weights[:, OBSERVABLE.index(e)].sum() > 0]
    out = []
    for j, p in enumerate(params):
        value, block = p.value(best[j]), slice(1 + j * PROBES, 1 + (j + 1) * PROBES)
        if (err[block] == err[block][:1]).all():
            out.append(f"{p.key}: no observed event depends on it from {p.lo:g} to {p.hi:g} (the simulated "
                       f"dates of {', '.join(weighed)} do not change): its fitted value {value:g} is not "
                       "constrained by these observations")
            continue
        bound = _reached_bound(p, value, fits[block], fits[0])
        if bound is not None:
            out.append(f"{p.key}: the best fit reaches its {bound} (fitted {value:g}): the best value may lie "
                       "beyond it (widen the bounds where the field's valid range allows)")
    return out


def _reached_bound(p: Parameter, value: float, fits, best_fit: float) -> str | None:
    """"lower bound 100" or "upper bound 400" when the fitted value lies
    within BOUND_TOLERANCE of the range from it, or the fit at the bound is
    as good as the best (simulated dates are whole days: the best fit is a
    plateau, which may reach the bound); None otherwise."""
    near = BOUND_TOLERANCE * (p.hi - p.lo)
    for side, bound, fit in (("lower", p.lo, fits[0]), ("upper", p.hi, fits[-1])):
        if abs(value - bound) <= near or fit <= best_fit:
            return f"{side} bound {bound:g}"
    return None


def _caller_level() -> int:
    """The ``stacklevel`` (from the caller of this function) of the first
    caller outside the toolkit: where a warning of the fit belongs."""
    package = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    frame: FrameType | None = sys._getframe(1)
    level = 1
    while frame is not None and frame.f_code.co_filename.startswith(package):
        frame, level = frame.f_back, level + 1
    return level


def fitted_files(inputs, values: dict, fileid: int = 1) -> tuple[dict, str]:
    """(relative path -> bytes, relative path of the run-input file) of the
    fitted input files: ``inputs`` a run directory (its files with
    ``values``, "record.field" -> value, written into their fields) or
    RunInputs already holding the values."""
    if isinstance(inputs, RunInputs):
        files = {name: text.encode("ascii") for name, text in inputs.texts(fileid).items()}
        return files, run_input_name(fileid)
    laid = layout(os.fspath(inputs), fileid)
    home = "" if laid.home == "." else f"{laid.home}/"
    return patched(laid, values), home + run_input_name(fileid)


def write_fitted(inputs, values: dict, rundir, fileid: int = 1) -> Path:
    """Write :func:`fitted_files` into ``rundir`` (made when missing), every
    value checked before the first file is written; returns the run-input
    file's path."""
    files, run_input = fitted_files(inputs, values, fileid)
    rundir = Path(rundir)
    for rel, data in files.items():
        path = rundir / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
    return rundir / run_input


def check_run_arguments(*, threads=None, engine=None, progress=None) -> None:
    """The arguments a fit and a sensitivity analysis share, checked before
    any season runs: ``threads`` (None or a whole number of at least 1),
    ``engine`` (None or one of ENGINES), ``progress`` (None or callable)."""
    if threads is not None and (isinstance(threads, bool) or not isinstance(threads, (int, np.integer))
                                or threads < 1):
        raise ArgumentError(f"threads: {threads!r} is not a whole number of at least 1 (None: every core)")
    if engine is not None and engine not in ENGINES:
        raise ArgumentError(f"engine must be one of {', '.join(ENGINES)}, not {engine!r}")
    if progress is not None and not callable(progress):
        raise ArgumentTypeError(f"progress must be callable or None, not {type(progress).__name__}")


def _result(obs, base, params, tgt, best, sim, evaluations, seasons, generations, message) -> CalibrationResult:
    err, missed = errors(sim, tgt)
    err, missed = err[0], missed[0]
    values = {p.key: p.value(v) for p, v in zip(params, best)}
    ev_rows = event_table(err, missed, tgt, obs.events)
    observed = tgt.observed
    return CalibrationResult(
        values=values, inputs=apply(base, params, best), rmse=float(rmse(err[None], tgt)[0]),
        bias=float(np.nanmean(np.where(observed, err, np.nan))), n=int(observed.sum()), missed=int(missed.sum()),
        events=ev_rows, comparison=comparison(obs, sim.das[0], sim.failed[0], err, missed, tgt),
        evaluations=evaluations, seasons=seasons, generations=generations, seconds=0.0, message=message,
        parameters=params)
