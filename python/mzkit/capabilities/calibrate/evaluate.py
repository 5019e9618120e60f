"""Evaluators: a matrix of parameter values in, the simulated days from
sowing to each stage event of each site-year out.

Two engines, equal day for day:

``native``  every season of a call in one many-seasons call of the compiled
            season loop, on all cores (the default)
``season``  one :func:`mzkit.run_season` per season over input files written
            for each candidate (slow; the reference the native path is
            checked against)

A season ends at maturity or on the last day of its weather. An event
counts as reached when the season's stage dates hold it and, for a season
that ended in a crop failure, it came before the failure day (a failed crop
is sent to the end of its season, which is no maturity).
"""

from __future__ import annotations

import tempfile
from dataclasses import dataclass
from pathlib import Path

import numpy as np

from ..batch.description import apply_overrides
from ...core.cache import Recent
from ...inputs.records import RunInputs
from ...core.stages import NOT_ENDED, STAGES
from .observations import OBSERVABLE, Observations
from .parameters import Parameter, apply

# Stage code whose end is each observable event.
EVENT_CODES = {key: code for code, (_name, key, _label) in STAGES.items() if key in OBSERVABLE}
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


def _year_starts() -> np.ndarray:
    y = np.arange(10000, dtype=np.int64) - 1
    return (365 * y + y // 4 - y // 100 + y // 400).astype(np.int32)


# Ordinal of the day before 1 January of each year 0..9999 (year 0 unused;
# 9999 serves the "not ended" date 9999999, masked afterwards).
_YEAR_STARTS = _year_starts()
_CODES = np.array([EVENT_CODES[e] - 1 for e in OBSERVABLE])


def simulated(stgdoy, failed, failure_das, days, sow_ordinal, shape) -> Simulated:
    """:class:`Simulated` from per-season arrays (N = K * S seasons, in
    candidate-major order): stage dates (N, 20), crop failure flags, the
    failure day's days after sowing, the days run (sowing day included) and
    the sowing day's ordinal."""
    dates = np.take(np.asarray(stgdoy, dtype=np.int32), _CODES, axis=1)  # C-ordered, as the steps below read it
    das = days_after(dates, np.asarray(sow_ordinal, dtype=np.int32))
    unreached = dates == NOT_ENDED
    failed = np.asarray(failed, dtype=bool)
    if failed.any():
        unreached |= failed[:, None] & (das >= np.asarray(failure_das)[:, None])
    out = das.astype(np.float64)
    out[unreached] = np.nan
    k, s = shape
    return Simulated(out.reshape(k, s, len(OBSERVABLE)), np.asarray(days, dtype=np.int64).reshape(k, s),
                     failed.reshape(k, s))


def days_after(yrdoy: np.ndarray, sow_ordinal: np.ndarray) -> np.ndarray:
    """Days from each row's sowing day (its proleptic ordinal, as
    ``date.toordinal``) to its yyyyddd dates from 1000001 to 9999999.
    In int32 arrays updated in place: new 64-bit temporaries of every step
    cost more than the arithmetic (a generation of 80 site-years spent a
    third of its time outside the seasons here)."""
    year = yrdoy // 1000
    das = _YEAR_STARTS.take(year)
    das += yrdoy
    year *= 1000
    das -= year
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
        self.sow_ordinal = np.array([s.sowing.toordinal() for s in self.sites], dtype=np.int32)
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
        stgdoy = np.full((n, 20), NOT_ENDED, dtype=np.int64)
        failed = np.zeros(n, dtype=bool)
        failure_das = np.full(n, -1, dtype=np.int64)
        days = np.zeros(n, dtype=np.int64)
        sow = np.tile(self.sow_ordinal[sites], values.shape[0])
        for k, row in enumerate(values):
            for g, base in enumerate(self.group_inputs):
                mine = np.flatnonzero(self.group_of[sites] == g)
                if not mine.size:
                    continue
                apply(base, self.params, row).write(rundir, self.fileid)
                for j in mine:
                    site, i = self.sites[sites[j]], k * len(sites) + j
                    res = run_season(rundir, site.weather, fileid=self.fileid, sow=site.sowing)
                    stgdoy[i] = res.stgdoy
                    days[i] = len(res.daily)
                    if res.failure is not None:
                        failed[i] = True
                        failure_das[i] = (res.failure_date - site.sowing).days
        return simulated(stgdoy, failed, failure_das, days, sow, (values.shape[0], len(sites)))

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
        """param, table, sow and stop (int32) of k candidates over ``sites``,
        and the sowing days' ordinals; kept for the next call of that shape."""
        def make():
            groups = len(self.group_sets)
            param = (np.arange(k)[:, None] * groups + self.group_of[sites][None, :]).ravel().astype(np.int32)
            return (param, np.tile(self.table_of[sites], k), np.tile(self.sow[sites], k),
                    np.tile(self.stop[sites], k), np.tile(self.sow_ordinal[sites], k))

        return self._seasons.get((k, sites.tobytes()), make)

    def _run(self, values, sites):
        from ...core.engine import FAILED, run_many

        param, table, sow, stop, sow_ordinal = self.season_arrays(values.shape[0], sites)
        res = run_many(self.parameter_sets(values), self.tables, param, table, sow, stop, threads=self.threads)
        failed = res.status == FAILED
        return simulated(res.stgdoy, failed, res.failure_day - sow, res.days, sow_ordinal,
                         (values.shape[0], len(sites)))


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
        raise ValueError(f"engine must be one of {', '.join(ENGINES)}, not {engine!r}")
    cls = NativeEvaluator if engine == "native" else SeasonEvaluator
    return cls(inputs, params, sites, fileid=fileid, threads=threads)
