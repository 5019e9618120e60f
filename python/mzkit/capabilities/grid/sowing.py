"""Sowing plans of a gridded run: the time axis, the sowing dates, the seasons.

================================  ==============================================
``sowing=``                       sown on
================================  ==============================================
``"05-01"`` (month-day text)      1 May of every season year, in every cell
a ``datetime.date``               its month and day, every season year
an int (1 to 365; 360 at most      that day of the year, every season year
on 360-day data)
a DataArray on the spatial dims   each cell's day of year (NaN: not sown there),
                                  matched to the climate's cells by its
                                  coordinates (see :mod:`mzkit.grid.maps`)
the name of a climate variable    that variable, as a day-of-year map
a list of the above               each of them: the result gets a sowing dimension
================================  ==============================================

One season per sowing year and sowing date: ``seasons=`` lists the years
(default: every year in which each sowing day lies within the data). A season
runs from its sowing day until maturity, ``max_days`` days, its latest
harvest, the first gap in the cell's weather or the end of the data,
whichever comes first.

``harvest_by=`` takes the fixed forms of the table (a month-day text, a
date's month and day, a day of year) and refuses, as ``sowing=`` does, a day
that some year of the data's calendar lacks. Each season's latest harvest is
the first such day on or after its sowing day: the next year's for a season
sown after it (a southern-hemisphere season sown in November and harvested
by "04-30"). That day is the season's last simulated day.
"""

from __future__ import annotations

import datetime as _dt
import re
from dataclasses import dataclass

import numpy as np

from ...core.dates import parse_years, rows_of
from ...core.errors import GridError
from .maps import on_climate_cells

_MONTH_DAY = re.compile(r"^(\d{1,2})-(\d{1,2})$")
# Days before each month in calendars without leap days and in 360-day ones.
_NOLEAP_BEFORE = (0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334)
STANDARD_CALENDARS = ("standard", "gregorian", "proleptic_gregorian")


@dataclass(frozen=True)
class TimeAxis:
    """The data's days as ``year * 1000 + day of year`` and its calendar."""

    yrdoy: np.ndarray      # int32, one per time step, rising by one day each
    calendar: str
    first: str             # the first day, as ISO text, for "days since"

    def __len__(self) -> int:
        return len(self.yrdoy)

    def years(self) -> np.ndarray:
        return np.unique(self.yrdoy // 1000)

    def index_of(self, yrdoy: np.ndarray) -> np.ndarray:
        """Index of each date in the axis, -1 where the axis does not hold it."""
        return rows_of(self.yrdoy, yrdoy).astype(np.int32)

    def describe(self, index: int) -> str:
        year, doy = divmod(int(self.yrdoy[index]), 1000)
        return f"{year} day {doy}"


def time_axis(ds, time: str, source: str) -> TimeAxis:
    """The time axis of ``ds``; GridError unless the steps are whole, consecutive days."""
    index = ds.indexes.get(time)
    if index is None or len(index) == 0:
        raise GridError(f"{source}: the time dimension {time!r} has no dates")
    try:
        years = np.asarray(index.year, dtype=np.int64)
        doys = np.asarray(getattr(index, "day_of_year", None) if hasattr(index, "day_of_year")
                          else index.dayofyear, dtype=np.int64)
    except AttributeError:
        raise GridError(f"{source}: the time coordinate {time!r} holds no dates (units such as "
                        "'days since 1990-01-01' are needed)") from None
    values = np.asarray(index.values)
    if values.dtype.kind == "M":
        calendar = "standard"
        steps = np.diff(values.astype("datetime64[s]").astype(np.int64))
        good = steps == 86400
    else:
        calendar = str(getattr(values[0], "calendar", "standard") or "standard")
        steps = np.diff(values)
        good = np.array([s == _dt.timedelta(days=1) for s in steps], dtype=bool)
    if not good.all():
        i = int(np.argmin(good))
        raise GridError(f"{source}: the time steps are not consecutive days: {values[i]} is followed by "
                        f"{values[i + 1]} (give daily data without missing days; mark gaps as missing values)")
    yrdoy = (years * 1000 + doys).astype(np.int32)
    return TimeAxis(yrdoy, calendar, _iso(values[0]))


def _iso(value) -> str:
    if isinstance(value, np.datetime64):
        return str(value.astype("datetime64[D]")) + " 00:00:00"
    return f"{value.year:04d}-{value.month:02d}-{value.day:02d} 00:00:00"


def last_day_of_year(calendar: str) -> int:
    """The last day of year that every year of ``calendar`` has."""
    return {"360_day": 360, "all_leap": 366, "366_day": 366}.get(calendar, 365)


def day_of_year(month: int, day: int, year: int, calendar: str) -> int:
    """Day of year of a month and day in ``year`` of ``calendar``."""
    if calendar in STANDARD_CALENDARS:
        return _dt.date(year, month, day).timetuple().tm_yday
    if calendar in ("noleap", "365_day"):
        if month == 2 and day == 29:
            raise ValueError("29 February does not exist in a calendar without leap days")
        _dt.date(2001, month, day)  # raises for impossible dates
        return _NOLEAP_BEFORE[month - 1] + day
    if calendar in ("all_leap", "366_day"):
        _dt.date(2000, month, day)
        return _NOLEAP_BEFORE[month - 1] + day + (month > 2)
    if calendar == "360_day":
        if not (1 <= month <= 12 and 1 <= day <= 30):
            raise ValueError(f"{month:02d}-{day:02d} does not exist in a 360-day calendar")
        return (month - 1) * 30 + day
    raise ValueError(f"calendar {calendar!r} is not supported")


@dataclass(frozen=True)
class Sowing:
    """One sowing date of the plan: ``month_day`` (month, day), ``doy`` a
    fixed day of year, or ``map_index`` the position of its day-of-year map
    among the plan's maps."""

    label: str
    month_day: tuple | None = None
    doy: int | None = None
    map_index: int | None = None


@dataclass
class SowingPlan:
    """The sowing dates of a run and the maps they need."""

    sowings: list          # of Sowing
    maps: list             # DataArrays (day of year on the spatial dims)
    several: bool          # whether the result gets a sowing dimension

    def fixed_yrdoy(self, years: np.ndarray, calendar: str) -> np.ndarray:
        """(seasons, sowings) sowing dates, 0 where a map decides."""
        out = np.zeros((len(years), len(self.sowings)), dtype=np.int64)
        for j, s in enumerate(self.sowings):
            for i, year in enumerate(years):
                if s.month_day is not None:
                    out[i, j] = year * 1000 + day_of_year(s.month_day[0], s.month_day[1], int(year), calendar)
                elif s.doy is not None:
                    out[i, j] = year * 1000 + s.doy
        return out


def sowing_plan(sowing, climate, calendar: str) -> SowingPlan:
    """Parse ``sowing`` (see the module's table) against the climate data."""
    several = isinstance(sowing, (list, tuple))
    items = list(sowing) if several else [sowing]
    if not items:
        raise GridError("sowing: give at least one sowing date")
    sowings, maps = [], []
    for item in items:
        sowings.append(_one(item, climate, calendar, maps))
    labels = [s.label for s in sowings]
    if len(set(labels)) != len(labels):
        raise GridError(f"sowing: a date appears twice ({', '.join(labels)})")
    return SowingPlan(sowings, maps, several)


def _one(item, climate, calendar, maps) -> Sowing:
    import xarray as xr

    day = year_day(item, calendar, "sowing")
    if day is not None:
        return Sowing(day.label, month_day=day.month_day, doy=day.doy)
    if isinstance(item, str):
        if item in climate.ds.data_vars:
            return _map(climate.ds[item], item, climate, calendar, maps)
        raise GridError(f"sowing {item!r}: not a month and day (05-01) nor a variable of {climate.source}")
    if isinstance(item, xr.DataArray):
        return _map(item, str(item.name or f"map {len(maps) + 1}"), climate, calendar, maps)
    raise GridError(f"sowing: {item!r} is not a month-day text, a day of year, a date or a map")


@dataclass(frozen=True)
class YearDay:
    """A day of every year: ``month_day`` (month, day) or ``doy`` (a day
    of year); ``label`` names it ("05-01", "doy 121")."""

    label: str
    month_day: tuple | None = None
    doy: int | None = None

    def in_year(self, year: int, calendar: str) -> int:
        """Its day of year in ``year`` of ``calendar``."""
        if self.month_day is None:
            assert self.doy is not None  # a sowing has one of the two
            return self.doy
        return day_of_year(self.month_day[0], self.month_day[1], year, calendar)


def year_day(item, calendar: str, what: str) -> YearDay | None:
    """``item`` as a day of every year of ``calendar``: a month-day text,
    a date (its month and day) or a day of year (int); None for anything
    else. GridError, beginning with ``what``, for a day that some year of
    the calendar lacks."""
    if isinstance(item, str):
        m = _MONTH_DAY.match(item.strip())
        if not m:
            return None
        month, day = int(m.group(1)), int(m.group(2))
        try:
            day_of_year(month, day, 2001 if calendar in STANDARD_CALENDARS else 2000, calendar)
        except ValueError as exc:
            raise GridError(f"{what} {item!r}: {exc}") from None
        if calendar in STANDARD_CALENDARS and (month, day) == (2, 29):
            raise GridError(f"{what} {item!r}: 29 February is not a date of every year")
        return YearDay(f"{month:02d}-{day:02d}", month_day=(month, day))
    if isinstance(item, _dt.date):
        return year_day(f"{item.month:02d}-{item.day:02d}", calendar, what)
    if isinstance(item, (int, np.integer)) and not isinstance(item, bool):
        if not 1 <= int(item) <= 365:
            raise GridError(f"{what} day of year {int(item)} is outside 1 to 365")
        last = last_day_of_year(calendar)
        if int(item) > last:
            raise GridError(f"{what} day of year {int(item)}: the data's {calendar} calendar has {last} days a year")
        return YearDay(f"doy {int(item)}", doy=int(item))
    return None


def harvest_day(harvest_by, calendar: str) -> YearDay | None:
    """The latest harvest of every season (None: none), checked against
    the calendar as the sowing days are."""
    if harvest_by is None:
        return None
    day = year_day(harvest_by, calendar, "harvest_by")
    if day is None:
        raise GridError(f"harvest_by {harvest_by!r}: not a month and day (10-31), a day of year or a date; "
                        "a grid's latest harvest is the same day in every season")
    return day


def harvest_dates(day: YearDay, years: np.ndarray, calendar: str) -> np.ndarray:
    """(S, 2) int64 yyyyddd of the harvest day in each sowing year and in
    the year after: a season's latest harvest is the first of the two on or
    after its sowing day."""
    return np.array([[(y + k) * 1000 + day.in_year(int(y) + k, calendar) for k in (0, 1)] for y in years],
                    dtype=np.int64).reshape(len(years), 2)


def _map(da, label, climate, calendar, maps) -> Sowing:
    """A day-of-year map, checked: whole days 1 to 365 (NaN where not sown)
    that the calendar has, on the climate's cells."""
    extra = set(da.dims) - set(climate.space)
    if extra:
        raise GridError(f"sowing map {label!r} has dimension(s) {', '.join(sorted(map(str, extra)))}; "
                        f"a day-of-year map is on {', '.join(climate.space)}")
    da = on_climate_cells(da, f"sowing map {label!r}", climate)
    values = np.asarray(da.values, dtype=np.float64)
    finite = values[np.isfinite(values)]
    bad = finite[(finite != np.round(finite)) | (finite < 1) | (finite > 365)]
    if bad.size:
        raise GridError(f"sowing map {label!r}: {bad[0]:g} is not a whole day of year from 1 to 365")
    last = last_day_of_year(calendar)
    if finite.size and finite.max() > last:
        raise GridError(f"sowing map {label!r}: day of year {finite.max():g}; the data's {calendar} calendar has "
                        f"{last} days a year")
    full = da.astype(np.float64).broadcast_like(climate.lat).transpose(*climate.space)
    maps.append(full.drop_vars([c for c in full.coords if c not in full.dims]).load())
    return Sowing(label, map_index=len(maps) - 1)


def season_years(seasons, plan: SowingPlan, axis: TimeAxis) -> np.ndarray:
    """The sowing years: those given (each checked against the data) or
    every year in which all sowing days lie within the data."""
    first, last = int(axis.yrdoy[0]), int(axis.yrdoy[-1])

    def outside(year):
        """The first sowing day of ``year`` outside the data, or None."""
        lo, hi = _doy_span(plan, axis.calendar, year)
        for doy in (lo, hi):
            if not first <= year * 1000 + doy <= last:
                return doy
        return None

    if seasons is None:
        years = [int(y) for y in axis.years() if outside(int(y)) is None]
        if not years:
            raise GridError(f"the data ({axis.describe(0)} to {axis.describe(-1)}) hold no year with every "
                            "sowing day inside them")
        return np.array(years, dtype=np.int64)
    if isinstance(seasons, str):
        seasons = parse_years(seasons)
    years = [int(y) for y in seasons]
    if not years:
        raise GridError("seasons: give at least one year")
    if len(set(years)) != len(years):
        raise GridError("seasons: a year appears twice")
    for year in years:
        doy = outside(year)
        if doy is not None:
            raise GridError(f"season {year}: the sowing day {year} day {doy} is outside the data "
                            f"({axis.describe(0)} to {axis.describe(-1)})")
    return np.array(years, dtype=np.int64)


def _doy_span(plan: SowingPlan, calendar: str, year: int):
    """The earliest and latest sowing day of year in ``year``."""
    days = []
    for s in plan.sowings:
        if s.map_index is not None:
            values = plan.maps[s.map_index].values
            if np.isfinite(values).any():
                days += [int(np.nanmin(values)), int(np.nanmax(values))]
        elif s.doy is not None:
            days.append(s.doy)
        else:
            days.append(day_of_year(s.month_day[0], s.month_day[1], year, calendar))
    if not days:
        raise GridError("sowing: the sowing maps hold no day of year (all missing)")
    return min(days), max(days)
