"""Daily weather tables for a season.

A table holds one row per day, in date order without gaps:

========  ========  ==========================================================
column    required  meaning (unit, accepted range)
========  ========  ==========================================================
date      yes       ISO date (2024-04-25) or year * 1000 + day of year
                    (2024116); or the columns year and doy, or year, month
                    and day
tmax      yes       maximum air temperature (degC, -60 to 60)
tmin      yes       minimum air temperature (degC, -60 to 60; above tmax is
                    a warning)
srad      yes       solar radiation (MJ/m2/d, 0 to 50)
snow      no        snow cover (mm water, 0 to 10000; 0 when absent)
dayl      no        day length (h, 0 to 24)
twilen    no        day length including civil twilight (h, dayl to 24)
sw        no        soil water of the seed layer (cm3/cm3, 0 to 1; when
                    absent: ``sw=`` or DEFAULT_SW, 0.20)
ll        no        lower limit of soil water of the seed layer (cm3/cm3, 0
                    to 1; when absent: ``ll=`` or DEFAULT_LL, 0.10)
leafno    no        leaf number (whole number, 0 to 100)
========  ========  ==========================================================

When ``dayl`` and ``twilen`` are absent they are computed from the site's
latitude (see :mod:`mzkit.daylength`); a table with only one of them is
refused. Column names are matched without regard to case or surrounding
blanks (``columns=`` maps other names); other columns are ignored.

Sources and formats (``format=None`` recognises them from the content, in
the order of the registry :mod:`mzkit.weather.formats`):

- ``"table"``: a delimited text table (any one-character delimiter, or
  blanks; a header line or ``names=``; ``decimal=","``), or a pandas
  DataFrame (dates from a ``date`` column or the index); see
  :mod:`mzkit.weather.delimited`.
- ``"power"``: a POWER daily CSV (header block ``-BEGIN HEADER-`` ...
  ``-END HEADER-``; YEAR, DOY or YEAR, MO, DY; T2M_MAX, T2M_MIN,
  ALLSKY_SFC_SW_DWN); latitude from the header.
- ``"cabo"``: a CABO station file (``*`` comments, a station line, one line
  a day; irradiation in kJ m-2 d-1; station status lines skipped);
  latitude from the station line.
- a list of paths or a glob pattern: files of one station as one record
  (:mod:`mzkit.weather.several`).

Dates: ISO, year * 1000 + day of year, the layouts of
:func:`mzkit.core.dates.date_layout` recognised from the whole column, or
``date_format=`` (strptime codes). ``units=`` converts tmax/tmin from K or
degF and srad from kJ, J or kWh per m2 and day or W m-2 (see
:mod:`mzkit.core.units`); ``srad="estimate"`` estimates a missing radiation
column (:mod:`mzkit.weather.estimate`). Notes say what was converted or
estimated.

Missing values: a blank cell, NaN, -99, -999 or -9999 (and the markers given
as ``missing=``). ``fill_gaps=N`` fills runs of up to N days by linear
interpolation; every filled value is listed in ``Weather.filled`` as a
(date, column) pair. What stays missing is refused with its row and column
(``require="all"``), or kept for the season runners, which refuse only the
days they simulate (``require="window"``, :mod:`mzkit.weather.window`). A
line that repeats the previous day exactly is dropped with a note in
``Weather.notes``; a date repeated with other values is refused, or
resolved by ``duplicates="first"`` or ``"last"``.

Seed-layer soil water: a ``sw`` or ``ll`` column wins; without one the
column is the constant given as ``sw=``/``ll=``, else the default:
DEFAULT_SW 0.20 above DEFAULT_LL 0.10, a seed layer moist enough that water
never delays germination (germination waits only while sw <= ll).
``Weather.soil_water`` says where they came from: "table", "given",
"default", or "sw table, ll default" (and so on) when the two differ.

Latitude: from the file where the format carries it; a ``lat=`` that
differs from it by more than LAT_TOLERANCE (0.1 degree) is refused.

Warnings (:class:`mzkit.WeatherWarning`, naming the file and rows): the
same tmax and tmin on 7 or more days in a row; tmin above tmax (the values
are used as they are); a given or default sw not above ll.
"""

from __future__ import annotations

import datetime as _dt
import functools
import logging
import operator
import warnings
from collections.abc import Sequence
from dataclasses import dataclass, field, replace
from typing import Any

import numpy as np

from . import formats
from ..core.daylength import day_lengths_of
from ..core.errors import OutsideWeatherError, WeatherError, WeatherWarning
from ..core.dates import from_yrdoy, parse_date, row_of, to_yrdoy, yrdoy_of
from .days import RANGES, date_layout_of, duplicates_rule, read_days
from .estimate import add_estimate, wanted
from .fast import read_columns
from .gaps import fill_gaps as _fill
from .layout import conversions, resolve
from .columns import as_column, constant, deferred_dates
from .sanity import suspect
from .several import join, several_sources
from .soil import DEFAULT_LL, DEFAULT_SW, origins, seed_layer_water
from .source import Options
from .window import as_numbers, keep_missing, unfilled_note

log = logging.getLogger("mzkit.weather")

REQUIRED = ("date", "tmax", "tmin", "srad")
OPTIONAL = ("snow", "dayl", "twilen", "sw", "ll", "leafno")
VALUE_COLUMNS = ("tmax", "tmin", "srad", "snow", "dayl", "twilen", "sw", "ll")
LAT_TOLERANCE = 0.1  # degrees; day lengths differ by a minute or two at most
_WHOLE = ("leafno", "yrdoy")
_COLUMNS = frozenset(VALUE_COLUMNS + _WHOLE)

__all__ = ["Weather", "read_weather", "parse_date", "to_yrdoy", "from_yrdoy", "DEFAULT_SW", "DEFAULT_LL",
           "REQUIRED", "OPTIONAL", "RANGES"]


@dataclass
class Weather:
    """A checked daily weather table: parallel lists, one entry per day.

    Made by :func:`read_weather`. The value columns, ``leafno`` and
    ``yrdoy`` are lists of a list type that also keeps the values as the
    engine's arrays (float32; int32 for yrdoy and leafno), made once:
    :meth:`mzkit.native.WeatherTable.from_weather` takes them without
    converting again. A column assigned anew (a plain list, a tuple or an
    array) becomes such a list of its values; a list changed in place makes
    its array anew the next time it is taken. A table read at once (and a
    column assigned as an array) makes the Python list of a column, and of
    ``dates``, the first time it is used as a list (see
    :mod:`mzkit.weather.columns`): ``len`` and the engine's table need none.

    Attributes
    ----------
    dates : list of datetime.date
        The days, one after another.
    tmax, tmin : list of float
        Maximum and minimum air temperature, degC.
    srad : list of float
        Daily solar radiation, MJ/m2/d.
    sw, ll : list of float
        Seed-layer soil water and its lower limit, cm3/cm3.
    snow : list of float
        Snow cover, mm of water.
    dayl, twilen : list of float
        Day length and day length with civil twilight, hours.
    leafno : list of int or None
        The leaf number of each day, or None for the leaf rule.
    lat : float or None
        The site's latitude, degrees north, when known.
    source : str or None
        Where the table was read from.
    yrdoy : list of int
        The days as year * 1000 + day of year.
    soil_water : str
        Where ``sw`` and ``ll`` came from (see the module docstring).
    filled : list
        The (date, column) values filled in.
    notes : list of str
        What the reader did beyond reading (rows dropped, defaults used),
        one line each.
    missing : list
        Read with ``require="window"``: the runs of values left missing,
        NaN in the lists, as (first date, last date, column, the
        WeatherError naming file, line and column); a season may not use
        those days.
    """

    dates: list
    tmax: list
    tmin: list
    srad: list
    sw: list
    ll: list
    snow: list
    dayl: list
    twilen: list
    leafno: list | None = None
    lat: float | None = None
    source: str | None = None
    yrdoy: list = field(default_factory=list)
    soil_water: str = "table"
    filled: list = field(default_factory=list)
    notes: list = field(default_factory=list)
    missing: list = field(default_factory=list)

    def __setattr__(self, name, value):
        # Each column is a list that keeps the engine's array of its values
        # (mzkit.weather.columns): WeatherTable.from_weather takes those.
        object.__setattr__(self, name, as_column(value, np.int32 if name in _WHOLE else np.float32)
                           if name in _COLUMNS else value)

    def __post_init__(self):
        if not self.yrdoy:
            self.yrdoy = yrdoy_of(self.dates)

    def __len__(self) -> int:
        return len(self.dates)

    def __repr__(self) -> str:
        """One line: where from, the days, the latitude, the columns."""
        where = f" {self.source}" if self.source else ""
        days = f"{self.dates[0]} to {self.dates[-1]}, {len(self)} days" if self.dates else "no days"
        lat = f", lat {self.lat:g}" if self.lat is not None else ""
        columns = ["tmax", "tmin", "srad", "dayl", "twilen", *(c for c in ("sw", "ll") if self.soil_water == "table"),
                   *(["leafno"] if self.leafno is not None else []), *(["snow"] if any(self.snow) else [])]
        extra = f"; {len(self.filled)} values filled" if self.filled else ""
        extra += f"; {len(self.notes)} notes" if self.notes else ""
        extra += f"; {len(self.missing)} runs missing" if self.missing else ""
        return f"<Weather{where}: {days}{lat}; {' '.join(columns)}{extra}>"

    def index(self, day: _dt.date, what: str | None = None) -> int:
        """Row index of a date of the table; :class:`OutsideWeatherError`
        (a WeatherError) naming the date (as the ``what`` date: "sowing",
        "stop"), the first and the last day when the table lacks it."""
        try:
            return row_of(self.yrdoy, day, what)
        except OutsideWeatherError as exc:
            raise exc.at(source=self.source) from None


def read_weather(source: Any, lat: float | None = None, *, sw: float | None = None, ll: float | None = None,
                 fill_gaps: int = 0, format: str | None = None, columns: Any = None, units: Any = None,
                 missing: Any = None, delimiter: str | None = None, decimal: str = ".",
                 names: Sequence[str] | None = None, date_format: str | None = None, duplicates: str = "error",
                 require: str = "all", srad: str | None = None) -> Weather:
    """Read and check a daily weather table.

    Parameters
    ----------
    source : str, path, file, list, DataFrame or Weather
        A path or an open file (a delimited table, a POWER daily CSV or a
        CABO station file), a list of paths or a glob pattern ("NL1.*":
        files of one station read as one record, see
        :mod:`mzkit.weather.several`), a pandas DataFrame (the dates from a
        ``date`` column or the index), or a :class:`Weather` (returned as it
        is, with day lengths filled in from ``lat`` when it lacks them and,
        when ``sw``/``ll`` are given, a copy with them where its soil water
        is not the table's).
    lat : float, optional
        The site's latitude in degrees (north positive), needed when neither
        the table nor the file gives day lengths or a latitude.
    sw, ll : float, optional
        The seed layer's constant soil water and lower limit (cm3/cm3) for a
        table without those columns (default DEFAULT_SW and DEFAULT_LL).
    fill_gaps : int, default 0
        The longest run of days without a value that is filled by linear
        interpolation (0: refuse every one).
    format : {"table", "power", "cabo"}, optional
        The file's format; None recognises it.
    columns : dict, optional
        The table's column name -> the file's (None ignores one).
    units : dict, optional
        {"tmax"/"tmin": "degC", "K" or "degF", "srad": "MJ m-2 d-1",
        "kJ m-2 d-1", "J m-2 d-1", "W m-2" or "kWh m-2 d-1"}.
    missing : number, str or list, optional
        More missing-value markers (numbers or texts).
    delimiter : str, optional
        One character, " " for blanks of any length; None: from the first
        line (delimited files).
    decimal : {".", ","}, default "."
        The decimal sign of delimited files.
    names : sequence of str, optional
        The column names of a delimited table without a header line.
    date_format : str, optional
        The strptime codes of a single date column ("%d.%m.%Y"); None
        recognises ISO dates, year * 1000 + day of year and the layouts of
        :func:`mzkit.core.dates.date_layout` (dd/mm/yyyy that could as well
        be mm/dd/yyyy throughout the file is refused, asking for it).
    duplicates : {"error", "first", "last"}, default "error"
        A date on two rows in a row with different values is refused, or
        resolved by keeping the first or the last of them (a note lists
        them); a row that repeats the one before exactly is dropped in
        every case.
    require : {"all", "window"}, default "all"
        "all": every day of the table must have its values, after
        ``fill_gaps``; "window": values that stay missing are kept as NaN
        and listed in ``Weather.missing``, and the season runners refuse
        only those inside the days they simulate (see
        :mod:`mzkit.weather.window`).
    srad : {None, "estimate"}, optional
        "estimate" for a table without radiation: estimated from tmax - tmin
        and the latitude (see :mod:`mzkit.weather.estimate`), with a note
        saying so.

    Returns
    -------
    Weather

    Raises
    ------
    WeatherError
        Naming the file, row and column of the first fault.

    Warns
    -----
    WeatherWarning
        On suspect data.
    """
    if isinstance(source, Weather):
        return _reuse(source, lat, sw, ll)
    files = several_sources(source)
    if files is not None:
        options = dict(sw=sw, ll=ll, fill_gaps=fill_gaps, format=format, columns=columns, units=units,
                       missing=missing, delimiter=delimiter, decimal=decimal, names=names, date_format=date_format,
                       duplicates=duplicates, require=require, srad=srad)
        return join([read_weather(f, lat, **options) for f in files], keep_missing(require), LAT_TOLERANCE)
    limit = _gap_limit(fill_gaps)
    keep = keep_missing(require)
    src, fmt = formats.opened(source, format)
    cutting = Options(delimiter, decimal, None if names is None else tuple(names))
    # The common case read at once; anything else (and every fault) row by row.
    found = read_columns(src, fmt, cutting, columns, units, missing, date_format, srad)
    if found is not None:
        site_lat = _site_latitude(found.raw, lat)
        duplicates_rule(duplicates)
        read = _Read(found.raw, deferred_dates(found.yrdoy), found.rows, found.values,
                     found.raw.notes + conversions(found.layout, found.raw.source), [], None,
                     as_column(found.yrdoy, np.int32, copy=False))
    else:
        raw = fmt.read(src, cutting)
        layout = resolve(raw, columns, units, missing, optional=("srad",) if wanted(srad) else ())
        layout.date_format = date_layout_of(raw, layout, date_format)
        site_lat = _site_latitude(raw, lat)
        read = _read_rows(raw, layout, limit, keep, duplicates_rule(duplicates), srad, site_lat)
    raw, values, notes = read.raw, read.values, read.notes
    n = len(read.dates)
    sw_list, ll_list, soil = seed_layer_water(n, values.get("sw"), values.get("ll"), sw, ll, raw.source, notes, 3)
    columns = _own_columns(values)
    weather = Weather(
        dates=read.dates, tmax=columns["tmax"], tmin=columns["tmin"], srad=columns["srad"], sw=sw_list, ll=ll_list,
        snow=columns["snow"] if "snow" in columns else constant(0.0, n),
        dayl=columns.get("dayl"), twilen=columns.get("twilen"),  # computed below when absent
        leafno=_leaf_numbers(values["leafno"]) if "leafno" in values else None, lat=site_lat,
        source=raw.source, soil_water=soil, filled=read.filled, notes=notes, missing=read.unfilled or [],
        yrdoy=[] if read.yrdoy is None else read.yrdoy,
    )
    if weather.dayl is None:
        _add_day_lengths(weather, site_lat, raw.source)
    for message in suspect(read.dates, read.rows, values["tmax"], values["tmin"], raw.source, raw.row_kind):
        warnings.warn(WeatherWarning(message), stacklevel=2)
    _log_reading(weather)
    return weather


@dataclass
class _Read:
    """A table's days as a reading found them: the dates, the row of each,
    the value columns (lists, or arrays), notes, filled and unfilled values
    and, when the reading made them, the yyyyddd codes."""

    raw: Any
    dates: list
    rows: Sequence
    values: dict
    notes: list
    filled: list
    unfilled: list | None
    yrdoy: Any = None


def _read_rows(raw, layout, limit, keep, duplicates, srad, site_lat) -> _Read:
    """The careful reading: row by row, every fault named by its row and column."""
    days = read_days(raw, layout, limit, keep, duplicates)
    days.notes[:0] = raw.notes + conversions(layout, raw.source)
    unfilled = [] if keep else None
    filled = _fill(days, layout, limit, raw, unfilled)
    notes = days.notes
    if filled:
        notes.append(f"{raw.source}: {len(filled)} missing value(s) filled by linear interpolation "
                     "(Weather.filled lists them)")
    if unfilled:
        unfilled.sort(key=lambda run: run[0])
        notes.append(unfilled_note(raw.source, unfilled))
    values = as_numbers(days.values) if unfilled else days.values
    if srad is not None:
        add_estimate(values, days.dates, site_lat, raw.source, notes)
    _check_days(days, values, layout, raw)
    return _Read(raw, days.dates, days.rows, values, notes, filled, unfilled)


def _own_columns(values: dict) -> dict:
    """The reading's value columns as a Weather's, its arrays kept without
    a copy (nothing else holds them)."""
    return {name: as_column(v, copy=False) if isinstance(v, np.ndarray) else v for name, v in values.items()}


def _leaf_numbers(values):
    """Leaf numbers as whole numbers (0 where one is still missing)."""
    if isinstance(values, np.ndarray):
        return values.astype(np.int64)
    return [int(v) if v == v else 0 for v in values]


def _log_reading(weather: Weather) -> None:
    """What the reading did besides reading (lines skipped, values filled,
    defaults used), one record per note (logger ``mzkit.weather``)."""
    if weather.dates and log.isEnabledFor(logging.DEBUG):
        log.debug("%s: %d days read, %s to %s", weather.source, len(weather.dates), weather.dates[0],
                  weather.dates[-1])
    for note in weather.notes:
        log.info("%s", note)


def _gap_limit(fill_gaps) -> int:
    try:
        limit = -1 if isinstance(fill_gaps, bool) else operator.index(fill_gaps)
    except TypeError:
        limit = -1
    if limit < 0:
        raise WeatherError(f"fill_gaps={fill_gaps!r}: give the longest run of days to fill, a whole number 0 or "
                           "more (0 refuses every missing value)")
    return limit


def _check_days(days, values, layout, raw):
    """Checks between columns of one day."""
    if "dayl" not in values:
        return
    dayl, twilen = values["dayl"], values["twilen"]
    for i in range(len(days.dates)):
        if twilen[i] < dayl[i]:
            raise WeatherError(f"twilen {twilen[i]:g} is below dayl {dayl[i]:g}", days.rows[i],
                               layout.values["twilen"].label, raw.source, raw.row_kind)


def _site_latitude(raw, lat):
    """The file's latitude, or ``lat``; refused when both are given and differ."""
    if lat is not None:
        lat = _latitude(lat, raw.source)
    if raw.lat is None:
        return lat
    if lat is not None and abs(lat - raw.lat) > LAT_TOLERANCE:
        raise WeatherError(f"lat={lat:g} but the file gives latitude {raw.lat:g} ({raw.lat_where}): leave lat "
                           "out, or check that the file is the site's", source=raw.source)
    return raw.lat


def _latitude(lat, source) -> float:
    try:
        value = float(lat)
    except (TypeError, ValueError):
        raise WeatherError(f"latitude {lat!r} is not a number", source=source) from None
    if not -90.0 <= value <= 90.0:  # also refuses NaN
        raise WeatherError(f"latitude {value:g} is outside -90 to 90 degrees", source=source)
    return value


def _reuse(weather: Weather, lat, sw, ll) -> Weather:
    """A checked Weather with day lengths, and with ``sw``/``ll`` where its
    own soil water is not from its table: a copy whenever anything changes
    (the caller's object may be shared by runs at other latitudes)."""
    if weather.dayl is None:
        weather = replace(weather, yrdoy=list(weather.yrdoy), notes=list(weather.notes))
        _add_day_lengths(weather, lat, weather.source)
    if sw is None and ll is None:
        return weather
    origin = dict(zip(("sw", "ll"), origins(weather.soil_water)))
    notes = list(weather.notes)
    sw_list, ll_list, soil = seed_layer_water(
        len(weather), weather.sw if origin["sw"] == "table" else None,
        weather.ll if origin["ll"] == "table" else None,
        sw if sw is not None or origin["sw"] != "given" else weather.sw[0],
        ll if ll is not None or origin["ll"] != "given" else weather.ll[0], weather.source, notes, 4)
    return replace(weather, sw=sw_list, ll=ll_list, soil_water=soil, notes=notes, yrdoy=list(weather.yrdoy))


def _add_day_lengths(weather: Weather, lat, source):
    if lat is None:
        raise WeatherError("the table has no day lengths (dayl, twilen): give the site's latitude", source=source)
    lat = _latitude(lat, source)
    weather.lat = lat
    doy = as_column(weather.yrdoy, np.int32).as_array(np.int32) % 1000
    table = _day_length_table(lat)
    weather.dayl, weather.twilen = (as_column(table[k, doy], copy=False) for k in (0, 1))


@functools.lru_cache(maxsize=64)
def _day_length_table(lat: float) -> np.ndarray:
    """(dayl, twilen) of each day of year (columns 1 to 366) at ``lat``, by
    the one day-length rule, made once for the stations read again and
    again (read-only: shared)."""
    table = np.zeros((2, 367))
    table[:, 1:] = day_lengths_of(lat, np.arange(1, 367))
    table.flags.writeable = False
    return table
