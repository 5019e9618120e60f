"""Run one maize season through mz.mz_phenol and print its stage dates.

This is how a host drives the module: one call with dynamic=1 starts the run
(it reads the run-input, crop and ecotype files from the working directory),
then one call per day with dynamic=2 and that day's weather. The in/out
values live in NumPy arrays that the host makes once and passes again every
day, so each call starts from the results of the day before.

    python3 examples/season.py                      # the sample season
    python3 examples/season.py --inputs DIR --weather FILE.csv --fileid 1

The sample in this folder is the project's one sample (the crop and weather
of `mzkit example`); this script, the host in the README and `mzkit run`
give it the same stage dates.

The working directory becomes --inputs (default: this script's folder): the
run-input file "TALVO" + fileid in two columns + ".INP" is read there, and a
crop failure appends its message line to "fort.20" there.

What the host supplies beyond the weather file:

- Seed layer: one soil layer (nlayr=1) of SEED_LAYER_CM; its lower limit of
  soil water is SEED_LAYER_LL; its water content is the weather file's `sw`.
- Leaf number (leafno): 0 until the crop has emerged (and for good after a
  crop failure); from the day after emergence on, 1 + the whole number of
  leaf intervals (phint, from the cultivar record) in the thermal time since
  emergence, at most 1000. That thermal time starts from the stage sum on
  the day of emergence (what the day carried past emergence) and adds the
  dtt of every later day, in double precision. Leaf numbers above 10 switch
  the engine from soil temperature to air temperature. This is the rule of
  mzkit.run_season, so both give the same season.
- The thermal time in the table is summed from the dtt that comes back each
  day, from the day after sowing on (the engine drops the sowing day's dtt
  from its stage sum, and reports dtt as 0 on the day of maturity).
- sump (plant growth summed over the silking phase): this host has no growth
  model and passes 0.0. It only feeds the grain and ear numbers, which stay
  inside the engine.
"""

from __future__ import annotations

import argparse
import csv
import datetime as dt
import os
import sys
from dataclasses import dataclass, field
from pathlib import Path

import numpy as np

import mz

HERE = Path(__file__).resolve().parent

SEED_LAYER_CM = 10.0
SEED_LAYER_LL = 0.10
PROVISIONAL_TLNO = 30.0  # passed as tlno; the phenology does not read it
LEAF_CAP = 1000
NOT_ENDED = 9999999

# stgdoy entry (1-based) -> what ended on that date, in the order of a season.
STAGE_ENDS = [
    (7, "sowing"),
    (8, "germination"),
    (9, "emergence"),
    (1, "end of juvenile phase"),
    (2, "end of floral induction"),
    (3, "silking"),
    (4, "start of effective grain filling"),
    (5, "end of effective grain filling"),
    (6, "physiological maturity"),
]


def run_input_name(fileid: int) -> str:
    """The run-input file name for a run identifier from -9 to 99."""
    return f"TALVO{fileid:2d}.INP"


def read_weather(path: str | os.PathLike) -> list[dict]:
    """Daily weather rows with Python numbers (see make_weather.py for the columns)."""
    with open(path, newline="") as f:
        rows = []
        for r in csv.DictReader(f):
            rows.append(
                {
                    "yrdoy": int(r["yrdoy"]),
                    "tmax": float(r["tmax"]),
                    "tmin": float(r["tmin"]),
                    "srad": float(r["srad"]),
                    "dayl": float(r["dayl"]),
                    "twilen": float(r["twilen"]),
                    "snow": float(r["snow"]),
                    "sw": float(r["sw"]),
                }
            )
    return rows


def read_phint(run_input: str | os.PathLike) -> float:
    """Thermal time per leaf from the cultivar record (columns 62-67)."""
    with open(run_input) as f:
        lines = f.read().splitlines()
    for i, line in enumerate(lines):
        if line[:6].upper() == "*CULTI" and i + 1 < len(lines):
            return float(lines[i + 1][61:67])
    raise ValueError(f"{run_input}: no cultivar record")


def yrdoy_to_date(yrdoy: int) -> dt.date:
    return dt.date(yrdoy // 1000, 1, 1) + dt.timedelta(days=yrdoy % 1000 - 1)


@dataclass
class Day:
    """What one daily call returned."""

    yrdoy: int
    leafno: int
    istage: int
    dtt: float
    sumdtt: float
    cumdtt: float


@dataclass
class Season:
    yrsim: int
    stgdoy: list[int]
    p3: float
    days: list[Day] = field(default_factory=list)
    failure_date: int | None = None

    def thermal_time_since_sowing(self, yrdoy: int) -> float:
        """Sum of the daily thermal time after the sowing day, up to yrdoy."""
        return sum(d.dtt for d in self.days[1:] if d.yrdoy <= yrdoy)


class Host:
    """The arrays and constants a host keeps for one run."""

    def __init__(self, fileid: int, phint: float) -> None:
        self.fileid = fileid
        self.phint = phint
        # In/out scalars: rank-0 arrays, written back by every call.
        self.cumdtt = np.array(0, dtype=np.float32)
        self.dtt = np.array(0, dtype=np.float32)
        self.sumdtt = np.array(0, dtype=np.float32)
        self.p3 = np.array(0, dtype=np.float32)
        self.istage = np.array(0, dtype=np.int32)
        self.yremrg = np.array(0, dtype=np.int32)
        self.cday = np.array(0, dtype=np.int32)
        # Stage dates, written in place.
        self.stgdoy = np.zeros(20, dtype=np.int32)
        # The seed layer.
        self.dlayr = np.array([SEED_LAYER_CM], dtype=np.float32)
        self.ll = np.array([SEED_LAYER_LL], dtype=np.float32)

    def call(self, dynamic: int, weather: dict, yrsim: int, leafno: int, tlno: float) -> None:
        mz.mz_phenol(
            self.fileid, dynamic, weather["dayl"], self.dlayr, leafno, self.ll, 1,
            weather["snow"], weather["srad"], 0.0, weather["sw"], weather["tmax"],
            weather["tmin"], weather["twilen"], float(leafno), weather["yrdoy"], yrsim,
            self.cumdtt, self.dtt, 0.0, 0.0, 0, self.istage, -99, self.stgdoy,
            self.sumdtt, 0.0, tlno, 0.0, self.yremrg, 0.0, 0.0, 0.0, self.p3, 0.0,
            self.cday, 0.0, 0.0,
        )


def run_season(weather: list[dict], fileid: int = 1, phint: float | None = None) -> Season:
    """Start a run in the working directory and step it through every day of `weather`."""
    if phint is None:
        phint = read_phint(run_input_name(fileid))
    host = Host(fileid, phint)
    yrsim = weather[0]["yrdoy"]
    host.call(1, weather[0], yrsim, 0, PROVISIONAL_TLNO)

    season = Season(yrsim=yrsim, stgdoy=[], p3=0.0)
    since_emergence = None  # thermal time since emergence, once emerged
    for w in weather:
        entry = int(host.istage)
        if since_emergence is None:
            leafno = 0
        else:
            leafno = min(1 + int(since_emergence // phint), LEAF_CAP)
        host.call(2, w, yrsim, leafno, PROVISIONAL_TLNO)
        stage = int(host.istage)
        dtt = float(host.dtt)
        if since_emergence is not None:
            since_emergence += dtt
        elif entry == 9 and stage == 1:
            since_emergence = float(host.sumdtt)
        if entry in (8, 9) and stage == 6:
            season.failure_date = w["yrdoy"]
        season.days.append(
            Day(w["yrdoy"], leafno, stage, dtt, float(host.sumdtt), float(host.cumdtt))
        )
    season.stgdoy = [int(v) for v in host.stgdoy]
    season.p3 = float(host.p3)
    return season


def format_table(season: Season) -> str:
    sowing = yrdoy_to_date(season.yrsim)
    lines = [
        f"{'stage ended':34} {'date':10} {'yrdoy':>7} {'days':>5} {'C d in':>8} {'C d since':>10}",
        f"{'':34} {'':10} {'':>7} {'':>5} {'stage':>8} {'sowing':>10}",
    ]
    previous = 0.0
    for entry, name in STAGE_ENDS:
        yrdoy = season.stgdoy[entry - 1]
        if yrdoy == NOT_ENDED:
            lines.append(f"{name:34} {'not reached':10}")
            continue
        date = yrdoy_to_date(yrdoy)
        total = season.thermal_time_since_sowing(yrdoy)
        lines.append(
            f"{name:34} {date.isoformat():10} {yrdoy:7d} {(date - sowing).days:5d}"
            f" {total - previous:8.1f} {total:10.1f}"
        )
        previous = total
    if season.failure_date is not None:
        lines.append(f"crop failure on {yrdoy_to_date(season.failure_date).isoformat()}")
    last = season.days[-1]
    lines.append(
        f"after {len(season.days)} days: stage code {last.istage},"
        f" p3 = {season.p3:.1f} C d, cumdtt = {last.cumdtt:.1f} C d"
    )
    return "\n".join(lines)


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--inputs", default=str(HERE),
                        help="folder with the run-input, crop and ecotype files (becomes the working directory)")
    parser.add_argument("--weather", default=None,
                        help="daily weather CSV (default: weather.csv in --inputs)")
    parser.add_argument("--fileid", type=int, default=1, help="run identifier (default 1)")
    args = parser.parse_args(argv)

    weather_path = Path(args.weather).resolve() if args.weather else Path(args.inputs).resolve() / "weather.csv"
    weather = read_weather(weather_path)
    os.chdir(args.inputs)
    name = run_input_name(args.fileid)
    phint = read_phint(name) if os.path.exists(name) else 1.0
    print(f"{name}: {len(weather)} days of weather from {yrdoy_to_date(weather[0]['yrdoy']).isoformat()}"
          f" ({weather_path.name})")
    sys.stdout.flush()
    season = run_season(weather, args.fileid, phint)
    print(format_table(season))
    return 0


if __name__ == "__main__":
    sys.exit(main())
