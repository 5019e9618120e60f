"""Readers of weather tables: each turns a source into a :class:`RawTable`
that :func:`mzkit.read_weather` checks and converts.

=======  ===============================================================
format   recognised when ``format`` is None (the first rule that holds)
=======  ===============================================================
power    first line ``-BEGIN HEADER-``, or YEAR and T2M_MAX in it
cabo     the first line that is not a ``*`` comment holds five numbers
table    anything else: comma, tab or semicolon separated, a header line
=======  ===============================================================
"""

from __future__ import annotations

import os

from ..core.errors import WeatherError
from .cabo import looks_like_cabo, read_cabo
from .delimited import read_table
from .frame import is_dataframe, read_frame
from .power import looks_like_power, read_power
from .raw import RawTable

FORMATS = ("table", "power", "cabo")


def load(source, format=None, delimiter=None, decimal=".") -> RawTable:
    """The raw table of a path, an open file (text or binary) or a pandas
    DataFrame. ``format``: "table", "power", "cabo" or None (recognised from
    the content). Raises :class:`WeatherError` for a file that cannot be read."""
    if is_dataframe(source):
        if format not in (None, "table"):
            raise WeatherError(f"format {format!r}: a DataFrame is read as a table", source="DataFrame")
        return read_frame(source)
    text, name = _text(source)
    if format is not None and format not in FORMATS:
        raise WeatherError(f"format {format!r}: use one of {', '.join(FORMATS)} (or None to recognise it)",
                           source=name)
    first = next((line for line in text.splitlines() if line.strip()), "")
    if format is None:
        format = "power" if looks_like_power(first) else "cabo" if looks_like_cabo(text) else "table"
    if format == "power":
        return read_power(text, name)
    if format == "cabo":
        return read_cabo(text, name)
    return read_table(text, name, delimiter, decimal)


def _text(source):
    if isinstance(source, (str, os.PathLike)):
        name = os.fspath(source)
        try:
            with open(source, "rb") as f:
                data = f.read()
        except OSError as exc:
            raise WeatherError(f"cannot read the weather file: {exc.strerror}", source=name) from None
    elif hasattr(source, "read"):
        name = str(getattr(source, "name", "weather table"))
        data = source.read()
    else:
        raise TypeError(f"weather source must be a path, a file object or a DataFrame, not {type(source).__name__}")
    if isinstance(data, str):
        return data, name
    return _decode(data, name), name


def _decode(data: bytes, name: str) -> str:
    try:
        return data.decode("utf-8-sig")
    except UnicodeDecodeError as exc:
        # Station files written with another code page differ only in their
        # comment lines, which are skipped.
        if data.lstrip().startswith(b"*"):
            return data.decode("latin-1")
        raise WeatherError(f"not UTF-8 text: byte {exc.object[exc.start]:#04x} at offset {exc.start}",
                           source=name) from None
