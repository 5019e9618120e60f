"""A station's yearly files read as one record, against reading them one by one.

    python bench/bench_weather_files.py            # 30 yearly CABO files
    python bench/bench_weather_files.py --quick    # 3 files, a smoke run

The floor is reading the 30 files one by one with read_weather, as a user
looped them by hand before; beside it, the same files read as one record
from a list of paths and from a glob pattern (each file read alone, then
the overlap and gap checks and the joining), and one file holding all the
years. Each figure is the best of five.
"""

from __future__ import annotations

import argparse
import datetime as dt
import random
import tempfile
import warnings
from pathlib import Path

import mzkit
from bench_weather import best  # best of a few turns, as the other reading benchmark times them

TARGET = 1.10  # joining the records adds at most a tenth to reading the files


def write_station(folder: Path, years: int):
    """One CABO file a year (NL1.991 ...) and one file of every year."""
    rng = random.Random(1)
    head = "* bench station\n  5.67  51.97   7.0  -0.18  -0.55\n"
    paths, every = [], []
    for year in range(1991, 1991 + years):
        lines = []
        day = dt.date(year, 1, 1)
        while day.year == year:
            t = rng.uniform(-5.0, 20.0)
            lines.append(f"  1  {year}  {day.timetuple().tm_yday:3d}  {rng.uniform(1e3, 3e4):7.0f}.  {t:5.1f}  "
                         f"{t + rng.uniform(3.0, 12.0):5.1f}  1.0  2.0  0.0\n")
            day += dt.timedelta(days=1)
        path = folder / f"NL1.{year % 1000:03d}"
        path.write_text(head + "".join(lines))
        paths.append(path)
        every += lines
    (folder / "all.txt").write_text(head + "".join(every))
    return paths, folder / "all.txt"


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="3 files instead of 30")
    args = parser.parse_args(argv)
    with tempfile.TemporaryDirectory() as folder, warnings.catch_warnings():
        warnings.simplefilter("ignore", mzkit.WeatherWarning)
        paths, single = write_station(Path(folder), 3 if args.quick else 30)
        base = best(lambda: [mzkit.read_weather(p) for p in paths])
        cases = [
            ("list of paths", lambda: mzkit.read_weather(paths)),
            ("glob pattern", lambda: mzkit.read_weather(str(Path(folder) / "NL1.*"))),
            ("one file, every year", lambda: mzkit.read_weather(single)),
        ]
        days = len(mzkit.read_weather(paths))
        print(f"{len(paths)} yearly files, {days} days; floor (read_weather on each file): {base * 1e3:.1f} ms")
        print(f"{'as one record':<22} {'ms':>8} {'x floor':>8} {'target':>8}")
        for name, fn in cases:
            t = best(fn)
            target = "<= " + format(TARGET, "g") if name != "one file, every year" else ""
            print(f"{name:<22} {t * 1e3:8.1f} {t / base:8.2f} {target:>8}")


if __name__ == "__main__":
    main()
