"""Fitting input fields to observed stage dates.

``calibrate(observations, inputs, fit={"cultivar.p1": (100, 400), ...})``
minimises the root mean square error in days over all observed events with
SciPy's ``differential_evolution`` (derivative-free and global: simulated
dates are whole days, so the objective is a step function). Each
generation's whole population is simulated in one evaluator call. See
:mod:`mzkit.calibrate.objective` for the penalty of events a season does not
reach and :mod:`mzkit.calibrate.parameters` for the fields and their steps.
"""

from __future__ import annotations

import os
import time
from dataclasses import dataclass, field
from pathlib import Path

import numpy as np
import pandas as pd

from ...inputs.records import RunInputs, run_input_name
from ...inputs.rundir import layout, patched
from ...core.stages import EVENT_LABELS
from .evaluate import ENGINES, Evaluator, evaluator
from .inputs import base_inputs, check_site_inputs
from .objective import DEFAULT_PENALTY, Target, errors, rmse, target
from .observations import OBSERVABLE, Observations, read_observations
from .parameters import Parameter, Snap, apply, parameters

DE_DEFAULTS = {"maxiter": 100, "popsize": 15, "tol": 0.01, "mutation": (0.5, 1.0), "recombination": 0.7}
# Set by the fit itself: the population is simulated as a whole, once per generation.
DE_FIXED = ("func", "bounds", "args", "seed", "rng", "vectorized", "updating", "polish", "callback", "workers")


def need_scipy():
    try:
        import scipy.optimize  # noqa: F401
    except ImportError:
        raise ImportError('calibration needs SciPy: pip install ".[calibrate]"') from None


@dataclass(repr=False)
class CalibrationResult:
    """What a fit found.

    ``values``: field -> fitted value; ``inputs``: the fitted RunInputs;
    ``rmse``, ``bias`` (mean of simulated minus observed days), ``n``
    (observations) and ``missed`` (observed events not reached, penalised)
    over all events; ``events``: the same per event (a DataFrame); ``comparison``:
    one row per observation (identifiers, event, observed and simulated
    dates and days after sowing, error, note); ``evaluations``: candidate
    parameter sets simulated; ``seasons``: seasons run (the
    cross-validation's included); ``generations``;
    ``seconds``; ``cv``: the cross-validation when asked for; ``seed``: the
    optimiser's seed (drawn when none was given: passing it again repeats
    the fit).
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
    cv: object = None
    parameters: list = field(default_factory=list, repr=False)
    seed: object = None
    source: object = None

    def write(self, rundir, fileid: int = 1):
        """Write the fitted input files into ``rundir``; returns the run-input
        file's path. A fit started from a run directory (``source``) writes
        copies of its files with the fitted fields written into their
        columns, every other byte kept (the other ecotype records, the
        run-input file's other lines); one started from RunInputs writes
        the files of :meth:`RunInputs.write`."""
        return write_fitted(self.source if self.source is not None else self.inputs, self.values, rundir, fileid)

    def plot(self, path, **kwargs):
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
        return "\n".join(lines)


class Objective:
    """The RMSE of candidate rows (snapped to the parameters' steps), with
    repeated candidates answered from a cache."""

    def __init__(self, ev: Evaluator, params: list[Parameter], tgt: Target, sites=None):
        self.ev, self.params, self.tgt = ev, params, tgt
        self.sites = sites  # indices of the site-years fitted (None: all)
        self.cache: dict = {}
        self.evaluations = 0
        self._snap = Snap(params)

    def snap(self, x) -> np.ndarray:
        return self._snap(np.atleast_2d(x))

    def __call__(self, population) -> np.ndarray:
        # differential_evolution passes the population as (parameters, S).
        rows = self.snap(np.asarray(population, dtype=np.float64).T)
        keys = [r.tobytes() for r in rows]
        todo = {}
        for key, row in zip(keys, rows):
            if key not in self.cache and key not in todo:
                todo[key] = row
        if todo:
            new = self.rmse(np.array(list(todo.values())))
            self.cache.update(zip(todo, new))
        return np.array([self.cache[key] for key in keys])

    def rmse(self, rows: np.ndarray) -> np.ndarray:
        sim = self.ev(rows, self.sites)
        self.evaluations += len(rows)
        return rmse(errors(sim, self.tgt)[0], self.tgt)


def draw_seed() -> int:
    """A new seed for a run given none, reported with its result so that it can be repeated."""
    return int(np.random.SeedSequence().generate_state(1)[0] >> 1)


def minimise(obj: Objective, *, seed=None, progress=None, options: dict | None = None, fold=None):
    """Run differential evolution on ``obj``; returns (best row, scipy result).
    ``progress(generation, maxiter, best_rmse, fold)`` follows each generation."""
    from scipy.optimize import differential_evolution

    opts = {**DE_DEFAULTS, **(options or {})}
    maxiter = int(opts["maxiter"])
    generation = [0]

    def callback(intermediate_result):
        generation[0] += 1
        if progress is not None:
            progress(generation[0], maxiter, float(intermediate_result.fun), fold)

    res = differential_evolution(obj, [(p.lo, p.hi) for p in obj.params], seed=seed, vectorized=True,
                                 updating="deferred", polish=False, callback=callback, **opts)
    return obj.snap(res.x)[0], res


def calibrate(observations, inputs, fit: dict, *, weights: dict | None = None, penalty: float = DEFAULT_PENALTY,
              seed=None, cv: bool = False, out=None, fileid: int = 1, threads: int | None = None,
              engine: str | None = None, progress=None, options: dict | None = None) -> CalibrationResult:
    """Fit input fields to observed stage dates.

    ``observations``: a CSV path, DataFrame, list of dicts or Observations
    (:func:`read_observations`); ``inputs``: a run directory or RunInputs
    (the values not fitted); ``fit``: ``"record.field" -> (lo, hi)`` or
    ``(lo, hi, step)``; ``weights``: event -> weight; ``penalty``: least error
    in days of an observed event not reached; ``seed``: the optimiser's seed
    (None: a new one, kept in the result);
    ``cv``: also run leave-one-site-year-out cross-validation; ``out``: a
    directory to write the fitted input files to; ``threads``: cores of the
    many-seasons call (None: all); ``engine``: "native" or "season" (see
    :mod:`mzkit.calibrate.evaluate`); ``progress``: called after each
    generation as ``progress(generation, maxiter, best_rmse, fold)``
    (``fold``: None, or (fold, folds) during the cross-validation);
    ``options``: more keyword arguments of
    ``scipy.optimize.differential_evolution`` (``maxiter``, ``popsize``,
    ``tol``, ...).

    Raises ObservationError (observations), ParameterError (names, bounds
    outside a field's valid range or columns), InputFileError /
    InputValueError (inputs), ValueError (weights, penalty, ``cv`` with
    fewer than two observed site-years, ``out`` naming a file or the
    inputs' own run directory, ``threads``, ``engine``, ``options``) and
    TypeError (``progress``), all before any season runs; ImportError
    without SciPy. The files written to ``out`` are copies of the run
    directory's files with the fitted fields written in (see
    :meth:`CalibrationResult.write`).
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
            raise ValueError(f"seed: {seed!r} is not a whole number or a NumPy random generator (None: a new seed)")
        fixed = sorted(set(options or {}) & set(DE_FIXED))
        if fixed:
            raise ValueError(f"options cannot set {', '.join(fixed)}: the fit sets them (give the seed as seed=)")
        for name in ("maxiter", "popsize"):
            value = (options or {}).get(name, 1)
            if isinstance(value, bool) or not isinstance(value, (int, np.integer)) or value < 1:
                raise ValueError(f"options {name}: {value!r} is not a whole number of at least 1")
        check_run_arguments(threads=threads, engine=engine, progress=progress)
        if cv:
            observed = sum(1 for i in range(len(self.obs)) if self.tgt.weights[i].sum() > 0.0)
            if observed < 2:
                raise ValueError(f"cv: leave-one-site-year-out cross-validation needs observations in at least two "
                                 f"site-years (these have {observed})")
        if out is not None:
            self._check_out(out)

    def _check_out(self, out) -> None:
        if os.path.exists(out) and not os.path.isdir(out):
            raise ValueError(f"out: {os.fspath(out)} is a file, not a folder for the fitted input files")
        if self.source is not None and os.path.isdir(out) and os.path.samefile(out, self.source):
            raise ValueError(f"out: {os.fspath(out)} is the inputs' run directory: the fitted files would replace "
                             "its files (give another folder)")

    def run(self, *, seed=None, cv=False, out=None, threads=None, engine=None, progress=None,
            options=None) -> CalibrationResult:
        self.check(seed=seed, cv=cv, out=out, threads=threads, engine=engine, progress=progress, options=options)
        start = time.perf_counter()
        seed = draw_seed() if seed is None else seed
        params, obs, tgt = self.params, self.obs, self.tgt
        ev = evaluator(self.base, params, obs, engine=engine, fileid=self.fileid, threads=threads)
        try:
            obj = Objective(ev, params, tgt)
            best, res = minimise(obj, seed=seed, progress=progress, options=options)
            sim = ev(best[None, :])
            result = _result(obs, self.base, params, tgt, best, sim, obj.evaluations + 1, ev.seasons,
                             int(res.nit), str(res.message))
            if cv:
                from .crossval import cross_validate

                result.cv = cross_validate(obs, ev, params, tgt, result.rmse, seed=seed, options=options,
                                           progress=progress)
                result.seasons = ev.seasons
        finally:
            ev.close()
        result.seconds = time.perf_counter() - start
        result.seed = seed
        result.source = self.source
        if out is not None:
            result.write(out, self.fileid)
        return result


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
        raise ValueError(f"threads: {threads!r} is not a whole number of at least 1 (None: every core)")
    if engine is not None and engine not in ENGINES:
        raise ValueError(f"engine must be one of {', '.join(ENGINES)}, not {engine!r}")
    if progress is not None and not callable(progress):
        raise TypeError(f"progress must be callable or None, not {type(progress).__name__}")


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


def event_table(err, missed, tgt: Target, events) -> pd.DataFrame:
    """n, RMSE, bias and missed count per observed event (S, E arrays in)."""
    rows = {"event": [], "n": [], "rmse": [], "bias": [], "missed": []}
    for event in events:
        j = OBSERVABLE.index(event)
        e = err[:, j][tgt.observed[:, j]]
        rows["event"].append(event)
        rows["n"].append(int(e.size))
        rows["rmse"].append(float(np.sqrt(np.mean(e**2))))
        rows["bias"].append(float(np.mean(e)))
        rows["missed"].append(int(missed[:, j].sum()))
    return pd.DataFrame(rows).astype({"n": np.int32, "missed": np.int32})


def comparison(obs: Observations, das, failed, err, missed, tgt: Target) -> pd.DataFrame:
    """One row per observation: identifiers, row, event, sowing, observed and
    simulated dates (datetime64, NaT when not reached) and days after sowing
    (Int32, NA when not reached), error in days and a note for events not
    reached."""
    import datetime as dt

    ids = obs.id_columns
    cols = {name: [] for name in (*ids, "row", "event", "sowing", "observed", "simulated", "observed_days",
                                  "simulated_days", "error", "note")}
    for s, site in enumerate(obs):
        for event in obs.events:
            j = OBSERVABLE.index(event)
            if not tgt.observed[s, j]:
                continue
            for name in ids:
                cols[name].append(site.ids.get(name))
            reached = not missed[s, j]
            cols["row"].append(site.row)
            cols["event"].append(event)
            cols["sowing"].append(site.sowing)
            cols["observed"].append(site.observed[event])
            cols["observed_days"].append(int(tgt.days[s, j]))
            cols["simulated"].append(site.sowing + dt.timedelta(days=int(das[s, j])) if reached else None)
            cols["simulated_days"].append(int(das[s, j]) if reached else None)
            cols["error"].append(float(err[s, j]))
            cols["note"].append("" if reached else ("crop failure" if failed[s] else "not reached"))
    frame = pd.DataFrame(cols)
    for name in ("sowing", "observed", "simulated"):
        frame[name] = pd.to_datetime(frame[name])
    return frame.astype({"row": np.int32, "observed_days": np.int32, "simulated_days": "Int32"})
