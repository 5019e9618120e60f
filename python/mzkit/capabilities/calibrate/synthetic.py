"""A synthetic trial set: site-years of generated weather and the stage
dates a known crop reaches in them, with whole-day observation noise.

Used by the calibration tutorial, the tests and the benchmarks: a fit to
these observations should find the crop's coefficients again.
"""

from __future__ import annotations

import csv
import datetime as _dt
import random
from pathlib import Path

from ...inputs.example import sample_weather_rows
from ..season import run_season
from ...weather.read import read_weather

# name, latitude (degrees north), warmth (degC added to the sample weather)
SITES = (("north", 48.0, -1.5), ("centre", 45.0, 0.0), ("south", 41.0, 1.5), ("coast", 43.0, 0.8),
         ("plain", 46.5, -0.7))
EVENTS = ("emergence", "silking", "maturity")


def site_weather_rows(year: int, seed: int, warmth: float) -> list[dict]:
    """The sample weather (25 April to 30 November) of another year and
    seed, ``warmth`` degrees warmer, without day lengths (they come from the
    site's latitude)."""
    rows = []
    for row in sample_weather_rows(seed):
        day = _dt.date.fromisoformat(row["date"]).replace(year=year)
        rows.append({"date": day.isoformat(), "tmax": round(row["tmax"] + warmth, 1),
                     "tmin": round(row["tmin"] + warmth, 1), "srad": row["srad"], "sw": row["sw"], "ll": row["ll"]})
    return rows


def write_trials(directory, inputs, *, sites=SITES, years=(2019, 2020, 2021, 2022), events=EVENTS, noise: int = 1,
                 seed: int = 0) -> Path:
    """Write the weather of each site-year (``weather/SITE_YEAR.csv``) and
    ``observations.csv`` into ``directory``: the dates of ``events`` that
    ``inputs`` (a run directory or RunInputs) reach in each site-year, each
    moved by a random whole number of days from ``-noise`` to ``noise``.
    Sowing falls between 28 April and 12 May. Returns the observation
    file's path."""
    directory = Path(directory)
    (directory / "weather").mkdir(parents=True, exist_ok=True)
    rundir = directory / "truth"
    if not isinstance(inputs, (str, Path)):
        inputs.write(rundir)
        inputs = rundir
    rng = random.Random(seed)
    out = []
    for s, (site, lat, warmth) in enumerate(sites):
        for year in years:
            rows = site_weather_rows(year, 1000 * s + year, warmth)
            path = directory / "weather" / f"{site}_{year}.csv"
            with open(path, "w", newline="", encoding="ascii") as f:
                w = csv.DictWriter(f, fieldnames=list(rows[0]), lineterminator="\n")
                w.writeheader()
                w.writerows(rows)
            weather = read_weather(path, lat=lat)
            sowing = _dt.date(year, 4, 28) + _dt.timedelta(days=rng.randint(0, 14))
            dates = run_season(inputs, weather, sowing=sowing).stage_dates
            row = {"site": site, "year": year, "weather": f"weather/{path.name}", "lat": lat,
                   "sowing": sowing.isoformat()}
            for event in events:
                day = dates.get(event)
                if day is not None:
                    day += _dt.timedelta(days=rng.randint(-noise, noise))
                    day = min(max(day, sowing), weather.dates[-1])
                row[event] = day.isoformat() if day is not None else ""
            out.append(row)
    path = directory / "observations.csv"
    with open(path, "w", newline="", encoding="ascii") as f:
        w = csv.DictWriter(f, fieldnames=list(out[0]), lineterminator="\n")
        w.writeheader()
        w.writerows(out)
    return path
