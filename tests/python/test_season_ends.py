"""Season ends a modeller chooses: options that are not ones are refused on
every route, naming the option; the commands take them as options (the
facts of each route are in test_routes.py)."""

import csv
import io
import json
import warnings

import numpy as np
import pytest

import mzkit
from mzkit.commands import main
from mzkit.core.errors import MzkitError, WeatherWarning
from mzkit.inputs.example import sample_inputs
from mzkit.results.table import plain_values

from test_routes import COLD_DAY, LAT, _cold, _frame

pytest.importorskip("mzkit.native", exc_type=ImportError)


@pytest.fixture(scope="module")
def site(tmp_path_factory):
    """A run directory and a weather file with a killing frost on 1 July."""
    root = tmp_path_factory.mktemp("ends")
    sample_inputs().write(root / "run")
    _frame(_cold).to_csv(root / "cold.csv", index=False)
    return root


def _run_season(site, ends):
    return mzkit.run_season(site / "run", site / "cold.csv", lat=LAT, **ends)


def _run_seasons_key(site, ends):
    return mzkit.run_seasons([dict(inputs=site / "run", weather=site / "cold.csv", lat=LAT, **ends)])


def _run_seasons_argument(site, ends):
    return mzkit.run_seasons([dict(inputs=site / "run", weather=site / "cold.csv", lat=LAT)], **ends)


def _batch(as_option):
    def route(site, ends):
        from mzkit.batch import run_batch

        run = dict(inputs=str(site / "run"), weather=str(site / "cold.csv"), lat=LAT)
        [row] = run_batch([run] if as_option else [{**run, **ends}], jobs=1, progress=False,
                          **(ends if as_option else {})).table
        if row["status"] != "ok":
            raise MzkitError(row["failure"])
    return route


ROUTES = {"run_season": _run_season, "run_seasons key": _run_seasons_key,
          "run_seasons argument": _run_seasons_argument, "batch option": _batch(True), "batch row": _batch(False)}
FAULTS = {
    "max-days-0": ({"max_days": 0}, r"max_days must be at least 1 \(got 0\)"),
    "max-days-text": ({"max_days": "ten"}, "max_days must be a whole number of days, not 'ten'"),
    "harvest-not-a-date": ({"harvest_by": "soon"}, "harvest_by 'soon' is not a date"),
    "harvest-before-sowing": ({"harvest_by": "2024-01-01"}, "harvest_by 2024-01-01 is before the sowing date"),
    "frost-end-without-frost": ({"end_at_frost": True, "frost": None}, "end_at_frost needs a killing-frost "
                                                                      "threshold"),
}


@pytest.mark.parametrize("route", ROUTES)
@pytest.mark.parametrize("fault", FAULTS)
def test_a_season_end_that_is_not_one_is_refused(site, route, fault):
    ends, message = FAULTS[fault]
    if "frost" in ends and route in ("run_seasons key", "batch row"):
        pytest.skip("the frost threshold is an argument of the whole call")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", WeatherWarning)
        with pytest.raises((MzkitError, ValueError), match=message):
            ROUTES[route](site, ends)


def test_run_command_ends_a_season_on_its_frost(site, tmp_path, capsys):
    out = tmp_path / "season.json"
    argv = ["run", str(site / "run"), "--weather", str(site / "cold.csv"), "--lat", str(LAT)]
    assert main([*argv, "--end-at-frost", "--harvest-by", "2024-08-01", "--json", str(out)]) == 0
    assert capsys.readouterr().out.splitlines()[-1].startswith(f"killed by frost on {COLD_DAY.isoformat()}")
    result = json.loads(out.read_text())
    assert (result["end"], result["end_date"], result["daily"][-1]["date"]) == ("killed by frost",) + \
        (COLD_DAY.isoformat(),) * 2
    assert main([*argv, "--max-days", "60"]) == 0
    assert capsys.readouterr().out.splitlines()[-1].startswith("not mature: season limit reached on 2024-06-23")


@pytest.mark.parametrize("option, message", [
    (["--max-days", "0"], "--max-days: '0' is not a whole number of days of at least 1"),
    (["--harvest-by", "soon"], "--harvest-by: 'soon' is not a date"),
    (["--end-at-frost", "--frost", "off"], "end_at_frost needs a killing-frost threshold"),
], ids=["max-days", "harvest-by", "no-frost-rule"])
@pytest.mark.parametrize("command", ["run", "batch"])
def test_commands_refuse_a_season_end_that_is_not_one(site, tmp_path, capsys, command, option, message):
    batch = tmp_path / "runs.csv"
    batch.write_text(f"run_id,inputs,weather,lat\na,{site / 'run'},{site / 'cold.csv'},{LAT}\n")
    argv = ["run", str(site / "run"), "--weather", str(site / "cold.csv"), "--lat", str(LAT)] \
        if command == "run" else ["batch", str(batch), "-j", "1", "-q"]
    assert main([*argv, *option]) == 2
    assert message in capsys.readouterr().err


def test_batch_rows_choose_their_own_ends(site, tmp_path, capsys):
    batch = tmp_path / "runs.csv"
    batch.write_text("run_id,inputs,weather,lat,end_at_frost,max_days,harvest_by\n"
                     f"batch,run,cold.csv,{LAT},,,\n"
                     f"no-frost-end,run,cold.csv,{LAT},false,,\n"
                     f"shorter,run,cold.csv,{LAT},,50,\n"
                     f"harvest,run,cold.csv,{LAT},no,,2024-07-10\n".replace(",run,", f",{site / 'run'},")
                     .replace("cold.csv", str(site / "cold.csv")))
    daily = tmp_path / "daily"
    assert main(["batch", str(batch), "-j", "1", "-q", "--end-at-frost", "--max-days", "100", "--daily",
                 str(daily)]) == 0
    rows = {r["run_id"]: (r["end"], r["end_date"], r["days"]) for r in csv.DictReader(io.StringIO(
        capsys.readouterr().out))}
    assert rows == {"batch": ("killed by frost", "2024-07-01", "68"),
                    "no-frost-end": ("season limit", "2024-08-02", "100"),
                    "shorter": ("season limit", "2024-06-13", "50"),
                    "harvest": ("season limit", "2024-07-10", "77")}
    # The daily table of a season ended on its frost ends there too.
    days = list(csv.DictReader(open(daily / "batch.csv")))
    assert (len(days), days[-1]["date"]) == (68, "2024-07-01")


def test_a_batch_row_cell_that_is_not_a_season_end_names_row_and_column(site, tmp_path, capsys):
    batch = tmp_path / "runs.csv"
    batch.write_text(f"run_id,inputs,weather,lat,end_at_frost\na,{site / 'run'},{site / 'cold.csv'},{LAT},maybe\n")
    assert main(["batch", str(batch), "-j", "1", "-q"]) == 2
    assert "row 1, column 'end_at_frost': 'maybe': not true or false" in capsys.readouterr().err


def test_many_seasons_ended_on_their_frosts_are_the_seasons_stopped_there(site):
    """Seasons sown every four days, each with its own frost day (every
    third too short to meet one): in one call, each ends as the same season
    stopped on its frost day would."""
    import datetime as dt

    runs = [dict(inputs=site / "run", weather=site / "cold.csv", lat=LAT, max_days=None if k % 3 else 12,
                 sowing=dt.date(2024, 4, 25) + dt.timedelta(days=4 * k)) for k in range(20)]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", WeatherWarning)
        plain = plain_columns(mzkit.run_seasons(runs, frost=12.0))
        ended = plain_columns(mzkit.run_seasons(runs, frost=12.0, end_at_frost=True))
        cut = plain_columns(mzkit.run_seasons([dict(run, stop=day or None)
                                               for run, day in zip(runs, ended["frost_date"])], frost=12.0))
    frost_days = [d for d in ended["frost_date"] if d is not None]
    assert len(set(frost_days)) > 3 and None in list(ended["frost_date"])  # several frosts, and seasons with none
    columns = [c for c in ended if c not in ("end", "frost_killed")]
    for i, day in enumerate(ended["frost_date"]):
        same = cut if day is not None and plain["maturity"][i] != day else plain
        assert {c: ended[c][i] for c in columns} == {c: same[c][i] for c in columns}
        assert ended["end"][i] == ("killed by frost" if same is cut else plain["end"][i])


def plain_columns(frame) -> dict:
    """A season frame's columns as lists of plain values (dates, None)."""
    return {c: plain_values(frame[c]) for c in frame.columns}


# A table of ten days, 2024001 .. 2024010 (rows 0 .. 9).
_DAYS = list(range(2024001, 2024011))


@pytest.mark.parametrize("ends, sow, stop, expected", [
    (dict(harvest_by="2024-01-05"), [0, 2, 4], [10, 10, 10], ([5, 5, 5], [True] * 3)),
    (dict(harvest_by="2024-01-10"), [0, 3], [10, 6], ([10, 6], [True, False])),
    (dict(harvest_by="2024-02-01"), [0, 8], [10, 10], ([10, 10], [False, False])),
    (dict(max_days=3), [0, 8, 5], [10, 10, 8], ([3, 10, 8], [True, False, True])),
    (dict(max_days=4, harvest_by="2024-01-06"), [0, 3, 5], [10, 10, 10], ([4, 6, 6], [True] * 3)),
], ids=["harvest inside", "harvest on the last day", "harvest after the table", "max_days and ties",
        "the earlier limit"])
def test_season_ends_cut_many_seasons_at_once_as_one_at_a_time(ends, sow, stop, expected):
    """Stop rows and ``limited`` of seasons on one table, given together, are
    each season's own (harvest_by the last day simulated, max_days counting
    the sowing day)."""
    from mzkit.core.interpret import SeasonEnds

    chosen = SeasonEnds.checked(**ends)
    rows, limited = chosen.stops(np.array(_DAYS, dtype=np.int32), np.array(sow), np.array(stop))
    assert (rows.tolist(), limited.tolist()) == (list(expected[0]), list(expected[1]))
    assert [chosen.stop(_DAYS, s, e) for s, e in zip(sow, stop)] == list(zip(*expected))


def test_a_harvest_before_one_sowing_names_the_first_such_run(site):
    import datetime as dt

    runs = [dict(inputs=site / "run", weather=site / "cold.csv", lat=LAT, sowing=dt.date(2024, 5, d))
            for d in (1, 20, 10, 25)]
    with pytest.raises(MzkitError, match=r"^run 1: harvest_by 2024-05-15 is before the sowing date"):
        mzkit.run_seasons(runs, harvest_by="2024-05-15")


@pytest.mark.parametrize("engine", ["native", "daily"])
def test_a_late_sown_season_ended_on_its_frost_is_that_of_run_seasons(site, engine):
    """Sown after the table's first day, the season runs on rows from its
    sowing row: the frost day's stage and thermal time are those of that
    day, as run_seasons finds them."""
    import datetime as dt

    with warnings.catch_warnings():
        warnings.simplefilter("ignore", WeatherWarning)
        for k in (3, 10, 17):
            sowing = dt.date(2024, 4, 25) + dt.timedelta(days=4 * k)
            result = mzkit.run_season(site / "run", site / "cold.csv", lat=LAT, sowing=sowing, frost=12.0,
                                      end_at_frost=True, engine=engine)
            row = plain_columns(mzkit.run_seasons([dict(inputs=site / "run", weather=site / "cold.csv", lat=LAT,
                                                        sowing=sowing)], frost=12.0, end_at_frost=True))
            assert result.end == row["end"][0] == "killed by frost"
            assert (result.end_date, result.last_stage, len(result.daily)) == (
                row["end_date"][0], row["last_stage"][0], row["days"][0])
            assert np.float32(result.daily["tt"].iloc[-1]) == np.float32(row["thermal_time"][0])
