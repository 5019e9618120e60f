import datetime as dt
import gc
import os

import pytest

from mzkit import Cultivar
from mzkit.batch import BatchError, BatchRun, Site, as_runs, expand, read_batch, write_batch
from mzkit.capabilities.batch.description import apply_overrides

D = dt.date


def test_cross_product_expands_every_combination_in_order(inputs):
    late = Cultivar(code="LATE01", name="LATE", ecotype=inputs.ecotype.code, p1=300.0, p2=0.5, p5=850.0,
                    g2=800.0, g3=8.5, phint=48.0)
    runs = expand(
        sites=[Site("ames", "wx/{site}_{year}.csv", lat=42.0), {"name": "pau", "weather": "wx/pau.csv"}],
        years=[2020, 2021],
        cultivars=[{"code": "EARLY1", "p1": 180.0}, late],
        sowing=["04-25", (5, 10)],
        inputs=inputs, overrides={"planting.pltpop": 9.0}, stop="11-30")

    assert len(runs) == 2 * 2 * 2 * 2
    assert len({r.run_id for r in runs}) == len(runs)
    first, second, last = runs[0], runs[1], runs[-1]
    assert first.run_id == "ames_2020_EARLY1_04-25"
    assert second.run_id == "ames_2020_EARLY1_05-10"
    assert runs[2].run_id == "ames_2020_LATE01_04-25"
    assert runs[4].run_id == "ames_2021_EARLY1_04-25"
    assert last.run_id == "pau_2021_LATE01_05-10"
    assert first.ids == {"site": "ames", "year": 2020, "cultivar": "EARLY1"}
    assert first.weather == os.path.abspath("wx/ames_2020.csv") and first.lat == 42.0
    assert last.weather == os.path.abspath("wx/pau.csv") and last.lat is None
    assert (first.sowing, second.sowing, last.sowing) == (D(2020, 4, 25), D(2020, 5, 10), D(2021, 5, 10))
    assert last.stop == D(2021, 11, 30)
    assert first.inputs is inputs and first.rundir is None
    assert first.overrides == {"planting.pltpop": 9.0, "cultivar.code": "EARLY1", "cultivar.p1": 180.0}
    # A cultivar object replaces every cultivar field.
    made = apply_overrides(inputs, last.overrides)
    assert made.cultivar == late and made.planting.pltpop == 9.0 and made.ecotype == inputs.ecotype


def test_cross_product_without_years_takes_full_dates_and_days_of_year(inputs):
    runs = expand(sites=[Site("s", "w.csv")], sowing=["2024-05-01"], inputs=inputs)
    assert [(r.run_id, r.sowing, r.ids) for r in runs] == [("s_2024-05-01", D(2024, 5, 1), {"site": "s"})]
    runs = expand(sites=[Site("s", "w.csv")], years=[2024], sowing=[121], inputs=inputs)
    assert runs[0].sowing == D(2024, 4, 30) and runs[0].run_id == "s_2024_121"


@pytest.mark.parametrize("kwargs, message", [
    ({"cultivars": [{"code": "A"}, {"code": "A", "p1": 1.0}]}, "more than once"),
    ({"years": [2023], "sowing": ["02-29"]}, "02-29"),
    ({"years": [2023], "sowing": [D(2023, 5, 1)]}, "without a year"),
    ({"cultivars": [{"p1": 200.0}]}, "no code or name"),
    ({"overrides": {"cultivar.p9": 1.0}}, "'cultivar.p9' is not an input field"),
])
def test_cross_product_refusals(inputs, kwargs, message):
    with pytest.raises(BatchError, match=message):
        expand(sites=[Site("s", "w.csv")], inputs=inputs, **kwargs)


def test_batch_file_rows(tmp_path, inputs):
    (tmp_path / "runs").mkdir()
    (tmp_path / "b.csv").write_text(
        "run_id,site,rundir,weather,lat,sowing,stop,cultivar.p1,cultivar.code,planting.yremrg,fileid\n"
        "a,ames,runs/one,wx.csv,42.5,2024-04-25,,230,EARLY1,2024120,3\n"
        ",pau,,/abs/wx.csv,,,2024-10-01,,,,\n")
    a, b = read_batch(tmp_path / "b.csv", inputs=inputs)
    assert a == BatchRun(run_id="a", weather=str(tmp_path / "wx.csv"), lat=42.5, rundir=str(tmp_path / "runs/one"),
                         sowing=D(2024, 4, 25), fileid=3, ids={"site": "ames"},
                         overrides={"cultivar.p1": 230.0, "cultivar.code": "EARLY1", "planting.yremrg": 2024120})
    assert type(a.overrides["planting.yremrg"]) is int
    # Blank cells are "not given": default run id (the row number), the inputs passed in.
    assert (b.run_id, b.weather, b.lat, b.sowing, b.stop) == ("2", "/abs/wx.csv", None, None, D(2024, 10, 1))
    assert b.inputs is inputs and b.overrides == {} and b.fileid == 1


def test_batch_file_round_trip_with_inputs_in_columns(tmp_path, inputs):
    runs = expand(sites=[Site("s", str(tmp_path / "w.csv"), lat=45.0)], years=[2024],
                  cultivars=[{"code": "A", "p1": 200.0}], sowing=["04-25"], inputs=inputs)
    write_batch(runs, tmp_path / "b.csv")
    back = read_batch(tmp_path / "b.csv")  # no inputs given: every field is a column
    assert len(back) == 1 and back[0].inputs is None
    assert apply_overrides(None, back[0].overrides) == apply_overrides(inputs, runs[0].overrides)
    assert (back[0].run_id, back[0].sowing, back[0].lat, back[0].ids) == \
        (runs[0].run_id, runs[0].sowing, 45.0, {"site": "s", "year": "2024", "cultivar": "A"})


@pytest.mark.parametrize("text, message", [
    ("weather,cultivar.nope\nw.csv,1\n", "row 1, column 'cultivar.nope'.*not an input field"),
    ("weather,rundir,cultivar.p1\nw.csv,r,fast\n", "row 1, column 'cultivar.p1'.*not a number"),
    ("run_id,weather,rundir\nx,w.csv,r\nx,w.csv,r\n", "'x' appears more than once"),
    ("rundir\nr\n", "row 1, column 'weather'.*no weather file"),
    ("weather,cultivar.p1\nw.csv,200\n", "row 1.*missing planting.pltpop"),
    ("weather,rundir,status\nw.csv,r,x\n", "'status' cannot be an identifier"),
    ("weather,rundir,sowing\nw.csv,r,April\n", "row 1, column 'sowing'"),
    ("", "empty"),
    (b"run_id,weather,site\nx,w.csv,Montr\xe9al\n", "not UTF-8 text"),
])
def test_batch_file_refusals(tmp_path, text, message):
    if isinstance(text, bytes):
        (tmp_path / "b.csv").write_bytes(text)
    else:
        (tmp_path / "b.csv").write_text(text)
    with pytest.raises(BatchError, match=message) as err:
        read_batch(tmp_path / "b.csv")
    assert str(tmp_path / "b.csv") in str(err.value) and "\n" not in str(err.value)
    assert gc.isenabled()  # held off only while the file was read


@pytest.mark.parametrize("header, cells", [
    ("Run_ID,RunDir,Weather,LAT,Sowing,Stop,FileID,SW,LL", "a,r,w.csv,42.5,2024-04-25,2024-10-01,3,0.3,0.1"),
    ("run_id,rundir,weather,lat,SOWING,STOP ,fileid, sw,Ll", "a,r,w.csv,42.5,2024-04-25,2024-10-01,3,0.3,0.1"),
], ids=["capitalised", "upper-and-blanks"])
def test_reserved_columns_are_matched_whatever_their_case(tmp_path, header, cells):
    (tmp_path / "b.csv").write_text(f"{header}\n{cells}\n")
    (run,) = read_batch(tmp_path / "b.csv")
    assert (run.run_id, run.rundir, run.weather, run.lat, run.fileid) == \
        ("a", str(tmp_path / "r"), str(tmp_path / "w.csv"), 42.5, 3)
    assert (run.sowing, run.stop, run.sw, run.ll, run.ids) == (D(2024, 4, 25), D(2024, 10, 1), 0.3, 0.1, {})


def test_a_reserved_column_given_twice_in_two_cases_is_refused(tmp_path):
    (tmp_path / "b.csv").write_text("weather,rundir,sowing,Sowing\nw.csv,r,2024-04-25,2024-05-01\n")
    with pytest.raises(BatchError, match="row 1, column 'Sowing': the columns 'sowing' and 'Sowing' both give sowing"):
        read_batch(tmp_path / "b.csv")


def test_python_rows_are_checked_like_file_rows(inputs):
    runs = as_runs([{"weather": "w.csv", "site": "s", "cultivar.p1": 210.0, "inputs": inputs},
                    BatchRun(run_id="x", weather="w.csv", rundir="r")])
    assert runs[0].run_id == "1" and runs[0].overrides == {"cultivar.p1": 210.0}
    with pytest.raises(BatchError, match="not both"):
        BatchRun(run_id="y", weather="w.csv", rundir="r", inputs=inputs)


def test_season_ends_in_a_cross_product_and_a_batch_file(tmp_path, inputs):
    runs = expand(sites=[Site("s", str(tmp_path / "w.csv"))], years=[2023, 2024], sowing=["04-25"], inputs=inputs,
                  end_at_frost=True, max_days=150, harvest_by="10-15")
    ends = [(True, 150, D(2023, 10, 15)), (True, 150, D(2024, 10, 15))]
    assert [(r.end_at_frost, r.max_days, r.harvest_by) for r in runs] == ends
    write_batch(runs, tmp_path / "b.csv")
    assert [(r.end_at_frost, r.max_days, r.harvest_by) for r in read_batch(tmp_path / "b.csv")] == ends


@pytest.mark.parametrize("text, by_columns", [
    ("run_id,site,year,Inputs,weather,lat,sowing,stop,fileid,cultivar.p1,planting.pltpop\n"
     "a,ames,2020,dir,wx/a.csv,42.0,2020-04-25,,2,180,\n"
     ",ames,007,dir,/abs/b.csv, 42.5 ,2020-05-10,2020-09-30,,200.5,7.5\n"
     "\n"
     "c, São Paulo ,,dir,wx/a.csv,,2020116,,1,,\n", True),
    ("run_id,weather,sowing\nx,wx/a.csv,2020-04-25\ny,wx/a.csv,\n", True),  # the batch's inputs
    ("run_id,rundir,weather,max_days\nx,dir,wx/a.csv,90\n", False),  # a season end of the row's own
    ("run_id,rundir,weather,site\nx,dir,wx/a.csv,a\u00a0b\n", False),  # an identifier not plainly printable
    ("run_id,rundir,weather\nx,dir,wx/a.csv,extra\n", None),  # more cells than the header
    ("run_id,rundir,weather,cultivar.p1\nx,dir,wx/a.csv,fast\n", None),  # a number that is not one
], ids=["common", "batch-inputs", "season-end", "not-printable", "long-row", "bad-number"])
def test_a_batch_file_read_as_columns_gives_the_runs_of_the_row_reader(tmp_path, inputs, text, by_columns):
    """The column reader gives the row reader's runs field for field, or
    declines the file (None), which is then read row by row, faults named
    as before."""
    from mzkit.capabilities.batch.description import read_rows
    from mzkit.capabilities.batch.table import _read_columns

    path = tmp_path / "runs.csv"
    path.write_text(text, encoding="utf-8")
    columns = _read_columns(path, inputs)
    assert (columns is not None) == bool(by_columns)
    if by_columns is None:
        with pytest.raises(BatchError) as raised:
            read_rows(path, inputs)
        with pytest.raises(BatchError) as again:
            read_batch(path, inputs=inputs)
        assert str(again.value) == str(raised.value)
        return
    rows = read_rows(path, inputs)
    assert [vars(run) for run in read_batch(path, inputs=inputs)] == [vars(run) for run in rows]
    if columns is not None:
        assert [vars(run) for run in columns] == [vars(run) for run in rows]
