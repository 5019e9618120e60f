import datetime as dt
import re

import pytest

from mzkit.calibrate import ObservationError, read_observations

D = dt.date


def test_rows_give_sowing_observed_dates_overrides_and_identifiers(trials):
    (trials / "obs.csv").write_text(
        "site,year,weather,lat,sowing,emergence,silking,maturity,planting.sdepth\n"
        "north,2020,weather/north_2020.csv,48,2020-05-02,2020-05-14,2020213,,6.5\n"
        "south,2021,weather/south_2021.csv,41.0,,,,2021-09-01,\n")
    obs = read_observations(trials / "obs.csv")
    a, b = obs
    assert (a.row, a.ids, a.sowing, a.overrides) == (1, {"site": "north", "year": "2020"}, D(2020, 5, 2),
                                                    {"planting.sdepth": 6.5})
    assert a.observed == {"emergence": D(2020, 5, 14), "silking": D(2020, 7, 31)}
    assert a.weather.lat == 48.0 and a.weather.dates[a.sow] == a.sowing
    # No sowing date: the first day of the weather.
    assert b.sow == 0 and b.sowing == D(2021, 4, 25) and b.observed == {"maturity": D(2021, 9, 1)}
    assert obs.events == ["emergence", "silking", "maturity"] and obs.n_observed == 3
    assert obs.id_columns == ["site", "year"]


def test_list_of_dicts_with_weather_objects(trials):
    from mzkit import read_weather

    w = read_weather(trials / "weather" / "centre_2020.csv", lat=45.0)
    obs = read_observations([{"site": "c", "weather": w, "sowing": "2020-05-01", "silking": "2020-07-20"}])
    assert obs[0].weather is w and obs[0].observed == {"silking": D(2020, 7, 20)}


HEADER = "site,weather,lat,sowing,silking"


@pytest.mark.parametrize("rows, where, reason", [
    ("a,weather/north_2020.csv,48,2020-05-02,2020-07-40", "row 1, column 'silking'", "is not a date"),
    ("a,weather/north_2020.csv,48,2020-05-02,2020-05-01", "row 1, column 'silking'", "before the sowing date"),
    ("a,weather/north_2020.csv,48,2020-05-02,2020-12-25", "row 1, column 'silking'", "outside the weather"),
    ("a,weather/north_2020.csv,48,2019-05-02,", "row 1, column 'sowing'", "outside the weather"),
    ("a,,48,2020-05-02,2020-07-20", "row 1, column 'weather'", "no weather"),
    ("a,weather/north_2020.csv,,2020-05-02,2020-07-20", "row 1, column 'weather'", "give the site's latitude"),
    ("a,weather/missing.csv,48,,2020-07-20", "row 1, column 'weather'", "cannot read the weather file"),
    ("a,weather/north_2020.csv,north,,2020-07-20", "row 1, column 'lat'", "not a latitude"),
    ("a,weather/north_2020.csv,48,,\nb,weather/north_2020.csv,48,,2020-07-20,extra", "row 2", "more cells"),
    ("a,weather/north_2020.csv,48,,", None, "no observed dates"),
], ids=["bad-date", "before-sowing", "after-weather", "sowing-outside", "no-weather", "no-latitude",
        "missing-weather", "bad-latitude", "extra-cell", "nothing-observed"])
def test_faults_name_file_row_and_column(trials, rows, where, reason):
    path = trials / "bad.csv"
    path.write_text(f"{HEADER}\n{rows}\n")
    with pytest.raises(ObservationError) as err:
        read_observations(path)
    text = str(err.value)
    assert text.startswith(str(path)) and reason in text
    if where:
        assert where in text


@pytest.mark.parametrize("header, row, reason", [
    ("weather,lat,cultivar.p9", "weather/north_2020.csv,48,1", "'cultivar.p9'"),
    ("weather,lat,cultivar.code", "weather/north_2020.csv,48,X", "a text field"),
    ("weather,lat,planting.sdepth", "weather/north_2020.csv,48,deep", "'deep' is not a number"),
    ("weather,lat,silking,Silking", "weather/north_2020.csv,48,,", "appears twice"),
    ("date,tmax,tmin,srad", "2020-05-01,20,10,18", "no 'weather' column, so not an observation file (its columns: "
                                                   "date, tmax, tmin, srad)"),
], ids=["unknown-field", "text-field", "not-a-number", "repeated-column", "weather-file-given"])
def test_override_and_header_faults(trials, header, row, reason):
    path = trials / "bad.csv"
    path.write_text(f"{header}\n{row}\n")
    with pytest.raises(ObservationError, match=re.escape(reason)):
        read_observations(path, require_events=False)


@pytest.mark.parametrize("form", ["csv", "dataframe", "records"])
@pytest.mark.parametrize("cells, column, reason", [
    ({"lat": "200"}, "lat", "'200' is not a latitude from -90 to 90 degrees"),
    ({"lat": "-90.5"}, "lat", "is not a latitude from -90 to 90"),
    ({"silking": "2020-07-20", "maturity": "2020-07-01"}, "maturity", "on 2020-07-01 is before silking on 2020-07-20"),
    ({"emergence": "2020-05-20", "silking": "2020-05-10"}, "silking", "on 2020-05-10 is before emergence on 2020-05-20"),
], ids=["latitude-200", "latitude-below-90", "maturity-before-silking", "silking-before-emergence"])
def test_row_faults_name_the_column_in_every_form(trials, monkeypatch, form, cells, column, reason):
    row = {"site": "a", "weather": "weather/north_2020.csv", "lat": "48", "sowing": "2020-05-02", **cells}
    if form == "csv":
        source = trials / "bad.csv"
        source.write_text(",".join(row) + "\n" + ",".join(row.values()) + "\n")
    else:
        monkeypatch.chdir(trials)
        source = [row] if form == "records" else pytest.importorskip("pandas").DataFrame([row])
    with pytest.raises(ObservationError) as err:
        read_observations(source)
    assert (err.value.row, err.value.column) == (1, column) and reason in err.value.reason


@pytest.mark.parametrize("form", ["dataframe", "records"])
def test_columns_differing_only_in_case_are_refused_as_the_csv_reader_does(trials, monkeypatch, form):
    monkeypatch.chdir(trials)
    row = {"weather": "weather/north_2020.csv", "lat": 48, "silking": "2020-07-20", "Silking": "2020-07-25"}
    source = [row] if form == "records" else pytest.importorskip("pandas").DataFrame([row])
    with pytest.raises(ObservationError, match="row 1, column 'Silking': the columns 'silking' and 'Silking' are one "
                                               "column 'silking' given twice"):
        read_observations(source)


@pytest.mark.parametrize("form", ["dataframe", "records"])
def test_dataframe_and_records_read_as_the_csv_file(trials, monkeypatch, form):
    pd = pytest.importorskip("pandas")
    path = trials / "obs.csv"
    path.write_text("site,year,weather,lat,sowing,emergence,silking,maturity\n"
                    "north,2020,weather/north_2020.csv,48,2020-05-02,2020-05-14,,2020-09-28\n"
                    "south,2021,weather/south_2021.csv,41.0,2021-05-03,,2021-07-10,\n")
    expected = read_observations(path)
    monkeypatch.chdir(trials)  # relative weather paths, as the file's are
    frame = pd.read_csv(path)
    got = read_observations(frame if form == "dataframe" else frame.to_dict("records"))
    assert [(s.observed, s.sowing, s.weather.dates, s.weather.dayl) for s in got] == \
        [(s.observed, s.sowing, s.weather.dates, s.weather.dayl) for s in expected]
    assert [s.ids["site"] for s in got] == ["north", "south"]
