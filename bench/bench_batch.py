"""Benchmarks of the batch runner (mzkit.batch), printed as tables.

    python bench/bench_batch.py                  # everything, a minute or two
    python bench/bench_batch.py --quick          # small sizes, a smoke run
    python bench/bench_batch.py --work-root /tmp     # run directories on a disk file system

1. Throughput in seasons per second on 1, 2, 4 and all worker processes,
   in one run, for both engines: the daily reference (one season at a time
   per process through run_season) beside the same seasons in n
   independent processes looping over run_season without any batch
   machinery (what the machine gives at n processes), and the native
   engine (groups in C++, the cores shared out as threads) with its ratio
   to the daily batch (target: at least 10). Below it, the bare engine:
   the same seasons in one run_many call on every core.
2. Per-run cost of the batch machinery on one worker against the season
   runner called in a plain loop in one process (both write each run's
   input files and run its season), daily engine.
3. 100,000 short runs (ten days each) through the runner (native engine):
   the parent's resident memory while they stream to a CSV file, without
   and with the results table kept in memory.

The workload is a cross product of cultivars (p1) by sowing dates over the
sample season.
"""

from __future__ import annotations

import argparse
import datetime as dt
import multiprocessing
import os
import shutil
import sys
import tempfile
import threading
import time
from pathlib import Path

import mzkit
from mzkit.batch import BatchRun, run_batch
from mzkit.capabilities.batch.description import apply_overrides
from mzkit.capabilities.batch.workers import default_work_root
from mzkit.inputs.example import sample_inputs, write_example


def make_runs(n: int, weather: str, *, days: int | None = None) -> list[BatchRun]:
    base = sample_inputs()
    runs = []
    for k in range(n):
        sow = dt.date(2024, 4, 25) + dt.timedelta(days=k % 30)
        stop = sow + dt.timedelta(days=days - 1) if days else None
        runs.append(BatchRun(run_id=f"r{k}", weather=weather, inputs=base, sowing=sow, stop=stop,
                             overrides={"cultivar.p1": 180.0 + (k // 30) % 60}))
    return runs


def plain_loop(runs, workdir) -> float:
    """Seconds for the seasons of ``runs`` in a plain loop in this process."""
    weather = mzkit.read_weather(runs[0].weather)
    t = time.perf_counter()
    for run in runs:
        apply_overrides(run.inputs, run.overrides).write(workdir)
        mzkit.run_season(workdir, weather, sow=run.sowing, stop=run.stop)
    return time.perf_counter() - t


def _loop_process(args):
    weather, n, root = args
    with tempfile.TemporaryDirectory(dir=root or default_work_root()) as workdir:
        runs = make_runs(n, weather)
        plain_loop(runs[:20], workdir)  # warm up
        return plain_loop(runs, workdir)


def ceiling(n_procs: int, per_proc: int, weather: str, root) -> float:
    """Seasons per second of n independent looping processes."""
    with multiprocessing.get_context("spawn").Pool(n_procs) as pool:
        times = pool.map(_loop_process, [(weather, per_proc, root)] * n_procs)
    return n_procs * per_proc / max(times)


def bare_engine(runs) -> float:
    """Seasons per second of the engine alone: the seasons of ``runs`` in
    one run_many call on every core, their inputs made beforehand."""
    from mzkit.native import ParameterSet, WeatherTable, run_many

    weather = mzkit.read_weather(runs[0].weather)
    table = WeatherTable.from_weather(weather)
    with tempfile.TemporaryDirectory() as d:
        runs[0].inputs.write(d)
        base = ParameterSet.load(d)
    sets = {p1: base.replace(p1=p1) for p1 in {r.overrides["cultivar.p1"] for r in runs}}
    order = list(sets)
    param = [order.index(r.overrides["cultivar.p1"]) for r in runs]
    sow = [weather.index(r.sowing) for r in runs]
    args = ([sets[p] for p in order], [table], param, [0] * len(runs), sow, [len(table)] * len(runs))
    run_many(*args)  # warm up
    t = time.perf_counter()
    run_many(*args)
    return len(runs) / (time.perf_counter() - t)


def rss_mib() -> float:
    with open("/proc/self/statm") as f:
        pages = int(f.read().split()[1])
    return pages * os.sysconf("SC_PAGE_SIZE") / 2**20


class RssSampler(threading.Thread):
    def __init__(self, every=0.05):
        super().__init__(daemon=True)
        self.every = every
        self.peak = rss_mib()
        self._stop_event = threading.Event()

    def run(self):
        while not self._stop_event.wait(self.every):
            self.peak = max(self.peak, rss_mib())

    def stop(self):
        self._stop_event.set()
        self.join()
        self.peak = max(self.peak, rss_mib())
        return self.peak


def table_bytes(table) -> int:
    """Size of the kept results table: its row tuples and their values."""
    seen = set()
    total = sys.getsizeof(table._rows)
    for entry in table._rows:
        total += sys.getsizeof(entry) + sys.getsizeof(entry[1])
        for value in entry[1]:
            if id(value) not in seen:
                seen.add(id(value))
                total += sys.getsizeof(value)
    return total


def main(argv=None) -> int:
    tmp = Path(tempfile.mkdtemp(prefix="bench-batch-"))
    try:
        return _main(argv, tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def _main(argv, tmp: Path) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="small sizes (a smoke run)")
    parser.add_argument("--per-worker", type=int, default=4000, help="runs per worker in the scaling table")
    parser.add_argument("--overhead-runs", type=int, default=4000)
    parser.add_argument("--memory-runs", type=int, default=100_000)
    parser.add_argument("--work-root", help="where the runs' working directories go (default: the runner's)")
    args = parser.parse_args(argv)
    if args.quick:
        args.per_worker, args.overhead_runs, args.memory_runs = 300, 300, 5000

    cores = os.cpu_count() or 1
    _, weather = write_example(tmp / "sample")
    weather = str(weather)
    root = args.work_root
    where = root or default_work_root() or tempfile.gettempdir()
    print(f"cores: {cores}; working directories under {where}; python {sys.version.split()[0]}")

    # Start the workers' fork server (and warm the file cache) before timing.
    run_batch(make_runs(cores, weather), jobs=cores, progress=False, work_root=root, engine="daily")

    # 1. Scaling.
    counts = sorted({n for n in (1, 2, 4, cores) if n <= cores})
    print("\nThroughput (seasons per second; runs = per-worker x workers; end to end, worker start included)")
    print(f"{'workers':>7} {'runs':>7} {'daily':>8} {'machine':>8} {'vs machine':>10}"
          f" {'native':>8} {'threads':>7} {'native/daily':>12} {'target':>7}")
    for n in counts:
        runs = make_runs(args.per_worker * n, weather)
        daily = run_batch(runs, jobs=n, out=tmp / f"daily{n}.csv", keep=False, progress=False, work_root=root,
                          engine="daily")
        assert daily.ok, daily.summary()
        threads = max(1, cores // n)
        native = run_batch(runs, jobs=n, threads=threads, out=tmp / f"native{n}.csv", keep=False,
                           progress=False, work_root=root)
        assert native.ok, native.summary()
        assert (tmp / f"daily{n}.csv").read_bytes() == (tmp / f"native{n}.csv").read_bytes()
        rate, fast = len(runs) / daily.seconds, len(runs) / native.seconds
        ceil = ceiling(n, max(200, args.per_worker // 4), weather, root)
        print(f"{n:>7} {len(runs):>7} {rate:>8.0f} {ceil:>8.0f} {rate / ceil:>10.2f}"
              f" {fast:>8.0f} {threads:>7} {fast / rate:>12.1f} {'>= 10':>7}")
    engine_rate = bare_engine(runs)
    print(f"bare engine, {len(runs)} seasons in one run_many call on {cores} threads: {engine_rate:.0f} seasons/s")

    # 2. Overhead on one worker.
    runs = make_runs(args.overhead_runs, weather)
    with tempfile.TemporaryDirectory(dir=root or default_work_root()) as loopdir:
        plain_loop(runs[:50], loopdir)
        loop_s = plain_loop(runs, loopdir)
    report = run_batch(runs, jobs=1, out=tmp / "overhead.csv", keep=False, progress=False, work_root=root,
                       engine="daily")
    per_loop = loop_s / len(runs) * 1e3
    per_batch = report.seconds / len(runs) * 1e3
    print(f"\nPer-run cost, {len(runs)} seasons: plain loop {per_loop:.3f} ms, batch on one worker "
          f"{per_batch:.3f} ms (worker start included): ratio {per_batch / per_loop:.2f}")

    # 3. Memory of the parent over many short runs.
    all_runs = make_runs(args.memory_runs, weather, days=10)
    print(f"\nParent memory, ten-day runs on {cores} workers streaming to CSV (batch description already in memory)")
    print(f"{'runs':>7} {'table kept':>10} {'before MiB':>10} {'peak MiB':>9} {'growth MiB':>10} {'table MiB':>9}"
          f" {'beyond table B/run':>18} {'seasons/s':>10}")
    for n, keep in ((len(all_runs) // 10, False), (len(all_runs), False), (len(all_runs), True)):
        runs = all_runs[:n]
        before = rss_mib()
        sampler = RssSampler()
        sampler.start()
        report = run_batch(runs, jobs=cores, out=tmp / f"memory{keep}.csv", keep=keep, progress=False,
                           work_root=root)
        peak = sampler.stop()
        assert report.ok, report.summary()
        table = table_bytes(report.table) / 2**20 if keep else 0.0
        growth = peak - before
        beyond = max(0.0, growth - table) * 2**20 / len(runs)
        print(f"{n:>7} {str(keep):>10} {before:>10.1f} {peak:>9.1f} {growth:>10.1f} {table:>9.1f} {beyond:>18.1f}"
              f" {len(runs) / report.seconds:>10.0f}")
        del report
    return 0


if __name__ == "__main__":
    sys.exit(main())
