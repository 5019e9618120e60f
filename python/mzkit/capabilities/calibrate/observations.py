"""Observed stage dates of field trials, one row per site-year.

==================  ========  ===================================================
column              required  meaning
==================  ========  ===================================================
weather             yes       the site-year's daily weather (CSV file; relative
                              paths are taken from the observation file's folder)
lat                 no        latitude (degrees north, -90 to 90), for weather
                              without day lengths
sowing              no        sowing date (2021-04-25 or 2021115); default: the
                              first day of the weather
emergence, silking  no        observed dates of stage events, blank = not
maturity, ...                 observed: germination, emergence, end_juvenile,
                              floral_induction, silking, grain_fill_start,
                              grain_fill_end, maturity
record.field        no        an input value of this site-year only
                              (planting.sdepth, planting.pltpop, ...)
any other           no        an identifier (site, year, ...), copied to the
                              tables of results
==================  ========  ===================================================

The same rows may come as a pandas DataFrame or a list of dicts (then
``weather`` may also be a :class:`~mzkit.Weather` or a DataFrame). An
observed date must lie between the sowing date and the last day of the
weather, and no earlier than the events observed before it in the season
(maturity not before silking). Column names are taken without surrounding
blanks and in lower case, in every form: two that differ only in case are
one column given twice. Errors name the file, the row (1 = the first row
under the header) and the column.
"""

from __future__ import annotations

import csv
import datetime as _dt
import os
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Callable, NoReturn

import pandas as pd

from ...core.errors import ArgumentTypeError, LocatedError, OutsideWeatherError, WeatherError, located
from ...core.stages import EVENT_KEYS, EVENT_LABELS
from ...weather.read import Weather, read_weather
from ...core.dates import parse_date, row_of
from .parameters import ParameterError, field_format

# Events that can be observed (sowing is the sowing column).
OBSERVABLE = tuple(k for k in EVENT_KEYS if k != "sowing")
RESERVED = ("weather", "lat", "sowing")


class ObservationError(LocatedError):
    """Observations that cannot be used; names the file, row and column.

    Attributes
    ----------
    reason : str
        What is wrong, without where.
    source : object
        The observation file (or None).
    row : object
        The row, counted from 1 after the header (or None).
    column : str or None
        The column (or None).
    """


class ObservedOutsideWeatherError(ObservationError, OutsideWeatherError):
    """A sowing or observed date outside its site-year's weather: the
    :class:`OutsideWeatherError` of every route, named by file, row and
    column as every ObservationError is."""

    def __init__(self, what, date, first, last, fault="is outside", source=None, row=None, column=None):
        OutsideWeatherError.__init__(self, what, date, first, last, fault)
        self.source, self.row, self.column = source, row, column
        Exception.__init__(self, located(self.reason, source, row, column))

    def __reduce__(self):
        return (type(self), (self.what, self.date, self.first, self.last, self.fault, self.source, self.row,
                             self.column))


@dataclass
class SiteYear:
    """One site-year of a trial set: one row of the observations.

    Attributes
    ----------
    row : int
        The row in the observations, counted from 1 after the header, as
        the messages name it.
    weather : Weather
        Its weather.
    sow : int
        The sowing day's index in the weather.
    observed : dict
        Event key -> observed date.
    overrides : dict
        ``"record.field"`` -> value, applied to its inputs.
    ids : dict
        Its identifier columns (site, year, ...).
    """

    row: int
    weather: Weather
    sow: int
    observed: dict = field(default_factory=dict)
    overrides: dict = field(default_factory=dict)
    ids: dict = field(default_factory=dict)

    @property
    def sowing(self) -> _dt.date:
        return self.weather.dates[self.sow]

    def label(self) -> str:
        """The identifiers joined by ``_`` (the row number when there are none)."""
        return "_".join(str(v) for v in self.ids.values()) if self.ids else f"row {self.row}"


@dataclass
class Observations:
    """The site-years of a trial set, with the events observed in any row.

    Attributes
    ----------
    sites : list of SiteYear
        One per row, in the table's order.
    source : str or None
        The file read (None for a DataFrame).
    """

    sites: list
    source: str | None = None

    def __len__(self) -> int:
        return len(self.sites)

    def __iter__(self):
        return iter(self.sites)

    def __getitem__(self, i):
        return self.sites[i]

    @property
    def events(self) -> list[str]:
        """Observed events in season order."""
        seen = {e for s in self.sites for e in s.observed}
        return [e for e in OBSERVABLE if e in seen]

    @property
    def id_columns(self) -> list[str]:
        names: dict[str, None] = {}
        for s in self.sites:
            for k in s.ids:
                names.setdefault(k, None)
        return list(names)

    @property
    def n_observed(self) -> int:
        return sum(len(s.observed) for s in self.sites)

    def __repr__(self) -> str:
        """One line: the site-years, their sowing years, the events observed."""
        years = sorted({s.sowing.year for s in self.sites})
        span = f", sown {years[0]}" + (f" to {years[-1]}" if len(years) > 1 else "") if years else ""
        where = f" from {self.source}" if self.source else ""
        return (f"<Observations{where}: {len(self)} site-years{span}, {self.n_observed} observed dates "
                f"({', '.join(self.events) or 'none'})>")

    def to_frame(self) -> pd.DataFrame:
        """One row per site-year: identifiers, row, weather source, lat,
        sowing and each observed event's date (datetime64, NaT where not
        observed)."""
        rows = [{**s.ids, "row": s.row, "weather": s.weather.source, "lat": s.weather.lat, "sowing": s.sowing,
                 **{e: s.observed.get(e) for e in self.events}} for s in self.sites]
        frame = pd.DataFrame(rows, columns=[*self.id_columns, "row", "weather", "lat", "sowing", *self.events])
        for name in ("sowing", *self.events):
            frame[name] = pd.to_datetime(frame[name])
        return frame

    def _repr_html_(self) -> str:
        return self.to_frame()._repr_html_()

    def subset(self, keep: Callable[[int], bool]) -> "Observations":
        return Observations([s for i, s in enumerate(self.sites) if keep(i)], self.source)


def read_observations(source: Any, *, require_events: bool = True) -> Observations:
    """Observed stage dates of site-years.

    Parameters
    ----------
    source : str, path, DataFrame, list of dict or Observations
        A CSV file, a pandas DataFrame, a list of dicts, or an
        :class:`Observations` (returned as it is).
    require_events : bool, default True
        False accepts rows without observed dates (the site-years of a
        sensitivity analysis).

    Returns
    -------
    Observations

    Raises
    ------
    ObservationError
        Naming the file, row and column of the first fault; weather errors
        are reported with the row that names the weather.
    """
    if isinstance(source, Observations):
        obs = source
    elif type(source).__name__ == "DataFrame" and type(source).__module__.split(".")[0] == "pandas":
        records = source.reset_index(drop=True).to_dict("records")
        obs = _from_rows([(n, r) for n, r in enumerate(records, start=1)], "DataFrame", None)
    elif isinstance(source, (str, os.PathLike)):
        obs = _from_rows(_csv_rows(Path(source)), os.fspath(source), Path(source).parent)
    elif isinstance(source, (list, tuple)):
        for n, item in enumerate(source, start=1):
            if not isinstance(item, dict):
                raise ObservationError(f"a row must be a dict, not {type(item).__name__}", row=n)
        obs = _from_rows(list(enumerate(source, start=1)), None, None)
    else:
        raise ArgumentTypeError(f"observations must be a CSV path, a DataFrame or a list of dicts, not "
                        f"{type(source).__name__}")
    if not obs.sites:
        raise ObservationError("no site-years (the table has no rows)", obs.source)
    if require_events and not obs.n_observed:
        raise ObservationError(f"no observed dates: give at least one of the columns {', '.join(OBSERVABLE)}",
                               obs.source)
    return obs


def _csv_rows(path: Path):
    try:
        with open(path, newline="", encoding="utf-8-sig") as f:
            reader = csv.DictReader(f)
            if not reader.fieldnames:
                raise ObservationError("the file is empty", path)
            names = [str(n).strip().lower() for n in reader.fieldnames]
            for name in names:
                if names.count(name) > 1:
                    raise ObservationError(f"column {name!r} appears twice", path)
            if "weather" not in names:
                shown = ", ".join(names[:8]) + (", ..." if len(names) > 8 else "")
                raise ObservationError(f"no 'weather' column, so not an observation file (its columns: {shown}); "
                                       "each row names its site-year's weather file", path)
            rows = []
            for n, r in enumerate(reader, start=1):
                if None in r:
                    raise ObservationError("the row has more cells than the header", path, n)
                if all(not (v or "").strip() for v in r.values()):
                    continue
                rows.append((n, {k.strip().lower(): v for k, v in r.items()}))
            return rows
    except OSError as exc:
        raise ObservationError(f"cannot read the observation file: {exc.strerror}", path) from None
    except csv.Error as exc:
        raise ObservationError(f"not a readable CSV file: {exc}", path) from None
    except UnicodeDecodeError as exc:
        raise ObservationError(f"not UTF-8 text: byte {exc.object[exc.start]:#04x} at offset {exc.start}",
                               path) from None


def _blank(value) -> bool:
    if value is None:
        return True
    if isinstance(value, float) and value != value:  # NaN of a DataFrame
        return True
    if isinstance(value, str) and not value.strip():
        return True
    return type(value).__name__ in ("NaTType", "NAType")


def _from_rows(rows, source, base_dir) -> Observations:
    weathers: dict = {}  # (path, lat) -> Weather: each file read once
    sites = [_site(n, values, source, base_dir, weathers) for n, values in rows]
    return Observations(sites, source)


def _site(row: int, values: dict, source, base_dir, weathers) -> SiteYear:
    def fail(reason: str, column: str | None) -> NoReturn:
        raise ObservationError(reason, source, row, column)

    values = _named(values, fail)
    if _blank(values.get("weather")):
        fail("no weather", "weather")
    lat = None
    if not _blank(values.get("lat")):
        try:
            lat = float(values["lat"])
        except (TypeError, ValueError):
            fail(f"{values['lat']!r} is not a latitude in degrees", "lat")
        if not -90.0 <= lat <= 90.0:
            fail(f"{values['lat']!r} is not a latitude from -90 to 90 degrees", "lat")
    weather = _weather(values["weather"], lat, base_dir, weathers, lambda r: fail(r, "weather"))

    sow = 0
    if not _blank(values.get("sowing")):
        sow = _day_index(weather, values["sowing"], "sowing", (source, row))
    observed, overrides, ids = {}, {}, {}
    for key, value in values.items():
        if key in RESERVED or _blank(value):
            continue
        if not isinstance(key, str):
            fail(f"column name {key!r} is not text", None)
        if key in OBSERVABLE:
            i = _day_index(weather, value, key, (source, row))
            if i < sow:
                fail(f"{EVENT_LABELS[key]} on {weather.dates[i]} is before the sowing date {weather.dates[sow]}",
                     key)
            observed[key] = weather.dates[i]
        elif "." in key:
            overrides[key] = _override(key, value, fail)
        else:
            ids[key] = value.strip() if isinstance(value, str) else value
    _in_season_order(observed, fail)
    return SiteYear(row, weather, sow, observed, overrides, ids)


def _named(values: dict, fail: Callable[..., NoReturn]) -> dict:
    """The row with its column names as the CSV reader takes them (blanks
    stripped, lower case); two names that become one are refused, as the
    CSV reader refuses a column that appears twice."""
    out, given = {}, {}
    for key, value in values.items():
        name = key.strip().lower() if isinstance(key, str) else key
        if name in given:
            fail(f"the columns {given[name]!r} and {key!r} are one column {name!r} given twice", key)
        given[name] = key
        out[name] = value
    return out


def _in_season_order(observed: dict, fail: Callable[..., NoReturn]) -> None:
    """Observed events no earlier than the events before them in the season."""
    seen = [(event, observed[event]) for event in OBSERVABLE if event in observed]
    for (before, first), (later, day) in zip(seen, seen[1:]):
        if day < first:
            fail(f"{EVENT_LABELS[later]} on {day} is before {EVENT_LABELS[before]} on {first}", later)


def _weather(value, lat, base_dir, weathers, fail: Callable[..., NoReturn]) -> Weather:
    if isinstance(value, (str, os.PathLike)):
        path = os.fspath(value).strip() if isinstance(value, str) else os.fspath(value)
        if base_dir is not None and not os.path.isabs(path):
            path = os.path.join(base_dir, path)
        key = (os.path.abspath(path), lat)
        if key not in weathers:
            try:
                weathers[key] = read_weather(path, lat=lat)
            except WeatherError as exc:
                fail(str(exc))
        return weathers[key]
    try:
        return read_weather(value, lat=lat)
    except (WeatherError, TypeError) as exc:
        fail(str(exc))


def _day_index(weather: Weather, value, column: str, where: tuple[object, object]) -> int:
    """The weather row of the date in ``column`` of the row ``where`` (source, row)."""
    try:
        day = parse_date(value)
    except (ValueError, TypeError):
        raise ObservationError(f"{value!r} is not a date (use 2021-04-25 or 2021115)", *where, column) from None
    try:
        return row_of(weather.yrdoy, day, column)
    except OutsideWeatherError as exc:
        raise ObservedOutsideWeatherError(exc.what, exc.date, exc.first, exc.last, exc.fault, *where,
                                          column) from None


def _override(key: str, value, fail: Callable[..., NoReturn]):
    try:
        _record, _name, fmt = field_format(key)
    except ParameterError as exc:
        fail(exc.reason, key)
    if not isinstance(value, str):
        return value
    try:
        return int(value) if fmt.kind == "I" else float(value)
    except ValueError:
        fail(f"{value.strip()!r} is not {'an integer' if fmt.kind == 'I' else 'a number'}", key)
