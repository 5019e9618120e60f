"""Notebook display: one short line for every object a session holds, and
HTML tables for the season and fit results."""

import numpy as np
import pandas as pd
import pytest

import mzkit
from mzkit.native import ParameterSet
from kit_helpers import inputs, rundir  # noqa: F401  (fixtures)

LONGEST = 300  # characters: a line a notebook shows whole


@pytest.fixture(scope="module")
def forty_years(tmp_path_factory):
    """Forty years of daily weather, as a file and as a Weather."""
    dates = pd.date_range("1981-01-01", "2020-12-31", freq="D")
    season = np.sin(2 * np.pi * (dates.day_of_year - 110) / 365.25)
    ripple = np.sin(np.arange(len(dates)) * 1.7)  # no run of equal days
    frame = pd.DataFrame({"date": dates.strftime("%Y-%m-%d"), "tmax": 18 + 12 * season + 2 * ripple,
                          "tmin": 6 + 10 * season + ripple, "srad": 15 + 9 * season})
    path = tmp_path_factory.mktemp("weather") / "forty.csv"
    frame.round(1).to_csv(path, index=False)
    return path, mzkit.read_weather(path, lat=45.0)


def test_a_forty_year_weather_and_its_season_show_in_one_line(rundir, forty_years):
    path, weather = forty_years
    text = repr(weather)
    assert len(text) < LONGEST and "1981-01-01 to 2020-12-31, 14610 days" in text and "lat 45" in text
    result = mzkit.run_season(rundir, weather, sowing="2000-04-25")
    text = repr(result)
    assert len(text) < LONGEST and "sown 2000-04-25" in text and result.describe_end() in text
    html = result._repr_html_()
    assert html.count("<tr") == len(result.stages) + 1 and "physiological maturity" not in html  # event keys
    assert len(repr(ParameterSet.load(rundir))) < LONGEST


def test_observations_and_fit_results_show_in_one_line(rundir, forty_years):
    pytest.importorskip("scipy")
    path, _ = forty_years
    sowings = pd.to_datetime([f"{year}-05-01" for year in range(1990, 2010)])
    rows = pd.DataFrame({"site": "a", "year": sowings.year, "weather": str(path), "lat": 45.0,
                         "sowing": sowings.strftime("%Y-%m-%d"),
                         "silking": (sowings + pd.Timedelta(days=80)).strftime("%Y-%m-%d")})
    obs = mzkit.read_observations(rows)
    text = repr(obs)
    assert len(text) < LONGEST and "20 site-years, sown 1990 to 2009, 20 observed dates (silking)" in text
    assert obs.to_frame()["silking"].dtype.kind == "M" and len(obs.to_frame()) == 20
    fit = mzkit.calibrate(obs, rundir, {"cultivar.p1": (150, 300)}, seed=1, options={"maxiter": 2, "popsize": 3})
    text = repr(fit)
    assert len(text) < LONGEST and text.startswith("<CalibrationResult: cultivar.p1=")
    assert "<table" in fit._repr_html_()
