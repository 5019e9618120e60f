"""Unit conversions of the climate variables against hand-computed values."""

import numpy as np
import pytest

from mzkit.grid import GridError
from mzkit.capabilities.grid.climate import conversion


@pytest.mark.parametrize("quantity, units, raw, expected", [
    ("tmax", "K", 300.0, 26.85),
    ("tmin", "kelvin", 250.5, -22.65),
    ("tmax", "degC", 21.3, 21.3),
    ("tmax", "°C", -3.5, -3.5),
    ("tmin", "degrees_Celsius", 12.0, 12.0),
    ("srad", "W m-2", 250.0, 21.6),
    ("srad", "W/m2", 100.0, 8.64),
    ("srad", "W m**-2", 1.0, 0.0864),
    ("srad", "J m-2", 18.5e6, 18.5),
    ("srad", "J m-2 d-1", 2.25e7, 22.5),
    ("srad", "kJ m-2 day-1", 15300.0, 15.3),
    ("srad", "MJ/m2/day", 17.25, 17.25),
    ("sw", "1", 0.23, 0.23),
], ids=lambda v: str(v))
def test_conversion(quantity, units, raw, expected):
    values = np.array([[raw, np.nan]], dtype=np.float32)
    out = np.empty_like(values)
    conversion(quantity, "v", {"units": units}).apply(values, out)
    # Computed from the stored single-precision value in double precision, rounded once.
    assert out[0, 0] == np.float32(expected)
    assert np.isnan(out[0, 1])


def test_rounding_is_once_from_double():
    raw = np.array([[293.15001]], dtype=np.float32)
    out = np.empty_like(raw)
    conversion("tmax", "t", {"units": "K"}).apply(raw, out)
    assert out[0, 0] == np.float32(float(raw[0, 0]) - 273.15)


@pytest.mark.parametrize("quantity, units", [("tmax", "degR"), ("srad", "cal cm-2"), ("tmin", "W m-2"),
                                             ("srad", "K")])
def test_unknown_units_are_refused(quantity, units):
    with pytest.raises(GridError, match=f"variable 'v' \\({quantity}\\): unknown unit '{units}'"):
        conversion(quantity, "v", {"units": units})


@pytest.mark.parametrize("quantity, units, raw", [
    ("tmax", "K", 301.3), ("tmin", "°C", -3.7), ("tmin", "deg_C", 4.1), ("srad", "W/m2", 212.9),
    ("srad", "J m-2", 1.93e7), ("srad", "kJ/m2/d", 15321.0), ("srad", "kWh m-2 d-1", 5.37),
    ("srad", "MJ m-2 d-1", 17.3),
], ids=lambda v: str(v))
def test_weather_tables_and_grids_convert_a_unit_alike(quantity, units, raw):
    from mzkit.core.units import converter

    value = np.array([[raw]], dtype=np.float32)
    out = np.empty_like(value)
    conversion(quantity, "v", {"units": units}).apply(value, out)
    assert out[0, 0] == np.float32(converter(quantity, units)(float(value[0, 0])))
