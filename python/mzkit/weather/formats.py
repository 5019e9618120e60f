"""The registry of weather formats: each turns a source into a
:class:`RawTable` that :func:`mzkit.read_weather` checks and converts.

With ``format=None`` the formats are tried in the order of :data:`FORMATS`
and the first that recognises the source reads it:

=======  ===============================================================
format   recognised when ``format`` is None
=======  ===============================================================
frame    a pandas DataFrame (also selected by ``format="table"``)
power    first line ``-BEGIN HEADER-``, or YEAR and T2M_MAX in it
cabo     the first line that is not a ``*`` comment holds five numbers
table    any other text: a delimited table (see :mod:`.delimited`)
=======  ===============================================================

A new format is one module declaring its :class:`~.source.Format` and its
line in :data:`FORMATS`, before ``table``, which takes any text.
"""

from __future__ import annotations

import os
import stat

from ..core.errors import ArgumentTypeError, WeatherError
from . import cabo, delimited, frame, power
from .raw import RawTable
from .source import Options, Source

FORMATS = (frame.FORMAT, power.FORMAT, cabo.FORMAT, delimited.FORMAT)
NAMES = tuple(f.name for f in FORMATS if not f.frames)  # the names a text may be given


def load(source, format=None, options: Options = Options()) -> RawTable:
    """The raw table of a path, an open file (text or binary) or a pandas
    DataFrame. ``format``: a name of :data:`FORMATS` or None (recognised
    from the content). Raises :class:`WeatherError` for a file that cannot
    be read."""
    src, chosen = opened(source, format)
    return chosen.read(src, options)


def opened(source, format=None) -> tuple:
    """(:class:`Source`, its :class:`Format`) of a path, an open file or a
    DataFrame; raises as :func:`load` does."""
    src = Source("DataFrame", frame=source) if frame.is_dataframe(source) else Source(*reversed(_text(source)))
    return src, _format(src, format)


def _format(src: Source, name):
    kind = [f for f in FORMATS if f.frames == (src.frame is not None)]
    if name is None:
        return next(f for f in kind if f.recognise(src))
    chosen = next((f for f in kind if name == f.name or name in f.also), None)
    if chosen is not None:
        return chosen
    if src.frame is not None:
        raise WeatherError(f"format {name!r}: a DataFrame is read as a table", source=src.name)
    raise WeatherError(f"format {name!r}: use one of {', '.join(sorted(NAMES, key=_SHOWN.index))} (or None to "
                       "recognise it)", source=src.name)


_SHOWN = ("table", "power", "cabo")  # the order error messages have always listed them in


def _text(source):
    """(text, name) of a path or an open file: decoded, without a byte-order
    mark, every line end ``\\n``."""
    if isinstance(source, (str, os.PathLike)):
        name = os.fspath(source)
        data = _file_bytes(name)
    elif hasattr(source, "read"):
        name = str(getattr(source, "name", "weather table"))
        data = source.read()
    else:
        raise ArgumentTypeError(f"weather source must be a path, a file object or a DataFrame, "
                                f"not {type(source).__name__}")
    text = data if isinstance(data, str) else _decode(data, name)
    text = text.lstrip("\ufeff")
    return (text.replace("\r\n", "\n").replace("\r", "\n") if "\r" in text else text), name


def _file_bytes(name: str) -> bytes:
    try:
        mode = os.stat(name).st_mode
        if not (stat.S_ISREG(mode) or stat.S_ISDIR(mode)):  # a directory: open() says so
            # Opening a FIFO or a device may wait for a writer: refuse it before any read.
            kind = "a FIFO" if stat.S_ISFIFO(mode) else "a device or socket"
            raise WeatherError(f"cannot read the weather file: it is {kind}, not a file of the weather's days",
                               source=name)
        with open(name, "rb") as f:
            return f.read()
    except OSError as exc:
        raise WeatherError(f"cannot read the weather file: {exc.strerror}", source=name) from None


def _decode(data: bytes, name: str) -> str:
    try:
        return data.decode("utf-8-sig")
    except UnicodeDecodeError as exc:
        # Station files written with another code page differ only in their
        # comment lines, which are skipped.
        if data.lstrip().startswith(b"*"):
            try:
                return data.decode("cp1252")
            except UnicodeDecodeError:
                return data.decode("latin-1")
        raise WeatherError(f"not UTF-8 text: byte {exc.object[exc.start]:#04x} at offset {exc.start}",
                           source=name) from None
