"""Day length from latitude and day of year.

The formula is the CBM model of Forsythe, Rykiel, Stahl, Wu and Schoolfield
(1995), "A model comparison for daylength as a function of latitude and day
of year", Ecological Modelling 80: 87-95. The revolution angle of the earth
on day of year J is

    theta = 0.2163108 + 2 atan(0.9671396 tan(0.00860 (J - 186)))

the sun's declination

    phi = asin(0.39795 cos(theta))

and the day length, in hours, for the sun's centre at ``p`` degrees below
the horizon at sunrise and sunset,

    D = 24 - (24 / pi) acos((sin(p) + sin(lat) sin(phi)) / (cos(lat) cos(phi)))

With p = 0.8333 (the top of the sun's disc on the horizon, with the usual
allowance for refraction) D is the day length from sunrise to sunset; with
p = 6 (civil twilight) it is the day length including civil twilight. Where
the sun does not rise or set that day the quotient is outside [-1, 1] and D
is 0 or 24.
"""

from __future__ import annotations

import math

SUNRISE_DEPRESSION = 0.8333  # degrees: disc top on the horizon, refraction
CIVIL_TWILIGHT_DEPRESSION = 6.0  # degrees


def declination(doy: int) -> float:
    """The sun's declination in radians on day of year ``doy`` (CBM model)."""
    theta = 0.2163108 + 2.0 * math.atan(0.9671396 * math.tan(0.00860 * (doy - 186)))
    return math.asin(0.39795 * math.cos(theta))


def day_length(lat: float, doy: int, depression: float = SUNRISE_DEPRESSION) -> float:
    """Hours with the sun's centre above ``-depression`` degrees at latitude
    ``lat`` (degrees, north positive) on day of year ``doy``."""
    if not -90.0 <= lat <= 90.0:
        raise ValueError(f"latitude {lat!r} is outside -90 to 90 degrees")
    phi = declination(doy)
    rad = math.pi / 180.0
    lat_r = lat * rad
    denom = math.cos(lat_r) * math.cos(phi)
    num = math.sin(depression * rad) + math.sin(lat_r) * math.sin(phi)
    if denom <= 1e-12:  # at a pole: the sign of the numerator decides
        return 24.0 if num > 0 else 0.0
    q = num / denom
    if q >= 1.0:
        return 24.0
    if q <= -1.0:
        return 0.0
    return 24.0 - (24.0 / math.pi) * math.acos(q)


def day_lengths(lat: float, doy: int) -> tuple[float, float]:
    """(day length, day length including civil twilight), hours."""
    return day_length(lat, doy), day_length(lat, doy, CIVIL_TWILIGHT_DEPRESSION)
