"""Whole seasons in C++: the native path against the daily path, per day
against a bare C++ loop, on every core against one thread, and its memory.

    python bench/bench_native.py            # a few minutes
    python bench/bench_native.py --quick    # smaller counts
    python bench/bench_native.py --against OLD/mzkit/core/_native*.so
        # also times an extension module built from earlier code
        # (pip install --no-deps --target OLD <that checkout>) beside each
        # of today's season loops (MZKIT_LANES: scalar and every lane width
        # this processor has), in the same turns

Run with the project installed (``pip install .``) and cmake on the path
(the per-day figures come from the C++ program bench/native, built here in
build/bench). Every ratio is measured side by side in this one run and
printed with its target; the differential over random seasons runs at its
full count (10,000 seasons; 1,000 with --quick).
"""

from __future__ import annotations

import argparse
import importlib.machinery
import importlib.util
import os

# NumPy's BLAS threads wait spinning after a call, on the cores the engine's
# threads need: this benchmark measures the engine, so they are kept to one.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
import resource
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

import mzkit
from mzkit.core import _native
from mzkit.inputs.example import write_example
from mzkit.native import ParameterSet, WeatherTable, default_threads, run_many

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "python" / "native"))
from random_seasons import random_crops, random_seasons, random_table  # noqa: E402
from report import print_table  # noqa: E402


def best_in_turns(rounds, *timed):
    """Each (f, number) of ``timed`` run ``number`` times per round, the
    rounds one after the other; the best seconds per call of each. A slow
    spell of the machine then falls on all of them alike."""
    best = [float("inf")] * len(timed)
    for _ in range(rounds):
        for k, (f, number) in enumerate(timed):
            t0 = time.perf_counter()
            for _ in range(number):
                f()
            best[k] = min(best[k], (time.perf_counter() - t0) / number)
    return best


def best_of(f, repeat=7, number=1):
    best = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        for _ in range(number):
            f()
        best = min(best, (time.perf_counter() - t0) / number)
    return best


def measure_one_season(rundir, weather_file):
    weather = mzkit.read_weather(weather_file)
    try:
        mzkit.run_season(rundir, weather, engine="daily")
        daily = lambda: mzkit.run_season(rundir, weather, engine="daily")  # noqa: E731
    except TypeError:  # a runner without the engine choice runs the daily loop
        daily = lambda: mzkit.run_season(rundir, weather)  # noqa: E731
    p = ParameterSet.load(rundir)
    t = WeatherTable.from_weather(weather)
    z = np.zeros(1, np.int32)
    stop = np.array([len(t)], np.int32)
    native = lambda: run_many([p], [t], z, z, z, stop, daily=True)  # noqa: E731
    timed = [(daily, 3), (native, 60)]
    try:
        mzkit.run_season(rundir, weather, engine="native")
        timed.append((lambda: mzkit.run_season(rundir, weather, engine="native"), 10))
    except TypeError:
        pass
    t_daily, t_native, *rest = best_in_turns(15, *timed)
    t_result = rest[0] if rest else None
    return t_daily, t_native, t_result


def measure_cpp_loop(quick):
    build = ROOT / "build" / "bench"
    subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), "-DMZ_BUILD_BENCH=ON", "-DMZ_BUILD_PYTHON=OFF",
                    "-DCMAKE_BUILD_TYPE=Release"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(build), "--target", "season_loop_bench", "-j", "4"], check=True,
                   stdout=subprocess.DEVNULL)
    out = subprocess.run([str(build / "bench" / "native" / "season_loop_bench")], check=True,
                         capture_output=True, text=True).stdout
    rows = {}
    for line in out.splitlines()[1:]:
        parts = line.split()
        if parts[0] == "hourly/mean":
            rows["hourly/mean"] = float(parts[1])
        elif len(parts) >= 4:
            name = " ".join(parts[:-3])
            rows[name] = tuple(float(x) for x in parts[-3:])
    return rows


def sample_world(rundir, weather_file, n):
    p = ParameterSet.load(rundir)
    t = WeatherTable.from_weather(mzkit.read_weather(weather_file))
    sow = np.arange(n, dtype=np.int32) % 40
    return [p], [t], np.zeros(n, np.int32), np.zeros(n, np.int32), sow, np.full(n, len(t), np.int32)


def scaling_child(rundir, weather_file, n):
    """In a process of its own: the seconds of one thread on the sample
    world, once for every start line on standard input."""
    world = sample_world(rundir, weather_file, int(n))
    run_many(*(w[:10] if isinstance(w, np.ndarray) else w for w in world), threads=1)
    print("ready", flush=True)
    for _ in sys.stdin:
        t0 = time.perf_counter()
        run_many(*world, threads=1)
        print(time.perf_counter() - t0, flush=True)


def measure_scaling(rundir, weather_file, n, threads, turns):
    """Both sides of the thread scaling in the same turns: run_many on one
    thread and on `threads` in this process, and the machine's own scaling,
    the same one-thread run in one process alone and in `threads` processes
    at once. The best of each side over the turns:
    (one thread, all threads, one process alone) in seconds, and the summed
    rate of the processes at once in runs a second."""
    world = sample_world(rundir, weather_file, n)
    children = [subprocess.Popen([sys.executable, __file__, "--scaling-child", str(rundir), str(weather_file),
                                  str(n)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
                for _ in range(threads)]
    try:
        for c in children:
            c.stdout.readline()  # its world is built

        def go(group):
            for c in group:
                c.stdin.write("go\n")
                c.stdin.flush()
            return [float(c.stdout.readline()) for c in group]

        one = all_ = alone = float("inf")
        together = 0.0
        for _ in range(turns):
            t_one, t_all = best_in_turns(1, (lambda: run_many(*world, threads=1), 1),
                                         (lambda: run_many(*world, threads=threads), 1))
            one, all_ = min(one, t_one), min(all_, t_all)
            alone = min(alone, go(children[:1])[0])
            together = max(together, sum(1.0 / t for t in go(children)))
    finally:
        for c in children:
            c.stdin.close()
            c.wait()
    return one, all_, alone, together


def measure_small_call(world, threads):
    """Microseconds of a call of run_many on a few seasons, on `threads`
    threads and on one: the fixed cost of a call."""
    return [t * 1e6 for t in best_in_turns(7, (lambda: run_many(*world, threads=threads), 200),
                                           (lambda: run_many(*world, threads=1), 200))]


def peak_rss_mib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0


def rss_mib():
    """The resident set now (the peak so far may lie above it, left by the
    sample's own temporaries)."""
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 2**20


def million_child(rundir, weather_file):
    """In a fresh process: time 10^6 seasons and the growth of its peak RSS."""
    world = sample_world(rundir, weather_file, 1_000_000)
    run_many(*(w[:10] if isinstance(w, np.ndarray) else w for w in world))  # everything imported and warm
    before = rss_mib()
    t0 = time.perf_counter()
    res = run_many(*world)
    elapsed = time.perf_counter() - t0
    grown = peak_rss_mib() - before
    result_mib = sum(getattr(res, k).nbytes for k in res.names) / 2**20
    print(elapsed, grown, result_mib)


def measure_million(rundir, weather_file):
    out = subprocess.run([sys.executable, __file__, "--million-child", str(rundir), str(weather_file)],
                         check=True, capture_output=True, text=True).stdout.split()
    return tuple(float(x) for x in out)


def with_loop(name, f):
    """f run with the season loop `name` forced (MZKIT_LANES)."""
    def run():
        os.environ["MZKIT_LANES"] = name
        try:
            return f()
        finally:
            del os.environ["MZKIT_LANES"]
    return run


def random_world(directory, n):
    rng = np.random.default_rng(12345)
    params = random_crops(directory, 40, seed=99)
    tables = [random_table(rng, 330, leafno=(k % 4 == 0)) for k in range(16)]
    return (params, tables, *random_seasons(rng, len(params), tables, n))


def in_order(world):
    """The seasons of `world` sorted by crop, weather table and sowing day:
    seasons side by side in lanes then read the same thermal table's days."""
    params, tables, param, table, sow, stop = world
    order = np.lexsort((sow, table, param))
    return (params, tables, param[order], table[order], sow[order], stop[order])


def differing(a, b):
    bad = set()
    for name in a.names:
        x, y = getattr(a, name), getattr(b, name)
        diff = (x.view(np.uint8).reshape(len(x), -1) != y.view(np.uint8).reshape(len(y), -1)).any(1)
        bad |= set(np.flatnonzero(diff).tolist())
    return len(bad)


def measure_differential(world):
    """Seasons that differ from the daily path in any output of any day, for
    each season loop this processor can run; and the seconds of each."""
    t0 = time.perf_counter()
    daily = run_many(*world, daily=True, engine="daily")
    t_daily = time.perf_counter() - t0
    found = {}
    for name in _native.lanes():
        t0 = time.perf_counter()
        native = with_loop(name, lambda: run_many(*world, daily=True))()
        found[name] = (differing(native, daily), time.perf_counter() - t0)
    return found, np.bincount(daily.status, minlength=3), t_daily


def earlier_module(path):
    """The extension module built from earlier code at `path`, loaded beside
    the installed one (its own ParameterSet type, the same call)."""
    loader = importlib.machinery.ExtensionFileLoader("mzkit.core._native", str(path))
    location = importlib.util.spec_from_file_location("mzkit.core._native", str(path), loader=loader)
    module = importlib.util.module_from_spec(location)
    loader.exec_module(module)
    return module


def measure_against(module, worlds, directories):
    """Seconds per season, one thread, of the earlier module and of each of
    today's loops (but the host-call one) on each world, all timed in the
    same turns: {world: (earlier, {loop: today})}."""
    names = [name for name in _native.lanes() if name != "hosted"]
    result = {}
    for label, world in worlds.items():
        params, tables, *seasons = world
        n = len(seasons[0])
        old_params = [module.load(str(d), 1) for d in directories[label]]
        views = [t._native for t in tables]
        seasons = [np.ascontiguousarray(s, dtype=np.int32) for s in seasons]
        today = [(with_loop(name, lambda: run_many(params, tables, *seasons, threads=1)), 1) for name in names]
        earlier, *best = best_in_turns(7, (lambda: module.run(old_params, views, *seasons, 1, False), 1), *today)
        result[label] = (earlier / n, {name: t / n for name, t in zip(names, best)})
    return result


def measure_loops(worlds):
    """Seconds of one thread per season of each loop on each world, timed in
    turns; and the days run per season."""
    names = _native.lanes()
    result = {}
    for label, world in worlds.items():
        n = len(world[2])
        timed = [(with_loop(name, lambda w=world: run_many(*w, threads=1)), 1) for name in names]
        best = best_in_turns(7, *timed)
        days = run_many(*world, threads=1).days.mean()
        result[label] = ({name: t / n for name, t in zip(names, best)}, days)
    return result


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="smaller counts")
    parser.add_argument("--against", metavar="SO", help="also time the extension module mzkit/core/_native*.so "
                        "built from earlier code (pip install --target DIR of that checkout)")
    parser.add_argument("--million-child", nargs=2, help=argparse.SUPPRESS)
    parser.add_argument("--scaling-child", nargs=3, help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if args.million_child:
        return million_child(*args.million_child)
    if args.scaling_child:
        return scaling_child(*args.scaling_child)
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        rundir = tmp / "sample"
        _, weather_file = write_example(rundir)
        os.chdir(tmp)  # the daily path's fort.20 stays here

        print("== differential: native against daily, every output of every day, each season loop")
        n = 1_000 if args.quick else 10_000
        mix = random_world(tmp, n)
        found, status, t_daily = measure_differential(mix)
        print(f"{n} random seasons ({status[0]} matured, {status[1]} crop failures, {status[2]} ended early), "
              f"daily path {t_daily:.1f} s:")
        for name, (bad, seconds) in found.items():
            print(f"  MZKIT_LANES={name:<8} {bad} differ   ({seconds:.2f} s)")

        rows = []
        t_daily, t_native, t_result = measure_one_season(rundir, weather_file)
        rows.append(("one season: run_season(engine='daily') / native run_many", t_daily / t_native, ">= 50"))
        if t_result:
            rows.append(("one season: run_season daily / run_season native", t_daily / t_result, "(info)"))
        n_loop = 20_000 if args.quick else 100_000
        random_mix = mix[:2] + tuple(np.resize(a, n_loop) for a in mix[2:])
        loop_worlds = {"sample season": sample_world(rundir, weather_file, n_loop),
                       "random mix": random_mix,
                       "random mix by crop, weather, sowing": in_order(random_mix)}
        loops = measure_loops(loop_worlds)
        for label, (per_season, days) in loops.items():
            hosted = per_season["hosted"]
            for name, t in per_season.items():
                if name == "hosted":
                    continue
                rows.append((f"run_many 1 thread, {label}: host-call loop / {name} "
                             f"({hosted * 1e9:.0f} / {t * 1e9:.0f} ns a season, {t * 1e9 / days:.1f} ns a day)",
                             hosted / t, ">= 3" if name == "scalar" else ">= 8"))
        if args.against:
            worlds = loop_worlds
            crops = sorted(tmp.glob("crop*"), key=lambda d: int(d.name[4:]))
            against = measure_against(earlier_module(args.against), worlds,
                                      {"sample season": [rundir], "random mix": crops,
                                       "random mix by crop, weather, sowing": crops})
            for label, (earlier, today) in against.items():
                for name, t in today.items():
                    rows.append((f"run_many 1 thread, {label}: earlier build / {name} ({earlier * 1e9:.0f} / "
                                 f"{t * 1e9:.0f} ns a season)", earlier / t, ">= 3" if name == "scalar" else ">= 8"))
        cpp = measure_cpp_loop(args.quick)
        for kind in ("daily mean", "hourly", "soil"):
            floor, native, ratio = cpp[kind]
            rows.append((f"per {kind} day: native loop / bare C++ step loop ({native:.1f} / {floor:.1f} ns)",
                         ratio, "<= 1.5"))
        rows.append(("hourly day / daily-mean day (native loop)", cpp["hourly/mean"], "<= 1.3"))
        threads = default_threads()
        n_scale = 50_000 if args.quick else 300_000
        one, all_, alone, together = measure_scaling(rundir, weather_file, n_scale, threads, 3 if args.quick else 7)
        machine = alone * together
        rows.append((f"{threads} threads / 1 thread ({n_scale / all_:,.0f} vs {n_scale / one:,.0f} seasons/s)",
                     one / all_, f">= {0.8 * threads:.1f}"))
        rows.append((f"  the machine: {threads} one-thread processes at once / one alone, same turns", machine,
                     "(info)"))
        rows.append((f"  {threads} threads / 1 thread against the machine's", one / all_ / machine, ">= 0.9"))
        rows.append((f"  the same, both against one baseline: {threads} threads' rate / {threads} processes' "
                     f"(1 thread {one * 1e3:.0f} ms, 1 process {alone * 1e3:.0f} ms)", 1.0 / all_ / together,
                     ">= 0.9"))
        small = sample_world(rundir, weather_file, 100)
        many_us, one_us = measure_small_call(small, threads)
        rows.append((f"run_many of 100 seasons, {threads} threads: us a call (1 thread: {one_us:.0f} us)", many_us,
                     "(info)"))
        elapsed, grown, result_mib = measure_million(rundir, weather_file)
        rows.append((f"10^6 seasons, summary only, {threads} threads: seconds", elapsed, "<= 10"))
        rows.append((f"10^6 seasons: peak RSS growth - result arrays ({grown:.0f} - {result_mib:.0f} MiB)",
                     grown - result_mib, "<= 50"))

        print()
        print_table(rows)
        print(f"\none native season: {t_native * 1e6:.1f} us; run_season(engine='daily'): {t_daily * 1e3:.2f} ms")


if __name__ == "__main__":
    main()
