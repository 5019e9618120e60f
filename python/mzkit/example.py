"""The sample season: a temperate grain maize sown in late April at a
mid-latitude site (45 degrees north), and a season of synthetic weather."""

from __future__ import annotations

import csv
import datetime as _dt
import math
import random
from pathlib import Path

from .daylength import day_lengths
from .records import Cultivar, Ecotype, Planting, RunInputs, SeedLimits

LATITUDE = 45.0
SOWING = _dt.date(2024, 4, 25)
LAST_DAY = _dt.date(2024, 11, 30)
WEATHER_FILE = "weather.csv"


def sample_inputs() -> RunInputs:
    """The sample crop: population, depth, cultivar, ecotype and seed limits."""
    return RunInputs(
        planting=Planting(pltpop=7.5, sdepth=5.0),
        cultivar=Cultivar(code="TG0001", name="TEMPERATE GRAIN", ecotype="TEMP01",
                          p1=220.0, p2=0.5, p5=780.0, g2=800.0, g3=8.5, phint=48.0),
        ecotype=Ecotype(code="TEMP01", name="TEMPERATE", tbase=8.0, topt=34.0, ropt=34.0, p2o=12.5,
                        djti=4.0, gdde=6.0, dsgft=170.0, rue=4.2, kcan=0.85),
        seed=SeedLimits(dsgt=15.0, dget=150.0, swcg=0.02),
    )


def sample_weather_rows(seed: int = 2024) -> list[dict]:
    """Daily weather from sowing to the end of November: seasonal curves for
    temperature and radiation with reproducible day-to-day noise, a seed
    layer that dries between rain spells, and day lengths for the site."""
    rng = random.Random(seed)
    rows = []
    sw = 0.26
    day = SOWING
    while day <= LAST_DAY:
        doy = day.timetuple().tm_yday
        season = math.sin(2.0 * math.pi * (doy - 110) / 365.0)
        mean = 13.0 + 10.5 * season + rng.gauss(0.0, 2.2)
        spread = 11.0 + 2.0 * season + rng.gauss(0.0, 1.5)
        tmax = mean + spread / 2.0
        tmin = mean - spread / 2.0
        cloud = rng.random()
        srad = max(2.0, (16.0 + 9.0 * season) * (1.0 - 0.6 * cloud))
        if cloud > 0.8:  # a rain day wets the seed layer
            sw = min(0.32, sw + 0.08)
        else:
            sw = max(0.13, sw - 0.006)
        dayl, twilen = day_lengths(LATITUDE, doy)
        rows.append({
            "date": day.isoformat(), "tmax": round(tmax, 1), "tmin": round(tmin, 1), "srad": round(srad, 1),
            "snow": 0.0, "dayl": round(dayl, 2), "twilen": round(twilen, 2), "sw": round(sw, 3), "ll": 0.12,
        })
        day += _dt.timedelta(days=1)
    return rows


def write_example(directory) -> tuple[Path, Path]:
    """Write the sample run inputs and ``weather.csv`` into ``directory``;
    return (run-input file, weather file)."""
    directory = Path(directory)
    run_input = sample_inputs().write(directory)
    rows = sample_weather_rows()
    weather = directory / WEATHER_FILE
    with open(weather, "w", newline="", encoding="ascii") as f:
        w = csv.DictWriter(f, fieldnames=list(rows[0]), lineterminator="\n")
        w.writeheader()
        w.writerows(rows)
    return run_input, weather
