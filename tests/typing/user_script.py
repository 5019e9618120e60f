"""A modeller's script, type-checked against the installed package: the
public API's annotations must let it pass mypy --strict."""

from __future__ import annotations

import datetime

import numpy as np

import mzkit
import mzkit.batch
import mzkit.native


def season(rundir: str, weather_file: str) -> datetime.date | None:
    weather: mzkit.Weather = mzkit.read_weather(weather_file, lat=42.0)
    result: mzkit.SeasonResult = mzkit.run_season(rundir, weather, sowing="2021-04-25")
    return result.end_date if result.matured else None


def many(rundir: str, days: int) -> int:
    params = mzkit.native.ParameterSet.load(rundir, 1).replace({"cultivar.p1": 250.0})
    ones = np.ones(days, dtype=np.float32)
    table = mzkit.native.WeatherTable(np.arange(2021001, 2021001 + days, dtype=np.int32), 25 * ones, 12 * ones,
                                      20 * ones, 14 * ones, 15 * ones, 0.2 * ones, 0.1 * ones)
    seasons = mzkit.native.run_many([params], [table], [0], [0], [0], [days])
    return int((seasons.status == mzkit.native.MATURED).sum())


def batch(rundir: str) -> int:
    runs = mzkit.batch.expand(sites=[mzkit.batch.Site("ames", "weather/ames_{year}.csv", lat=42.0)],
                              years=[2020, 2021], sowing=["04-25"], rundir=rundir)
    report: mzkit.batch.BatchReport = mzkit.batch.run_batch(runs, jobs=2, out="results.csv")
    return report.failed


def refused(rundir: str) -> str | None:
    try:
        mzkit.check_run(rundir)
    except mzkit.InputFileError as exc:
        return str(exc)
    return None
