"""The outlook against seasons run one at a time on weather spliced by hand."""

import datetime as dt

import numpy as np
import pandas as pd
import pytest

import mzkit
from make_station import LATITUDE

SOWING, TODAY = dt.date(2021, 5, 28), dt.date(2021, 7, 10)
END = dt.date(2021, 12, 31)


def spliced_by_hand(record: pd.DataFrame, year: int) -> pd.DataFrame:
    """This season to TODAY, then `year` from the same calendar day, re-dated."""
    dates = pd.to_datetime(record["date"])
    own = record[(dates >= pd.Timestamp(SOWING)) & (dates <= pd.Timestamp(TODAY))]
    theirs = record[(dates > pd.Timestamp(TODAY.replace(year=year))) & (dates <= pd.Timestamp(END.replace(year=year)))]
    theirs = theirs.assign(date=[d.replace(year=2021) for d in pd.to_datetime(theirs["date"])])
    return pd.concat([own.assign(date=pd.to_datetime(own["date"])), theirs], ignore_index=True)


def later_than_all(values):
    """Days of a date list, a season that never got there counted after all."""
    return np.array([v.toordinal() if v is not None else 1e9 for v in values], dtype=float)


def hand_percentiles(days):
    q = np.percentile(days, [10, 25, 50, 75, 90])
    return [None if v > 1e8 else dt.date.fromordinal(int(np.floor(v + 0.5))) for v in q]


@pytest.fixture(scope="module")
def by_hand(site):
    rundir, station = site
    record = pd.read_csv(station)
    return {y: mzkit.run_season(rundir, spliced_by_hand(record, y), sowing=SOWING, lat=LATITUDE, harvest_by=END)
            for y in range(2011, 2021)}


@pytest.fixture(scope="module")
def seen(site):
    rundir, station = site
    return mzkit.outlook(station, rundir, sowing=SOWING, today=TODAY, lat=LATITUDE)


def test_percentiles_and_probabilities_match_seasons_run_one_by_one(seen, by_hand):
    assert seen.years == list(range(2011, 2021))
    events = seen.events.set_index("event")
    for event in ("silking", "maturity"):
        days = later_than_all([r.stage_dates.get(event) for r in by_hand.values()])
        got = [None if pd.isna(v) else v.date() for v in events.loc[event, ["p10", "p25", "p50", "p75", "p90"]]]
        assert got == hand_percentiles(days), event
    mature_in_time = [r.matured and not r.frost_killed for r in by_hand.values()]
    not_mature = [r.stage_dates.get("maturity") is None for r in by_hand.values()]
    assert seen.p_mature_before_frost == pytest.approx(np.mean(mature_in_time))
    assert seen.p_not_mature == pytest.approx(np.mean(not_mature))
    assert 0 < seen.p_mature_before_frost < 1 and 0 < seen.p_not_mature < 1  # the case shows both
    maturity = seen.seasons.set_index("year")["maturity"]
    assert [None if pd.isna(v) else v.date() for v in maturity] == \
        [r.stage_dates.get("maturity") for r in by_hand.values()]
    assert events.loc["silking", "observed"] == (by_hand[2011].stage_dates["silking"] <= TODAY)


def test_thermal_time_so_far_is_this_seasons_and_the_band_holds_the_mean(seen, by_hand):
    tt = seen.thermal_time
    observed = tt["observed"].dropna()
    assert observed.index[-1].date() == TODAY
    daily = by_hand[2011].daily.set_index("date")["tt"]
    assert np.allclose(observed.to_numpy(), daily.loc[observed.index].to_numpy())
    grown = tt[tt["years"] == 10]
    assert (grown["p10"] <= grown["mean"]).all() and (grown["mean"] <= grown["p90"]).all()


def test_summary_names_the_medians_the_chance_and_the_years(seen):
    text = seen.summary()
    maturity = seen.events.set_index("event").loc["maturity", "p50"]
    assert f"median {maturity:%d %b}" in text
    assert f"{seen.p_mature_before_frost:.0%} of years" in text
    assert "10 analog years (2011-2020)" in text
    assert "P(mature before frost)" in repr(seen) and "<pre>" in seen._repr_html_()


def test_seasons_are_run_seasons_of_the_same_runs_and_a_second_outlook_gives_the_same(site):
    """The outlook runs its analog seasons through the engine and the
    interpreter itself: the frame is run_seasons' of the same runs (two
    cultivars, frost ends included), and an outlook on kept analogs is the
    first one again."""
    from mzkit.capabilities.outlook.analogs import make_analogs, read_record
    from mzkit.core.cache import OUTLOOK
    from mzkit.native import ParameterSet

    rundir, station = site
    cultivars = {"early": {"cultivar.p5": 600}, "late": {"cultivar.p5": 1100}}
    OUTLOOK.clear()
    first = mzkit.outlook(station, rundir, sowing=SOWING, today=TODAY, lat=LATITUDE, cultivars=cultivars, frost=4.0)
    again = mzkit.outlook(station, rundir, sowing=SOWING, today=TODAY, lat=LATITUDE, cultivars=cultivars, frost=4.0)
    for name in ("seasons", "events", "shares", "thermal_time", "frost"):
        pd.testing.assert_frame_equal(getattr(again, name), getattr(first, name))
    record = read_record(station, LATITUDE)
    analogs = make_analogs(record, record, SOWING, END, TODAY)
    base = ParameterSet.load(rundir)
    runs = pd.DataFrame([{"cultivar": name, "year": np.int32(year), "inputs": base.replace(overrides),
                          "weather": table, "sowing": pd.Timestamp(SOWING)}
                         for name, overrides in cultivars.items()
                         for year, table in zip(analogs.years, analogs.tables)])
    runs["year"] = runs["year"].astype(np.int32)
    expected = mzkit.run_seasons(runs, frost=4.0)
    assert first.seasons["frost_killed"].any() and not first.seasons["frost_killed"].all()
    pd.testing.assert_frame_equal(first.seasons, expected)
