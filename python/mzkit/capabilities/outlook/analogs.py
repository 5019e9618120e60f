"""This season continued by each year of the site's history: the analog
seasons, as weather tables on this season's calendar.

An analog table of year Y holds one row per day of this season's calendar
from the first day of the growing season (below) to the season's end:
this season's days up to ``today`` (where its record holds them), then
year Y's days from the same calendar day (month and day) on, each re-dated
onto this season's calendar. A season sown on a day is sown on its row, so
the tables serve every sowing of the season (:class:`Window`, made once).
Before sowing (``today`` before the sowing) every row a season reads is
year Y's: the season is the climatology of the site.

Calendar days and leap years: an analog day keeps its month and day. When
this season's year has a 29 February and the analog year has none, the
analog's 28 February stands for both days; an analog year's 29 February is
left out when this season's year has none. So every table has one row per
calendar day, without gaps, and every analog day keeps its own weather and
day lengths.

The season's year and its end (:func:`season_window`): the growing season
that holds the first sowing, 1 January to 31 December for a sowing in
January to June, 1 July to 30 June of the next year for a sowing in July
to December (so a southern summer crop keeps its whole season). The season
ends on that year's last day unless given.

Year Y is the year of its analog of the first sowing. A history year is
used when the history holds every day from the first sowing to the
season's end of its calendar, with no value missing (what it lacks before
that sowing does not count: those rows are NaN, and no season sown on or
after it reads them); this season's own year is never one of them.
"""

from __future__ import annotations

import datetime as _dt
import os
from dataclasses import dataclass, field
from typing import Any

import numpy as np

from ...core.dates import dates_yrdoy, parse_date, parse_years, rows_of, yrdoy_dates
from ...core.cache import OUTLOOK
from ...core.engine import WeatherTable
from ...core.errors import OutlookError, OutsideWeatherError
from ...core.interpret import SeasonTables
from ...weather.kept import weather_tables
from ...weather.read import read_weather

_VALUES = ("tmax", "tmin", "srad", "dayl", "twilen", "sw", "ll")


@dataclass(eq=False)
class Record:
    """A station's days as engine arrays: ``table`` (a WeatherTable),
    ``days`` (datetime64[D], one per row) and the file it came from."""

    table: WeatherTable
    days: np.ndarray
    source: str | None
    kept: bool = False  # the table is the weather cache's, the same object while the file's bytes stay

    @property
    def first(self) -> _dt.date:
        return self.days[0].astype(_dt.date)

    @property
    def last(self) -> _dt.date:
        return self.days[-1].astype(_dt.date)

    def row(self, day: _dt.date, what: str) -> int:
        """The row of ``day``; OutsideWeatherError naming it and the file."""
        found = rows_of(self.days.astype(np.int64), np.datetime64(day, "D").astype(np.int64))
        if found < 0:
            raise OutsideWeatherError(what, day, self.first, self.last, source=self.source)
        return int(found)


def read_record(source, lat=None) -> Record:
    """The :class:`Record` of a path (read once while its bytes stay the
    same), a DataFrame, a list of files or a Weather."""
    if isinstance(source, (str, os.PathLike)) and os.path.isfile(source):
        weather, table, _ = weather_tables(source, lat, require="window")
        # The kept value holds the table, so its id stays its own while it is kept.
        return OUTLOOK.get(("record", id(table)),
                           lambda: Record(table, yrdoy_dates(table.yrdoy), weather.source, kept=True))
    weather = read_weather(source, lat, require="window")
    table = WeatherTable.from_weather(weather)
    return Record(table, yrdoy_dates(table.yrdoy), weather.source)


def season_window(first_sowing: _dt.date) -> tuple[_dt.date, _dt.date]:
    """(first day, last day) of the growing season that holds a sowing on
    ``first_sowing`` (see the module's docstring)."""
    if first_sowing.month <= 6:
        return _dt.date(first_sowing.year, 1, 1), _dt.date(first_sowing.year, 12, 31)
    return _dt.date(first_sowing.year, 7, 1), _dt.date(first_sowing.year + 1, 6, 30)


def calendar_days(first: _dt.date, last: _dt.date) -> np.ndarray:
    """Every day from ``first`` to ``last`` as datetime64[D]."""
    return np.arange(np.datetime64(first, "D"), np.datetime64(last, "D") + np.timedelta64(1, "D"))


def analog_days(days: np.ndarray, shift: np.ndarray) -> np.ndarray:
    """The analog of each of ``days`` (datetime64[D], shape (D,)) ``shift``
    years before (shape (Y,)): the same month and day, 28 February for a 29
    February the analog year lacks; shape (Y, D)."""
    year = days.astype("datetime64[Y]").astype(np.int64)  # years since 1970
    month = days.astype("datetime64[M]").astype(np.int64) % 12
    day = (days - days.astype("datetime64[M]")).astype(np.int64)  # 0 for the 1st
    analog_year = year[None, :] - np.asarray(shift, dtype=np.int64)[:, None]
    full = analog_year + 1970
    leap = (full % 4 == 0) & ((full % 100 != 0) | (full % 400 == 0))
    day = np.where((month == 1) & (day == 28) & ~leap, 27, day)
    months = (analog_year * 12 + month).astype("datetime64[M]")
    return months.astype("datetime64[D]") + day


@dataclass(eq=False)
class Window:
    """What the analogs of every sowing of one growing season share, made
    without a sowing: this season's calendar from the window's first day
    (:func:`season_window`) to the season's end, and every candidate year's
    analog rows and table over it.

    ``days``: the calendar; ``observed``: how many of its days (from the
    first) are on or before ``today``, this season's own where its record
    holds them; ``years``: the candidate years (``wanted``: the ones asked
    for, None for every year the history may hold); ``rows``: (Y, D) row of
    each day's analog in the history, -1 where it lacks the day;
    ``last_gap``: per year, the last day (column) it lacks or has a value
    missing, -1 for none, so a year counts for a sowing on a later column;
    ``tables``: one WeatherTable per year over the whole calendar (values
    the history lacks are NaN: no season sown after them reads them);
    ``made``: what callers derive from the window alone (see
    :meth:`derived`)."""

    days: np.ndarray
    observed: int
    years: list
    wanted: list | None
    rows: np.ndarray
    last_gap: np.ndarray
    tables: list
    history: Record
    season: Record
    today: _dt.date | None
    season_end: _dt.date
    made: dict = field(init=False, default_factory=dict)

    @property
    def first(self) -> _dt.date:
        return self.days[0].astype(_dt.date)

    def derived(self, key, make):
        """``make()``, made once per ``key`` for this window."""
        if key not in self.made:
            self.made[key] = make()
        return self.made[key]


@dataclass(eq=False)
class Analogs:
    """The analog seasons of one outlook or decision table: the years of a
    :class:`Window` that hold every day from the first sowing to the
    season's end with no value missing.

    ``days``: this season's calendar (the window's: a season sown on a day
    is sown on its row); ``observed``: how many of them (from the first)
    are on or before today; ``years``: the analog years; ``rows``: (Y, D)
    row of each day's analog in the history; ``tables``: one WeatherTable
    per year, and ``season_tables`` the same made ready for the season
    interpreter; ``picked``: the years' positions in the window; ``made``:
    what callers derive from these seasons alone, kept with them (see
    :meth:`derived`)."""

    window: Window
    picked: np.ndarray
    days: np.ndarray = field(init=False)
    observed: int = field(init=False)
    years: list = field(init=False)
    rows: np.ndarray = field(init=False)
    tables: list = field(init=False)
    history: Record = field(init=False)
    season: Record = field(init=False)
    season_tables: SeasonTables = field(init=False)
    made: dict = field(init=False, default_factory=dict)

    def __post_init__(self):
        w, picked = self.window, self.picked
        self.days, self.observed, self.history, self.season = w.days, w.observed, w.history, w.season
        self.years = [w.years[k] for k in picked]
        self.rows = w.rows[picked]
        self.tables = [w.tables[k] for k in picked]
        self.season_tables = SeasonTables(self.tables)

    def derived(self, key, make):
        """``make()``, made once per ``key`` for these analogs (kept with
        them while they are kept)."""
        if key not in self.made:
            self.made[key] = make()
        return self.made[key]


def kept_analogs(season: Record, history: Record, first_sowing: _dt.date, season_end: _dt.date,
                 today: _dt.date | None, years=None) -> Analogs:
    """:func:`make_analogs`, made once while both records are the weather
    cache's (the same file bytes): a second outlook on the same station
    pays only its seasons, and one sown on another day of the same season
    only picks its years from the window's (:class:`Window`)."""
    if not (season.kept and history.kept):
        return make_analogs(season, history, first_sowing, season_end, today, years)
    asked = _years_asked(years, history)
    # The records' tables are held by the kept value, so their ids stay theirs while it is kept.
    key = ("window", id(season.table), id(history.table), season_window(first_sowing)[0], season_end, today,
           None if asked is None else tuple(asked))
    window = OUTLOOK.get(key, lambda: make_window(season, history, first_sowing, season_end, today, years))
    return OUTLOOK.get(("analogs", *key[1:], first_sowing), lambda: analogs_of(window, first_sowing))


def make_analogs(season: Record, history: Record, first_sowing: _dt.date, season_end: _dt.date,
                 today: _dt.date | None, years=None) -> Analogs:
    """The analog tables of every usable history year (``years``: the ones
    asked for, each of which must be usable)."""
    return analogs_of(make_window(season, history, first_sowing, season_end, today, years), first_sowing)


def make_window(season: Record, history: Record, first_sowing: _dt.date, season_end: _dt.date,
                today: _dt.date | None, years=None) -> Window:
    """The :class:`Window` of the growing season that holds ``first_sowing``."""
    days = calendar_days(season_window(first_sowing)[0], season_end)
    observed = 0 if today is None else int(np.clip((today - days[0].astype(_dt.date)).days + 1, 0, len(days)))
    wanted = _years_asked(years, history)
    candidates = wanted if wanted is not None else _candidate_years(history, first_sowing, season_end)
    candidates = [y for y in candidates if y != first_sowing.year or wanted is not None]
    rows = rows_of(history.days.astype(np.int64),
                   analog_days(days, first_sowing.year - np.array(candidates, dtype=np.int64)).astype(np.int64))
    gaps = ~_present(history, rows)
    last_gap = np.where(gaps.any(axis=1), gaps.shape[1] - 1 - np.argmax(gaps[:, ::-1], axis=1), -1)
    tables = spliced(season, history, rows, days, observed)
    return Window(days, observed, [int(y) for y in candidates], wanted, rows, last_gap, tables, history, season,
                  today, season_end)


def analogs_of(window: Window, first_sowing: _dt.date) -> Analogs:
    """The :class:`Analogs` of a window for seasons sown from
    ``first_sowing`` on: its years that hold every day from there to the
    season's end (each one asked for must)."""
    season, history, today, season_end = window.season, window.history, window.today, window.season_end
    start = (first_sowing - window.first).days
    if today is not None and today >= first_sowing:
        season.row(first_sowing, "sowing")
        season.row(min(today, season_end), "today")
        _refuse_missing(season, first_sowing, min((today - first_sowing).days + 1, len(window.days) - start))
    usable = window.last_gap < start
    if window.wanted is not None:
        _refuse_unusable(window.wanted, usable, window.rows[:, start:], window.days[start:], history, first_sowing)
    keep = np.flatnonzero(usable)
    if not len(keep):
        raise OutlookError(f"no history year holds every day from {first_sowing} to {season_end} (same calendar "
                           f"days) with no value missing: the history runs from {history.first} to "
                           f"{history.last}", history.source)
    return Analogs(window, keep)


def _refuse_missing(season: Record, first_sowing: _dt.date, observed: int) -> None:
    """OutlookError naming the first observed day (from the first sowing)
    with a value missing."""
    start = season.row(first_sowing, "sowing")
    rows = slice(start, start + observed)
    missing = np.zeros(observed, dtype=bool)
    for name in _VALUES:
        missing |= np.isnan(getattr(season.table, name)[rows])
    if missing.any():
        day = season.days[start + int(np.argmax(missing))].astype(_dt.date)
        raise OutlookError(f"{day}: this season's weather has a value missing between the sowing and today",
                           season.source)


def _years_asked(years, history: Record) -> list | None:
    if years is None:
        return None
    if isinstance(years, str):
        asked = parse_years(years)
    else:
        try:
            asked = [int(y) for y in years]
        except (TypeError, ValueError):
            raise OutlookError(f"years={years!r}: give a range of years ('1991-2020'), a range or a list of "
                               "years", history.source) from None
    if not asked:
        raise OutlookError("years: no year given", history.source)
    return list(dict.fromkeys(asked))


def _candidate_years(history: Record, first_sowing: _dt.date, season_end: _dt.date) -> list:
    """Every year whose analog of the first sowing the history may hold."""
    first, last = history.first.year, history.last.year
    span = season_end.year - first_sowing.year
    return [y for y in range(first, last + 1) if y + span <= last]


def _present(history: Record, rows: np.ndarray) -> np.ndarray:
    """Per year and day: the day found and every value present."""
    at = np.maximum(rows, 0)
    t = history.table
    present = rows >= 0
    for name in _VALUES:
        present &= ~np.isnan(getattr(t, name)[at])
    return present


def _refuse_unusable(wanted, usable, rows, days, history: Record, first_sowing) -> None:
    for k in np.flatnonzero(~usable):
        year = wanted[k]
        lacking = np.flatnonzero(rows[k] < 0)
        if len(lacking):
            day = analog_days(days[lacking[:1]], np.array([first_sowing.year - year]))[0, 0].astype(_dt.date)
            raise OutlookError(f"year {year}: the history lacks {day} (it runs from {history.first} to "
                               f"{history.last}); a year's season needs every day from its sowing to the "
                               "season's end", history.source)
        raise OutlookError(f"year {year}: the history has values missing between its sowing and the season's "
                           "end", history.source)


def spliced(season: Record, history: Record, rows: np.ndarray, days: np.ndarray, observed: int) -> list:
    """One WeatherTable per row of ``rows`` (Y, D): this season's first
    ``observed`` days where its record holds them, then the analog's,
    re-dated onto ``days`` (NaN where the history lacks a day, 0 for its
    snow and leaf number)."""
    own = rows_of(season.days.astype(np.int64), days[:observed].astype(np.int64))
    mine_held = own >= 0
    found = rows >= 0
    theirs = np.maximum(rows, 0)
    columns: dict[str, Any] = {}
    for name in (*_VALUES, "snow", "leafno"):
        mine, other = getattr(season.table, name), getattr(history.table, name)
        if name == "leafno" and (mine is None or other is None):
            columns[name] = [None] * len(rows)  # the leaf rule unless both records give leaf numbers
            continue
        if mine is None or other is None:  # no snow in one of them
            mine = np.zeros(len(season.table), np.float32) if mine is None else mine
            other = np.zeros(len(history.table), np.float32) if other is None else other
        lacking = np.nan if name in _VALUES else 0
        block = np.where(found, other[theirs], lacking).astype(other.dtype)
        block[:, :observed] = np.where(mine_held, mine[np.maximum(own, 0)], block[:, :observed])
        columns[name] = block
    yrdoy = dates_yrdoy(days)
    return [WeatherTable(yrdoy=yrdoy, **{name: values[i] for name, values in columns.items()})
            for i in range(len(rows))]


def as_date(value, what: str) -> _dt.date:
    """A date argument (date, datetime, datetime64, Timestamp, ISO text,
    yyyyddd), refused with its name."""
    if isinstance(value, np.datetime64):
        value = value.astype("datetime64[D]").astype(_dt.date)
    try:
        return parse_date(value)
    except Exception as exc:  # noqa: BLE001 - every refusal is a refusal of this argument
        raise OutlookError(f"{what}={value!r} is not a date ({exc})") from None
