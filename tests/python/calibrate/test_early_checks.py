"""Every argument of a fit or a sensitivity analysis is checked, and named,
before the first season runs."""

import csv

import pytest

from mzkit.calibrate import calibrate, sensitivity

pytest.importorskip("scipy")

FIT = {"cultivar.p1": (150, 300)}


@pytest.fixture
def no_season(monkeypatch):
    from mzkit.capabilities.calibrate import fit, indices

    def refuse(*args, **kwargs):
        pytest.fail("a season ran before the arguments were checked")

    monkeypatch.setattr(fit, "evaluator", refuse)
    monkeypatch.setattr(indices, "evaluator", refuse)


@pytest.fixture
def one_site_year(trials):
    with open(trials / "observations.csv", newline="") as f:
        row = next(csv.DictReader(f))
    row["weather"] = str(trials / row["weather"])
    return [row]


@pytest.mark.parametrize("kwargs, message", [
    ({"cv": True, "observations": "one"}, "cv: .* at least two site-years"),
    ({"out": "{obs}"}, "out: .*observations.csv is a file, not a folder"),
    ({"out": "{truth}"}, "out: .* is the inputs' run directory"),
    ({"threads": 0}, "threads: 0 is not a whole number of at least 1"),
    ({"threads": 1.5}, "threads: 1.5 is not a whole number"),
    ({"engine": "fast"}, "engine must be one of native, season, not 'fast'"),
    ({"options": {"maxiter": 0}}, "options maxiter: 0 is not a whole number of at least 1"),
    ({"options": {"workers": 2}}, "options cannot set workers"),
    ({"progress": "yes"}, "progress must be callable"),
    ({"seed": "x"}, "seed: 'x' is not a whole number"),
], ids=["cv-one-site-year", "out-a-file", "out-the-inputs", "threads-0", "threads-fraction", "engine",
        "maxiter", "fixed-option", "progress", "seed"])
def test_fit_arguments_are_refused_before_any_season(trials, obs_file, one_site_year, no_season, kwargs, message):
    kwargs = dict(kwargs)
    observations = one_site_year if kwargs.pop("observations", None) == "one" else obs_file
    if "out" in kwargs:
        kwargs["out"] = kwargs["out"].format(obs=obs_file, truth=trials / "truth")
    with pytest.raises((ValueError, TypeError), match=message):
        calibrate(observations, trials / "truth", FIT, **kwargs)


@pytest.mark.parametrize("kwargs, message", [
    ({"conf_level": 1.5}, "conf_level: 1.5 is not a confidence level between 0 and 1"),
    ({"conf_level": 0}, "conf_level: 0 is not a confidence level"),
    ({"threads": 0}, "threads: 0 is not a whole number"),
    ({"engine": "fast"}, "engine must be one of"),
    ({"method": "morris", "levels": 1, "n": 4}, "levels: 1 is not a whole number of at least 2"),
    ({"method": "morris", "levels": 2.5, "n": 4}, "levels: 2.5 is not a whole number"),
    ({"events": []}, "events: give at least one event"),
    ({"events": ["silking", "silking"]}, "events: 'silking' is given twice"),
    ({"seed": "x"}, "seed: 'x' is not a whole number"),
], ids=["conf-level-high", "conf-level-0", "threads-0", "engine", "morris-levels-1", "morris-levels-fraction",
        "no-events", "event-twice", "seed"])
def test_sensitivity_arguments_are_refused_before_any_season(trials, obs_file, no_season, kwargs, message):
    pytest.importorskip("SALib")
    kwargs = {"n": 8, **kwargs}
    with pytest.raises(ValueError, match=message):
        sensitivity(trials / "truth", FIT, obs_file, **kwargs)
