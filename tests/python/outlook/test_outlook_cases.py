"""Before sowing, after maturity, the calendar of the analog years, and the
errors that name the file and the date."""

import datetime as dt

import numpy as np
import pandas as pd
import pytest

import mzkit
from make_station import LATITUDE
from mzkit.capabilities.outlook.analogs import analog_days
from mzkit.inputs.example import sample_station


def test_before_sowing_every_year_runs_from_sowing_on_its_own_weather(site):
    rundir, station = site
    record = pd.read_csv(station)
    dates = pd.to_datetime(record["date"])
    seen = mzkit.outlook(station, rundir, sowing="2021-05-10", today="2021-03-01", lat=LATITUDE)
    assert not seen.events["observed"].any() and seen.thermal_time["observed"].isna().all()
    for year in (2012, 2016, 2020):
        own = record[(dates >= f"{year}-05-10") & (dates <= f"{year}-12-31")]
        alone = mzkit.run_season(rundir, own, sowing=f"{year}-05-10", lat=LATITUDE)
        row = seen.seasons.set_index("year").loc[year]
        assert row["maturity"].date() == alone.stage_dates["maturity"].replace(year=2021)
        assert row["maturity_das"] == alone.stages.set_index("event").loc["maturity", "das"]


def test_after_maturity_the_dates_are_the_observed_ones(site):
    rundir, station = site
    record = pd.read_csv(station)
    seen = mzkit.outlook(station, rundir, sowing="2021-04-20", today="2021-09-30", lat=LATITUDE)
    alone = mzkit.run_season(rundir, record, sowing="2021-04-20", lat=LATITUDE)
    assert alone.matured and alone.stage_dates["maturity"] < dt.date(2021, 9, 30)
    events = seen.events.set_index("event")
    assert events["observed"].all()
    for event, day in alone.stage_dates.items():
        if event != "sowing":
            assert (events.loc[event, ["p10", "p50", "p90"]] == pd.Timestamp(day)).all(), event
    assert seen.p_mature_before_frost == 1.0 and seen.p_not_mature == 0.0
    assert f"physiological maturity: {alone.stage_dates['maturity']:%d %b} (observed)" in seen.summary()


@pytest.mark.parametrize("day, shift, expected", [
    ("2021-03-01", 1, "2020-03-01"),   # a leap analog: its 29 February is left out
    ("2021-02-28", 1, "2020-02-28"),
    ("2024-02-29", 1, "2023-02-28"),   # this season leap, the analog not: 28 February twice
    ("2024-02-29", 4, "2020-02-29"),
    ("2024-12-31", 3, "2021-12-31"),
    ("2022-01-15", 2, "2020-01-15"),   # a season across the new year keeps each day's own year
], ids=["leap-analog", "feb-28", "leap-season", "both-leap", "year-end", "next-year"])
def test_analog_days_keep_the_calendar_day(day, shift, expected):
    got = analog_days(np.array([np.datetime64(day)]), np.array([shift]))
    assert str(got[0, 0]) == expected


def test_a_leap_season_has_every_calendar_day(site):
    rundir, station = site
    seen = mzkit.outlook(station, rundir, sowing="2021-04-25", today="2021-02-01", lat=LATITUDE,
                         years=[2015, 2016])
    assert seen.thermal_time.index.is_monotonic_increasing
    assert (np.diff(seen.thermal_time.index.to_numpy()) == np.timedelta64(1, "D")).all()


@pytest.mark.parametrize("kwargs, words", [
    (dict(today="2021-10-30"), ["today date 2021-10-30", "outside", "station.csv"]),
    (dict(today="2010-06-01"), ["today date 2010-06-01", "outside"]),
    (dict(years="2005-2012"), ["year 2005", "lacks 2005-", "station.csv"]),
    (dict(years="2012-2010"), ["not a year or a range"]),
    (dict(sowing="2021-13-01"), ["sowing="]),
    (dict(cultivars=["early"]), ["mapping"]),
    (dict(cultivars={}), ["mapping is empty"]),
    (dict(season_end="2021-04-30"), ["season_end 2021-04-30", "before the sowing 2021-05-01"]),
], ids=["today-after", "today-before", "year-not-held", "bad-range", "bad-date", "cultivars-not-mapping",
        "no-cultivar", "season-ends-before-sowing"])
def test_errors_name_the_date_and_the_file(site, kwargs, words):
    rundir, station = site
    arguments = dict(sowing="2021-05-01", today="2021-07-01", lat=LATITUDE) | kwargs
    with pytest.raises(mzkit.MzkitError) as caught:
        mzkit.outlook(station, rundir, **arguments)
    for word in words:
        assert word in str(caught.value)


def test_no_history_year_is_refused(site, tmp_path):
    rundir, station = site
    record = pd.read_csv(station)
    short = record[pd.to_datetime(record["date"]) >= "2020-06-01"]
    with pytest.raises(mzkit.OutlookError, match="no history year holds every day from 2021-05-01"):
        mzkit.outlook(short, rundir, sowing="2021-05-01", today="2021-07-01", lat=LATITUDE)


def test_history_in_a_second_file_gives_the_same_outlook(site, tmp_path):
    rundir, station = site
    record = pd.read_csv(station)
    dates = pd.to_datetime(record["date"])
    season, history = record[dates >= "2021-01-01"], record[dates < "2021-01-01"]
    one = mzkit.outlook(station, rundir, sowing="2021-05-01", today="2021-07-01", lat=LATITUDE)
    two = mzkit.outlook(season, rundir, sowing="2021-05-01", today="2021-07-01", lat=LATITUDE, history=history)
    pd.testing.assert_frame_equal(one.seasons, two.seasons)


def test_a_leap_season_over_a_history_that_ends_before_it(site):
    # 2024 has a 29 February, the history's last year 2023 none: every
    # analog and the thermal-time band still run to the season's end.
    rundir, _ = site
    record = sample_station(dt.date(2014, 1, 1), dt.date(2024, 4, 1))
    seen = mzkit.outlook(record, rundir, sowing="2024-02-10", today="2024-04-01", lat=LATITUDE)
    assert seen.years[-1] == 2023 and len(seen.thermal_time) == (dt.date(2024, 12, 31) - dt.date(2024, 2, 10)).days + 1
    assert seen.thermal_time.loc["2024-12-30", "years"] >= 0


def test_a_value_missing_in_the_observed_days_is_named(site):
    rundir, station = site
    record = pd.read_csv(station)
    record.loc[record["date"] == "2021-06-03", "tmin"] = np.nan
    with pytest.raises(mzkit.OutlookError, match="2021-06-03: this season's weather has a value missing"):
        mzkit.outlook(record, rundir, sowing="2021-05-01", today="2021-07-01", lat=LATITUDE)


def test_sowings_of_one_season_share_its_window_and_each_counts_the_years_it_holds(site, tmp_path, monkeypatch):
    """A history from 1 March 2011, and a value missing on 25 May 2015: a
    sowing on 10 May counts 2011 (the window starting on 1 January does not
    change that) but not 2015; one on 1 June counts both. The second
    sowing takes the window the first made, and gives what a fresh one
    does."""
    from mzkit.capabilities.outlook import analogs
    from mzkit.core.cache import OUTLOOK

    rundir, station = site
    record = pd.read_csv(station)
    record = record[record["date"] >= "2011-03-01"].copy()
    record.loc[record["date"] == "2015-05-25", "tmin"] = np.nan
    path = tmp_path / "gappy.csv"
    record.to_csv(path, index=False)
    made = []
    make_window = analogs.make_window
    monkeypatch.setattr(analogs, "make_window", lambda *args: made.append(args) or make_window(*args))
    OUTLOOK.clear()
    look = lambda sowing: mzkit.outlook(path, rundir, sowing=sowing, today="2021-07-01", lat=LATITUDE)  # noqa: E731
    shared = {sowing: look(sowing) for sowing in ("2021-05-10", "2021-06-01")}
    assert len(made) == 1
    assert shared["2021-05-10"].years == [2011, 2012, 2013, 2014, *range(2016, 2021)]
    assert shared["2021-06-01"].years == list(range(2011, 2021))
    for sowing, seen in shared.items():
        OUTLOOK.clear()
        fresh = look(sowing)
        for name in ("seasons", "events", "thermal_time", "frost"):
            pd.testing.assert_frame_equal(getattr(seen, name), getattr(fresh, name))
