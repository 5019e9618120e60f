"""Evaluators: a matrix of parameter values in, the simulated days from
sowing to each stage event of each site-year out.

Two engines, equal day for day:

``native``  every season of a call in one many-seasons call of the compiled
            season loop, on all cores (the default)
``season``  one :func:`mzkit.run_season` per season over input files written
            for each candidate (slow; the reference the native path is
            checked against)

A season ends at maturity or on the last day of its weather. Its events,
days after sowing and crop failure are those of
:func:`mzkit.core.interpret.interpret`, as on every route: a failed crop
has no maturity and no event after its failure day.
"""

from __future__ import annotations

import tempfile
from dataclasses import dataclass
from pathlib import Path

import numpy as np

from ..batch.description import apply_overrides
from ...core.cache import Recent
from ...inputs.records import RunInputs
from ...core.interpret import MISSING, day_number, interpret
from ...core.stages import CROP_FAILURE, EVENT_KEYS
from .observations import OBSERVABLE, Observations
from .parameters import Parameter, apply
from ...core.errors import ArgumentError

# Columns of the interpreter's event arrays of the observable events.
_OBSERVED = np.array([EVENT_KEYS.index(e) for e in OBSERVABLE])
ENGINES = ("native", "season")


@dataclass
class Simulated:
    """Days after sowing of each event (K candidates, S site-years, E events
    in :data:`OBSERVABLE` order; NaN where not reached), the days after
    sowing of the day after each season's last day, and which seasons ended
    in a crop failure."""

    das: np.ndarray  # (K, S, E) float64
    end: np.ndarray  # (K, S) int64
    failed: np.ndarray  # (K, S) bool


def simulated(event_das, failed, days, shape) -> Simulated:
    """:class:`Simulated` from per-season arrays (N = K * S seasons, in
    candidate-major order): the interpreter's days after sowing of every
    event (N, events; -1 where not reached), crop failure flags and the
    days run (sowing day included)."""
    das = np.asarray(event_das)[:, _OBSERVED].astype(np.float64)
    das[das == MISSING] = np.nan
    k, s = shape
    return Simulated(das.reshape(k, s, len(OBSERVABLE)), np.asarray(days, dtype=np.int64).reshape(k, s),
                     np.asarray(failed, dtype=bool).reshape(k, s))


def days_after(yrdoy: np.ndarray, sow_ordinal: np.ndarray) -> np.ndarray:
    """Days from each row's sowing day (its proleptic ordinal, as
    ``date.toordinal``) to its yyyyddd dates from 1000001 to 9999999."""
    das = day_number(yrdoy)
    das -= sow_ordinal[:, None]
    return das


class Evaluator:
    """Runs every site-year for each row of a parameter matrix.

    ``inputs``: the base RunInputs; ``params``: the varied fields;
    ``sites``: the site-years (their ``record.field`` overrides applied on
    top of the base, checked here as the records check them). ``seasons``
    counts the seasons simulated so far.
    """

    def __init__(self, inputs: RunInputs, params: list[Parameter], sites: Observations, *, fileid: int = 1,
                 threads: int | None = None):
        self.inputs = inputs
        self.params = list(params)
        self.sites = list(sites)
        self.fileid = fileid
        self.threads = threads
        self.seasons = 0
        # Site-years that share their overrides share their inputs.
        groups: dict = {}
        self.group_of = np.array([groups.setdefault(tuple(sorted(s.overrides.items())), len(groups))
                                  for s in self.sites], dtype=np.int64)
        self.group_inputs = [apply_overrides(inputs, dict(key)) for key in groups]
        self._all = np.arange(len(self.sites))

    def __call__(self, values, sites=None) -> Simulated:
        """Simulate the site-years (all, or the indices ``sites``) for each
        row of ``values`` (K, parameters; already snapped to the steps)."""
        values = np.atleast_2d(np.asarray(values, dtype=np.float64))
        sites = self._all if sites is None else np.asarray(sites, dtype=np.int64)
        out = self._run(values, sites)
        self.seasons += values.shape[0] * len(sites)
        return out

    def _run(self, values: np.ndarray, sites: np.ndarray) -> Simulated:
        raise NotImplementedError

    def close(self):
        pass


class SeasonEvaluator(Evaluator):
    """One :func:`mzkit.run_season` per season; each candidate's inputs are
    written to a scratch run directory first."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self._tmp = tempfile.TemporaryDirectory(prefix="mzkit-calibrate-")

    def _run(self, values, sites):
        from ..season import run_season

        rundir = Path(self._tmp.name) / "run"
        n = values.shape[0] * len(sites)
        das = np.full((n, len(EVENT_KEYS)), MISSING, dtype=np.int32)
        failed = np.zeros(n, dtype=bool)
        days = np.zeros(n, dtype=np.int64)
        for k, row in enumerate(values):
            for g, base in enumerate(self.group_inputs):
                mine = np.flatnonzero(self.group_of[sites] == g)
                if not mine.size:
                    continue
                apply(base, self.params, row).write(rundir, self.fileid)
                for j in mine:
                    site, i = self.sites[sites[j]], k * len(sites) + j
                    facts, at = run_season(rundir, site.weather, fileid=self.fileid, sowing=site.sowing).facts
                    das[i] = facts.event_das[at]
                    days[i] = facts.days[at]
                    failed[i] = facts.end[at] == CROP_FAILURE
        return simulated(das, failed, days, (values.shape[0], len(sites)))

    def close(self):
        self._tmp.cleanup()


class NativeEvaluator(Evaluator):
    """All seasons of a call in one many-seasons call: one parameter set
    per candidate and group of site-years, one weather table per site-year's
    weather."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        from ...core.engine import WeatherTable
        from ...inputs.loading import inputs_set

        self.group_sets = [inputs_set(inputs, self.fileid) for inputs in self.group_inputs]
        tables: dict = {}
        self.table_of = np.array([tables.setdefault(id(s.weather), (len(tables), s.weather))[0]
                                  for s in self.sites], dtype=np.int32)
        self.tables = [WeatherTable.from_weather(w) for _i, w in tables.values()]
        self.sow = np.array([s.sow for s in self.sites], dtype=np.int32)
        self.stop = np.array([len(s.weather) for s in self.sites], dtype=np.int32)
        self._names = [p.name for p in self.params]
        self._integers = [j for j, p in enumerate(self.params) if p.fmt.kind == "I"]
        self._seasons = Recent(16)

    def parameter_sets(self, values: np.ndarray) -> list:
        """One set per candidate and group, candidate-major."""
        names, integers, bases = self._names, self._integers, self.group_sets
        sets = []
        for row in values.tolist():
            for j in integers:
                row[j] = int(round(row[j]))
            engine = dict(zip(names, row))
            sets.extend([base.replace(**engine) for base in bases])
        return sets

    def season_arrays(self, k: int, sites: np.ndarray) -> tuple:
        """param, table, sow and stop (int32) of k candidates over
        ``sites``; kept for the next call of that shape."""
        def make():
            groups = len(self.group_sets)
            param = (np.arange(k)[:, None] * groups + self.group_of[sites][None, :]).ravel().astype(np.int32)
            return (param, np.tile(self.table_of[sites], k), np.tile(self.sow[sites], k),
                    np.tile(self.stop[sites], k))

        return self._seasons.get((k, sites.tobytes()), make)

    def _run(self, values, sites):
        from ...core.engine import run_many

        param, table, sow, stop = self.season_arrays(values.shape[0], sites)
        res = run_many(self.parameter_sets(values), self.tables, param, table, sow, stop, threads=self.threads)
        facts = interpret(res, self.tables, table, sow, False, frost=None)
        return simulated(facts.event_das, facts.end == CROP_FAILURE, facts.days, (values.shape[0], len(sites)))


def native_available() -> bool:
    try:
        from ...core import engine as native  # noqa: F401
    except ImportError:
        return False
    return True


def evaluator(inputs: RunInputs, params, sites, *, engine: str | None = None, fileid: int = 1,
              threads: int | None = None) -> Evaluator:
    """The evaluator of ``engine`` ("native", "season"; None: native when
    the compiled season loop is installed, else season)."""
    if engine is None:
        engine = "native" if native_available() else "season"
    if engine not in ENGINES:
        raise ArgumentError(f"engine must be one of {', '.join(ENGINES)}, not {engine!r}")
    cls = NativeEvaluator if engine == "native" else SeasonEvaluator
    return cls(inputs, params, sites, fileid=fileid, threads=threads)
