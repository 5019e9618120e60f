"""Benchmarks of calibration and sensitivity analysis, printed as a table
with the target beside each figure.

    python bench/bench_calibrate.py            # both measurements, under a minute
    python bench/bench_calibrate.py --quick    # smaller sizes, a smoke run

1. A 3-parameter fit (cultivar.p1, cultivar.p5, ecotype.gdde from wide
   bounds, differential evolution with its default population) to 20
   site-years of the synthetic trial set, on every core: the time it takes,
   the parameter sets and seasons per second it reached, and the same
   many-seasons calls replayed on their own (the same parameter sets and
   seasons, call by call, nothing else): the fit's rate over that floor is
   the share of its time spent simulating. Beside them, differential
   evolution alone over as many generations of a trivial objective (the
   optimiser's own bookkeeping, which no objective can make shorter: the
   ratio cannot pass the floor over the floor and that time), and the same
   fit to 80 site-years, where the seasons weigh more against that
   bookkeeping.
2. A Sobol analysis of 6 parameters with N = 1024 base samples
   (N * (6 + 2) parameter sets) over 10 site-years: seasons per second,
   beside the many-seasons calls of the same seasons replayed on their own,
   and the time SALib takes to draw the sample and compute the indices.
"""

from __future__ import annotations

import argparse
import tempfile
import time
from pathlib import Path

import numpy as np

from mzkit.capabilities.calibrate.evaluate import NativeEvaluator
from mzkit.capabilities.calibrate.fit import FitJob
from mzkit.capabilities.calibrate.indices import SensitivityJob
from mzkit.capabilities.calibrate.synthetic import SITES, write_trials
from mzkit.inputs.example import sample_inputs
from mzkit.native import run_many

FIT = {"cultivar.p1": (100, 400), "cultivar.p5": (500, 1000), "ecotype.gdde": (2, 12)}
REPEATS = 5  # best of, for every timed figure
RANGES = {"cultivar.p1": (150, 300), "cultivar.p5": (600, 950), "ecotype.gdde": (4, 8),
          "ecotype.dsgft": (120, 220), "cultivar.phint": (35, 60), "cultivar.g2": (500, 900)}


class Recorder:
    """Keeps the arguments of every many-seasons call an evaluator makes."""

    def __init__(self):
        self.calls = []
        self._run = NativeEvaluator._run

    def __enter__(self):
        recorder = self

        def run(ev, values, sites):
            recorder.calls.append((ev, values.copy(), sites.copy()))
            return recorder._run(ev, values, sites)

        NativeEvaluator._run = run
        return self

    def __exit__(self, *exc):
        NativeEvaluator._run = self._run

    def replay(self) -> tuple[float, int]:
        """Seconds for the same many-seasons calls alone, and their seasons."""
        prepared = []
        for ev, values, sites in self.calls:
            k, groups = values.shape[0], len(ev.group_sets)
            param = (np.arange(k)[:, None] * groups + ev.group_of[sites][None, :]).ravel()
            prepared.append((ev.parameter_sets(values), ev.tables, param, np.tile(ev.table_of[sites], k),
                             np.tile(ev.sow[sites], k), np.tile(ev.stop[sites], k)))
        best = float("inf")
        for _ in range(REPEATS):
            t = time.perf_counter()
            for args in prepared:
                run_many(*args)
            best = min(best, time.perf_counter() - t)
        return best, sum(len(p[2]) for p in prepared)


def optimiser_alone(generations: int, popsize: int = 15) -> float:
    """Seconds of differential evolution over a trivial vectorised objective."""
    from scipy.optimize import differential_evolution

    def trivial(x):
        return np.sum((x - 0.3) ** 2, axis=0)

    t = time.perf_counter()
    differential_evolution(trivial, [(0.0, 1.0)] * len(FIT), vectorized=True, updating="deferred", polish=False,
                           maxiter=generations, tol=0, popsize=popsize, seed=1)
    return time.perf_counter() - t


def measure_fit(directory: Path, years, *, detail: bool = True) -> list[tuple]:
    folder = directory / f"fit{len(years)}"
    obs = write_trials(folder, sample_inputs(), years=years)
    job = FitJob(obs, folder / "truth", FIT)
    job.run(seed=1)  # warm-up: the first run pays for first calls (thread start, page faults)
    # The machine is shared: the best of five runs, for the fit and for its floor.
    elapsed = float("inf")
    for _ in range(REPEATS):
        with Recorder() as rec:
            t = time.perf_counter()
            res = job.run(seed=1)
            elapsed = min(elapsed, time.perf_counter() - t)
    floor, seasons = rec.replay()
    assert seasons == res.seasons
    sites = len(job.obs)
    head = f"fit: 3 parameters, {sites} site-years, {res.generations} generations"
    if not detail:
        return [(head, f"{elapsed:.2f} s", ""), ("  fit rate / many-seasons rate", f"{floor / elapsed:.2f}", "")]
    alone = min(optimiser_alone(res.generations) for _ in range(REPEATS))
    return [
        (head, f"{elapsed:.2f} s", "<= 30 s"),
        ("  RMSE of the fit", f"{res.rmse:.2f} d", "<= 1.5 d"),
        ("  parameter sets per second", f"{res.evaluations / elapsed:,.0f}", ""),
        ("  seasons per second, fit", f"{res.seasons / elapsed:,.0f}", ""),
        ("  seasons per second, the same many-seasons calls alone", f"{seasons / floor:,.0f}", ""),
        ("  fit rate / many-seasons rate", f"{floor / elapsed:.2f}", ">= 0.70"),
        ("  the most it can be beside differential evolution's own time", f"{floor / (floor + alone):.2f}", ""),
        ("  time in the many-seasons calls", f"{floor * 1e3:.0f} ms", ""),
        ("  time in differential evolution alone (trivial objective)", f"{alone * 1e3:.0f} ms", ""),
        ("  time in the rest (candidates to parameter sets, errors)", f"{(elapsed - floor - alone) * 1e3:.0f} ms", ""),
    ]


def measure_sobol(directory: Path, n: int) -> list[tuple]:
    obs = write_trials(directory / "sobol", sample_inputs(), sites=SITES, years=(2019, 2020))
    job = SensitivityJob(directory / "sobol" / "truth", RANGES, obs, method="sobol", n=n, seed=1)
    sampling = float("inf")
    for _ in range(REPEATS):
        t = time.perf_counter()
        SensitivityJob(directory / "sobol" / "truth", RANGES, obs, method="sobol", n=n, seed=1)
        sampling = min(sampling, time.perf_counter() - t)
    job.run()  # warm-up
    elapsed, in_seasons = float("inf"), float("inf")
    for _ in range(REPEATS):
        with Recorder() as rec:
            t = time.perf_counter()
            res = job.run()
            elapsed = min(elapsed, time.perf_counter() - t)
            in_seasons = min(in_seasons, res.season_seconds)
    floor, seasons = rec.replay()
    return [
        (f"Sobol: 6 parameters, N = {n}, {len(job.obs)} site-years ({res.samples} sets)", f"{elapsed:.2f} s", ""),
        ("  seasons per second, the seasons of the analysis", f"{res.seasons / in_seasons:,.0f}", ""),
        ("  seasons per second, the same many-seasons calls alone", f"{seasons / floor:,.0f}", ""),
        ("  seasons of the analysis / many-seasons calls alone", f"{floor / in_seasons:.2f}", ""),
        ("  seasons per second, the whole analysis (with SALib's indices)", f"{res.seasons / elapsed:,.0f}", ""),
        ("  time in SALib's indices and their bootstrap intervals", f"{(elapsed - in_seasons) * 1e3:.0f} ms", ""),
        ("  time drawing the sample and checking the inputs (before)", f"{sampling * 1e3:.0f} ms", ""),
    ]


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="smaller sizes (a smoke run)")
    args = parser.parse_args(argv)
    with tempfile.TemporaryDirectory(prefix="mzkit-bench-") as tmp:
        rows = measure_fit(Path(tmp), (2020, 2021) if args.quick else (2019, 2020, 2021, 2022))
        rows += measure_fit(Path(tmp), tuple(range(2005, 2013 if args.quick else 2021)), detail=False)
        rows += measure_sobol(Path(tmp), 128 if args.quick else 1024)
    width = max(len(r[0]) for r in rows) + 2
    print(f"{'measure':<{width}}{'figure':>14}{'target':>12}")
    for name, figure, target in rows:
        print(f"{name:<{width}}{figure:>14}{target:>12}")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
