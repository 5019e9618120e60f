"""One million daily mz.mz_phenol calls: resident memory and reference counts.

    .venv-examples/bin/python bench/memory.py [--calls N]

Runs the sample season again and again (a run initialisation, then one call
per day of examples/weather.csv) with the same in/out arrays, alternating
seasons with the seed-layer values as one-element float32 arrays and as
Python floats. Resident memory is sampled after a warm-up and then every
100 000 calls; it must stay within 1 MiB of the warm-up value. The reference
counts of the objects passed on every call must be the same at the end as
before the first call. Exit status 1 when either fails.
"""

from __future__ import annotations

import argparse
import csv
import os
import sys
import tempfile

import numpy as np

import mz
from hostargs import EXAMPLES, HostArgs, copy_sample_inputs
from pathlib import Path

WARM_UP = 50_000
SAMPLE_EVERY = 100_000
LIMIT = 1 << 20


def rss_bytes() -> int:
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def read_weather() -> list[tuple]:
    with open(EXAMPLES / "weather.csv", newline="") as f:
        return [
            (float(r["dayl"]), float(r["snow"]), float(r["srad"]), float(r["sw"]),
             float(r["tmax"]), float(r["tmin"]), float(r["twilen"]), int(r["yrdoy"]))
            for r in csv.DictReader(f)
        ]


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--calls", type=int, default=1_000_000)
    calls = parser.parse_args().calls

    workdir = tempfile.TemporaryDirectory()
    os.chdir(copy_sample_inputs(Path(workdir.name)))
    weather = read_weather()
    hosts = [HostArgs("arrays"), HostArgs("floats")]
    # Objects of our own that every call passes (small ints are shared by the
    # interpreter and are left out).
    zero, mdate, yrsim, tlno = float("0.0"), int("-99"), int("2021115"), float("30.0")
    tracked = {"zero": zero, "mdate": mdate, "yrsim": yrsim, "tlno": tlno}
    for i, h in enumerate(hosts):
        for name in ("cumdtt", "dtt", "sumdtt", "p3", "istage", "yremrg", "cday", "stgdoy", "dlayr", "ll"):
            tracked[f"{name}[{i}]"] = getattr(h, name)
    for j, value in enumerate(weather[100]):
        tracked[f"weather[100][{j}]"] = value
    before = {k: sys.getrefcount(v) for k, v in tracked.items()}

    phenol = mz.mz_phenol
    done = 0
    season = 0
    samples = []
    warm_rss = None
    while done < calls:
        h = hosts[season % 2]
        season += 1
        d = weather[0]
        phenol(1, 1, d[0], h.dlayr, 0, h.ll, 1, d[1], d[2], zero, d[3], d[4], d[5], d[6],
               zero, d[7], yrsim, h.cumdtt, h.dtt, zero, zero, 0, h.istage, mdate, h.stgdoy,
               h.sumdtt, zero, tlno, zero, h.yremrg, zero, zero, zero, h.p3, zero, h.cday,
               zero, zero)
        for day, d in enumerate(weather):
            leafno = 0 if day < 15 else min(1 + (day - 15) // 3, 20)
            phenol(1, 2, d[0], h.dlayr, leafno, h.ll, 1, d[1], d[2], zero, d[3], d[4], d[5],
                   d[6], zero, d[7], yrsim, h.cumdtt, h.dtt, zero, zero, 0, h.istage, mdate,
                   h.stgdoy, h.sumdtt, zero, tlno, zero, h.yremrg, zero, zero, zero, h.p3,
                   zero, h.cday, zero, zero)
            done += 1
            if done == WARM_UP:
                warm_rss = rss_bytes()
            elif done > WARM_UP and done % SAMPLE_EVERY == 0:
                samples.append(rss_bytes())
            if done == calls:
                break
    end_rss = rss_bytes()
    samples.append(end_rss)
    after = {k: sys.getrefcount(v) for k, v in tracked.items()}
    changed = {k: (before[k], after[k]) for k in tracked if before[k] != after[k]}

    if warm_rss is None:
        warm_rss = samples[0]
    drift = max(abs(s - warm_rss) for s in samples)
    print(f"daily calls: {done} in {season} seasons (plus {season} run initialisations)")
    print(f"resident memory after {WARM_UP} calls: {warm_rss / 2**20:.2f} MiB;"
          f" at the end: {end_rss / 2**20:.2f} MiB;"
          f" largest distance of a later sample: {drift / 1024:.0f} KiB (limit 1024 KiB)")
    print(f"reference counts of {len(tracked)} passed objects: "
          + ("unchanged" if not changed else f"changed {changed}"))
    print(f"last season: istage {int(h.istage)}, stgdoy {h.stgdoy.tolist()}")
    return 0 if drift <= LIMIT and not changed else 1


if __name__ == "__main__":
    sys.exit(main())
