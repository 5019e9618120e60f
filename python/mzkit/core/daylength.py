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

import functools
import math

import numpy as np

from .errors import ArgumentError

SUNRISE_DEPRESSION = 0.8333  # degrees: disc top on the horizon, refraction
CIVIL_TWILIGHT_DEPRESSION = 6.0  # degrees


def declination(doy: int) -> float:
    """The sun's declination in radians on day of year ``doy`` (CBM model)."""
    theta = 0.2163108 + 2.0 * math.atan(0.9671396 * math.tan(0.00860 * (doy - 186)))
    return math.asin(0.39795 * math.cos(theta))


def day_length(lat: float, doy: int, depression: float = SUNRISE_DEPRESSION) -> float:
    """Hours with the sun's centre above ``-depression`` degrees.

    Parameters
    ----------
    lat : float
        Latitude in degrees, north positive (-90 to 90).
    doy : int
        Day of year (1 to 366).
    depression : float, optional
        Degrees below the horizon that count as day (default: sunrise and
        sunset, the sun's centre 0.833 degrees below).

    Returns
    -------
    float
        The day length in hours (0 to 24).

    Raises
    ------
    ArgumentError
        For a latitude outside -90 to 90 degrees.
    """
    if not -90.0 <= lat <= 90.0:
        raise ArgumentError(f"latitude {lat!r} is outside -90 to 90 degrees")
    phi = declination(doy)
    rad = math.pi / 180.0
    lat_r = lat * rad
    return _hours(math.sin(depression * rad) + math.sin(lat_r) * math.sin(phi), math.cos(lat_r) * math.cos(phi))


def _hours(num: float, denom: float) -> float:
    """Hours of day from the numerator and denominator of the quotient."""
    if denom <= 1e-12:  # at a pole: the sign of the numerator decides
        return 24.0 if num > 0 else 0.0
    q = num / denom
    if q >= 1.0:
        return 24.0
    if q <= -1.0:
        return 0.0
    return 24.0 - (24.0 / math.pi) * math.acos(q)


def day_lengths(lat: float, doy: int) -> tuple[float, float]:
    """Day length and day length including civil twilight.

    Parameters
    ----------
    lat : float
        Latitude in degrees, north positive (-90 to 90).
    doy : int
        Day of year (1 to 366).

    Returns
    -------
    tuple of float
        (dayl, twilen) in hours: the sun's centre above -0.833 and above -6
        degrees.

    Raises
    ------
    ArgumentError
        For a latitude outside -90 to 90 degrees.
    """
    return day_length(lat, doy), day_length(lat, doy, CIVIL_TWILIGHT_DEPRESSION)


def day_lengths_of(lat: float, doys) -> tuple:
    """``day_lengths(lat, doy)`` for each of ``doys``, bit for bit, for the
    whole array at once: (dayl, twilen), float64 arrays in hours. Raises
    ArgumentError for a latitude outside -90 to 90 degrees."""
    if not -90.0 <= lat <= 90.0:
        raise ArgumentError(f"latitude {lat!r} is outside -90 to 90 degrees")
    rad = math.pi / 180.0
    lat_r = lat * rad
    sin_phi, cos_phi = _sun_of(np.asarray(doys, dtype=np.intp))
    # The scalar function's operations in its order (IEEE arithmetic gives
    # the same bits; the arc cosines are math's, as there).
    product, denom = math.sin(lat_r) * sin_phi, math.cos(lat_r) * cos_phi
    return tuple(_hours_of(math.sin(depression * rad) + product, denom)
                 for depression in (SUNRISE_DEPRESSION, CIVIL_TWILIGHT_DEPRESSION))


def _hours_of(num: np.ndarray, denom: np.ndarray) -> np.ndarray:
    """:func:`_hours` of each element."""
    pole = denom <= 1e-12
    with np.errstate(divide="ignore", invalid="ignore"):
        q = num / denom
    hours = np.where(pole, np.where(num > 0, 24.0, 0.0), np.where(q >= 1.0, 24.0, 0.0))
    inside = ~pole & (q < 1.0) & (q > -1.0)
    acos = np.array([math.acos(v) for v in q[inside].tolist()], dtype=np.float64)
    hours[inside] = 24.0 - (24.0 / math.pi) * acos
    return hours


def _sun_of(doys: np.ndarray) -> tuple:
    """(sine, cosine) of the declination of each day of year, arrays."""
    table = _sun()
    known = (doys > 0) & (doys < len(table))
    pairs = table[np.where(known, doys, 0)]
    for i in np.flatnonzero(~known):
        pairs[i] = _sun_on(int(doys[i]))
    return pairs[:, 0], pairs[:, 1]


def _sun_on(doy: int) -> tuple:
    phi = declination(doy)
    return math.sin(phi), math.cos(phi)


@functools.cache
def _sun() -> np.ndarray:
    """Sine and cosine of the declination of each day of year (rows 1 to
    366), computed once: the same values each call computes, every bit."""
    return np.array([(0.0, 0.0)] + [_sun_on(doy) for doy in range(1, 367)], dtype=np.float64)


# Bound on how far a float64 day length from numpy's arccos may lie from the
# scalar day_length's (libm's acos: a few units in the last place of a value
# below pi, times 24/pi, and the last rounding): float32 values whose rounding
# this cannot change are kept, the others computed again one by one.
_TABLE_TOLERANCE = 1e-13  # hours
_BLOCK = 256  # latitudes at a time: the float64 intermediates stay in the processor's cache


def day_length_table(lats, doys) -> tuple:
    """(day length, day length including civil twilight) in hours, float32
    arrays of shape (len(lats), len(doys)): each value is
    ``float32(day_length(lat, doy, ...))`` bit for bit, computed for whole
    arrays at once.

    ``lats``: degrees north; ``doys``: days of year (1 to 366). Raises
    ArgumentError for a latitude outside -90 to 90 (NaN included)."""
    lats = np.asarray(lats, dtype=np.float64).ravel()
    doys = np.asarray(doys, dtype=np.intp).ravel()
    bad = ~((lats >= -90.0) & (lats <= 90.0))
    if bad.any():
        raise ArgumentError(f"latitude {float(lats[bad][0])!r} is outside -90 to 90 degrees")
    phi = [declination(int(d)) for d in doys]
    sun = (np.array([math.sin(p) for p in phi]), np.array([math.cos(p) for p in phi]))
    tables = tuple(np.empty((len(lats), len(doys)), dtype=np.float32) for _ in range(2))
    for first in range(0, len(lats), _BLOCK):
        part = slice(first, first + _BLOCK)
        lat_r = lats[part] * (math.pi / 180.0)
        sin_lat = np.array([math.sin(v) for v in lat_r.tolist()])
        denom = np.multiply.outer(np.array([math.cos(v) for v in lat_r.tolist()]), sun[1])
        product = np.multiply.outer(sin_lat, sun[0])
        for table, depression in zip(tables, (SUNRISE_DEPRESSION, CIVIL_TWILIGHT_DEPRESSION)):
            table[part] = _lengths(product, denom, depression, lats[part], doys)
    return tables


def _lengths(product, denom, depression, lats, doys):
    # The scalar function's operations in its order, on arrays (IEEE
    # arithmetic gives the same bits; the sines and cosines are math's, as
    # there): num = sin(depression) + sin(lat) sin(phi), q = num / denom.
    num = product + math.sin(depression * (math.pi / 180.0))
    q = num / denom
    with np.errstate(invalid="ignore"):
        hours = np.arccos(q)  # NaN where |q| > 1: set below
    hours *= 24.0 / math.pi
    np.subtract(24.0, hours, out=hours)
    arccos = (q < 1.0) & (q > -1.0)
    if not arccos.all():
        hours[q >= 1.0] = 24.0
        hours[q <= -1.0] = 0.0
    pole = denom <= 1e-12
    if pole.any():
        hours[pole] = np.where(num[pole] > 0, 24.0, 0.0)
        arccos &= ~pole
    lengths = hours.astype(np.float32)
    hours -= _TABLE_TOLERANCE
    low = hours.astype(np.float32)
    hours += 2 * _TABLE_TOLERANCE
    near = (low != hours.astype(np.float32)) & arccos
    for i, j in zip(*np.nonzero(near)):
        lengths[i, j] = day_length(float(lats[i]), int(doys[j]), depression)
    return lengths
