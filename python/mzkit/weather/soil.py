"""The seed layer's water for a table without ``sw`` or ``ll`` columns:
each missing column becomes a constant, given or the default (DEFAULT_SW
0.20 above DEFAULT_LL 0.10, a layer moist enough that water never delays
germination)."""

from __future__ import annotations

import warnings

from ..core.errors import WeatherError, WeatherWarning
from .columns import constant

DEFAULT_SW = 0.20
DEFAULT_LL = 0.10


def seed_layer_water(n, table_sw, table_ll, sw, ll, source, notes, stacklevel):
    """(sw list, ll list, where they came from) for a table of ``n`` days."""
    parts = []
    for name, column, given, default in (("sw", table_sw, sw, DEFAULT_SW), ("ll", table_ll, ll, DEFAULT_LL)):
        if column is not None:
            if given is not None:
                notes.append(f"{source}: {name} from the table's column; {name}={given!r} not used")
            parts.append((column, "table"))
        elif given is not None:
            parts.append((constant(_fraction(name, given, source), n), "given"))
        else:
            parts.append((constant(default, n), "default"))
    (sw_list, sw_from), (ll_list, ll_from) = parts
    soil = sw_from if sw_from == ll_from else f"sw {sw_from}, ll {ll_from}"
    if "default" in (sw_from, ll_from):
        notes.append(f"{source}: seed-layer soil water: {_describe(sw_list, sw_from, 'sw')}, "
                     f"{_describe(ll_list, ll_from, 'll')}")
    if sw_from != "table" and ll_from != "table" and sw_list and not sw_list[0] > ll_list[0]:
        # A dry seed layer still germinates where the crop's swcg is at or
        # below sw - ll; the crop file is not known here.
        warnings.warn(WeatherWarning(f"{source}: sw {sw_list[0]:g} is not above ll {ll_list[0]:g}: the seed layer "
                                     "is dry every day and the seed will not germinate unless the crop file's "
                                     "swcg is at most sw - ll"), stacklevel=stacklevel)
    return sw_list, ll_list, soil


def _describe(values, origin, name) -> str:
    return f"{name} from the table" if origin == "table" else f"{name} {values[0]:g} ({origin})"


def _fraction(name, value, source) -> float:
    try:
        number = float(value)
    except (TypeError, ValueError):
        raise WeatherError(f"{name}={value!r} is not a number", source=source) from None
    if isinstance(value, bool) or not 0.0 <= number <= 1.0:  # also refuses NaN
        raise WeatherError(f"{name}={value!r}: a soil water content is a number from 0 to 1 (cm3/cm3)",
                           source=source)
    return number


def origins(soil_water: str):
    """("table" | "given" | "default") for sw and for ll."""
    if soil_water.startswith("sw "):
        sw_part, ll_part = soil_water.split(", ")
        return sw_part[3:], ll_part[3:]
    return soil_water, soil_water
