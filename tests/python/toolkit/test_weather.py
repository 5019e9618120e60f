import datetime as dt
import io
import math

import pytest

import mzkit
from mzkit.results.table import records
from mzkit import WeatherError, read_weather
from mzkit.core.daylength import day_lengths

from kit_helpers import inputs, rundir, weather_csv  # noqa: F401  (fixtures)

HEADER = "date,tmax,tmin,srad,sw,ll,dayl,twilen"
GOOD = [
    "2024-04-25,18.0,6.0,20.0,0.25,0.12,14.0,14.9",
    "2024-04-26,19.5,7.5,21.0,0.25,0.12,14.1,15.0",
    "2024-04-27,17.0,5.0,15.0,0.24,0.12,14.1,15.0",
]


def table(*rows, header=HEADER):
    return io.StringIO("\n".join([header, *rows]) + "\n")


def test_reads_a_csv_table():
    w = read_weather(table(*GOOD))
    assert len(w) == 3 and w.yrdoy == [2024116, 2024117, 2024118]
    assert (w.tmax[1], w.tmin[1], w.srad[1], w.sw[2], w.ll[0], w.dayl[0], w.twilen[0]) == \
        (19.5, 7.5, 21.0, 0.24, 0.12, 14.0, 14.9)
    assert w.snow == [0.0] * 3 and w.leafno is None


def test_yrdoy_dates_upper_case_names_and_optional_columns():
    w = read_weather(table("2024366,5,-2,4,0.3,0.1,0,3", "2025001,4,-3,4,0.3,0.1,2,4",
                           header="Date,TMAX, tmin ,srad,sw,ll,snow,leafno"), lat=45.0)
    assert [d.isoformat() for d in w.dates] == ["2024-12-31", "2025-01-01"]
    assert w.snow == [0.0, 2.0] and w.leafno == [3, 4]
    assert (w.dayl[1], w.twilen[1]) == day_lengths(45.0, 1)


def test_reads_a_dataframe_with_a_date_index():
    pd = pytest.importorskip("pandas")
    df = pd.read_csv(table(*GOOD), parse_dates=["date"]).set_index("date")
    w = read_weather(df)
    assert w.yrdoy == [2024116, 2024117, 2024118] and w.tmax == [18.0, 19.5, 17.0]


def test_day_lengths_without_latitude_are_an_error():
    with pytest.raises(WeatherError, match="latitude"):
        read_weather(table("2024-04-25,18,6,20,0.25,0.12", header="date,tmax,tmin,srad,sw,ll"))


@pytest.mark.parametrize("rows, header, row, column, message", [
    (GOOD, "date,tmax,tmin,sw,ll,dayl,twilen", None, None, "missing column(s): srad"),
    (GOOD, "day,tmax,tmin,srad,sw,ll,dayl,twilen", None, None, "missing column(s): date"),
    (GOOD, "date,tmax,tmin,srad,sw,ll,dayl", None, None, "give both dayl and twilen"),
    ([GOOD[0], GOOD[2]], HEADER, 3, "date", "gap: 1 day(s) missing after 2024-04-25"),
    ([GOOD[0], GOOD[0].replace("18.0", "18.5")], HEADER, 3, "date", "is repeated with different values"),
    ([GOOD[1], GOOD[0]], HEADER, 3, "date", "dates must rise"),
    ([GOOD[0], "2024-04-26,19.5,nan,21,0.25,0.12,14.1,15"], HEADER, 3, "tmin", "NaN"),
    ([GOOD[0], "2024-04-26,19.5,,21,0.25,0.12,14.1,15"], HEADER, 3, "tmin", "missing value"),
    (["2024-04-25,18,6,20,0.25,0.12,14,14.9", "2024-04-26,75,6,20,0.25,0.12,14,14.9"], HEADER, 3, "tmax",
     "outside -60 to 60"),
    (["2024-04-25,18,6,-1,0.25,0.12,14,14.9"], HEADER, 2, "srad", "outside 0 to 50"),
    (["2024-04-25,18,6,20,1.25,0.12,14,14.9"], HEADER, 2, "sw", "outside 0 to 1"),
    (["2024-04-25,18,6,20,0.25,0.12,25,25"], HEADER, 2, "dayl", "outside 0 to 24"),
    (["2024-04-25,18,6,20,0.25,0.12,14,13.9"], HEADER, 2, "twilen", "below dayl"),
    (["2024-13-25,18,6,20,0.25,0.12,14,14.9"], HEADER, 2, "date", "is not a date"),
    (["2024-04-25,warm,6,20,0.25,0.12,14,14.9"], HEADER, 2, "tmax", "is not a number"),
    ([], HEADER, None, None, "no rows"),
])
def test_faults_name_the_row_and_column(rows, header, row, column, message):
    with pytest.raises(WeatherError) as info:
        read_weather(table(*rows, header=header))
    assert (info.value.row, info.value.column) == (row, column)
    assert message in str(info.value)


@pytest.mark.parametrize("column, value, message", [
    ("srad", math.nan, "missing value (NaN)"),
    ("date", None, "missing date"),  # NaT in a datetime column
], ids=["NaN value", "NaT date"])
def test_dataframe_faults_name_the_index_label(column, value, message):
    pd = pytest.importorskip("pandas")
    df = pd.read_csv(table(*GOOD), parse_dates=["date"], index_col=None)
    df.index = [10, 11, 12]
    df.loc[11, column] = value
    with pytest.raises(WeatherError) as info:
        read_weather(df)
    assert (info.value.row, info.value.column) == (11, column)
    assert str(info.value) == f"DataFrame, row (index label) 11, column '{column}': {message}"


def test_missing_file(tmp_path):
    with pytest.raises(WeatherError, match="cannot read"):
        mzkit.read_weather(tmp_path / "none.csv")


@pytest.mark.parametrize("content, message", [
    (b"", "the weather table is empty"),
    (b"date,tmax,tmin,srad,sw,ll\n2024-04-25,18,6,20,0.25,0.12,\xb0C\n", "not UTF-8 text"),
    (b"date,tmax,tmin,srad,sw,ll\n2024-04-25," + b"9" * 200000 + b",6,20,0.25,0.12\n", "not a CSV table"),
], ids=["empty", "not UTF-8", "oversized field"])
def test_unreadable_files_are_named(tmp_path, content, message):
    path = tmp_path / "weather.csv"
    path.write_bytes(content)
    with pytest.raises(WeatherError) as info:
        mzkit.read_weather(path)
    text = str(info.value)
    assert message in text and text.startswith(str(path)) and "\n" not in text


# --- seed-layer soil water ------------------------------------------------------

BARE = "date,tmax,tmin,srad"
BARE_ROWS = ["2024-04-25,18,6,20", "2024-04-26,19,7,21"]


@pytest.mark.parametrize("header, rows, kwargs, sw, ll, origin", [
    (BARE, BARE_ROWS, {}, 0.20, 0.10, "default"),
    (BARE, BARE_ROWS, {"sw": 0.3, "ll": 0.15}, 0.3, 0.15, "given"),
    (BARE, BARE_ROWS, {"sw": 0.3}, 0.3, 0.10, "sw given, ll default"),
    (BARE + ",sw", ["2024-04-25,18,6,20,0.25", "2024-04-26,19,7,21,0.24"], {"sw": 0.3, "ll": 0.12},
     [0.25, 0.24], 0.12, "sw table, ll given"),
    (BARE + ",SW,LL", ["2024-04-25,18,6,20,0.25,0.11", "2024-04-26,19,7,21,0.24,0.11"], {"sw": 0.3},
     [0.25, 0.24], 0.11, "table"),
], ids=["defaults", "given", "one given", "column wins over given", "both columns"])
def test_seed_layer_soil_water(header, rows, kwargs, sw, ll, origin):
    w = read_weather(table(*rows, header=header), lat=42.0, **kwargs)
    expand = lambda v: v if isinstance(v, list) else [v] * len(rows)
    assert (w.sw, w.ll, w.soil_water) == (expand(sw), expand(ll), origin)
    assert ("not used" in " ".join(w.notes)) == ("table" in origin and "sw" in kwargs)


def test_soil_water_given_with_a_weather_makes_a_copy():
    first = read_weather(table(*BARE_ROWS, header=BARE), lat=42.0)
    again = read_weather(first, sw=0.35)
    assert (again.sw, again.ll, again.soil_water) == ([0.35, 0.35], [0.10, 0.10], "sw given, ll default")
    assert (first.sw, first.soil_water) == ([0.20, 0.20], "default")
    from_table = read_weather(table(*GOOD), sw=0.35)
    assert read_weather(from_table, sw=0.35).sw == [0.25, 0.25, 0.24]


@pytest.mark.parametrize("kwargs, message", [
    ({"sw": 1.5}, "sw=1.5: a soil water content is a number from 0 to 1"),
    ({"ll": math.nan}, "ll=nan: a soil water content"),
    ({"sw": "wet"}, "sw='wet' is not a number"),
    ({"fill_gaps": -1}, "fill_gaps=-1"),
    ({"fill_gaps": 1.5}, "fill_gaps=1.5"),
], ids=["sw above 1", "ll NaN", "sw text", "negative fill_gaps", "fractional fill_gaps"])
def test_bad_arguments(kwargs, message):
    with pytest.raises(WeatherError, match=message.replace("(", r"\(")):
        read_weather(table(*BARE_ROWS, header=BARE), lat=42.0, **kwargs)


def test_a_dry_seed_layer_given_is_a_warning():
    with pytest.warns(mzkit.WeatherWarning, match="sw 0.1 is not above ll 0.1.*will not germinate unless the crop file's swcg is at most sw - ll"):
        read_weather(table(*BARE_ROWS, header=BARE), lat=42.0, sw=0.1)


def test_default_soil_water_never_delays_germination(rundir, weather_csv, tmp_path):
    """The sample season's seed layer is always moist: without its sw and ll
    columns, the defaults give the same season; a dry layer given fails."""
    pytest.importorskip("mz")
    full = read_weather(weather_csv)
    bare = read_weather(weather_csv, columns={"sw": None, "ll": None})
    assert bare.soil_water == "default" and min(s - l for s, l in zip(full.sw, full.ll)) > 0
    moist = mzkit.run_season(rundir, full, stop="2024-06-30")
    assert records(mzkit.run_season(rundir, bare, stop="2024-06-30").daily) == records(moist.daily)
    assert "emergence" in moist.stage_dates
    with pytest.warns(mzkit.WeatherWarning, match="will not germinate"):
        dry_weather = read_weather(bare, sw=0.05, ll=0.10)
    dry = mzkit.run_season(rundir, dry_weather, stop="2024-06-30")
    assert "germination" not in dry.stage_dates and dry.failure


# --- missing values, gaps and repeated lines --------------------------------------

GAPPY = [
    "2024-04-25,18,6,20,0.25,0.12",
    "2024-04-26,20,-99,22,0.25,0.12",
    "2024-04-27,21,9,,0.25,0.12",
    # 2024-04-28 is not in the table
    "2024-04-29,24,12,26,0.25,0.12",
    "2024-04-30,22,10,24,0.25,0.12",
]
GAPPY_HEADER = "date,tmax,tmin,srad,sw,ll"


def test_short_gaps_are_filled_and_listed():
    w = read_weather(table(*GAPPY, header=GAPPY_HEADER), lat=42.0, fill_gaps=2)
    assert [d.isoformat() for d in w.dates] == ["2024-04-25", "2024-04-26", "2024-04-27", "2024-04-28",
                                                "2024-04-29", "2024-04-30"]
    assert w.tmax == [18.0, 20.0, 21.0, 22.5, 24.0, 22.0]
    assert w.tmin == [6.0, 7.5, 9.0, 10.5, 12.0, 10.0]
    assert w.srad == pytest.approx([20.0, 22.0, 70 / 3, 74 / 3, 26.0, 24.0], abs=1e-12)
    assert w.sw[3] == 0.25
    d = lambda day: dt.date(2024, 4, day)  # noqa: E731
    assert w.filled == [(d(26), "tmin"), (d(27), "srad"), (d(28), "tmax"), (d(28), "tmin"), (d(28), "srad"),
                        (d(28), "sw"), (d(28), "ll")]


@pytest.mark.parametrize("rows, fill, row, column, message", [
    (GAPPY, 0, 3, "tmin", "missing value (-99)"),
    (GAPPY, 1, 4, "srad", "missing value: 2 day(s) without srad (2024-04-27 to 2024-04-28); fill_gaps=1 fills at "
                          "most 1"),
    (GAPPY[:3] + GAPPY[4:], 1, 5, "date", "gap: 2 day(s) missing after 2024-04-27; fill_gaps=1 fills at most 1"),
    (["2024-04-28,18,,20,0.25,0.12"] + GAPPY[3:], 3, 2, "tmin", "no value before 2024-04-28"),
    (GAPPY[3:] + ["2024-05-01,18,6,,0.25,0.12"], 3, 4, "srad", "no value after 2024-05-01"),
], ids=["refused by default", "run too long", "gap too long", "at the start", "at the end"])
def test_gaps_that_are_not_filled(rows, fill, row, column, message):
    with pytest.raises(WeatherError) as info:
        read_weather(table(*rows, header=GAPPY_HEADER), lat=42.0, fill_gaps=fill)
    assert (info.value.row, info.value.column) == (row, column)
    assert message in str(info.value)


def test_leaf_number_carries_over_a_gap():
    rows = ["2024-04-25,18,6,20,4", "2024-04-26,18,6,20,", "2024-04-27,18,6,20,5"]
    w = read_weather(table(*rows, header=BARE + ",leafno"), lat=42.0, fill_gaps=1)
    assert w.leafno == [4, 4, 5]


def test_an_exact_repeated_line_is_dropped_with_a_note():
    w = read_weather(table(GOOD[0], GOOD[1], GOOD[1].replace("19.5", "19.50"), GOOD[2]))
    assert len(w) == 3 and w.tmax == [18.0, 19.5, 17.0]
    assert w.notes == ["weather table, line 4: 2024-04-26 repeats line 3 exactly; dropped"]


# --- warnings on suspect data -----------------------------------------------------

def days(n, tmax=25.0, tmin=12.0, start=1):
    return [f"2024-05-{start + i:02d},{tmax},{tmin},20" for i in range(n)]


@pytest.mark.parametrize("rows, message", [
    (days(3) + days(7, 30.0, 15.0, start=4), r"the same tmax and tmin on 7 or more days in a row: tmax 30 and tmin "
                                             r"15 on 7 days, line 5 \(2024-05-04\) to line 11 \(2024-05-10\)"),
    (days(2) + ["2024-05-03,5,8,20"], r"tmin above tmax on 1 day\(s\): line 4 \(2024-05-03\): tmin 8 > tmax 5; "
                                      r"used as they are"),
], ids=["repeated pair", "tmin above tmax"])
def test_suspect_data_is_a_warning(rows, message):
    with pytest.warns(mzkit.WeatherWarning, match=message) as record:
        w = read_weather(table(*rows, header=BARE), lat=42.0)
    assert len(record) == 1 and len(w) == len(rows)


def test_six_equal_days_are_not_suspect():
    import warnings

    with warnings.catch_warnings():
        warnings.simplefilter("error")
        read_weather(table(*days(6), header=BARE), lat=42.0)


def test_engine_arrays_follow_the_columns():
    """from_weather takes each column's array, made once; a change to the
    list, in place or by a new one, is in the next table, and a pickled
    Weather is the same table."""
    import pickle

    import numpy as np
    from mzkit.native import WeatherTable

    w = read_weather(table(*GOOD))
    first = WeatherTable.from_weather(w)
    assert WeatherTable.from_weather(w).tmax is first.tmax and not first.tmax.flags.writeable
    assert first.tmax.dtype == np.float32 and first.yrdoy.dtype == np.int32
    assert first.tmax.tolist() == np.array([18.0, 19.5, 17.0], np.float32).tolist()
    w.tmax[1] = 30.0
    w.sw = [0.05] * 3
    again = WeatherTable.from_weather(pickle.loads(pickle.dumps(w)))
    assert again.tmax[1] == 30.0 and again.sw.tolist() == [np.float32(0.05)] * 3 and first.tmax[1] == 19.5
    assert pickle.loads(pickle.dumps(w)) == w and w.tmax == [18.0, 30.0, 17.0] and type(w.sw[0]) is float
    w.srad.append(9.0)
    with pytest.raises(ValueError, match="srad has 4 values, not 3"):
        WeatherTable.from_weather(w)
