"""The sample season: a temperate grain maize sown on 25 April 2024 at a
mid-latitude site (45 degrees north), and a season of synthetic weather.

It is the one sample of the project: ``mzkit example DIR`` writes it for the
toolkit (the run inputs and a weather table of date, tmax, tmin and srad
only: day lengths come from ``--lat 45`` and the seed layer's water from the
defaults), :func:`write_example` writes it with every column by default, and
``examples/`` holds the same crop and the same days for hosts that call
``mz.mz_phenol`` themselves (with the day lengths of this latitude and the
seed layer's water written out, see ``examples/make_weather.py``). All of
them give the same stage dates.

Day lengths are written as the shortest text of their single-precision
value, so a table with them and a table without them (given the latitude)
pass the engine the same numbers.
"""

from __future__ import annotations

import csv
import datetime as _dt
import math
import random
from pathlib import Path

from ..core.daylength import day_lengths
from .records import Cultivar, Ecotype, Planting, RunInputs, SeedLimits
from ..core.text import single_text

LATITUDE = 45.0
SOWING = _dt.date(2024, 4, 25)
LAST_DAY = _dt.date(2024, 11, 30)
WEATHER_FILE = "weather.csv"
# What `mzkit example` writes: the columns a weather station gives.
EXAMPLE_COLUMNS = ("date", "tmax", "tmin", "srad")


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
    layer that dries between rain spells (sw, above its lower limit ll), and
    the day lengths of the site (dayl, twilen). Values are texts or floats,
    ready for a CSV writer."""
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
            "snow": 0.0, "dayl": single_text(dayl), "twilen": single_text(twilen), "sw": round(sw, 3),
            "ll": 0.12,
        })
        day += _dt.timedelta(days=1)
    return rows


def sample_station(first: _dt.date, last: _dt.date, seed: int = 7):
    """A station record of many years at the sample's site, synthetic, from
    a fixed seed: a pandas DataFrame of date (ISO text), tmax, tmin (degC)
    and srad (MJ/m2/d), one row per day from ``first`` to ``last``.
    Seasonal curves with day-to-day noise and a warm or cool spell of each
    year, so that maturity and the autumn frosts move from year to year
    (the outlook's examples and tests)."""
    import numpy as np
    import pandas as pd

    rng = np.random.default_rng(seed)
    days = pd.date_range(first, last, freq="D")
    years = days.year.to_numpy()
    anomaly = dict(zip(np.unique(years).tolist(), rng.normal(0.0, 1.3, len(np.unique(years)))))
    season = np.sin(2.0 * np.pi * (days.day_of_year.to_numpy() - 110) / 365.0)
    mean = 11.5 + 12.0 * season + np.array([anomaly[y] for y in years.tolist()]) + rng.normal(0.0, 2.4, len(days))
    spread = 10.5 + 2.0 * season + rng.normal(0.0, 1.2, len(days))
    cloud = rng.random(len(days))
    return pd.DataFrame({
        "date": days.strftime("%Y-%m-%d"),
        "tmax": np.round(mean + spread / 2, 1),
        "tmin": np.round(mean - spread / 2, 1),
        "srad": np.round(np.maximum(2.0, (15.0 + 9.0 * season) * (1.0 - 0.6 * cloud)), 1),
    })


def write_weather(path, rows, columns) -> Path:
    """Write ``columns`` of ``rows`` as a CSV table."""
    path = Path(path)
    with open(path, "w", newline="", encoding="ascii") as f:
        w = csv.DictWriter(f, fieldnames=list(columns), extrasaction="ignore", lineterminator="\n")
        w.writeheader()
        w.writerows(rows)
    return path


def write_example(directory, *, force: bool = False, columns=None) -> tuple[Path, Path]:
    """Write the sample run inputs and ``weather.csv`` into ``directory``;
    return (run-input file, weather file). ``columns``: the weather columns
    to write (default: all of :func:`sample_weather_rows`, day lengths and
    seed-layer water included; ``mzkit example`` writes
    ``EXAMPLE_COLUMNS``, date, tmax, tmin and srad).

    Raises FileExistsError when ``directory`` exists and is not empty
    (unless ``force``: then the sample's files are written over the ones of
    the same name, and other files are left alone).
    """
    directory = Path(directory)
    if directory.exists() and not directory.is_dir():
        raise FileExistsError(f"{directory} exists and is not a folder")
    if not force and directory.is_dir() and any(directory.iterdir()):
        raise FileExistsError(f"{directory} is not empty: writing the sample there would replace files of the "
                              "same name (give --force to write it anyway, or name a new folder)")
    run_input = sample_inputs().write(directory)
    rows = sample_weather_rows()
    weather = write_weather(directory / WEATHER_FILE, rows, columns or list(rows[0]))
    return run_input, weather
