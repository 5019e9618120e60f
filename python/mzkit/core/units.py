"""Units of the weather quantities and their conversion to the engine's
units: the one table behind weather tables and gridded climate data.

===========  ==========================================  ====================
quantity     unit (spelling variants accepted)           conversion
===========  ==========================================  ====================
tmax/tmin    degC (C, °C, celsius, deg_C)                none
tmax/tmin    K (kelvin, degK)                            x - 273.15
tmax/tmin    degF (F, °F, fahrenheit)                    (x - 32) * 5 / 9
srad         MJ m-2 d-1 (MJ/m2/d, MJ/m^2/day, MJ m-2)    none
srad         kJ m-2 d-1 (kJ/m2/d, kJ m-2)                x / 1000
srad         J m-2 d-1 (J/m2/d, J m-2; a daily sum)      x / 1e6
srad         W m-2 (W/m2; a daily mean)                  x * 0.0864
                                                         (86400 s/d / 1e6)
srad         kWh m-2 d-1 (kW-hr/m^2/day)                 x * 3.6
sw/ll        1 (m3 m-3, cm3 cm-3, or no unit)            none
===========  ==========================================  ====================

Each conversion is one operation in double precision (a division stays a
division, so it rounds once); the ranges of the weather table apply to the
converted value.
"""

from __future__ import annotations

import re

from .errors import WeatherError

# Spelling -> (operation, factor): the value in the engine's unit is value <operation> factor.
_NONE = ("mul", 1.0)
_KELVIN = ("add", -273.15)
_FAHRENHEIT = ("fahrenheit", 0.0)  # (x - 32) * 5 / 9
TEMPERATURE = {"degc": _NONE, "c": _NONE, "celsius": _NONE, "deg_c": _NONE, "deg_celsius": _NONE,
               "degcelsius": _NONE, "k": _KELVIN, "kelvin": _KELVIN, "degk": _KELVIN, "deg_k": _KELVIN,
               "degf": _FAHRENHEIT, "f": _FAHRENHEIT, "fahrenheit": _FAHRENHEIT, "deg_f": _FAHRENHEIT}
RADIATION = {"mjm-2d-1": _NONE, "mjm-2": _NONE, "kjm-2d-1": ("div", 1e3), "kjm-2": ("div", 1e3),
             "jm-2": ("div", 1e6), "jm-2d-1": ("div", 1e6), "wm-2": ("mul", 0.0864), "kwhm-2d-1": ("mul", 3.6)}
SOIL_WATER = {"1": _NONE, "": _NONE, "m3m-3": _NONE, "cm3cm-3": _NONE, "m3/m3": _NONE}
TABLES = {"tmax": TEMPERATURE, "tmin": TEMPERATURE, "srad": RADIATION, "sw": SOIL_WATER, "ll": SOIL_WATER}

# The units a weather table's columns may be given in (units=), as its errors name them.
KINDS = {"tmax": "degC, K or degF", "tmin": "degC, K or degF",
         "srad": "MJ m-2 d-1, kJ m-2 d-1, J m-2 d-1, W m-2 or kWh m-2 d-1"}

_SPELLINGS = (("/m2", "m-2"), ("/day", "d-1"), ("/d", "d-1"), ("day-1", "d-1"), ("kw-hr", "kwh"),
              ("degrees", "deg"), ("degree", "deg"))


def canonical(unit) -> str:
    """A unit text reduced to one spelling: 'MJ/m^2/day' -> 'mjm-2d-1',
    '°C' -> 'c'."""
    text = re.sub(r"[\s^°*·.]", "", str(unit)).lower()
    for a, b in _SPELLINGS:
        text = text.replace(a, b)
    return text


def operation(quantity: str, unit):
    """The (operation, factor) taking ``quantity`` in ``unit`` to the engine's
    unit, None for a unit not known for it."""
    return TABLES[quantity].get(canonical(unit))


def _scalar(op: str, factor: float):
    if (op, factor) == _NONE:
        return _same
    return {"mul": lambda x: x * factor, "div": lambda x: x / factor, "add": lambda x: x + factor,
            "fahrenheit": fahrenheit}[op]


def fahrenheit(x):
    """degF to degC, in double precision: (x - 32) * 5 / 9."""
    return (x - 32.0) * 5.0 / 9.0


def _same(x: float) -> float:
    return x


TABLE_UNITS = {"tmax": "degC", "tmin": "degC", "srad": "MJ m-2 d-1"}  # what the conversions give


def is_identity(convert) -> bool:
    """True for the conversion of a unit that is the table's own."""
    return convert is _same


def converter(column: str, unit, source=None):
    """The function taking a value of weather ``column`` in ``unit`` to the
    table's unit; raises :class:`WeatherError` for a column without units or
    a unit not known for it."""
    if column not in KINDS:
        raise WeatherError(f"units= names {column!r}; only tmax, tmin and srad take units (the others are in "
                           "the units of the column table)", source=source)
    entry = operation(column, unit)
    if entry is None:
        raise WeatherError(f"unknown unit {unit!r} for {column} (use {KINDS[column]})", source=source)
    return _scalar(*entry)
