"""run_seasons against run_season, season by season."""

import dataclasses
import re

import numpy as np
import pandas as pd
import pytest

import mzkit
from mzkit.results.season import SEASON_COLUMNS as RESULT_COLUMNS
from mzkit.results.table import records
from mzkit.native import WeatherTable
from mzkit.weather.read import from_yrdoy
from mzkit.inputs.example import sample_weather_rows, write_example


@pytest.fixture(scope="module")
def sample(tmp_path_factory):
    directory = tmp_path_factory.mktemp("sample")
    write_example(directory)
    rows = pd.DataFrame(sample_weather_rows())
    dry = rows.assign(sw=rows["ll"] - 0.01)
    return directory, mzkit.read_weather(rows, lat=42.0), mzkit.read_weather(dry, lat=42.0)


@pytest.mark.parametrize("sow, stop, end, dry", [
    (None, None, "matured", False),
    ("2024-05-20", "2024-07-01", "stopped", False),
    ("2024-07-20", None, "weather ended", False),
    (None, None, "crop failure", True),
], ids=["matured", "stopped", "weather-ended", "failure"])
def test_each_row_is_the_season_run_alone(sample, sow, stop, end, dry):
    directory, wet_weather, dry_weather = sample
    weather = dry_weather if dry else wet_weather
    [row] = records(mzkit.run_seasons([dict(site="x", inputs=directory, weather=weather, sow=sow, stop=stop)]))
    alone = mzkit.run_season(directory, weather, sow=sow, stop=stop)
    assert row["site"] == "x" and row["end"] == end
    dates = {k: v.isoformat() for k, v in alone.stage_dates.items()}
    if dry:
        assert row["failure"] == alone.failure and row["failure_date"] == alone.failure_date.isoformat()
        assert row["maturity"] is None and "maturity" not in dates  # a failed crop does not mature
    got = {k: row[k] for k in dates}
    assert got == dates
    assert row["days"] == len(alone.daily)


def test_identifiers_come_first_and_runs_keep_their_order(sample):
    directory, weather, _ = sample
    runs = [dict(site=s, inputs=directory, weather=weather, sow=f"2024-05-{d:02d}") for s, d in
            (("b", 20), ("a", 1), ("c", 10))]
    table = mzkit.run_seasons(runs, threads=2)
    assert list(table.columns[:2]) == ["site", "sowing"]
    assert table["site"].tolist() == ["b", "a", "c"]
    assert [d.isoformat() for d in table["sowing"].dt.date] == ["2024-05-20", "2024-05-01", "2024-05-10"]


def test_runs_with_other_keys_than_the_first_run_are_read_key_by_key(sample):
    directory, weather, _ = sample
    # As many keys in each run, not the same ones: an identifier only the
    # first has, the older spelling of sowing only the second.
    runs = [dict(inputs=directory, weather=weather, sowing="2024-05-01", site="a"),
            dict(inputs=directory, weather=weather, sow="2024-05-20")]
    frame = pd.DataFrame({"inputs": [directory] * 2, "weather": [weather] * 2, "sowing": ["2024-05-01", "2024-05-20"],
                          "site": ["a", None]})
    pd.testing.assert_frame_equal(mzkit.run_seasons(runs), mzkit.run_seasons(frame)[["site", *RESULT_COLUMNS]])


@pytest.mark.parametrize("late", [dict(site="z"), dict(sow="2024-05-20"), dict(sowing="2024-05-20", site="z")],
                         ids=["identifier-only-late", "other-spelling-late", "one-key-more-late"])
def test_runs_read_in_slices_see_keys_that_change_after_the_first_slice(sample, late):
    from mzkit.capabilities.seasons import KEY_SLICE

    directory, weather, _ = sample
    runs = [dict(inputs=directory, weather=weather, sowing="2024-05-01") for _ in range(KEY_SLICE + 2)]
    runs[-1] = {**dict(inputs=directory, weather=weather), **late}
    frame = pd.DataFrame([{"sowing" if k == "sow" else k: v for k, v in run.items()} for run in runs])
    got = mzkit.run_seasons(runs)
    pd.testing.assert_frame_equal(got, mzkit.run_seasons(frame)[got.columns])


def test_a_date_outside_the_weather_names_the_run(sample):
    directory, weather, _ = sample
    with pytest.raises(ValueError, match="run 1: the sowing date 2030-01-01 is outside the weather"):
        mzkit.run_seasons([dict(inputs=directory, weather=weather), dict(inputs=directory, weather=weather,
                                                                         sow="2030-01-01")])


def test_one_sowing_date_is_found_in_each_of_its_tables(sample):
    """The same date is another row of a table that starts later: each run
    of many over two tables gets its own table's row."""
    directory, weather, _ = sample
    full = WeatherTable.from_weather(weather)
    later = WeatherTable(**{f.name: None if getattr(full, f.name) is None else getattr(full, f.name)[7:]
                            for f in dataclasses.fields(full)})
    sow = from_yrdoy(int(full.yrdoy[20]))
    runs = [dict(inputs=directory, weather=table, sow=sow, k=k) for k in range(6) for table in (full, later)]
    alone = [records(mzkit.run_seasons([run]))[0] for run in runs[:2]]
    assert records(mzkit.run_seasons(runs)) == [{**alone[k % 2], "k": k // 2} for k in range(12)]
    assert alone[0]["sowing"] == alone[1]["sowing"] == sow.isoformat()


def test_one_weather_frame_at_two_latitudes_is_read_at_each(sample):
    directory = sample[0]
    rows = pd.DataFrame(sample_weather_rows()).drop(columns=["dayl", "twilen"])  # day lengths from the latitude
    both = mzkit.run_seasons([dict(inputs=directory, weather=rows, lat=lat) for lat in (0.0, 60.0)])
    alone = [records(mzkit.run_seasons([dict(inputs=directory, weather=rows, lat=lat)]))[0] for lat in (0.0, 60.0)]
    assert records(both) == alone and alone[0]["maturity"] != alone[1]["maturity"]


def test_dates_are_found_in_a_table_with_gaps(sample):
    directory, weather, _ = sample
    full = WeatherTable.from_weather(weather)
    keep = np.r_[0:20, 30:len(full)]  # ten days missing
    gappy = WeatherTable(**{f.name: None if getattr(full, f.name) is None else getattr(full, f.name)[keep]
                            for f in dataclasses.fields(full)})
    sow = from_yrdoy(int(gappy.yrdoy[40]))
    [row] = records(mzkit.run_seasons([dict(inputs=directory, weather=gappy, sow=sow)]))
    assert row["sowing"] == sow.isoformat()
    with pytest.raises(ValueError, match=f"run 0: the sowing date {from_yrdoy(int(full.yrdoy[25])).isoformat()} "
                                         "is not in the weather"):
        mzkit.run_seasons([dict(inputs=directory, weather=gappy, sow=from_yrdoy(int(full.yrdoy[25])))])


def _cut_table(full, keep):
    return WeatherTable(**{f.name: None if getattr(full, f.name) is None else getattr(full, f.name)[keep]
                           for f in dataclasses.fields(full)})


@pytest.mark.parametrize("outside, gaps", [(False, False), (False, True), (True, False)],
                         ids=["found", "found-with-gaps", "one-outside"])
def test_many_dates_in_a_frame_are_found_as_their_texts_are(sample, outside, gaps):
    """Thousands of datetime64 dates (NaT among them) over tables that start
    on other days or have gaps: the rows, and the run named for a date
    outside its table, are those of the same dates given as texts."""
    directory, weather, _ = sample
    full = WeatherTable.from_weather(weather)
    tables = [full, _cut_table(full, slice(7, None)), _cut_table(full, np.r_[0:20, 30:len(full)])]
    n = 6000
    k = np.arange(n)
    sowing = pd.Series(np.array([from_yrdoy(int(full.yrdoy[r])) for r in 7 + k % 12], dtype="datetime64[D]"))
    sowing = sowing.astype("datetime64[s]").where(k % 7 != 3)
    stop = (sowing + pd.to_timedelta(60 + k % 5, unit="D")).where(k % 3 != 0)
    if outside:
        sowing[4321] = pd.Timestamp(from_yrdoy(int(full.yrdoy[2])))  # before the second table
    frame = pd.DataFrame({"inputs": [directory] * n, "weather": [tables[i % 2 + (gaps and i % 5 == 4)] for i in k],
                          "sowing": sowing, "stop": stop})
    texts = frame.assign(**{c: frame[c].dt.strftime("%Y-%m-%d").astype(object).where(frame[c].notna(), None)
                            for c in ("sowing", "stop")})
    if outside:
        for runs in (frame, texts):
            with pytest.raises(ValueError, match="run 4321: the sowing date .* is outside the weather"):
                mzkit.run_seasons(runs)
    else:
        pd.testing.assert_frame_equal(mzkit.run_seasons(frame), mzkit.run_seasons(texts))


@pytest.mark.parametrize("run, error, message", [
    (None, TypeError, "run 0 must be a mapping of its inputs, weather and identifiers, not NoneType"),
    (dict(fileid="x"), ValueError, "run 0: fileid must be a whole number (found 'x')"),
    (dict(sow="1st of May"), ValueError, "run 0: the sowing date '1st of May' is not a date"),
    (dict(inputs=5), TypeError, "run 0: expected str, bytes or os.PathLike object, not int"),
    (dict(weather=None), TypeError, "run 0: weather source must be a path"),
    (dict(thermal_time=5.0), ValueError, "run 0: the identifier 'thermal_time' is a column of the results; rename it"),
    (dict(sow="2024-05-01", sowing="2024-05-01"), ValueError, "run 0: 'sowing' and 'sow' are one argument"),
], ids=["not-a-mapping", "text-fileid", "not-a-date", "inputs-of-a-number", "no-weather", "result-name",
        "both-spellings"])
def test_a_run_that_cannot_be_planned_is_named(sample, run, error, message):
    directory, weather, _ = sample
    runs = [None if run is None else {"inputs": directory, "weather": weather, **run}]
    with pytest.raises(error, match=re.escape(message)):
        mzkit.run_seasons(runs)
