"""The grid result file as CF tools read it: every unit parses in UDUNITS
(cf-units) and in pint (cf-xarray's registry), and cf-xarray finds the
variables by their standard names."""

import sys
from pathlib import Path

import pytest

xr = pytest.importorskip("xarray")
pytest.importorskip("netCDF4")
cf_xarray = pytest.importorskip("cf_xarray")
cf_units = pytest.importorskip("cf_units")
pint_units = pytest.importorskip("cf_xarray.units").units

from mzkit.inputs.example import sample_inputs  # noqa: E402
from mzkit.grid import run_grid, write_grid  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "grid"))
import make_climate  # noqa: E402


@pytest.fixture(scope="module")
def result_file(tmp_path_factory):
    root = tmp_path_factory.mktemp("cf")
    make_climate.write(make_climate.make_dataset(), root / "climate.nc")
    inputs = sample_inputs().write(root / "run1").parent
    return write_grid(run_grid(root / "climate.nc", inputs, sowing="05-01"), root / "result.nc")


def units_of(ds):
    return {name: var.attrs["units"] for name, var in ds.variables.items() if "units" in var.attrs}


def test_every_unit_parses_in_udunits(result_file):
    with xr.open_dataset(result_file, decode_cf=False) as raw:
        units = units_of(raw)
    assert {"anth-day", "maty-day", "plant-day", "stage_das", "stage_tt", "stage_date"} <= set(units)
    for name, text in units.items():
        cf_units.Unit(text)  # raises ValueError on what UDUNITS cannot parse
    assert cf_units.Unit(units["plant-day"]).is_dimensionless()
    assert cf_units.Unit(units["stage_date"]).is_time_reference()


def test_every_unit_parses_in_pint(result_file):
    with xr.open_dataset(result_file) as ds:
        units = units_of(ds)
    parsed = {name: pint_units.parse_units(text) for name, text in units.items()}
    assert parsed["plant-day"].dimensionless
    assert parsed["maty-day"] == pint_units.day
    assert parsed["stage_tt"].dimensionality == (pint_units.kelvin * pint_units.day).dimensionality


def test_cf_xarray_finds_day_of_year_and_the_reason_is_stated(result_file):
    with xr.open_dataset(result_file) as ds:
        assert ds.cf.standard_names["day_of_year"] == ["plant-day"]
        assert ds.cf["day_of_year"].name == "plant-day"
        comment = ds.attrs["comment"]
    assert "intercomparison" in comment and "day_of_year" in comment
