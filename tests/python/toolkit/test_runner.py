import csv
import dataclasses
import datetime as dt
import json
import os

import numpy as np
import pytest

import mzkit
from mzkit import InputFileError, SeasonError

from kit_helpers import replace
from kit_helpers import inputs, rundir, weather_csv  # noqa: F401  (fixtures)

mz = pytest.importorskip("mz")


def direct_loop(rundir, w, phint, sdepth, fileid=1):
    """A host's own daily loop over mz.mz_phenol, written out by hand."""
    f32, i32 = np.float32, np.int32
    cumdtt, dtt, sumdtt, p3 = (np.zeros((), f32) for _ in range(4))
    istage, yremrg, cday = (np.zeros((), i32) for _ in range(3))
    stgdoy = np.zeros(20, i32)
    dlayr = np.array([sdepth + 10.0], f32)
    ll, sw = np.zeros(1, f32), np.zeros(1, f32)
    yrsim = w.yrdoy[0]
    old = os.getcwd()
    os.chdir(rundir)
    out = []
    try:
        mz.mz_phenol(fileid, 1, 0.0, dlayr, 0, ll, 1, 0.0, 0.0, 0.0, sw, 0.0, 0.0, 0.0, 0.0, yrsim, yrsim,
                     cumdtt, dtt, 0.0, 0.0, 0, istage, -99, stgdoy, sumdtt, 0.0, 0.0, 0.0, yremrg, 0.0, 0.0,
                     0.0, p3, 0.0, cday, 0.0, 0.0)
        emerged, tt_emergence = False, 0.0
        for i in range(len(w)):
            if w.leafno is not None:
                leaf = w.leafno[i]
            else:
                leaf = 1 + int(tt_emergence / phint) if emerged else 0
            before = int(istage)
            ll[0], sw[0] = w.ll[i], w.sw[i]
            mz.mz_phenol(fileid, 2, w.dayl[i], dlayr, leaf, ll, 1, w.snow[i], w.srad[i], 0.0, sw, w.tmax[i],
                         w.tmin[i], w.twilen[i], 0.0, w.yrdoy[i], yrsim, cumdtt, dtt, 0.0, 0.0, 0, istage, -99,
                         stgdoy, sumdtt, 0.0, 0.0, 0.0, yremrg, 0.0, 0.0, 0.0, p3, 0.0, cday, 0.0, 0.0)
            out.append((int(istage), float(dtt), float(sumdtt), float(cumdtt), leaf))
            if emerged:
                tt_emergence += float(dtt)
            elif before == 9 and int(istage) == 1:
                emerged, tt_emergence = True, float(sumdtt)
            if int(istage) == 10:
                break
    finally:
        os.chdir(old)
    return out, stgdoy.tolist()


@pytest.fixture
def weather(weather_csv):
    return mzkit.read_weather(weather_csv)


def dry(w):
    return dataclasses.replace(w, sw=[0.12] * len(w), ll=[0.12] * len(w))


def with_leaves(w):
    return dataclasses.replace(w, leafno=[min(i // 6, 20) for i in range(len(w))])


@pytest.mark.parametrize("variant", [lambda w: w, dry, with_leaves], ids=["sample", "dry seed bed", "leafno column"])
def test_runner_gives_the_outputs_of_a_direct_loop(rundir, inputs, weather, variant):
    w = variant(weather)
    expected, stgdoy = direct_loop(rundir, w, inputs.cultivar.phint, inputs.planting.sdepth)
    result = mzkit.run_season(rundir, w)
    d = result.daily
    assert list(zip(d["istage"], d["dtt"], d["sumdtt"], d["cumdtt"], d["leafno"])) == expected
    assert result.stgdoy == stgdoy


def test_sample_season_is_plausible(rundir, weather):
    result = mzkit.run_season(rundir, weather)
    s = result.stage_dates
    assert result.matured and result.failure is None
    assert list(s) == ["sowing", "germination", "emergence", "end_juvenile", "floral_induction", "silking",
                       "grain_fill_start", "grain_fill_end", "maturity"]
    assert s["sowing"] == dt.date(2024, 4, 25)
    assert 5 <= (s["emergence"] - s["sowing"]).days <= 21
    assert s["silking"].month == 7 and s["maturity"].month == 9
    assert result.daily["stage"][-1] == "mature"


def f32(x):
    return np.float32(x)


@pytest.mark.parametrize("p1, sdepth, gdde, djti", [(220.0, 5.0, 6.0, 4.0), (300.0, 3.5, 8.5, 7.0)])
def test_loaded_values_drive_the_season(tmp_path, inputs, weather, p1, sdepth, gdde, djti):
    inputs.planting = replace(inputs.planting, sdepth=sdepth)
    inputs.cultivar = replace(inputs.cultivar, p1=p1)
    inputs.ecotype = replace(inputs.ecotype, gdde=gdde, djti=djti, p2o=24.0)
    inputs.write(tmp_path)
    d = mzkit.run_season(tmp_path, weather).daily
    codes = d["istage"]
    emergence = codes.index(1)
    # Emergence on the first day on which the thermal time since germination
    # (cumdtt) reaches gdde * sdepth + 45.
    p9 = f32(gdde) * f32(sdepth) + f32(45.0)
    assert d["cumdtt"][emergence] >= p9 > d["cumdtt"][emergence - 1]
    # The juvenile phase ends when sumdtt, counted on from emergence, reaches p1.
    end_juvenile = codes.index(2)
    assert d["sumdtt"][end_juvenile] >= p1 > d["sumdtt"][end_juvenile - 1]
    # With no day length above p2o, floral induction takes djti days.
    assert codes.index(3) - end_juvenile == djti


def test_sow_and_stop_dates(rundir, weather):
    result = mzkit.run_season(rundir, weather, sow="2024-05-01", stop=dt.date(2024, 6, 30))
    dates = result.daily["date"]
    assert (dates[0], dates[-1], len(dates)) == (dt.date(2024, 5, 1), dt.date(2024, 6, 30), 61)
    assert not result.matured and result.stage_dates["sowing"] == dt.date(2024, 5, 1)
    with pytest.raises(SeasonError):
        mzkit.run_season(rundir, weather, sow="2024-05-01", stop="2024-04-30")


def test_leaf_rule_needs_a_positive_phint(rundir, weather):
    path = rundir / "TALVO 1.INP"
    path.write_text(path.read_text().replace("   8.5  48.0", "   8.5   0.0"))
    with pytest.raises(SeasonError, match="phint"):
        mzkit.run_season(rundir, weather)
    assert mzkit.run_season(rundir, with_leaves(weather), stop="2024-05-31").daily["leafno"][-1] > 0


def test_crop_failure_is_reported(rundir, weather):
    result = mzkit.run_season(rundir, dry(weather))
    assert result.failure == "Crop failure because of lack of germination within 15 days of sowing"
    assert result.failure_date == dt.date(2024, 4, 25) + dt.timedelta(days=15)
    assert "germination" not in result.stage_dates
    assert result.to_dict()["failure"] == result.failure


def test_bad_inputs_raise_instead_of_ending_the_process(rundir, weather):
    (rundir / "crop.txt").unlink()
    with pytest.raises(InputFileError) as info:
        mzkit.run_season(rundir, weather)
    assert info.value.code == "A6"


def test_exports_round_trip(tmp_path, rundir, weather):
    result = mzkit.run_season(rundir, weather)
    result.to_csv(tmp_path / "daily.csv")
    with open(tmp_path / "daily.csv") as f:
        rows = list(csv.DictReader(f))
    assert [r["date"] for r in rows] == [x.isoformat() for x in result.daily["date"]]
    assert [f32(r["sumdtt"]) for r in rows] == [f32(x) for x in result.daily["sumdtt"]]
    assert [int(r["istage"]) for r in rows] == result.daily["istage"]

    result.to_json(tmp_path / "season.json")
    doc = json.loads((tmp_path / "season.json").read_text())
    assert doc["stage_dates"] == {k: v.isoformat() for k, v in result.stage_dates.items()}
    assert len(doc["daily"]) == len(result.daily) and doc["failure"] is None

    result.to_csv(tmp_path / "stages.csv", which="stages")
    assert (tmp_path / "stages.csv").read_text().splitlines()[0] == "code,stage,event,date,yrdoy,das,tt"

    pytest.importorskip("pandas")
    df = result.to_pandas()
    assert list(df.columns) == result.daily.columns and len(df) == len(result.daily)
    assert str(df["date"].dtype).startswith("datetime64")
    assert result.to_pandas("stages")["event"].tolist() == list(result.stage_dates)


def test_a_loading_stop_the_checker_missed_becomes_an_exception(rundir, weather, monkeypatch):
    # Should the checker ever pass files that the loading refuses, the
    # engine's exit is still caught and reported with its code.
    loaded = mzkit.check_run(rundir)
    monkeypatch.setattr("mzkit.runner.check_run", lambda *a: loaded)
    (rundir / "crop.txt").unlink()
    cwd = os.getcwd()
    with pytest.raises(InputFileError) as info:
        mzkit.run_season(rundir, weather)
    assert info.value.code == "A6"
    assert os.getcwd() == cwd
