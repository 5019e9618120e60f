import csv
import dataclasses
import datetime as dt
import json
import os
from pathlib import Path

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
    assert (result.end, result.end_date, result.last_stage) == ("matured", s["maturity"], "mature")
    assert list(s) == ["sowing", "germination", "emergence", "end_juvenile", "floral_induction", "silking",
                       "grain_fill_start", "grain_fill_end", "maturity"]
    assert s["sowing"] == dt.date(2024, 4, 25)
    assert 5 <= (s["emergence"] - s["sowing"]).days <= 21
    assert s["silking"].month == 7 and s["maturity"].month == 9
    assert result.daily["stage"].iloc[-1] == "mature"


def f32(x):
    return np.float32(x)


@pytest.mark.parametrize("p1, sdepth, gdde, djti", [(220.0, 5.0, 6.0, 4.0), (300.0, 3.5, 8.5, 7.0)])
def test_loaded_values_drive_the_season(tmp_path, inputs, weather, p1, sdepth, gdde, djti):
    inputs.planting = replace(inputs.planting, sdepth=sdepth)
    inputs.cultivar = replace(inputs.cultivar, p1=p1)
    inputs.ecotype = replace(inputs.ecotype, gdde=gdde, djti=djti, p2o=24.0)
    inputs.write(tmp_path)
    d = mzkit.run_season(tmp_path, weather).daily
    codes = d["istage"].tolist()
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
    dates = result.daily["date"].dt.date.tolist()
    assert (dates[0], dates[-1], len(dates)) == (dt.date(2024, 5, 1), dt.date(2024, 6, 30), 61)
    assert not result.matured and result.stage_dates["sowing"] == dt.date(2024, 5, 1)
    with pytest.raises(SeasonError):
        mzkit.run_season(rundir, weather, sow="2024-05-01", stop="2024-04-30")


@pytest.mark.parametrize("spelling", ["run", "run/", "./run", "run/.", ".//run", "run//", "../run", "."])
def test_the_result_names_the_run_directory_as_its_path_writes_it(tmp_path, rundir, weather, spelling, monkeypatch):
    (tmp_path / "here").mkdir()
    monkeypatch.chdir(tmp_path / "here" if spelling.startswith("..") else rundir if spelling == "." else tmp_path)
    for given in (spelling, Path(spelling)):
        assert mzkit.run_season(given, weather).rundir == str(Path(spelling))


def test_leaf_rule_needs_a_positive_phint(rundir, weather):
    path = rundir / "TALVO 1.INP"
    path.write_text(path.read_text().replace("   8.5  48.0", "   8.5   0.0"))
    with pytest.raises(SeasonError, match="phint"):
        mzkit.run_season(rundir, weather)
    assert mzkit.run_season(rundir, with_leaves(weather), stop="2024-05-31").daily["leafno"].iloc[-1] > 0


def head(w, last):
    """The weather up to and including the date ``last``."""
    n = w.index(last) + 1
    return dataclasses.replace(w, **{f.name: getattr(w, f.name)[:n] for f in dataclasses.fields(w)
                                     if isinstance(getattr(w, f.name), list)})


@pytest.mark.parametrize("make, kwargs, end, end_date, last_stage", [
    (lambda w: w, {}, "matured", None, "mature"),
    (dry, {}, "crop failure", None, "sowing to germination"),
    (lambda w: head(w, dt.date(2024, 7, 1)), {}, "weather ended", dt.date(2024, 7, 1), "floral induction to silking"),
    (lambda w: w, {"stop": "2024-07-01"}, "stopped", dt.date(2024, 7, 1), "floral induction to silking"),
    (lambda w: w, {"stop": "2024-11-30"}, "matured", None, "mature"),
], ids=["matured", "crop failure", "weather ended", "stopped", "matured before the stop date"])
def test_every_season_says_how_it_ended(rundir, weather, make, kwargs, end, end_date, last_stage):
    result = mzkit.run_season(rundir, make(weather), **kwargs)
    assert (result.end, result.last_stage) == (end, last_stage)
    assert result.end_date == (end_date or result.daily["date"].iloc[-1].date())
    assert result.matured == (end == "matured")
    doc = result.to_dict()
    assert (doc["end"], doc["end_date"], doc["last_stage"]) == (end, result.end_date.isoformat(), last_stage)
    assert result.describe_end().startswith({"matured": "mature on", "crop failure": "crop failure on"}.get(
        end, "not mature: "))


def test_crop_failure_is_reported(rundir, weather):
    result = mzkit.run_season(rundir, dry(weather))
    assert result.failure == "Crop failure because of lack of germination within 15 days of sowing"
    assert result.failure_date == dt.date(2024, 4, 25) + dt.timedelta(days=15)
    assert "germination" not in result.stage_dates
    assert result.to_dict()["failure"] == result.failure
    # The engine sends a failed crop to maturity; that closing date stays in
    # the raw stgdoy only, and the season is not called mature.
    assert "maturity" not in result.stage_dates and not result.matured
    assert result.stgdoy[5] != 9999999


def test_thermal_time_since_sowing_starts_at_zero(rundir, weather):
    result = mzkit.run_season(rundir, weather)
    d = result.daily
    assert d["dtt"][0] > 0.0 and d["tt"][0] == 0.0
    total = 0.0
    for dtt, tt in zip(d["dtt"].tolist()[1:], d["tt"].tolist()[1:]):
        total += dtt
        assert tt == total
    stages = dict(zip(result.stages["event"], result.stages["tt"]))
    assert stages["sowing"] == 0.0 and stages["maturity"] == d["tt"].iloc[-1]


@pytest.mark.parametrize("tmin, threshold, expected", [
    ([5.0, -3.0, 4.0, -2.0, -5.0], -2.0, 3),      # at the threshold counts
    ([5.0, 4.0, -1.9, 3.0, 2.0], -2.0, None),
    ([-8.0, -8.0, 4.0, 4.0, -2.5], -2.0, 4),      # frosts up to the emergence day do not
    ([5.0, 4.0, 1.0, 3.0, 2.0], 2.0, 2),
    ([5.0, -9.0, -9.0, 3.0, 2.0], None, None),    # rule off
    ([5.0, 4.0, -2.00000001, 3.0, 2.0], -2.0, 2),  # single precision, as the engine sees it
], ids=["at threshold", "none cold enough", "before emergence", "other threshold", "off", "single precision"])
def test_killing_frost(tmin, threshold, expected):
    dates = [dt.date(2024, 5, 1) + dt.timedelta(days=i) for i in range(5)]
    found = mzkit.results.season.killing_frost(dates, tmin, dates[1], threshold)
    assert found == (dates[expected] if expected is not None else None)
    assert mzkit.results.season.killing_frost(dates, tmin, None, threshold) is None  # never emerged


@pytest.fixture
def late_rundir(tmp_path, inputs):
    inputs.cultivar = replace(inputs.cultivar, p1=330.0, p5=990.0)  # matures in November
    inputs.write(tmp_path / "late")
    return tmp_path / "late"


def test_frost_marks_a_later_maturity_and_keeps_the_engine_dates(late_rundir, weather):
    # The sample autumn has no day at -2 degC; at 4 degC the first frost
    # after emergence comes weeks before the late cultivar's maturity.
    off = mzkit.run_season(late_rundir, weather, frost=None)
    killed = mzkit.run_season(late_rundir, weather, frost=4.0)
    assert off.frost_date is None and not off.frost_killed
    assert mzkit.run_season(late_rundir, weather).frost_date is None  # the -2 degC default
    first = next(d for d, t in zip(weather.dates, weather.tmin)
                 if t <= 4.0 and d > off.stage_dates["emergence"])
    assert killed.frost_date == first < killed.stage_dates["maturity"] and killed.frost_killed
    assert killed.stgdoy == off.stgdoy and killed.end == "matured"
    assert "killed by frost on " + first.isoformat() in killed.describe_end()
    doc = killed.to_dict()
    assert (doc["frost_date"], doc["frost_killed"], doc["frost"]) == (first.isoformat(), True, 4.0)
    # A frost before the end of a season that never matured is reported, not a kill.
    stopped = mzkit.run_season(late_rundir, weather, frost=4.0, stop="2024-10-31")
    assert stopped.frost_date == first and not stopped.frost_killed


@pytest.mark.parametrize("kwargs, fragment", [
    ({"sow": "1/5/2024"}, "sow '1/5/2024' is not a date (use 2024-04-25 or 2024116)"),
    ({"stop": "31.10.2024"}, "stop '31.10.2024' is not a date"),
    ({"frost": "cold"}, "frost 'cold' is not a temperature"),
    ({"frost": float("nan")}, "outside -60 to 60"),
], ids=["sow", "stop", "frost text", "frost nan"])
def test_bad_options_name_themselves(rundir, weather, kwargs, fragment):
    with pytest.raises(SeasonError) as info:
        mzkit.run_season(rundir, weather, **kwargs)
    assert fragment in str(info.value)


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
    assert [r["date"] for r in rows] == [x.isoformat() for x in result.daily["date"].dt.date]
    assert [int(r["istage"]) for r in rows] == result.daily["istage"].tolist()
    # One format per column: the engine's single-precision values in their
    # shortest exact text, tt with four decimals.
    for name in ("dtt", "sumdtt", "cumdtt"):
        assert [r[name] for r in rows] == [np.format_float_positional(f32(x), unique=True, trim="0")
                                           for x in result.daily[name]]
    assert all(len(r["tt"].split(".")[1]) == 4 for r in rows)
    assert [float(r["tt"]) for r in rows] == [round(x, 4) for x in result.daily["tt"]]

    result.to_json(tmp_path / "season.json")
    doc = json.loads((tmp_path / "season.json").read_text())
    assert doc["stage_dates"] == {k: v.isoformat() for k, v in result.stage_dates.items()}
    assert len(doc["daily"]) == len(result.daily) and doc["failure"] is None and doc["end"] == "matured"

    result.to_csv(tmp_path / "stages.csv", which="stages")
    assert (tmp_path / "stages.csv").read_text().splitlines()[0] == "code,stage,event,date,yrdoy,das,tt"

    pytest.importorskip("pandas")
    df = result.to_pandas()
    assert list(df.columns) == list(result.daily.columns) and len(df) == len(result.daily)
    assert str(df["date"].dtype).startswith("datetime64")
    assert result.to_pandas("stages")["event"].tolist() == list(result.stage_dates)


def test_a_loading_stop_the_checker_missed_becomes_an_exception(rundir, weather, monkeypatch):
    # Should the checker ever pass files that the loading refuses, the
    # engine's exit is still caught and reported with its code.
    loaded = mzkit.check_run(rundir)
    # The runner's check is the one the cached parameter sets make (no fingerprint: nothing kept).
    monkeypatch.setattr("mzkit.inputs.loading.checked_run", lambda *a: (loaded, None))
    (rundir / "crop.txt").unlink()
    cwd = os.getcwd()
    with pytest.raises(InputFileError) as info:
        mzkit.run_season(rundir, weather)
    assert info.value.code == "A6"
    assert os.getcwd() == cwd


def deep(inputs):
    inputs.planting = replace(inputs.planting, sdepth=20.0)  # too deep to emerge


def late(inputs):
    inputs.cultivar = replace(inputs.cultivar, p1=330.0, p5=990.0)


@pytest.mark.parametrize("edit_inputs, make, kwargs", [
    (None, lambda w: w, {}),
    (None, dry, {}),
    (None, dry, {"sow": "2024-05-05"}),
    (deep, lambda w: w, {}),
    (None, lambda w: w, {"sow": "2024-05-20", "stop": "2024-08-15"}),
    (None, lambda w: head(w, dt.date(2024, 7, 10)), {}),
    (None, with_leaves, {}),
    (late, lambda w: w, {"frost": 4.0}),
], ids=["sample", "no germination", "no germination, sown later", "sown too deep", "sow and stop dates", "weather ends", "leafno column",
        "late cultivar and frost"])
def test_native_and_daily_engines_give_the_same_season(tmp_path, inputs, weather, edit_inputs, make, kwargs):
    if edit_inputs:
        edit_inputs(inputs)
    native_dir, daily_dir = inputs.write(tmp_path / "native").parent, inputs.write(tmp_path / "daily").parent
    w = make(weather)
    native = mzkit.run_season(native_dir, w, **kwargs)
    daily = mzkit.run_season(daily_dir, w, engine="daily", **kwargs)
    assert native.to_dict() == daily.to_dict()
    assert native.daily.to_csv() == daily.daily.to_csv()
    assert not (native_dir / "fort.20").exists()  # the native engine writes no file


def test_native_engine_reloads_changed_inputs(rundir, weather):
    first = mzkit.run_season(rundir, weather)
    path = rundir / "TALVO 1.INP"
    path.write_text(path.read_text().replace("  220.0", "  300.0"))
    os.utime(path, ns=(1, 1))  # a changed file, whatever the clock's resolution
    later = mzkit.run_season(rundir, weather)
    assert later.stage_dates["end_juvenile"] > first.stage_dates["end_juvenile"]
    assert later.to_dict() == mzkit.run_season(rundir, weather, engine="daily").to_dict()
    with pytest.raises(ValueError, match="engine must be"):
        mzkit.run_season(rundir, weather, engine="fast")
