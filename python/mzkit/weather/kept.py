"""Weather read from files, kept in :data:`mzkit.core.cache.WEATHER` and
read again when a file's bytes change (see :mod:`mzkit.core.cache`).

Routes that read one station file for many seasons (batches, many seasons)
share the tables here; :func:`mzkit.read_weather` itself keeps nothing.
"""

from __future__ import annotations

import os

from ..core.cache import WEATHER, made_from
from .read import read_weather


class _Kept:
    """A file's Weather and, once asked for, its engine table."""

    __slots__ = ("weather", "_tables")

    def __init__(self, weather):
        self.weather, self._tables = weather, None

    def __len__(self) -> int:
        return len(self.weather)

    def tables(self) -> tuple:
        if self._tables is None:  # two threads may both make it: the same values
            from ..core.engine import WeatherTable

            w = self.weather
            self._tables = (w, WeatherTable.from_weather(w), dict(zip(w.yrdoy, w.dates)))
        return self._tables


def _kept(path, lat, sw, ll, reading: dict) -> _Kept:
    path = os.path.abspath(path)
    options = {k: v for k, v in (("sw", sw), ("ll", ll)) if v is not None}
    options.update(reading)

    def read():
        return _Kept(read_weather(path, lat=lat, **options))

    def make():
        try:
            return made_from([path], read)
        except OSError:  # not a readable file: the reader says why
            return read(), None

    return WEATHER.get_from_files(("weather", path, lat, sw, ll, repr(sorted(reading.items()))), make)


def weather_file(path, lat=None, sw=None, ll=None, **reading):
    """The :class:`Weather` of the file ``path`` as
    ``read_weather(path, lat=lat, sw=sw, ll=ll, **reading)`` reads it
    (WeatherError for a file that does not read; its warnings only when it
    is read)."""
    return _kept(path, lat, sw, ll, reading).weather


def weather_tables(path, lat=None, sw=None, ll=None, **reading) -> tuple:
    """(Weather, engine WeatherTable, {yrdoy: date}) of the file ``path``,
    read as :func:`weather_file` reads it."""
    return _kept(path, lat, sw, ll, reading).tables()


__all__ = ["weather_file", "weather_tables"]
