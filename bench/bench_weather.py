"""Reading weather: mzkit.read_weather against floors measured in the same run.

    python bench/bench_weather.py            # 30 years of days, and a 40-year CSV
    python bench/bench_weather.py --quick    # 3 years, a smoke run

The floor is what any reader of the same file does at least: csv.reader over
the text and float() on every value cell. Beside it: read_weather on the
CSV (dates, ranges, day lengths from the latitude), the same with
fill_gaps=3 on a copy with one missing value in a hundred, and a POWER
daily CSV and a CABO file of the same days. Each figure is the best of five.

Then a 40-year daily CSV (date, tmax, tmin, srad) read by read_weather
(lat given: day lengths computed) and by pandas.read_csv, taking turns, each
the best of its turns: the ratio has a target of its own. A Weather read at
once makes the Python lists of its columns when they are first used; the
row beside it (no target) is read_weather with every column then used as a
list, what a script that reads the lists pays.
"""

from __future__ import annotations

import argparse
import csv
import datetime as dt
import io
import random
import tempfile
import time
import warnings
from pathlib import Path

import mzkit

TARGET = 8.0  # the floor reads no dates, checks no range and computes no day length
CSV_TARGET = 2.0  # read_weather against pandas.read_csv of the same file


def days(years: int):
    rng = random.Random(1)
    day = dt.date(1990, 1, 1)
    for _ in range(365 * years + years // 4):
        t = rng.uniform(-5.0, 28.0)
        yield day, round(t + rng.uniform(4.0, 14.0), 1), round(t, 1), round(rng.uniform(1.0, 30.0), 1)
        day += dt.timedelta(days=1)


def write_files(folder: Path, years: int) -> dict:
    rows = list(days(years))
    table = "date,tmax,tmin,srad\n" + "".join(f"{d.isoformat()},{a},{b},{c}\n" for d, a, b, c in rows)
    gappy = "date,tmax,tmin,srad\n" + "".join(
        f"{d.isoformat()},{a},{'' if i % 100 == 50 else b},{c}\n" for i, (d, a, b, c) in enumerate(rows))
    power = ("-BEGIN HEADER-\nLocation: Latitude  42.0   Longitude -93.6\n-END HEADER-\n"
             "YEAR,DOY,T2M_MAX,T2M_MIN,ALLSKY_SFC_SW_DWN\n" + "".join(
                 f"{d.year},{d.timetuple().tm_yday},{a},{b},{c}\n" for d, a, b, c in rows))
    cabo = "* bench station\n  -93.6  42.0  300.0  0.25  0.50\n" + "".join(
        f"  1  {d.year}  {d.timetuple().tm_yday}  {c * 1000:.0f}.  {b}  {a}  1.0  2.0  0.0\n" for d, a, b, c in rows)
    paths = {}
    for name, text in (("table.csv", table), ("gappy.csv", gappy), ("power.csv", power), ("station.990", cabo)):
        paths[name] = folder / name
        paths[name].write_text(text)
    return paths, len(rows)


def floor(path: Path):
    with open(path, newline="") as f:
        reader = csv.reader(io.StringIO(f.read()))
        next(reader)
        for row in reader:
            for cell in row[1:]:
                float(cell)


def in_turns(fns, turns: int = 15) -> list:
    """The best time of each of ``fns``, run one after another in each turn."""
    times = [[] for _ in fns]
    for _ in range(turns):
        for fn, kept in zip(fns, times):
            start = time.perf_counter()
            fn()
            kept.append(time.perf_counter() - start)
    return [min(t) for t in times]


def against_pandas(folder: Path, years: int):
    import pandas as pd

    folder.mkdir()
    paths, n = write_files(folder, years)
    path = paths["table.csv"]
    ours, theirs, listed = in_turns([lambda: mzkit.read_weather(path, lat=42.0), lambda: pd.read_csv(path),
                                     lambda: used_as_lists(mzkit.read_weather(path, lat=42.0))])
    print(f"\n{years}-year daily CSV, {n} days, in turns, best of 15")
    print(f"{'reader':<26} {'ms':>8} {'x pandas':>8} {'target':>8}")
    print(f"{'pandas.read_csv':<26} {theirs * 1e3:8.2f} {1.0:8.2f} {'':>8}")
    print(f"{'read_weather':<26} {ours * 1e3:8.2f} {ours / theirs:8.2f} {'<= ' + format(CSV_TARGET, 'g'):>8}")
    print(f"{'read_weather, lists used':<26} {listed * 1e3:8.2f} {listed / theirs:8.2f} {'':>8}")


def used_as_lists(weather):
    """Index every column of ``weather``: each makes its Python list."""
    for name in ("dates", "yrdoy", "tmax", "tmin", "srad", "sw", "ll", "snow", "dayl", "twilen"):
        getattr(weather, name)[0]


def best(fn, repeat: int = 5) -> float:
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="3 years instead of 30")
    args = parser.parse_args(argv)
    with tempfile.TemporaryDirectory() as folder:
        paths, n = write_files(Path(folder), 3 if args.quick else 30)
        base = best(lambda: floor(paths["table.csv"]))
        cases = [
            ("CSV table", lambda: mzkit.read_weather(paths["table.csv"], lat=42.0)),
            ("CSV, fill_gaps=3", lambda: mzkit.read_weather(paths["gappy.csv"], lat=42.0, fill_gaps=3)),
            ("POWER daily CSV", lambda: mzkit.read_weather(paths["power.csv"])),
            ("CABO station file", lambda: mzkit.read_weather(paths["station.990"])),
        ]
        print(f"{n} days; floor (csv.reader + float per cell): {base * 1e3:.1f} ms")
        print(f"{'reader':<20} {'ms':>8} {'x floor':>8} {'target':>8}")
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", mzkit.WeatherWarning)
            for name, fn in cases:
                t = best(fn)
                print(f"{name:<20} {t * 1e3:8.1f} {t / base:8.2f} {'<= ' + format(TARGET, 'g'):>8}")
            against_pandas(Path(folder) / "forty", 4 if args.quick else 40)


if __name__ == "__main__":
    main()
