"""The form of the page as a checked query: each field parsed, each file
name confined to the served folder, before any season runs.

=========  ========================================================  =========
field      what it holds                                              default
=========  ========================================================  =========
weather    the site's weather file (this season, and its history      required
           when ``history`` is empty), relative to the folder
history    the site's history, a second weather file                  none
inputs     a run directory of the folder: the cultivar                required
lat        the site's latitude in degrees, for files without day      none
           lengths or a latitude
sowing     the sowing date, 2024-05-01 or 2024122                     required
today      the last observed day                                      required
years      the historical years, 1991-2020 or 1995,1999,2003          every one
frost      the killing frost threshold, tmin in degC                  -2
=========  ========================================================  =========
"""

from __future__ import annotations

import datetime as _dt
import math
from dataclasses import dataclass

from ..core.errors import MzkitError, RequestError
from ..core.interpret import DEFAULT_FROST
from .folder import Folder

FIELDS = ("weather", "history", "inputs", "lat", "sowing", "today", "years", "frost")
# The decision table: sowing dates a week apart from the chosen one on.
TABLE_SOWINGS = 8
TABLE_STEP_DAYS = 7


@dataclass(frozen=True)
class Query:
    """A form's fields, checked: real paths inside the folder, dates and
    numbers parsed."""

    weather: str
    history: str | None
    inputs: str
    lat: float | None
    sowing: _dt.date
    today: _dt.date
    years: tuple | None
    frost: float

    @property
    def sowings(self) -> list:
        """The decision table's sowing dates."""
        return [self.sowing + _dt.timedelta(days=TABLE_STEP_DAYS * k) for k in range(TABLE_SOWINGS)]


def parse_query(folder: Folder, fields: dict) -> Query:
    """The checked :class:`Query` of the form ``fields`` (name -> text).
    Raises :class:`RequestError` naming the field."""
    text = {name: str(fields.get(name) or "").strip() for name in FIELDS}
    return Query(
        weather=folder.path(text["weather"], "weather"),
        history=folder.path(text["history"], "history") if text["history"] else None,
        inputs=folder.run_directory(text["inputs"], "inputs"),
        lat=parse_latitude(text["lat"]),
        sowing=_date(text["sowing"], "sowing"),
        today=_date(text["today"], "today"),
        years=_years(text["years"]),
        frost=_frost(text["frost"]),
    )


def _date(text: str, field: str) -> _dt.date:
    from ..core.dates import parse_date

    if not text:
        raise RequestError(f"{field}: give a date (2024-05-01, or 2024122: year and day of year)")
    try:
        return parse_date(text)
    except (MzkitError, ValueError):
        raise RequestError(f"{field}: {text!r} is not a date; use 2024-05-01 or 2024122 (year and day of "
                           "year)") from None


def parse_latitude(text: str) -> float | None:
    """The ``lat`` field: degrees north from -90 to 90, or None when empty."""
    return _number(text, "lat", -90.0, 90.0)


def _number(text: str, field: str, low: float, high: float) -> float | None:
    if not text:
        return None
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not low <= value <= high:
        raise RequestError(f"{field}: {text!r} is not a number from {low:g} to {high:g}")
    return value


def _frost(text: str) -> float:
    value = _number(text, "frost", -30.0, 10.0)
    return DEFAULT_FROST if value is None else value


def _years(text: str) -> tuple | None:
    from ..core.dates import parse_years

    if not text:
        return None
    try:
        years = parse_years(text)
    except (MzkitError, ValueError):
        years = []
    if not years or not all(1 <= y <= 9999 for y in years):
        raise RequestError(f"years: {text!r} is not a list of years; use 1991-2020 or 1995,1999,2003")
    return tuple(years)
