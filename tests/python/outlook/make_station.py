"""A synthetic multi-year station record at 45 degrees north (date, tmax,
tmin, srad), from a fixed seed: seasonal curves, day-to-day noise and a
warm or cool anomaly per year, so that maturity and the autumn frost move
from year to year."""

from __future__ import annotations

import datetime as dt

import numpy as np
import pandas as pd

LATITUDE = 45.0


def station_frame(first: dt.date, last: dt.date, seed: int = 7) -> pd.DataFrame:
    rng = np.random.default_rng(seed)
    days = pd.date_range(first, last, freq="D")
    doy = days.day_of_year.to_numpy()
    years = days.year.to_numpy()
    anomaly = {y: rng.normal(0.0, 1.3) for y in np.unique(years)}
    season = np.sin(2.0 * np.pi * (doy - 110) / 365.0)
    mean = 11.5 + 12.0 * season + np.array([anomaly[y] for y in years]) + rng.normal(0.0, 2.4, len(days))
    spread = 10.5 + 2.0 * season + rng.normal(0.0, 1.2, len(days))
    cloud = rng.random(len(days))
    return pd.DataFrame({
        "date": days.strftime("%Y-%m-%d"),
        "tmax": np.round(mean + spread / 2, 1),
        "tmin": np.round(mean - spread / 2, 1),
        "srad": np.round(np.maximum(2.0, (15.0 + 9.0 * season) * (1.0 - 0.6 * cloud)), 1),
    })


def write_station(path, first: dt.date, last: dt.date, seed: int = 7):
    station_frame(first, last, seed).to_csv(path, index=False)
    return path
