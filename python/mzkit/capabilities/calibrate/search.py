"""The search of a fit: differential evolution over the fitted fields,
each candidate population simulated as a whole, repeated candidates answered
from a cache."""

from __future__ import annotations

import numpy as np

from .evaluate import Evaluator
from .objective import Target, errors, rmse
from .parameters import Parameter, Snap
from ...core.errors import MissingExtraError

DE_DEFAULTS = {"maxiter": 100, "popsize": 15, "tol": 0.01, "mutation": (0.5, 1.0), "recombination": 0.7}
# Set by the fit itself: the population is simulated as a whole, once per generation.
DE_FIXED = ("func", "bounds", "args", "seed", "rng", "vectorized", "updating", "polish", "callback", "workers")


def need_scipy():
    try:
        import scipy.optimize  # noqa: F401
    except ImportError:
        raise MissingExtraError('calibration needs SciPy: pip install ".[calibrate]"') from None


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
    ``progress(generation, maxiter, note)`` follows each generation (``note``
    the best RMSE so far, after the fold (k, of) of a cross-validation)."""
    from scipy.optimize import differential_evolution

    opts = {**DE_DEFAULTS, **(options or {})}
    maxiter = int(opts["maxiter"])
    generation = [0]

    def callback(intermediate_result):
        generation[0] += 1
        if progress is not None:
            best = f"best RMSE {float(intermediate_result.fun):.2f} d"
            progress(generation[0], maxiter, best if fold is None else f"fold {fold[0]}/{fold[1]}, {best}")

    res = differential_evolution(obj, [(p.lo, p.hi) for p in obj.params], seed=seed, vectorized=True,
                                 updating="deferred", polish=False, callback=callback, **opts)
    return obj.snap(res.x)[0], res
