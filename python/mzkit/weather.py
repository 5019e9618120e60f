"""Daily weather tables for a season.

A table holds one row per day, in date order without gaps:

========  ========  ==========================================================
column    required  meaning (unit, accepted range)
========  ========  ==========================================================
date      yes       ISO date (2024-04-25) or year * 1000 + day of year (2024116)
tmax      yes       maximum air temperature (degC, -60 to 60)
tmin      yes       minimum air temperature (degC, -60 to 60, at most tmax)
srad      yes       solar radiation (MJ/m2/d, 0 to 50)
snow      no        snow cover (mm water, 0 to 10000; 0 when absent)
dayl      no        day length (h, 0 to 24)
twilen    no        day length including civil twilight (h, dayl to 24)
sw        yes       soil water of the seed layer (cm3/cm3, 0 to 1)
ll        yes       lower limit of soil water of the seed layer (cm3/cm3, 0 to 1)
leafno    no        leaf number (whole number, 0 to 100)
========  ========  ==========================================================

When ``dayl`` and ``twilen`` are absent they are computed from the site's
latitude (see :mod:`mzkit.daylength`); a table with only one of them is
refused. Column names are matched without regard to case or surrounding
blanks; other columns are ignored.
"""

from __future__ import annotations

import csv
import datetime as _dt
import math
import os
from dataclasses import dataclass, field

from .daylength import day_lengths
from .errors import WeatherError

REQUIRED = ("date", "tmax", "tmin", "srad", "sw", "ll")
OPTIONAL = ("snow", "dayl", "twilen", "leafno")
RANGES = {
    "tmax": (-60.0, 60.0),
    "tmin": (-60.0, 60.0),
    "srad": (0.0, 50.0),
    "snow": (0.0, 10000.0),
    "dayl": (0.0, 24.0),
    "twilen": (0.0, 24.0),
    "sw": (0.0, 1.0),
    "ll": (0.0, 1.0),
    "leafno": (0.0, 100.0),
}
VALUE_COLUMNS = ("tmax", "tmin", "srad", "snow", "dayl", "twilen", "sw", "ll")


def to_yrdoy(day: _dt.date) -> int:
    return day.year * 1000 + day.timetuple().tm_yday


def from_yrdoy(yrdoy: int) -> _dt.date:
    year, doy = divmod(int(yrdoy), 1000)
    if year < 1 or not 1 <= doy <= (366 if _leap(year) else 365):
        raise ValueError(f"{yrdoy} is not a date written as year * 1000 + day of year")
    return _dt.date(year, 1, 1) + _dt.timedelta(days=doy - 1)


def _leap(year: int) -> bool:
    return year % 4 == 0 and (year % 100 != 0 or year % 400 == 0)


def parse_date(value) -> _dt.date:
    """A date from a date object, an ISO text or a year-and-day number."""
    if isinstance(value, _dt.datetime):
        return value.date()
    if isinstance(value, _dt.date):
        return value
    if hasattr(value, "to_pydatetime"):  # pandas Timestamp
        return value.to_pydatetime().date()
    text = str(value).strip()
    if text.isdigit() and len(text) == 7:
        return from_yrdoy(int(text))
    return _dt.date.fromisoformat(text[:10] if len(text) > 10 and text[10] in "T " else text)


@dataclass
class Weather:
    """A checked daily weather table: parallel lists, one entry per day."""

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

    def __post_init__(self):
        if not self.yrdoy:
            self.yrdoy = [to_yrdoy(d) for d in self.dates]

    def __len__(self) -> int:
        return len(self.dates)

    def index(self, day: _dt.date) -> int:
        """Row index of a date of the table."""
        offset = (day - self.dates[0]).days
        if not 0 <= offset < len(self.dates):
            raise WeatherError(f"{day.isoformat()} is outside the table ({self.dates[0]} to {self.dates[-1]})",
                               source=self.source)
        return offset


def read_weather(source, lat: float | None = None) -> Weather:
    """Read and check a daily weather table.

    ``source``: a path or an open text file (CSV with a header line), a
    pandas DataFrame (the dates from a ``date`` column or the index), or a
    :class:`Weather` (returned as it is, with day lengths filled in from
    ``lat`` when it lacks them). ``lat``: the site's latitude in degrees
    (north positive), needed only when the table has no day lengths.
    Raises :class:`WeatherError` naming the row and column of the first fault.
    """
    if isinstance(source, Weather):
        if source.dayl is None:
            _add_day_lengths(source, lat, source.source)
        return source
    if _is_dataframe(source):
        name = "DataFrame"
        header, rows = _frame_rows(source)
    elif isinstance(source, (str, os.PathLike)):
        name = os.fspath(source)
        try:
            with open(source, newline="", encoding="utf-8-sig") as f:
                header, rows = _csv_rows(f, name)
        except OSError as exc:
            raise WeatherError(f"cannot read the weather file: {exc.strerror}", source=name) from None
        except UnicodeDecodeError as exc:
            raise WeatherError(f"not UTF-8 text: byte {exc.object[exc.start]:#04x} at offset {exc.start}",
                               source=name) from None
    elif hasattr(source, "read"):
        name = getattr(source, "name", "weather table")
        header, rows = _csv_rows(source, name)
    else:
        raise TypeError(f"weather source must be a path, a file object or a DataFrame, not {type(source).__name__}")
    return _build(header, rows, lat, str(name))


def _is_dataframe(obj) -> bool:
    return type(obj).__name__ == "DataFrame" and type(obj).__module__.split(".")[0] == "pandas"


def _csv_rows(f, source):
    reader = csv.reader(f)
    try:
        header = next(reader)
        rows = []
        for row in reader:
            if not row or all(not c.strip() for c in row):
                continue  # blank line
            rows.append((reader.line_num, row))
    except StopIteration:
        raise WeatherError("the weather table is empty", source=source) from None
    except csv.Error as exc:
        raise WeatherError(f"not a CSV table: {exc}", reader.line_num, source=source) from None
    return header, rows


def _frame_rows(df):
    cols = [str(c) for c in df.columns]
    use_index = "date" not in [c.strip().lower() for c in cols]
    header = (["date"] if use_index else []) + cols
    rows = []
    for label, values in zip(df.index, df.itertuples(index=False, name=None)):
        row = ([label] if use_index else []) + list(values)
        rows.append((label, row))
    return header, rows


def _number(text, row, column, source) -> float:
    if isinstance(text, str):
        text = text.strip()
        if not text:
            raise WeatherError("missing value", row, column, source)
    try:
        value = float(text)
    except (TypeError, ValueError):
        raise WeatherError(f"{text!r} is not a number", row, column, source) from None
    if math.isnan(value):
        raise WeatherError("missing value (NaN)", row, column, source)
    return value


def _build(header, rows, lat, source) -> Weather:
    names = [str(h).strip().lower() for h in header]
    pos = {}
    for i, n in enumerate(names):
        if n in pos:
            raise WeatherError(f"column {n!r} appears twice", source=source)
        pos[n] = i
    missing = [c for c in REQUIRED if c not in pos]
    if missing:
        raise WeatherError(f"missing column(s): {', '.join(missing)} (the table needs "
                           f"{', '.join(REQUIRED)})", source=source)
    has_dayl, has_twilen = "dayl" in pos, "twilen" in pos
    if has_dayl != has_twilen:
        raise WeatherError("give both dayl and twilen, or neither (then they are computed from the latitude)",
                           source=source)
    if not rows:
        raise WeatherError("the weather table has no rows", source=source)
    present = [c for c in VALUE_COLUMNS + ("leafno",) if c in pos]
    data = {c: [] for c in present}
    dates = []
    prev = None
    for row_id, row in rows:
        def cell(c):
            i = pos[c]
            return row[i] if i < len(row) else ""
        raw = cell("date")
        try:
            if raw is None or (isinstance(raw, float) and math.isnan(raw)) or (isinstance(raw, str)
                                                                                 and not raw.strip()):
                raise ValueError("missing date")
            day = parse_date(raw)
        except (ValueError, TypeError):
            raise WeatherError(f"{raw!r} is not a date (use 2024-04-25 or 2024116)", row_id, "date",
                               source) from None
        if prev is not None:
            step = (day - prev).days
            if step == 0:
                raise WeatherError(f"date {day.isoformat()} is repeated", row_id, "date", source)
            if step < 0:
                raise WeatherError(f"date {day.isoformat()} comes after {prev.isoformat()}: dates must rise",
                                   row_id, "date", source)
            if step > 1:
                raise WeatherError(f"gap: {step - 1} day(s) missing after {prev.isoformat()}", row_id, "date",
                                   source)
        prev = day
        dates.append(day)
        for c in present:
            value = _number(cell(c), row_id, c, source)
            lo, hi = RANGES[c]
            if not lo <= value <= hi:
                raise WeatherError(f"{value:g} is outside {lo:g} to {hi:g}", row_id, c, source)
            data[c].append(value)
        i = len(dates) - 1
        if data["tmin"][i] > data["tmax"][i]:
            raise WeatherError(f"tmin {data['tmin'][i]:g} is above tmax {data['tmax'][i]:g}", row_id, "tmin",
                               source)
        if has_dayl and data["twilen"][i] < data["dayl"][i]:
            raise WeatherError(f"twilen {data['twilen'][i]:g} is below dayl {data['dayl'][i]:g}", row_id,
                               "twilen", source)
        if "leafno" in data and data["leafno"][i] != int(data["leafno"][i]):
            raise WeatherError(f"leaf number {data['leafno'][i]:g} is not a whole number", row_id, "leafno",
                               source)
    weather = Weather(
        dates=dates, tmax=data["tmax"], tmin=data["tmin"], srad=data["srad"], sw=data["sw"], ll=data["ll"],
        snow=data.get("snow", [0.0] * len(dates)), dayl=data.get("dayl"), twilen=data.get("twilen"),
        leafno=[int(v) for v in data["leafno"]] if "leafno" in data else None, lat=lat, source=source,
    )
    if weather.dayl is None:
        _add_day_lengths(weather, lat, source)
    return weather


def _add_day_lengths(weather: Weather, lat, source):
    if lat is None:
        raise WeatherError("the table has no day lengths (dayl, twilen): give the site's latitude", source=source)
    lat = float(lat)
    if not -90.0 <= lat <= 90.0:
        raise WeatherError(f"latitude {lat:g} is outside -90 to 90 degrees", source=source)
    weather.lat = lat
    pairs = [day_lengths(lat, d.timetuple().tm_yday) for d in weather.dates]
    weather.dayl = [p[0] for p in pairs]
    weather.twilen = [p[1] for p in pairs]
