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

Sources and formats (``format=None`` recognises them from the content):

- ``"table"``: a CSV, tab- or semicolon-separated file with a header line,
  or a pandas DataFrame (dates from a ``date`` column or the index);
  ``units=`` converts tmax/tmin from K and srad from kJ m-2 d-1 or W m-2
  (see :mod:`mzkit.weatherio.units`).
- ``"power"``: a POWER daily CSV (header block ``-BEGIN HEADER-`` ...
  ``-END HEADER-``; YEAR, DOY or YEAR, MO, DY; T2M_MAX, T2M_MIN,
  ALLSKY_SFC_SW_DWN); latitude from the header.
- ``"cabo"``: a CABO station file (``*`` comments, a station line, one line
  a day; irradiation in kJ m-2 d-1); latitude from the station line.

Missing values: a blank cell, NaN, -99, -999 or -9999 (and the markers given
as ``missing=``). They, and days the table lacks, are refused with their
row and column unless ``fill_gaps=N`` allows filling runs of up to N days
by linear interpolation; every filled value is listed in
``Weather.filled`` as a (date, column) pair. A line that repeats the
previous day exactly is dropped with a note in ``Weather.notes``; a date
repeated with other values is refused.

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
import operator
import warnings
from dataclasses import dataclass, field, replace

from . import formats as weatherio
from ..core.daylength import day_lengths
from ..core.errors import WeatherError, WeatherWarning
from ..core.dates import from_yrdoy, parse_date, to_yrdoy
from .days import RANGES, read_days
from .gaps import fill_gaps as _fill
from .layout import resolve
from .sanity import suspect

REQUIRED = ("date", "tmax", "tmin", "srad")
OPTIONAL = ("snow", "dayl", "twilen", "sw", "ll", "leafno")
VALUE_COLUMNS = ("tmax", "tmin", "srad", "snow", "dayl", "twilen", "sw", "ll")
DEFAULT_SW = 0.20
DEFAULT_LL = 0.10
LAT_TOLERANCE = 0.1  # degrees; day lengths differ by a minute or two at most

__all__ = ["Weather", "read_weather", "parse_date", "to_yrdoy", "from_yrdoy", "DEFAULT_SW", "DEFAULT_LL",
           "REQUIRED", "OPTIONAL", "RANGES"]


@dataclass
class Weather:
    """A checked daily weather table: parallel lists, one entry per day.

    ``soil_water`` says where ``sw`` and ``ll`` came from (see the module
    docstring), ``filled`` lists the (date, column) values filled in,
    ``notes`` what the reader did beyond reading (rows dropped, defaults
    used), one line each.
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

    def __post_init__(self):
        if not self.yrdoy:
            self.yrdoy = [to_yrdoy(d) for d in self.dates]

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
        return f"<Weather{where}: {days}{lat}; {' '.join(columns)}{extra}>"

    def index(self, day: _dt.date) -> int:
        """Row index of a date of the table."""
        offset = (day - self.dates[0]).days
        if not 0 <= offset < len(self.dates):
            raise WeatherError(f"{day.isoformat()} is outside the table ({self.dates[0]} to {self.dates[-1]})",
                               source=self.source)
        return offset


def read_weather(source, lat: float | None = None, *, sw=None, ll=None, fill_gaps: int = 0, format=None,
                 columns=None, units=None, missing=None, delimiter=None, decimal: str = ".") -> Weather:
    """Read and check a daily weather table.

    ``source``: a path or an open file (a delimited table, a POWER daily CSV
    or a CABO station file; ``format`` "table", "power" or "cabo", or None
    to recognise it), a pandas DataFrame (the dates from a ``date`` column
    or the index), or a :class:`Weather` (returned as it is, with day
    lengths filled in from ``lat`` when it lacks them and, when ``sw``/``ll``
    are given, a copy with them where its soil water is not the table's).

    ``lat``: the site's latitude in degrees (north positive), needed when
    neither the table nor the file gives day lengths or a latitude.
    ``sw``, ``ll``: the seed layer's constant soil water and lower limit
    (cm3/cm3) for a table without those columns (default DEFAULT_SW and
    DEFAULT_LL). ``fill_gaps``: the longest run of days without a value
    that is filled by linear interpolation (0: refuse every one).
    ``columns``: the table's column name -> the file's (None ignores one);
    ``units``: {"tmax"/"tmin": "degC" or "K", "srad": "MJ m-2 d-1",
    "kJ m-2 d-1" or "W m-2"}; ``missing``: more missing-value markers
    (numbers or texts); ``delimiter`` (",", "\\t" or ";"; None: from the
    header line) and ``decimal`` ("." or ",") for delimited files.

    Returns a :class:`Weather`. Raises :class:`WeatherError` naming the
    file, row and column of the first fault; warns with
    :class:`WeatherWarning` on suspect data.
    """
    if isinstance(source, Weather):
        return _reuse(source, lat, sw, ll)
    limit = _gap_limit(fill_gaps)
    raw = weatherio.load(source, format=format, delimiter=delimiter, decimal=decimal)
    layout = resolve(raw, columns, units, missing)
    site_lat = _site_latitude(raw, lat)
    days = read_days(raw, layout, limit)
    filled = _fill(days, layout, limit, raw)
    notes = days.notes
    if filled:
        notes.append(f"{raw.source}: {len(filled)} missing value(s) filled by linear interpolation "
                     "(Weather.filled lists them)")
    values = days.values
    _check_days(days, values, layout, raw)
    n = len(days.dates)
    sw_list, ll_list, soil = _soil_water(n, values.get("sw"), values.get("ll"), sw, ll, raw.source, notes, 3)
    weather = Weather(
        dates=days.dates, tmax=values["tmax"], tmin=values["tmin"], srad=values["srad"], sw=sw_list, ll=ll_list,
        snow=values.get("snow", [0.0] * n), dayl=values.get("dayl"), twilen=values.get("twilen"),
        leafno=[int(v) for v in values["leafno"]] if "leafno" in values else None, lat=site_lat,
        source=raw.source, soil_water=soil, filled=filled, notes=notes,
    )
    if weather.dayl is None:
        _add_day_lengths(weather, site_lat, raw.source)
    for message in suspect(days.dates, days.rows, weather.tmax, weather.tmin, raw.source, raw.row_kind):
        warnings.warn(WeatherWarning(message), stacklevel=2)
    return weather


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


def _soil_water(n, table_sw, table_ll, sw, ll, source, notes, stacklevel):
    """(sw list, ll list, where they came from) for a table of ``n`` days."""
    parts = []
    for name, column, given, default in (("sw", table_sw, sw, DEFAULT_SW), ("ll", table_ll, ll, DEFAULT_LL)):
        if column is not None:
            if given is not None:
                notes.append(f"{source}: {name} from the table's column; {name}={given!r} not used")
            parts.append((column, "table"))
        elif given is not None:
            parts.append(([_fraction(name, given, source)] * n, "given"))
        else:
            parts.append(([default] * n, "default"))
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


def _reuse(weather: Weather, lat, sw, ll) -> Weather:
    """A checked Weather with day lengths, and with ``sw``/``ll`` where its
    own soil water is not from its table (a copy then: the caller's object
    may be shared)."""
    if weather.dayl is None:
        _add_day_lengths(weather, lat, weather.source)
    if sw is None and ll is None:
        return weather
    origin = dict(zip(("sw", "ll"), _origins(weather.soil_water)))
    notes = list(weather.notes)
    sw_list, ll_list, soil = _soil_water(
        len(weather), weather.sw if origin["sw"] == "table" else None,
        weather.ll if origin["ll"] == "table" else None,
        sw if sw is not None or origin["sw"] != "given" else weather.sw[0],
        ll if ll is not None or origin["ll"] != "given" else weather.ll[0], weather.source, notes, 4)
    return replace(weather, sw=sw_list, ll=ll_list, soil_water=soil, notes=notes, yrdoy=list(weather.yrdoy))


def _origins(soil_water: str):
    """("table" | "given" | "default") for sw and for ll."""
    if soil_water.startswith("sw "):
        sw_part, ll_part = soil_water.split(", ")
        return sw_part[3:], ll_part[3:]
    return soil_water, soil_water


def _add_day_lengths(weather: Weather, lat, source):
    if lat is None:
        raise WeatherError("the table has no day lengths (dayl, twilen): give the site's latitude", source=source)
    lat = _latitude(lat, source)
    weather.lat = lat
    by_doy = {}  # one computation per day of year; the same function, so the same bits
    pairs = []
    for day in weather.dates:
        doy = day.timetuple().tm_yday
        pair = by_doy.get(doy)
        if pair is None:
            pair = by_doy[doy] = day_lengths(lat, doy)
        pairs.append(pair)
    weather.dayl = [p[0] for p in pairs]
    weather.twilen = [p[1] for p in pairs]
