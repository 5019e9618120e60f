"""Units of the weather columns and their conversion to the table's units.

=========  ==================================  ==========================
column     unit (spellings accepted)           conversion to the table's
=========  ==================================  ==========================
tmax/tmin  degC (C, °C, celsius)               none
tmax/tmin  K (kelvin)                          x - 273.15
srad       MJ m-2 d-1 (MJ/m2/d, MJ/m^2/day)    none
srad       kJ m-2 d-1 (kJ/m2/d, ...)           x / 1000
srad       W m-2 (W/m2; a daily mean)          x * 0.0864 (86400 s/d / 1e6)
srad       kWh m-2 d-1 (kW-hr/m^2/day)         x * 3.6
=========  ==================================  ==========================

Each value is converted once, in double precision, right after it is read;
the ranges of :mod:`mzkit.weather` apply to the converted value.
"""

from __future__ import annotations

import re

from .errors import WeatherError


def _same(x: float) -> float:
    return x


def _kelvin(x: float) -> float:
    return x - 273.15


def _kilojoule(x: float) -> float:
    return x / 1000.0


def _watt(x: float) -> float:
    return x * 0.0864


def _kilowatt_hour(x: float) -> float:
    return x * 3.6


TEMPERATURE = {"degc": _same, "c": _same, "celsius": _same, "k": _kelvin, "kelvin": _kelvin}
RADIATION = {"mjm-2d-1": _same, "kjm-2d-1": _kilojoule, "wm-2": _watt, "kwhm-2d-1": _kilowatt_hour}
KINDS = {"tmax": ("degC or K", TEMPERATURE), "tmin": ("degC or K", TEMPERATURE),
         "srad": ("MJ m-2 d-1, kJ m-2 d-1 or W m-2", RADIATION)}


def canonical(unit: str) -> str:
    """A unit text reduced to one spelling: 'MJ/m^2/day' -> 'mjm-2d-1'."""
    text = re.sub(r"[\s^°*]", "", str(unit)).lower().replace("kw-hr", "kwh")
    text = text.replace("/day", "/d").replace("/m2", "m-2").replace("/d", "d-1")
    return text


def converter(column: str, unit, source=None):
    """The function taking a value of ``column`` in ``unit`` to the table's
    unit; raises :class:`WeatherError` for a column without units or a unit
    not known for it."""
    if column not in KINDS:
        raise WeatherError(f"units= names {column!r}; only tmax, tmin and srad take units (the others are in "
                           "the units of the column table)", source=source)
    accepted, table = KINDS[column]
    convert = table.get(canonical(unit))
    if convert is None:
        raise WeatherError(f"unknown unit {unit!r} for {column} (use {accepted})", source=source)
    return convert
