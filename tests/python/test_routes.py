"""One set of seasons, every way a season can end, through every route: each
route reports the same facts (end, last stage, every event's date, days
after sowing and thermal time, the crop failure, the killing frost)."""

import dataclasses
import datetime as dt
import warnings

import numpy as np
import pandas as pd
import pytest

import mzkit
from mzkit.results.table import plain_values
from mzkit.core.errors import SeasonError, WeatherWarning
from mzkit.core.interpret import SeasonEnds, engine_state_on, interpret
from mzkit.core.stages import ENDS, EVENT_KEYS, FAILURE_MESSAGES, STAGE_NAMES
from mzkit.inputs.example import sample_inputs, sample_weather_rows

pytest.importorskip("mzkit.native", exc_type=ImportError)

LAT, SW, LL = 45.0, 0.2, 0.1
SOWING = dt.date(2024, 4, 25)
FAILURE_DAY = dt.date(2024, 5, 10)  # the 15 dry days allowed after sowing
COLD_DAY = dt.date(2024, 7, 1)


def _frame(edit=None):
    """The sample weather without day lengths or soil water (both then come
    from the latitude and the constants, on every route the same)."""
    frame = pd.DataFrame(sample_weather_rows())[["date", "tmax", "tmin", "srad"]]
    return edit(frame) if edit else frame


def _cold(frame):
    return frame.assign(tmin=np.where(frame["date"] == COLD_DAY.isoformat(), -5.0, frame["tmin"]))


def _short(frame):
    return frame[frame["date"] <= COLD_DAY.isoformat()]


# name: (inputs, weather, seed layer water (sw, ll), stop)
CASES = {
    "matured": ("sample", None, (SW, LL), None),
    "frost-killed": ("sample", _cold, (SW, LL), None),
    "no-germination": ("sample", None, (LL, LL), None),
    "deep-planting": ("deep", None, (SW, LL), None),
    "weather-ended": ("sample", _short, (SW, LL), None),
    "stopped": ("sample", None, (SW, LL), COLD_DAY),
    "failure-on-stop-day": ("sample", None, (LL, LL), FAILURE_DAY),
    "phint-0": ("phint0", None, (SW, LL), None),
}
# What each case must show, whatever the route: end, last stage, the last
# event reached, the failure (index into its messages, and its day),
# frost-killed.
EXPECTED = {
    "matured": ("matured", "mature", "maturity", None, False),
    "frost-killed": ("matured", "mature", "maturity", None, True),
    "no-germination": ("crop failure", STAGE_NAMES[8], "sowing", (0, FAILURE_DAY), False),
    "deep-planting": ("crop failure", STAGE_NAMES[9], "germination", (1, dt.date(2024, 5, 23)), False),
    "weather-ended": ("weather ended", STAGE_NAMES[3], "floral_induction", None, False),
    "stopped": ("stopped", STAGE_NAMES[3], "floral_induction", None, False),
    "failure-on-stop-day": ("crop failure", STAGE_NAMES[8], "sowing", (0, FAILURE_DAY), False),
}


@pytest.fixture(scope="module")
def world(tmp_path_factory):
    root = tmp_path_factory.mktemp("routes")
    made = {}
    for name, change in (("sample", {}), ("deep", {"planting": {"sdepth": 30.0}}), ("phint0", {})):
        inputs = sample_inputs()
        for record, values in change.items():
            setattr(inputs, record, dataclasses.replace(getattr(inputs, record), **values))
        inputs.write(root / name)
        made[name] = (root / name, inputs)
    # The records refuse a phint of 0; a run-input file can hold one.
    path = root / "phint0" / "TALVO 1.INP"
    path.write_text(path.read_text().replace("   8.5  48.0", "   8.5   0.0"))
    weather = {}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", WeatherWarning)  # the dry seed beds, on purpose
        for case, (_, edit, (sw, ll), _) in CASES.items():
            weather[case] = mzkit.read_weather(_frame(edit), lat=LAT, sw=sw, ll=ll)
    return made, weather


@dataclasses.dataclass
class Facts:
    """One season as a route reports it: event -> (date, das, tt) for the
    events reached, and the rest; None where the route has no such fact."""

    end: str
    events: dict
    last_stage: str | None = None
    failure: str | None = None
    failure_date: dt.date | None = None
    end_date: dt.date | None = None
    frost_date: dt.date | None = None
    frost_killed: bool | None = None
    days: int | None = None
    thermal_time: float | None = None


def _f32(x):
    return None if x is None else float(np.float32(x))


def _from_columns(row) -> Facts:
    """Facts from a row of the season columns (run_seasons, batch)."""
    events = {"sowing": (row["sowing"], 0, 0.0)}
    for key in EVENT_KEYS[1:]:
        if row[key] is not None:
            events[key] = (row[key], row[key + "_das"], _f32(row[key + "_tt"]))
    return Facts(row["end"], events, row["last_stage"], row["failure"], row["failure_date"], row["end_date"],
                 row["frost_date"], row["frost_killed"], row["days"], _f32(row["thermal_time"]))


# --- the routes: (case, world, season ends) -> Facts --------------------------------

def _run_season(engine):
    def route(case, world, ends=None):
        made, weather = world
        rundir = made[CASES[case][0]][0]
        return _facts(mzkit.run_season(rundir, weather[case], stop=CASES[case][3], engine=engine,
                                       **(ends or {})))
    return route


def _facts(r) -> Facts:
    """Facts from a SeasonResult."""
    stages = r.stages.assign(date=r.stages["date"].dt.date).to_dict("records")
    events = {row["event"]: (row["date"], row["das"], _f32(row["tt"])) for row in stages}
    return Facts(r.end, events, r.last_stage, r.failure, r.failure_date, r.end_date, r.frost_date, r.frost_killed,
                 len(r.daily), _f32(r.daily["tt"].iloc[-1]))


def run_seasons(case, world, ends=None):
    made, weather = world
    table = mzkit.run_seasons([dict(inputs=made[CASES[case][0]][0], weather=weather[case], stop=CASES[case][3],
                                    **(ends or {}))])
    return _from_columns({c: plain_values(table[c])[0] for c in table.columns})


def run_many(case, world, ends=None):
    from mzkit.native import ParameterSet, WeatherTable

    made, weather = world
    w = weather[case]
    params = ParameterSet.load(made[CASES[case][0]][0])
    table = WeatherTable.from_weather(w)
    stop = CASES[case][3]
    chosen = SeasonEnds.checked(**(ends or {}))
    end, limited = chosen.stop(table.yrdoy, 0, w.index(stop) + 1 if stop else len(w))
    res = mzkit.native.run_many([params], [table], [0], [0], [0], [end])
    f = interpret(res, [table], [0], [0], stop is not None, limited=limited, end_at_frost=chosen.end_at_frost,
                  state_on=engine_state_on(mzkit.native.run_many, [params], [table], [0], [0], [0]))
    day = f.event_day[0]
    events = {key: (w.dates[day[e]], int(f.event_das[0, e]), _f32(f.event_tt[0, e]))
              for e, key in enumerate(EVENT_KEYS) if day[e] >= 0}
    kind = int(f.failure[0])

    def date(row):
        return w.dates[row] if row >= 0 else None

    return Facts(ENDS[f.end[0]], events, STAGE_NAMES[int(f.last_stage[0])], FAILURE_MESSAGES[kind - 1] if kind
                 else None, date(f.failure_day[0]), date(f.end_day[0]), date(f.frost_day[0]),
                 bool(f.frost_killed[0]), int(f.days[0]), _f32(f.thermal_time[0]))


def _batch(engine, inputs_column):
    def route(case, world, ends=None):
        from mzkit.batch import as_runs, run_batch

        made, weather = world
        runs = as_runs([{"run_id": case, "weather": weather[case], inputs_column: str(made[CASES[case][0]][0]),
                         "stop": CASES[case][3], **(ends or {})}])
        [row] = run_batch(runs, jobs=1, engine=engine, progress=False).table
        if row["status"] == "input error":
            raise SeasonError(row["failure"])
        return _from_columns(row)
    return route


def calibration(case, world, ends=None):
    from mzkit.capabilities.calibrate.evaluate import evaluator
    from mzkit.capabilities.calibrate.parameters import parameters

    made, weather = world
    if CASES[case][3] is not None or ends:
        pytest.skip("calibration seasons run to the end of their weather")
    rundir, inputs = made[CASES[case][0]]
    sites = mzkit.read_observations([{"weather": weather[case], "sowing": SOWING.isoformat()}],
                                    require_events=False)
    p1 = parameters({"cultivar.p1": (100, 400)})
    sim = evaluator(inputs, p1, sites, engine="native")([[inputs.cultivar.p1]])
    events = {"sowing": (SOWING, 0, None)}
    for key, das in zip(EVENT_KEYS[1:], sim.das[0, 0]):
        if not np.isnan(das):
            events[key] = (SOWING + dt.timedelta(days=int(das)), int(das), None)
    return Facts("crop failure" if sim.failed[0, 0] else None, events, days=int(sim.end[0, 0]))


def grid(case, world, ends=None):
    import xarray as xr

    made, weather = world
    ends = dict(ends or {})
    if "harvest_by" in ends:  # a grid's latest harvest is a month-day of every season
        ends["harvest_by"] = ends["harvest_by"].strftime("%m-%d")
    _, edit, (sw, ll), stop = CASES[case]
    frame = _frame(edit)
    time = pd.to_datetime(frame["date"])
    cell = ("time", "lat", "lon")
    ds = xr.Dataset({name: (cell, frame[name].to_numpy(np.float32)[:, None, None], {"units": unit})
                     for name, unit in (("tmax", "degC"), ("tmin", "degC"), ("srad", "MJ m-2 d-1"))},
                    coords={"time": time, "lat": [LAT], "lon": [7.0]})
    # max_days stands for the stop, and for the earlier of the two when both are given.
    limit = ends.pop("max_days", None)
    max_days = min(limit or 365, (stop - SOWING).days + 1 if stop else 365)
    res = mzkit.run_grid(ds, made[CASES[case][0]][0], sowing=SOWING.strftime("%m-%d"), seasons=[2024], sw=sw,
                         ll=ll, max_days=max_days, **ends).isel(season=0, lat=0, lon=0)
    status = int(res["status"])
    # Status 2 is the data, max_days or the latest harvest running out: which
    # one, only when the modeller chose no limit.
    chosen = limit is not None or "harvest_by" in ends
    end = {0: "matured", 1: "crop failure", 4: "killed by frost"}.get(
        status, None if chosen else "weather ended" if stop is None else "stopped")
    events = {}
    for key in EVENT_KEYS:
        das = float(res["stage_das"].sel(event=key))
        if not np.isnan(das):
            day = pd.Timestamp(res["stage_date"].sel(event=key).values).date()
            events[key] = (day, int(das), _f32(float(res["stage_tt"].sel(event=key))))
    return Facts(end, events)


ROUTES = {"run_season native": _run_season("native"), "run_season daily": _run_season("daily"),
          "run_seasons": run_seasons, "run_many + interpret": run_many, "batch native": _batch("native", "inputs"),
          "batch daily": _batch("daily", "rundir"), "calibration": calibration, "grid": grid}


@pytest.fixture(scope="module")
def reference(world):
    """Each case through run_season on the native engine."""
    return {case: ROUTES["run_season native"](case, world) for case in EXPECTED}


@pytest.mark.parametrize("route", ROUTES)
@pytest.mark.parametrize("case", EXPECTED)
def test_every_route_reports_the_same_season(world, reference, case, route):
    got = ROUTES[route](case, world)
    want = reference[case]
    end, last_stage, last_event, failure, killed = EXPECTED[case]
    assert want.end == end and want.last_stage == last_stage and list(want.events)[-1] == last_event
    assert (want.failure, want.failure_date) == ((None, None) if failure is None else
                                                 (FAILURE_MESSAGES[failure[0]], failure[1]))
    assert want.frost_killed == killed and (want.frost_date == COLD_DAY) == killed
    if failure is not None:  # the engine's closing of the season is no maturity, nor any event
        assert "maturity" not in want.events and max(d for d, _, _ in want.events.values()) <= failure[1]
    _same_facts(got, want)


def _same_facts(got, want):
    """The route's facts, where it has them, are the reference's."""
    for name, value in dataclasses.asdict(got).items():
        if name == "events":
            assert {k: v[:2] for k, v in value.items()} == {k: v[:2] for k, v in want.events.items()}
            assert all(v[2] == want.events[k][2] for k, v in value.items() if v[2] is not None)
        elif value is not None:
            assert value == getattr(want, name), name


# run_many runs any set it is given; calibration takes its inputs as records,
# which refuse a phint of 0 themselves.
@pytest.mark.parametrize("route", [r for r in ROUTES if r not in ("run_many + interpret", "calibration")])
def test_a_leaf_rule_without_a_positive_phint_is_refused(world, route):
    with pytest.raises(SeasonError, match="phint is 0 in .*: the leaf-number rule needs a positive phint"):
        ROUTES[route]("phint-0", world)


def test_a_failure_on_the_stop_day_ends_the_season_there(reference):
    season = reference["failure-on-stop-day"]
    assert season.end_date == season.failure_date == FAILURE_DAY and season.days == 16


@pytest.mark.parametrize("route", ["run_season native", "run_seasons", "batch native"])
def test_old_and_new_spellings_both_given_are_refused(world, route):
    made, weather = world
    rundir, w = made["sample"][0], weather["matured"]
    with pytest.raises((SeasonError, ValueError), match="'sowing' and 'sow'|'inputs' and 'rundir'"):
        if route == "run_season native":
            mzkit.run_season(rundir, w, sowing=SOWING, sow=SOWING)
        elif route == "run_seasons":
            mzkit.run_seasons([dict(inputs=rundir, weather=w, sowing=SOWING, sow=SOWING)])
        else:
            from mzkit.batch import as_runs

            as_runs([dict(inputs=str(rundir), rundir=str(rundir), weather="w.csv")])


# --- season ends a modeller chooses ------------------------------------------------

HARVEST = dt.date(2024, 7, 10)
LIMIT = 60  # days: sown on 25 April, the last day is 23 June
# name: (case, season ends, end, last day (None: the case's own), frost-killed)
SEASON_ENDS = {
    "end-at-frost": ("frost-killed", {"end_at_frost": True}, "killed by frost", COLD_DAY, True),
    "end-at-frost-no-frost": ("matured", {"end_at_frost": True}, "matured", None, False),
    "max-days": ("matured", {"max_days": LIMIT}, "season limit", SOWING + dt.timedelta(LIMIT - 1), False),
    "max-days-on-stop-day": ("stopped", {"max_days": (COLD_DAY - SOWING).days + 1}, "season limit", COLD_DAY,
                             False),
    "max-days-past-weather": ("weather-ended", {"max_days": 200}, "weather ended", None, False),
    "harvest-by": ("frost-killed", {"harvest_by": HARVEST}, "season limit", HARVEST, False),
    "harvest-by-after-stop": ("stopped", {"harvest_by": HARVEST}, "stopped", None, False),
    "frost-before-harvest": ("frost-killed", {"end_at_frost": True, "harvest_by": HARVEST}, "killed by frost",
                             COLD_DAY, True),
}


@pytest.fixture(scope="module")
def chosen_ends(world):
    """Each season end through run_season on the native engine, and the
    same season stopped on its last day without the option."""
    made, weather = world
    out = {}
    for name, (case, ends, _, last, _) in SEASON_ENDS.items():
        rundir = made[CASES[case][0]][0]
        cut = mzkit.run_season(rundir, weather[case], stop=last or CASES[case][3])
        out[name] = (ROUTES["run_season native"](case, world, ends), _facts(cut))
    return out


@pytest.mark.parametrize("name", SEASON_ENDS)
def test_a_chosen_end_is_the_season_cut_on_its_last_day(chosen_ends, name):
    got, cut = chosen_ends[name]
    _, ends, end, last, killed = SEASON_ENDS[name]
    assert (got.end, got.frost_killed) == (end, killed)
    assert got.end_date == (last or cut.end_date)
    # Events, days, thermal time and stage: the engine's own on that day.
    assert (got.events, got.days, got.thermal_time, got.last_stage) == \
        (cut.events, cut.days, cut.thermal_time, cut.last_stage)
    if killed:
        assert got.frost_date == got.end_date and "maturity" not in got.events


@pytest.mark.parametrize("route", ROUTES)
@pytest.mark.parametrize("name", SEASON_ENDS)
def test_every_route_ends_a_season_where_the_modeller_chose(world, chosen_ends, name, route):
    case, ends = SEASON_ENDS[name][:2]
    _same_facts(ROUTES[route](case, world, ends), chosen_ends[name][0])
