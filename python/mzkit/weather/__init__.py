"""Daily weather: reading tables and station files (formats registered in
:mod:`mzkit.weather.formats`) into a :class:`Weather`."""

from .read import DEFAULT_LL, DEFAULT_SW, RANGES, REQUIRED, OPTIONAL, VALUE_COLUMNS, Weather, read_weather

__all__ = ["Weather", "read_weather", "DEFAULT_SW", "DEFAULT_LL", "RANGES", "REQUIRED", "OPTIONAL",
           "VALUE_COLUMNS"]
