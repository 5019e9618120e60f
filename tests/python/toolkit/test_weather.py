import io
import math

import pytest

import mzkit
from mzkit import WeatherError, read_weather
from mzkit.daylength import day_lengths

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
    (GOOD, "date,tmax,tmin,srad,sw,ll,dayl", None, None, "give both dayl and twilen"),
    ([GOOD[0], GOOD[2]], HEADER, 3, "date", "gap: 1 day(s) missing after 2024-04-25"),
    ([GOOD[0], GOOD[0]], HEADER, 3, "date", "is repeated"),
    ([GOOD[1], GOOD[0]], HEADER, 3, "date", "dates must rise"),
    ([GOOD[0], "2024-04-26,19.5,nan,21,0.25,0.12,14.1,15"], HEADER, 3, "tmin", "NaN"),
    ([GOOD[0], "2024-04-26,19.5,,21,0.25,0.12,14.1,15"], HEADER, 3, "tmin", "missing value"),
    (["2024-04-25,18,6,20,0.25,0.12,14,14.9", "2024-04-26,75,6,20,0.25,0.12,14,14.9"], HEADER, 3, "tmax",
     "outside -60 to 60"),
    (["2024-04-25,18,6,-1,0.25,0.12,14,14.9"], HEADER, 2, "srad", "outside 0 to 50"),
    (["2024-04-25,18,6,20,1.25,0.12,14,14.9"], HEADER, 2, "sw", "outside 0 to 1"),
    (["2024-04-25,18,6,20,0.25,0.12,25,25"], HEADER, 2, "dayl", "outside 0 to 24"),
    (["2024-04-25,5,6,20,0.25,0.12,14,14.9"], HEADER, 2, "tmin", "above tmax"),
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


def test_dataframe_faults_name_the_index_label():
    pd = pytest.importorskip("pandas")
    df = pd.read_csv(table(*GOOD))
    df.loc[1, "srad"] = math.nan
    with pytest.raises(WeatherError) as info:
        read_weather(df)
    assert (info.value.row, info.value.column) == (1, "srad")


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
