import csv
import re
import warnings

import numpy as np
import pytest

import mzkit
from mzkit.results.table import plain_rows

pytest.importorskip("scipy")

TRUE = {"cultivar.p1": 220.0, "cultivar.p5": 780.0, "ecotype.gdde": 6.0}
WIDE = {"cultivar.p1": (100, 400), "cultivar.p5": (500, 1000), "ecotype.gdde": (2, 12)}
# Within this of the true values (the observations carry +-1 day of noise).
TOLERANCE = {"cultivar.p1": 12.0, "cultivar.p5": 25.0, "ecotype.gdde": 1.0}


@pytest.fixture(scope="module")
def fitted(trials):
    # Started from the true run directory: only the fitted fields are changed.
    return mzkit.calibrate(trials / "observations.csv", trials / "truth", WIDE, seed=11,
                           options={"popsize": 10, "maxiter": 40})


def test_fit_recovers_the_known_coefficients_from_wide_bounds(fitted):
    for key, value in TRUE.items():
        assert abs(fitted.values[key] - value) <= TOLERANCE[key], (key, fitted.values[key])
    assert fitted.rmse <= 1.5
    assert (fitted.n, fitted.missed) == (30, 0)
    assert list(fitted.events["event"]) == ["emergence", "silking", "maturity"]
    assert fitted.evaluations > 0 and fitted.seasons >= 10 * fitted.evaluations and fitted.seconds > 0
    assert fitted.inputs.cultivar.p1 == fitted.values["cultivar.p1"]


def test_fitted_files_reproduce_the_fitted_dates(fitted, trials, tmp_path):
    fitted.write(tmp_path / "fitted")
    obs = mzkit.read_observations(trials / "observations.csv")
    simulated = {}
    for site in obs:
        dates = mzkit.run_season(tmp_path / "fitted", site.weather, sow=site.sowing).stage_dates
        for event in site.observed:
            simulated[site.row, event] = dates[event]
    table = plain_rows(fitted.comparison)
    assert {(r["row"], r["event"]): r["simulated"] for r in table} == simulated
    errors = np.array([(simulated[r["row"], r["event"]] - r["observed"]).days for r in table])
    assert np.sqrt(np.mean(errors**2)) == pytest.approx(fitted.rmse, abs=1e-12)


def _dry_copy(trials, name):
    """The weather of a site-year with the seed layer at its lower limit:
    the crop does not germinate."""
    src = trials / "weather" / name
    rows = list(csv.DictReader(open(src)))
    for row in rows:
        row["sw"] = row["ll"]
    dst = trials / "weather" / f"dry_{name}"
    with open(dst, "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=list(rows[0]))
        w.writeheader()
        w.writerows(rows)
    return dst


def test_failed_seasons_are_penalised_not_dropped(trials):
    rows = list(csv.DictReader(open(trials / "observations.csv")))[:3]
    dry = dict(rows[0], site="dry", weather=str(_dry_copy(trials, "north_2020.csv")))
    for row in rows:
        row["weather"] = str(trials / row["weather"])
    narrow = {"cultivar.p1": (219, 221)}
    with_dry = mzkit.calibrate(rows + [dry], trials / "truth", narrow, seed=1, options={"maxiter": 3, "popsize": 3})
    without = mzkit.calibrate(rows, trials / "truth", narrow, seed=1, options={"maxiter": 3, "popsize": 3})

    assert (with_dry.n, with_dry.missed) == (without.n + 3, 3)
    failed = [r for r in plain_rows(with_dry.comparison) if r["site"] == "dry"]
    assert [r["note"] for r in failed] == ["crop failure"] * 3
    assert all(r["simulated"] is None and r["error"] >= 30.0 for r in failed)
    assert list(with_dry.events["missed"]) == [1, 1, 1]
    # The penalties are in the RMSE.
    others = np.array([r["error"] for r in plain_rows(with_dry.comparison) if r["site"] != "dry"])
    errors = np.concatenate([others, [r["error"] for r in failed]])
    assert with_dry.rmse == pytest.approx(np.sqrt(np.mean(errors**2))) and with_dry.rmse > 15.0


def test_a_fit_given_no_seed_reports_the_one_that_repeats_it(trials):
    rows = list(csv.DictReader(open(trials / "observations.csv")))[:3]
    for row in rows:
        row["weather"] = str(trials / row["weather"])
    fit = {"cultivar.p1": (150, 300), "cultivar.p5": (600, 950)}
    first = mzkit.calibrate(rows, trials / "truth", fit, options={"maxiter": 4, "popsize": 4})
    again = mzkit.calibrate(rows, trials / "truth", fit, seed=first.seed, options={"maxiter": 4, "popsize": 4})
    assert isinstance(first.seed, int) and f"seed {first.seed}" in first.summary()
    assert (again.values, again.evaluations, again.rmse) == (first.values, first.evaluations, first.rmse)


def test_cross_validation_predicts_each_left_out_site_year(trials):
    rows = list(csv.DictReader(open(trials / "observations.csv")))[:4]
    for row in rows:
        row["weather"] = str(trials / row["weather"])
    res = mzkit.calibrate(rows, trials / "truth", {"cultivar.p1": (150, 300), "cultivar.p5": (600, 950)}, seed=3,
                          cv=True, options={"popsize": 6, "maxiter": 12})
    cv = res.cv
    assert len(cv.folds) == 4 and list(cv.folds["row"]) == [1, 2, 3, 4]
    assert cv.n == res.n == 12 and len(cv.comparison) == 12
    assert np.isfinite(cv.rmse) and cv.fitted_rmse == res.rmse
    # Predictive errors come from fits that did not see the site-year.
    errors = np.array(cv.comparison["error"])
    assert cv.rmse == pytest.approx(np.sqrt(np.mean(errors**2)))
    assert "predictive RMSE" in res.summary()


@pytest.mark.parametrize("kwargs, error, reason", [
    ({"fit": {"cultivar.p1": (0, 400)}}, mzkit.calibrate.ParameterError, "outside the field's valid range"),
    ({"fit": {}}, mzkit.calibrate.ParameterError, "give at least one field"),
    ({"weights": {"floral_induction": 2}}, ValueError, "not observed in any site-year"),
    ({"weights": {"silk": 2}}, ValueError, "not an event"),
    ({"penalty": -1}, ValueError, "penalty"),
    ({"inputs": "no-such-dir"}, mzkit.InputFileError, "does not exist"),
    ({"options": {"polish": True}}, ValueError, "options cannot set polish"),
], ids=["bound-outside-range", "nothing-to-fit", "weight-unobserved", "weight-unknown", "penalty", "no-inputs",
        "fixed-option"])
def test_refused_before_any_season_runs(trials, monkeypatch, kwargs, error, reason):
    from mzkit.calibrate import fit

    monkeypatch.setattr(fit, "evaluator", lambda *a, **k: pytest.fail("a season ran"))
    args = {"observations": trials / "observations.csv", "inputs": trials / "truth",
            "fit": {"cultivar.p1": (100, 400)}, **kwargs}
    with pytest.raises(error, match=reason):
        mzkit.calibrate(args.pop("observations"), args.pop("inputs"), args.pop("fit"), **args)


@pytest.mark.parametrize("column, value, reason", [
    ("cultivar.p1", "230", "row 2, column 'cultivar.p1': cultivar.p1 is being varied"),
    ("planting.sdepth", "0", "row 2, column 'planting.sdepth': must be above 0 cm (found 0.0)"),
    ("planting.sdepth", "1.23456", "row 2, column 'planting.sdepth': does not fit in its 5 columns"),
], ids=["fitted-field", "outside-range", "too-many-digits"])
def test_site_year_values_checked_before_any_season_runs(trials, column, value, reason):
    rows = list(csv.DictReader(open(trials / "observations.csv")))[:2]
    for row in rows:
        row["weather"] = str(trials / row["weather"])
    rows[1][column] = value
    with pytest.raises(mzkit.calibrate.ObservationError, match=re.escape(reason)):
        mzkit.calibrate(rows, trials / "truth", {"cultivar.p1": (100, 400)})


def _rows(trials, events):
    """The trials with only ``events`` observed."""
    rows = list(csv.DictReader(open(trials / "observations.csv")))[:4]
    for row in rows:
        row["weather"] = str(trials / row["weather"])
        for event in ("emergence", "silking", "maturity"):
            if event not in events:
                del row[event]
    return rows


@pytest.mark.parametrize("events, fit, engine, warned", [
    (("silking",), {"cultivar.p1": (150, 300), "cultivar.p5": (500, 1000)}, "native",
     {"cultivar.p5": "no observed event depends on it from 500 to 1000 (the simulated dates of silking do not "
                     "change)"}),
    (("silking",), {"cultivar.p5": (500, 1000)}, "season",
     {"cultivar.p5": "no observed event depends on it from 500 to 1000"}),
    (("silking", "maturity"), {"cultivar.p1": (100, 150), "cultivar.p5": (500, 1000)}, "native",
     {"cultivar.p1": "the best fit reaches its upper bound 150 (fitted 14"}),
    (("silking", "maturity"), {"cultivar.p1": (150, 300), "cultivar.p5": (500, 1000)}, "native", {}),
], ids=["unconstrained", "unconstrained-season-engine", "on-a-bound", "none"])
def test_a_field_the_observations_do_not_fix_is_named(trials, events, fit, engine, warned):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        res = mzkit.calibrate(_rows(trials, events), trials / "truth", fit, seed=2, engine=engine,
                              options={"popsize": 5, "maxiter": 8})
    found = [str(w.message) for w in caught if w.category is mzkit.calibrate.CalibrationWarning]
    assert issubclass(mzkit.calibrate.CalibrationWarning, UserWarning)
    assert found == res.warnings and len(found) == len(warned)
    for (key, text), line in zip(warned.items(), found):
        assert line.startswith(f"{key}: {text}")
        assert f"warning: {line}" in res.summary().splitlines()
