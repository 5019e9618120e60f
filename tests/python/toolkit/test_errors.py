"""One root for the toolkit's errors, and one error for a date the weather lacks."""

import csv
import datetime as dt
import importlib
import inspect
import pkgutil

import pytest

import mzkit
from mzkit.core.dates import parse_date
from mzkit.core.errors import (ArgumentError, ArgumentOverflowError, ArgumentTypeError, DateError, MzkitError,
                               OutsideWeatherError, SeasonError, UnknownParameterError)
from mzkit.inputs.example import write_example
from mzkit.native import ParameterSet, WeatherTable, run_many


def _toolkit_exception_classes():
    found = {}
    for module in pkgutil.walk_packages(mzkit.__path__, "mzkit."):
        if module.name in ("mzkit.core._native", "mzkit.__main__"):  # LoadError becomes InputFileError where raised
            continue
        for _, obj in inspect.getmembers(importlib.import_module(module.name), inspect.isclass):
            # Exceptions only: a command's Ctrl-C stays a KeyboardInterrupt, not an error.
            if issubclass(obj, Exception) and obj.__module__.startswith("mzkit."):
                found[f"{obj.__module__}.{obj.__qualname__}"] = obj
    return found


CLASSES = _toolkit_exception_classes()


@pytest.mark.parametrize("cls", CLASSES.values(), ids=CLASSES.keys())
def test_every_exception_class_of_the_toolkit_derives_from_its_root(cls):
    assert issubclass(cls, MzkitError)


@pytest.fixture(scope="module")
def sample(tmp_path_factory):
    directory = tmp_path_factory.mktemp("sample")
    write_example(directory)
    return directory


@pytest.fixture(scope="module")
def engine_inputs(sample):
    weather = mzkit.read_weather(sample / "weather.csv", lat=45.0)
    return ParameterSet.load(sample), WeatherTable.from_weather(weather)


@pytest.mark.parametrize("call, error, builtin, message", [
    (lambda p, t: p.replace({"cultivar.p9": 1.0}), UnknownParameterError, KeyError,
     "'cultivar.p9' is not a parameter of the engine: give one of cultivar.p1, cultivar.p2"),
    (lambda p, t: p.replace(p1=1e300), ArgumentOverflowError, OverflowError, "p1"),
    (lambda p, t: p.replace(cday="15"), ArgumentTypeError, TypeError, "cday must be a whole number, not str"),
    (lambda p, t: run_many([p], [t], [0], [0], [0], [9999]), SeasonError, ValueError, "season 0"),
    (lambda p, t: run_many([p], [t], [0], [0], [0], [10], threads=0), ArgumentError, ValueError,
     "threads must be at least 1"),
    (lambda p, t: parse_date("1st of May"), DateError, ValueError, "1st of May"),
    (lambda p, t: mzkit.read_weather(5), ArgumentTypeError, TypeError, "weather source must be a path"),
], ids=["unknown-parameter", "beyond-float32", "text-for-a-whole-number", "season-index", "threads", "date",
        "weather-source"])
def test_toolkit_errors_keep_the_builtin_kind_they_resemble(engine_inputs, call, error, builtin, message):
    with pytest.raises(error) as caught:
        call(*engine_inputs)
    assert isinstance(caught.value, builtin) and message in str(caught.value)


OUTSIDE = "the sowing date 2030-01-01 is outside the weather (2024-04-25 to 2024-11-30)"


def _raised(call):
    with pytest.raises(OutsideWeatherError) as caught:
        call()
    assert (caught.value.first, caught.value.last) == (dt.date(2024, 4, 25), dt.date(2024, 11, 30))
    return str(caught.value)


def _observations(sample, tmp_path):
    path = tmp_path / "obs.csv"
    path.write_text(f"weather,lat,sowing\n{sample / 'weather.csv'},45,2030-01-01\n")
    return _raised(lambda: mzkit.read_observations(path, require_events=False))


def _batch_row(sample, tmp_path):
    from mzkit.batch import BatchRun, run_batch

    run_batch([BatchRun(run_id="late", weather=sample / "weather.csv", rundir=sample, sowing="2030-01-01")],
              jobs=1, out=tmp_path / "out.csv")
    with open(tmp_path / "out.csv", newline="") as f:
        [row] = csv.DictReader(f)
    assert row["status"] == "input error"
    return row["failure"]


@pytest.mark.parametrize("route", [
    lambda d, tmp: _raised(lambda: mzkit.run_season(d, d / "weather.csv", sow="2030-01-01")),
    lambda d, tmp: _raised(lambda: mzkit.run_seasons([dict(inputs=d, weather=d / "weather.csv",
                                                           sow="2030-01-01")])),
    lambda d, tmp: _raised(lambda: mzkit.read_weather(d / "weather.csv").index(dt.date(2030, 1, 1), "sowing")),
    _observations,
    _batch_row,
], ids=["run_season", "run_seasons", "weather-index", "calibration-site-year", "batch-row"])
def test_a_sowing_date_outside_the_weather_is_one_error_on_every_route(sample, tmp_path, route):
    assert route(sample, tmp_path).endswith(OUTSIDE)


def test_the_date_error_is_a_season_and_a_weather_error_named_by_its_role(sample):
    with pytest.raises(OutsideWeatherError, match=r"the stop date 2024-12-25 is outside the weather \(2024-04-25") as caught:
        mzkit.run_season(sample, sample / "weather.csv", stop="2024-12-25")
    assert isinstance(caught.value, SeasonError) and isinstance(caught.value, mzkit.WeatherError)
