"""Result frames: the schema's dtypes on every route, missing events as
NaT/NA, runs given as a DataFrame, and runs handled in bulk."""

import datetime as dt
import re

import numpy as np
import pandas as pd
import pytest

import mzkit
import mzkit.capabilities.seasons as seasons_module
from mzkit.batch import read_results, run_batch
from mzkit.core.dates import from_yrdoy, yrdoy_dates
from mzkit.core.errors import SeasonError
from mzkit.core.stages import EVENT_KEYS
from mzkit.inputs.example import sample_weather_rows, write_example
from mzkit.results.season import DATE_COLUMNS, SEASON_COLUMNS


@pytest.fixture(scope="module")
def sample(tmp_path_factory):
    directory = tmp_path_factory.mktemp("sample")
    _, weather_file = write_example(directory)
    rows = pd.DataFrame(sample_weather_rows())
    dry = mzkit.read_weather(rows.assign(sw=rows["ll"] - 0.01), lat=42.0)
    return directory, weather_file, mzkit.read_weather(rows, lat=42.0), dry


@pytest.mark.parametrize("code, expected", [
    (2024060, dt.date(2024, 2, 29)), (2023365, dt.date(2023, 12, 31)), (2024366, dt.date(2024, 12, 31)),
    (1000001, dt.date(1000, 1, 1)), (2023366, None), (2023000, None), (-1, None), (9999999, None),
], ids=["leap-day", "last-day", "leap-last-day", "earliest", "day-366-of-a-common-year", "day-0", "missing",
        "not-ended"])
def test_yyyyddd_arrays_become_dates_or_nat(code, expected):
    [got] = yrdoy_dates(np.array([code], dtype=np.int32))
    assert (None if np.isnat(got) else got.astype(object)) == expected
    if expected is not None:
        assert from_yrdoy(code) == expected  # the same date as the scalar conversion


def _schema_dtype(name, column, nullable_days):
    if name in DATE_COLUMNS:
        return pd.api.types.is_datetime64_any_dtype(column.dtype)
    if name.endswith("_das") or (name == "days" and nullable_days):
        return str(column.dtype) == "Int32"
    if name == "days":
        return column.dtype == np.int32
    if name.endswith("_tt") or name == "thermal_time":
        return column.dtype == np.float32
    if name == "frost_killed":
        return pd.api.types.is_bool_dtype(column.dtype)
    return True  # text columns


def _batch_frame(sample, tmp_path, in_memory=False):
    directory, weather_file, _, _ = sample
    batch = tmp_path / "runs.csv"
    batch.write_text(f"run_id,weather,inputs,sowing,stop\na,{weather_file},{directory},,\n"
                     f"b,{weather_file},{directory},2024-05-10,2024-06-30\n")
    report = run_batch(batch, jobs=1, out=tmp_path / "out.csv")
    assert report.ok
    return report.to_pandas() if in_memory else read_results(tmp_path / "out.csv")


ROUTES = {
    "run_seasons of a list": lambda s, tmp: mzkit.run_seasons([dict(inputs=s[0], weather=s[2]),
                                                               dict(inputs=s[0], weather=s[2], stop="2024-06-30")]),
    "run_seasons of a frame": lambda s, tmp: mzkit.run_seasons(pd.DataFrame(
        {"inputs": [s[0], s[0]], "weather": [s[2], s[2]], "stop": [None, "2024-06-30"]})),
    "read_results": _batch_frame,
    "batch report": lambda s, tmp: _batch_frame(s, tmp, in_memory=True),
}


@pytest.mark.parametrize("route", ROUTES)
def test_every_route_gives_the_schema_columns_and_dtypes(sample, tmp_path, route):
    frame = ROUTES[route](sample, tmp_path)
    assert [c for c in frame.columns if c in SEASON_COLUMNS] == list(SEASON_COLUMNS)
    wrong = {name: str(frame[name].dtype) for name in SEASON_COLUMNS
             if not _schema_dtype(name, frame[name], route in ("read_results", "batch report"))}
    assert not wrong
    # The stopped season reached no maturity: NaT and NA, not None.
    assert pd.isna(frame["maturity"].iloc[1]) and frame["maturity_das"].iloc[1] is pd.NA
    assert np.isnan(frame["maturity_tt"].iloc[1]) and frame["end"].iloc[1] == "stopped"


def test_season_result_tables_have_their_dtypes(sample):
    result = mzkit.run_season(sample[0], sample[2])
    assert {c: str(t) for c, t in result.daily.dtypes.items() if c != "date" and c != "stage"} == {
        "yrdoy": "int32", "istage": "int32", "leafno": "int32", "dtt": "float32", "sumdtt": "float32",
        "cumdtt": "float32", "tt": "float64"}
    assert pd.api.types.is_datetime64_any_dtype(result.daily["date"])
    assert pd.api.types.is_datetime64_any_dtype(result.stages["date"]) and result.stages["das"].dtype == np.int32


def test_a_failed_crop_has_nat_for_the_events_it_did_not_reach(sample):
    directory, _, _, dry = sample
    row = mzkit.run_seasons([dict(inputs=directory, weather=dry)], frost=None).iloc[0]
    assert row["end"] == "crop failure" and not pd.isna(row["failure_date"])
    for key in EVENT_KEYS[1:]:
        assert pd.isna(row[key]) and row[key + "_das"] is pd.NA and np.isnan(row[key + "_tt"])
    assert pd.isna(row["frost_date"]) and row["frost_killed"] is np.False_


def test_a_frame_of_runs_gives_the_rows_of_the_list_and_keeps_its_index(sample):
    directory, weather_file, weather, _ = sample
    runs = [dict(site="n", inputs=directory, weather=weather, sowing="2024-05-01"),
            dict(site="s", inputs=str(directory), weather=str(weather_file), sowing=dt.date(2024, 5, 20),
                 stop="2024-07-31"),
            dict(site="w", inputs=directory, weather=weather)]
    frame = pd.DataFrame(runs, index=["r1", "r2", "r3"])
    by_frame, by_list = mzkit.run_seasons(frame), mzkit.run_seasons(runs)
    assert by_frame.index.tolist() == ["r1", "r2", "r3"]
    pd.testing.assert_frame_equal(by_frame.reset_index(drop=True), by_list)
    assert list(by_frame.columns[:2]) == ["site", "sowing"]


def test_season_ends_as_columns_of_a_frame_take_the_arguments_place_where_given(sample):
    directory, _, weather, _ = sample
    runs = pd.DataFrame({"inputs": [directory] * 4, "weather": [weather] * 4, "sowing": "2024-05-01",
                         "max_days": [20, None, None, 200], "harvest_by": [None, "2024-05-15", None, None]})
    frame = mzkit.run_seasons(runs, max_days=30)
    # A run's own max_days replaces the argument; its own harvest_by joins it.
    assert frame["days"].tolist()[:3] == [20, 15, 30]
    assert frame["end"].tolist() == ["season limit"] * 3 + ["matured"]
    for i, own in enumerate([dict(max_days=20), dict(max_days=30, harvest_by="2024-05-15"), dict(max_days=30),
                             dict(max_days=200)]):
        alone = mzkit.run_season(directory, weather, sowing="2024-05-01", **own)
        assert (frame["end"].iloc[i], frame["end_date"].dt.date.iloc[i]) == (alone.end, alone.end_date)
    with pytest.raises(SeasonError, match="run 2: max_days must be at least 1"):
        mzkit.run_seasons(runs.assign(max_days=[20, None, 0, 200]))


def test_runs_of_a_list_may_mix_keys_and_spellings(sample):
    directory, _, weather, _ = sample
    runs = [dict(inputs=directory, weather=weather, sow="2024-05-01", year=2024),
            dict(inputs=directory, weather=weather, sowing="2024-05-11"),
            dict(inputs=directory, weather=weather, site="x")]
    frame = mzkit.run_seasons(runs)
    assert frame["sowing"].dt.strftime("%m-%d").tolist() == ["05-01", "05-11", "04-25"]
    assert frame["year"].tolist()[0] == 2024 and pd.isna(frame["year"].iloc[1])
    assert frame["site"].isna().tolist() == [True, True, False] and frame["site"].iloc[2] == "x"


def test_sowing_dates_are_read_in_every_spelling(sample):
    directory, _, weather, _ = sample
    spellings = ["2024-05-01", dt.date(2024, 5, 1), pd.Timestamp("2024-05-01"), 2024122, "2024122",
                 np.datetime64("2024-05-01")]
    runs = pd.DataFrame({"inputs": [directory] * len(spellings), "weather": [weather] * len(spellings),
                         "sowing": pd.Series(spellings, dtype=object)})
    frame = mzkit.run_seasons(runs)
    assert frame["sowing"].dt.date.tolist() == [dt.date(2024, 5, 1)] * len(spellings)
    assert frame["maturity"].nunique() == 1


def test_runs_in_bulk_load_each_input_and_weather_once(sample, tmp_path, monkeypatch):
    directory, weather_file, _, _ = sample
    other = tmp_path / "other.csv"
    other.write_text(weather_file.read_text())
    loads, reads = [], []
    load, read = seasons_module.run_directory_set, seasons_module.weather_tables
    monkeypatch.setattr(seasons_module, "run_directory_set", lambda *a, **k: loads.append(a) or load(*a, **k))
    monkeypatch.setattr(seasons_module, "weather_tables", lambda *a, **k: reads.append(a) or read(*a, **k))
    spellings = [str(directory), f"{directory}/", directory]  # one directory, three spellings
    runs = pd.DataFrame({"inputs": [spellings[i % 3] for i in range(12)],
                         "weather": [str(weather_file) if i % 2 else str(other) for i in range(12)],
                         "sowing": [f"2024-05-{1 + i:02d}" for i in range(12)]})
    frame = mzkit.run_seasons(runs)
    assert len(loads) == 1 and len(reads) == 2
    # The two files hold the same days: the seasons are those of one file.
    pd.testing.assert_frame_equal(frame, mzkit.run_seasons(runs.assign(weather=str(weather_file))))


@pytest.mark.parametrize("column, values, message", [
    ("sowing", ["2024-05-01", "someday"], "run 1: the sowing date 'someday' is not a date"),
    ("sowing", ["2024-05-01", "2031-01-01"], "run 1: the sowing date 2031-01-01 is outside the weather"),
    ("stop", ["2024-09-30", "2024-04-01"], "run 1: the stop date 2024-04-01 is outside the weather"),
    ("fileid", [1, "one"], "run 1: fileid must be a whole number (found 'one')"),
    # Shared objects are looked at once: the first run holding the value is named.
    ("sowing", ["2024-05-01", "", "".join(["some", "day"]), "2024-05-01", "".join(["some", "day"])],
     "run 2: the sowing date 'someday' is not a date"),
], ids=["not-a-date", "sowing-outside", "stop-outside", "fileid", "shared-objects"])
def test_a_bad_value_in_a_frame_of_runs_names_its_run(sample, column, values, message):
    directory, _, weather, _ = sample
    n = len(values)
    runs = pd.DataFrame({"inputs": [directory] * n, "weather": [weather] * n, column: values})
    with pytest.raises(ValueError, match=re.escape(message)):
        mzkit.run_seasons(runs)


def test_runs_in_several_blocks_give_the_rows_of_one_block(sample, monkeypatch):
    directory, _, weather, dry = sample
    runs = pd.DataFrame({"inputs": directory, "weather": [weather, dry] * 4,
                         "sowing": [f"2024-05-{1 + 3 * i:02d}" for i in range(8)],
                         "stop": [None, None, "2024-07-01", None] * 2})
    whole = mzkit.run_seasons(runs)
    monkeypatch.setattr(seasons_module, "BLOCK", 3)  # blocks of 3, 3 and 2 runs
    pd.testing.assert_frame_equal(mzkit.run_seasons(runs), whole)
    assert set(whole["end"]) == {"matured", "crop failure", "stopped"}
