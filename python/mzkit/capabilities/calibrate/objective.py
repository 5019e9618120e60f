"""The fit's objective: root mean square error in days over every observed
event of every site-year.

An observed event that a season does not reach (a crop failure, or weather
that ends first) is never dropped: it counts as simulated on the day after
the season's last day, and at least ``penalty`` days (default 30) late. With
``weights`` (event -> weight, default 1) the objective is
``sqrt(sum(w * error**2) / sum(w))`` over the observations.
"""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np

from .evaluate import Simulated
from .observations import OBSERVABLE, Observations
from ...core.errors import ArgumentError

DEFAULT_PENALTY = 30.0


@dataclass
class Target:
    """Observed days after sowing (S site-years, E events in
    :data:`OBSERVABLE` order; NaN where not observed) and the weight of
    each observation."""

    days: np.ndarray  # (S, E)
    weights: np.ndarray  # (S, E), 0 where not observed
    penalty: float = DEFAULT_PENALTY

    @property
    def observed(self) -> np.ndarray:
        return ~np.isnan(self.days)

    def take(self, sites) -> "Target":
        return Target(self.days[sites], self.weights[sites], self.penalty)


def target(obs: Observations, weights: dict | None = None, penalty: float = DEFAULT_PENALTY) -> Target:
    """The target of a fit; ValueError for weights of unknown or unobserved
    events, negative weights or a negative penalty."""
    days = np.full((len(obs), len(OBSERVABLE)), np.nan)
    for s, site in enumerate(obs):
        for event, date in site.observed.items():
            days[s, OBSERVABLE.index(event)] = (date - site.sowing).days
    w = np.ones(len(OBSERVABLE))
    for event, value in (weights or {}).items():
        if event not in OBSERVABLE:
            raise ArgumentError(f"weight for {event!r}: not an event (one of {', '.join(OBSERVABLE)})")
        if event not in obs.events:
            raise ArgumentError(f"weight for {event!r}: the event is not observed in any site-year")
        value = float(value)
        if not value >= 0.0 or value == float("inf"):
            raise ArgumentError(f"weight for {event!r} must be a finite number of at least 0, not {value!r}")
        w[OBSERVABLE.index(event)] = value
    penalty = float(penalty)
    if not 0.0 <= penalty < float("inf"):
        raise ArgumentError(f"penalty must be a finite number of days of at least 0, not {penalty!r}")
    weights_se = np.where(np.isnan(days), 0.0, w[None, :])
    if not weights_se.sum() > 0.0:
        raise ArgumentError("every observed event has weight 0: nothing to fit")
    return Target(days, weights_se, penalty)


def errors(sim: Simulated, tgt: Target) -> tuple[np.ndarray, np.ndarray]:
    """Simulated minus observed days (K, S, E; NaN where not observed) and
    where the event was observed but not reached (penalised)."""
    err = sim.das - tgt.days
    missed = np.isnan(err) & tgt.observed
    if missed.any():
        late = np.maximum(tgt.penalty, sim.end[:, :, None] - tgt.days)
        err[missed] = late[missed]
    return err, missed


def rmse(err: np.ndarray, tgt: Target) -> np.ndarray:
    """Weighted root mean square error of each candidate (K,)."""
    sq = np.where(tgt.observed, err, 0.0)
    sq *= sq
    return np.sqrt((sq * tgt.weights).sum(axis=(1, 2)) / tgt.weights.sum())
