"""The user-facing routes against the engine: run_seasons (from a list of
runs and from a DataFrame) and run_season beside run_many of the same
seasons, the batch runner beside run_seasons on the same runs, and the peak
memory of a million seasons through run_seasons.

    python bench/bench_frames.py            # about three minutes
    python bench/bench_frames.py --quick    # smaller counts, fewer turns

Run with the project installed (``pip install .``). Each ratio is measured
side by side in this one run, the two calls in turns, best of the turns,
and printed with its target. The memory figure comes from a child process
(its peak resident size over its size before the call; Linux).
"""

from __future__ import annotations

import argparse
import contextlib
import io
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np
import pandas as pd

import mzkit
from mzkit.inputs.example import sample_inputs, write_example
from mzkit.native import ParameterSet, WeatherTable, run_many

from bench_native import best_in_turns  # turns of each timed call, the best kept
from report import print_table

SOWINGS = 60  # distinct sowing days, one row apart


def sample(directory):
    _, weather_file = write_example(directory)
    return Path(directory), weather_file, mzkit.read_weather(weather_file)


def shared_runs(rundir, weather, n):
    """n runs of one parameter set and one Weather, SOWINGS sowing days:
    (list of runs, DataFrame of runs, run_many's arguments)."""
    p = ParameterSet.load(rundir)
    table = WeatherTable.from_weather(weather)
    rows = np.arange(n) % SOWINGS
    days = [weather.dates[r] for r in range(SOWINGS)]
    runs = [{"inputs": p, "weather": weather, "sowing": days[r]} for r in rows.tolist()]
    frame = pd.DataFrame({"inputs": [p] * n, "weather": [weather] * n,
                          "sowing": pd.to_datetime(np.array(days, dtype="datetime64[D]")[rows])})
    zero = np.zeros(n, np.int32)
    native = ([p], [table], zero, zero, rows.astype(np.int32), np.full(n, len(table), np.int32))
    return runs, frame, native


def many_files(rundir, weather_file, workdir, n, files=100, sets=10):
    """n runs over ``files`` copies of the weather file and ``sets``
    parameter sets (p1 varied): (runs as paths, runs as Weather objects,
    run_many's arguments)."""
    text = Path(weather_file).read_text()
    paths = []
    for k in range(files):
        path = Path(workdir) / f"w{k:03d}.csv"
        path.write_text(text)
        paths.append(str(path))
    base = ParameterSet.load(rundir)
    params = [base.replace(p1=180.0 + 10 * k) for k in range(sets)]
    weathers = [mzkit.read_weather(p) for p in paths]
    tables = [WeatherTable.from_weather(w) for w in weathers]
    i = np.arange(n)
    f, s, rows = i % files, (i // files) % sets, (i // (files * sets)) % SOWINGS
    days = pd.to_datetime(np.array(weathers[0].dates[:SOWINGS], dtype="datetime64[D]")[rows])
    by_path = pd.DataFrame({"inputs": [params[k] for k in s], "weather": [paths[k] for k in f], "sowing": days})
    by_object = by_path.assign(weather=[weathers[k] for k in f])
    native = (params, tables, s.astype(np.int32), f.astype(np.int32), rows.astype(np.int32),
              np.full(n, len(tables[0]), np.int32))
    return by_path, by_object, native


def measure_shared(rundir, weather, n, rounds):
    runs, frame, native = shared_runs(rundir, weather, n)
    t_many, t_list, t_frame = best_in_turns(rounds, (lambda: run_many(*native), 1),
                                            (lambda: mzkit.run_seasons(runs), 1),
                                            (lambda: mzkit.run_seasons(frame), 1))
    return t_many, t_list, t_frame


def measure_files(rundir, weather_file, n, rounds):
    with tempfile.TemporaryDirectory() as workdir:
        by_path, by_object, native = many_files(rundir, weather_file, workdir, n)
        return best_in_turns(rounds, (lambda: run_many(*native), 1), (lambda: mzkit.run_seasons(by_path), 1),
                             (lambda: mzkit.run_seasons(by_object), 1))


def measure_batch(rundir, weather_file, n, rounds):
    """Seasons per second of run_seasons, of the batch runner (every core,
    results streamed to a CSV file) and of the ``mzkit batch`` command in
    this process (its batch file read, the runs run, the results written),
    on n runs over 100 weather files and 10 cultivars (p1 varied)."""
    from mzkit.batch import BatchRun, run_batch
    from mzkit.commands import main as command

    with tempfile.TemporaryDirectory() as workdir:
        by_path, _, _ = many_files(rundir, weather_file, workdir, n)
        base = sample_inputs()  # the inputs write_example wrote into rundir
        p1 = [float(params["p1"]) for params in by_path["inputs"]]
        runs = [BatchRun(run_id=f"r{k}", weather=w, inputs=base, sowing=d.date(), overrides={"cultivar.p1": p})
                for k, (w, d, p) in enumerate(zip(by_path["weather"], by_path["sowing"], p1))]
        out = Path(workdir) / "batch.csv"
        batch_file = Path(workdir) / "runs.csv"
        pd.DataFrame({"run_id": [run.run_id for run in runs], "rundir": str(rundir), "weather": by_path["weather"],
                      "sowing": by_path["sowing"].dt.strftime("%Y-%m-%d"), "cultivar.p1": p1}).to_csv(batch_file,
                                                                                                   index=False)

        def batch():
            report = run_batch(runs, out=out, keep=False, progress=False)
            assert report.ok, report.summary()

        def batch_command():
            with contextlib.redirect_stderr(io.StringIO()):  # its closing summary line
                assert command(["batch", str(batch_file), "--out", str(out), "--quiet"]) == 0

        t_seasons, t_batch, t_command = best_in_turns(rounds, (lambda: mzkit.run_seasons(by_path), 1), (batch, 1),
                                                      (batch_command, 1))
    return n / t_seasons, n / t_batch, n / t_command


def measure_one_season(rundir, weather, rounds):
    p = ParameterSet.load(rundir)
    table = WeatherTable.from_weather(weather)
    zero, stop = np.zeros(1, np.int32), np.array([len(table)], np.int32)
    mzkit.run_season(rundir, weather)
    return best_in_turns(rounds, (lambda: run_many([p], [table], zero, zero, zero, stop, threads=1, daily=True), 200),
                         (lambda: mzkit.run_season(rundir, weather), 50))


def memory_child(rundir, n):
    """In a child: the peak resident size during run_seasons over the size
    before it, and the result frame's size (MiB)."""
    weather = mzkit.read_weather(Path(rundir) / "weather.csv")
    _, frame, _ = shared_runs(rundir, weather, n)
    mzkit.run_seasons(frame.iloc[:1000])  # the libraries loaded, the pool started
    # The peak is counted from here: a child keeps the peak of the process
    # it was forked from (ru_maxrss survives exec), so it is reset first.
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    before = _status_mib("VmRSS")
    result = mzkit.run_seasons(frame)
    print(_status_mib("VmHWM") - before, result.memory_usage(deep=True).sum() / 2**20)


def _status_mib(field: str) -> float:
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024
    raise RuntimeError(f"no {field} in /proc/self/status")


def measure_memory(rundir, n):
    out = subprocess.run([sys.executable, __file__, "--memory-child", str(rundir), str(n)], check=True,
                         capture_output=True, text=True).stdout.split()
    return float(out[0]), float(out[1])


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="10^5 and 10^4 runs, three turns")
    parser.add_argument("--memory-child", nargs=2, help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if args.memory_child:
        return memory_child(args.memory_child[0], int(args.memory_child[1]))
    big, files_n, rounds = (10**5, 10**4, 3) if args.quick else (10**6, 10**5, 5)
    with tempfile.TemporaryDirectory() as tmp:
        rundir, weather_file, weather = sample(tmp)
        t_many, t_list, t_frame = measure_shared(rundir, weather, big, rounds)
        f_many, f_path, f_object = measure_files(rundir, weather_file, files_n, rounds)
        s_many, s_season = measure_one_season(rundir, weather, rounds * 3)
        r_seasons, r_batch, r_command = measure_batch(rundir, weather_file, files_n, rounds)
        grown, frame_mib = measure_memory(rundir, big)
    rows = [
        (f"run_seasons, {big:.0e} runs of one Weather and set (list) / run_many", t_list / t_many, "<= 2.0"),
        ("run_seasons, the same runs as a DataFrame / run_many", t_frame / t_many, "<= 2.0"),
        (f"run_seasons, {files_n:.0e} runs, 100 weather files, 10 sets / run_many", f_path / f_many, "<= 2.0"),
        ("  the same, the 100 weathers read beforehand / run_many", f_object / f_many, "<= 2.0"),
        ("run_season native, prepared Weather / one season of run_many", s_season / s_many, "<= 8"),
        (f"batch of {files_n:.0e} runs, 100 weather files / run_seasons (seasons/s)", r_batch / r_seasons,
         ">= 0.5"),
        ("  the same through mzkit batch, its batch file read / run_seasons", r_command / r_seasons, ">= 0.5"),
        (f"peak memory of {big:.0e} seasons over the result frame (MiB)", grown - frame_mib, "<= 100"),
    ]
    print_table(rows)
    print(f"\nrun_many {big:.0e} seasons {t_many:.3f} s, run_seasons list {t_list:.3f} s, frame {t_frame:.3f} s; "
          f"{files_n:.0e} runs: run_many {f_many:.3f} s, by path {f_path:.3f} s, by Weather {f_object:.3f} s; "
          f"one season: run_many {s_many * 1e6:.1f} us, run_season {s_season * 1e6:.1f} us; "
          f"seasons/s: run_seasons {r_seasons:.0f}, batch {r_batch:.0f}, mzkit batch {r_command:.0f}; "
          f"memory: {grown:.0f} MiB grown, result frame {frame_mib:.0f} MiB")


if __name__ == "__main__":
    main()
