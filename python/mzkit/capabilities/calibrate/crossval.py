"""Leave-one-site-year-out cross-validation of a fit.

Each site-year in turn is left out, the fields are fitted to the others
(same bounds, weights, penalty and optimiser settings) and the left-out
site-year's events are predicted with those values. The predictive RMSE is
over every prediction, beside the RMSE of the fit to all site-years.
"""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np
import pandas as pd

from .compare import comparison
from .objective import errors, rmse
from .search import Objective, minimise
from ...core.errors import ArgumentError


@dataclass
class CrossValidation:
    """Leave-one-site-year-out cross-validation of a fit.

    Attributes
    ----------
    rmse : float
        Predictive RMSE over all left-out observations (d).
    fitted_rmse : float
        RMSE of the fit to every site-year (d).
    n : int
        Left-out observations.
    folds : pandas.DataFrame
        One row per left-out site-year: identifiers, row, its fitted values,
        the RMSE of its predictions (d) and n.
    comparison : pandas.DataFrame
        Observed against predicted, one row per observation.
    """

    rmse: float
    fitted_rmse: float
    n: int
    folds: pd.DataFrame
    comparison: pd.DataFrame

    def __repr__(self) -> str:
        return (f"<CrossValidation: predictive RMSE {self.rmse:.2f} d over {self.n} dates in {len(self.folds)} "
                f"folds (fitted {self.fitted_rmse:.2f} d)>")

    def _repr_html_(self) -> str:
        from html import escape

        return f"<p>{escape(repr(self))}</p>{self.folds.to_html(index=False)}"


def cross_validate(obs, ev, params, tgt, fitted_rmse: float, *, seed=None, options=None, progress=None):
    """Run the folds with the evaluator of the full fit (see module text)."""
    n_sites = len(obs)
    observed = [i for i in range(n_sites) if tgt.weights[i].sum() > 0.0]
    if len(observed) < 2:
        raise ArgumentError("cross-validation needs observations in at least two site-years")
    das = np.full(tgt.days.shape, np.nan)
    end = np.zeros(n_sites, dtype=np.int64)
    failed = np.zeros(n_sites, dtype=bool)
    ids = obs.id_columns
    folds = {name: [] for name in (*ids, "row", *(p.key for p in params), "rmse", "n")}
    for fold, left in enumerate(observed, start=1):
        train = np.array([i for i in range(n_sites) if i != left])
        obj = Objective(ev, params, tgt.take(train), sites=train)
        best, _res = minimise(obj, seed=seed, progress=progress, options=options, fold=(fold, len(observed)))
        sim = ev(best[None, :], [left])
        das[left], end[left], failed[left] = sim.das[0, 0], sim.end[0, 0], sim.failed[0, 0]
        err = errors(sim, tgt.take([left]))[0]
        site = obs[left]
        for name in ids:
            folds[name].append(site.ids.get(name))
        folds["row"].append(site.row)
        for p, v in zip(params, best):
            folds[p.key].append(p.value(v))
        one = tgt.take([left])
        folds["rmse"].append(float(rmse(err, one)[0]))
        folds["n"].append(int(one.observed.sum()))

    from .evaluate import Simulated

    sim = Simulated(das[None], end[None], failed[None])
    err, missed = errors(sim, tgt)
    return CrossValidation(rmse=float(rmse(err, tgt)[0]), fitted_rmse=fitted_rmse, n=int(tgt.observed.sum()),
                           folds=pd.DataFrame(folds), comparison=comparison(obs, das, failed, err[0], missed[0], tgt))

