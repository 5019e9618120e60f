"""Exceptions of the toolkit; each names what was wrong and where."""

from __future__ import annotations

import os
import sys


class MzkitError(Exception):
    """Base class of the toolkit's own errors."""


class InputValueError(MzkitError, ValueError):
    """A record value that cannot be written to its fixed-column field.

    ``record`` is the record's class name, ``field`` the field name, ``value``
    the refused value and ``reason`` what is wrong with it.
    """

    def __init__(self, record: str, field: str, value, reason: str):
        self.record = record
        self.field = field
        self.value = value
        self.reason = reason
        super().__init__(f"{record}.{field} = {value!r}: {reason}")


class InputFileError(MzkitError):
    """An input file that would make the run initialisation end the process.

    ``file`` is the path as text (bytes of a name that are not UTF-8 shown
    as backslash escapes, such as ``\\xe9``), ``line`` the 1-based line
    number (None when the file cannot be opened), ``columns`` the 1-based
    inclusive column range as a ``(first, last)`` tuple (None for whole
    lines or files), ``found`` the text found there (None when there was
    nothing to read), ``code`` the short code the loading would write (None
    for faults that the loading lets through but that would make the run use
    wrong values), ``reason`` what is wrong.
    ``str()`` is a single line.
    """

    def __init__(self, file, line, columns, found, code, reason):
        self.file = shown_path(file)
        self.line = line
        self.columns = columns
        self.found = found
        self.code = code
        self.reason = reason
        super().__init__(self._describe())

    def _describe(self) -> str:
        where = self.file
        if self.line is not None:
            where += f", line {self.line}"
        if self.columns is not None:
            first, last = self.columns
            where += f", columns {first}-{last}" if last != first else f", column {first}"
        text = f"{where}: {self.reason}"
        if self.found is not None:
            text += f" (found {self.found!r})"
        if self.code is not None:
            text += f" [loading code {self.code}]"
        return text.replace("\n", " ")


def shown_path(file) -> str:
    """A path as printable text: bytes that do not decode (also when they
    came as surrogate escapes in a str) are written as backslash escapes."""
    if isinstance(file, (str, bytes, os.PathLike)):
        try:
            raw = os.fsencode(file)
        except UnicodeError:
            return str(file)
        return raw.decode(sys.getfilesystemencoding(), "backslashreplace")
    return str(file)


def located(reason: str, source=None, row=None, column=None, row_kind: str = "row") -> str:
    """``reason`` after where it was found: "FILE, row 3, column 'lat': ..."
    (the parts that are None left out)."""
    where = [str(x) for x in (source, None if row is None else f"{row_kind} {row}",
                              None if column is None else f"column {column!r}") if x is not None]
    return f"{', '.join(where)}: {reason}" if where else reason


def error_line(exc: BaseException) -> str:
    """The one line a command prints for an error: its message's first line,
    after the exception's type where the type is not one of ours or a
    common one that the message explains."""
    text = str(exc).splitlines()[0] if str(exc) else ""
    if not isinstance(exc, (MzkitError, OSError, ValueError, ImportError)):
        text = f"{type(exc).__name__}: {text}" if text else type(exc).__name__
    return text


class WeatherError(MzkitError, ValueError):
    """A weather table that cannot drive a season.

    ``row`` names the row (the file line number for files, the index label
    for DataFrames; None for faults of the whole table), ``column`` the column
    (or None). ``row_kind`` is the word for the row in the message ("line"
    for files, "row (index label)" for DataFrames).
    """

    def __init__(self, reason: str, row=None, column=None, source=None, row_kind: str = "line"):
        self.reason = reason
        self.row = row
        self.column = column
        self.source = source
        super().__init__(located(reason, source, row, column, row_kind))


class WeatherWarning(UserWarning):
    """Weather that can drive a season but looks wrong (the same temperatures
    day after day, tmin above tmax); the message names the file and rows."""


class CalibrationWarning(UserWarning):
    """A fit whose result needs a look: a fitted field that no observed
    event depends on, or whose fitted value sits on a bound; the message
    names the field."""


class SeasonError(MzkitError):
    """A season that cannot be run with the inputs given (dates, options)."""


class BatchError(MzkitError, ValueError):
    """A batch description that cannot be run; names the file, row and column."""

    def __init__(self, reason: str, source=None, row=None, column=None):
        self.reason, self.source, self.row, self.column = reason, source, row, column
        super().__init__(located(reason, source, row, column))


class GridError(MzkitError, ValueError):
    """A climate data set, sowing plan or option that a gridded run cannot
    use. The text names the file or variable, and where it applies the cell
    and date."""


def missing_extra(what: str, extra: str = "grid") -> ImportError:
    """The one-line error for an optional package that is not installed."""
    return ImportError(f"{what} needs the {extra} extra: pip install \".[{extra}]\"")


def install_hint(extra: str) -> str:
    """How to install one of the project's extras: from a checkout, as the
    project is installed (it is not on a package index)."""
    return f'pip install ".[{extra}]" (from a checkout of mz)'
