"""Solar radiation estimated from the daily temperature range and the
latitude, for station files without radiation (``srad="estimate"``).

Hargreaves and Samani's rule, with the extraterrestrial radiation of the
FAO-56 guidelines (equations 21 to 25 and 50):

    srad = k * sqrt(tmax - tmin) * Ra        (MJ m-2 d-1)

``k`` is :data:`HS_COEFFICIENT`, 0.16 degC^-0.5 for inland sites (0.19 is
the coastal value); ``Ra`` is the radiation at the top of the atmosphere
for the latitude and day of year. A day with tmin above tmax gets 0.
Estimates hold for monthly means better than for single days.
"""

from __future__ import annotations

import math

from ..core.errors import WeatherError

HS_COEFFICIENT = 0.16  # degC^-0.5, inland sites
SOLAR_CONSTANT = 0.0820  # MJ m-2 min-1


def extraterrestrial(lat: float, doy: int) -> float:
    """Daily extraterrestrial radiation (MJ m-2 d-1) at latitude ``lat``
    (degrees) on day of year ``doy``."""
    phi = math.radians(lat)
    angle = 2.0 * math.pi * doy / 365.0
    distance = 1.0 + 0.033 * math.cos(angle)
    declination = 0.409 * math.sin(angle - 1.39)
    cos_sunset = max(-1.0, min(1.0, -math.tan(phi) * math.tan(declination)))  # polar day and night
    sunset = math.acos(cos_sunset)
    return (24.0 * 60.0 / math.pi * SOLAR_CONSTANT * distance
            * (sunset * math.sin(phi) * math.sin(declination)
               + math.cos(phi) * math.cos(declination) * math.sin(sunset)))


def estimate_srad(dates, tmax, tmin, lat: float, k: float = HS_COEFFICIENT) -> list:
    """One radiation estimate (MJ m-2 d-1) per day; NaN where a temperature is."""
    by_doy = {}
    out = []
    for day, high, low in zip(dates, tmax, tmin):
        doy = day.timetuple().tm_yday
        ra = by_doy.get(doy)
        if ra is None:
            ra = by_doy[doy] = extraterrestrial(lat, doy)
        spread = high - low
        out.append(k * math.sqrt(spread) * ra if spread > 0.0 else 0.0 if spread == spread else math.nan)
    return out


def wanted(srad) -> bool:
    if srad not in (None, "estimate"):
        raise WeatherError(f"srad={srad!r}: give 'estimate' to estimate radiation from the temperatures (or leave "
                           "it out to read it from the table)")
    return srad == "estimate"


def add_estimate(values, dates, lat, source, notes):
    """Radiation estimated from the temperatures where the table has none."""
    if "srad" in values:
        notes.append(f"{source}: srad from the table's column; srad='estimate' not used")
        return
    if lat is None:
        raise WeatherError("srad='estimate' needs the site's latitude: give lat=", source=source)
    values["srad"] = estimate_srad(dates, values["tmax"], values["tmin"], lat)
    notes.append(f"{source}: srad estimated from tmax - tmin and latitude {lat:g} (Hargreaves-Samani, "
                 f"k {HS_COEFFICIENT:g})")
