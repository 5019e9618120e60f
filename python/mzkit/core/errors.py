"""Exceptions of the toolkit; each names what was wrong and where.

Every error the toolkit raises derives from :class:`MzkitError` and from the
built-in class it resembles, so ``except MzkitError`` catches what is wrong
with the inputs and ``except ValueError`` (or TypeError, ...) goes on working:

=====================  =============  ==========================================
class                  also a         raised for
=====================  =============  ==========================================
InputValueError        ValueError     a record value that does not fit its field
InputFileError         -              an input file the run cannot load
WeatherError           ValueError     weather that cannot drive a season
SeasonError            ValueError     a season that cannot run (dates, options)
OutsideWeatherError    SeasonError,   a sowing or stop date the weather lacks
                       WeatherError   (the same on every route)
DateError              ValueError     a text or number that is not a date
RequestError           ValueError     a request the local web page refuses
ArgumentError          ValueError     an argument a function cannot use
ArgumentTypeError      TypeError      an argument of the wrong kind
ArgumentOverflowError  OverflowError  a number beyond float32 or 32-bit ints
UnknownParameterError  KeyError       a name that is not a parameter
MissingExtraError      ImportError    an optional package not installed
BatchError             ValueError     a batch description that cannot run
GridError              ValueError     climate data or a plan a grid cannot use
OutlookError           ValueError     an outlook the weather cannot give (no
                                      history years, a bad range of sowings)
WeatherWarning         UserWarning    weather that looks wrong (a warning)
=====================  =============  ==========================================

Errors of one capability live beside it (ObservationError and ParameterError
of the calibration, LayoutError of run directories, OutputError of results
files, WorkerStartError of the batch workers) and derive from the same root.
The errors that name a file, row and column (BatchError, OutlookError,
ObservationError) share :class:`LocatedError`.
"""

from __future__ import annotations

import datetime as _dt
import os
import sys


class MzkitError(Exception):
    """Base class of the toolkit's own errors."""


class InputValueError(MzkitError, ValueError):
    """A record value that cannot be written to its fixed-column field.

    Attributes
    ----------
    record : str
        The record's class name ("Cultivar").
    field : str
        The field's name ("p1").
    value : object
        The refused value.
    reason : str
        What is wrong with it.
    """

    def __init__(self, record: str, field: str, value: object, reason: str):
        self.record = record
        self.field = field
        self.value = value
        self.reason = reason
        super().__init__(f"{record}.{field} = {value!r}: {reason}")


class InputFileError(MzkitError):
    """An input file that would make the run initialisation end the process.

    ``str()`` is a single line: file, line, columns, reason, what was found.

    Attributes
    ----------
    file : str
        The path as text (bytes of a name that are not UTF-8 shown as
        backslash escapes, such as ``\\xe9``).
    line : int or None
        The 1-based line number; None when the file cannot be opened.
    columns : tuple of int or None
        The 1-based inclusive column range ``(first, last)``; None for whole
        lines or files.
    found : str or None
        The text found there; None when there was nothing to read.
    code : str or None
        The short code the loading would write; None for faults that the
        loading lets through but that would make the run use wrong values.
    reason : str
        What is wrong.
    """

    def __init__(self, file: str | bytes | os.PathLike | None, line: int | None, columns: tuple[int, int] | None,
                 found: str | None, code: str | None, reason: str):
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


class LocatedError(MzkitError, ValueError):
    """Base of the errors that name where their fault was found: a reason,
    then the file, row and column it was found at (those known).

    Attributes
    ----------
    reason : str
        What is wrong, without where.
    source : object
        The file (or None).
    row : object
        The row (or None).
    column : str or None
        The column (or None).
    """

    def __init__(self, reason: str, source: object = None, row: object = None, column: str | None = None):
        self.reason, self.source, self.row, self.column = reason, source, row, column
        super().__init__(located(reason, source, row, column))


class WeatherError(MzkitError, ValueError):
    """A weather table that cannot drive a season.

    Attributes
    ----------
    reason : str
        What is wrong, without where.
    row : object
        The row: the file's line number for files, the index label for
        DataFrames; None for faults of the whole table.
    column : str or None
        The column, or None.
    source : object
        The file (or None).

    Notes
    -----
    The message names the row with the word for it: "line" for files, "row
    (index label)" for DataFrames.
    """

    def __init__(self, reason: str, row: object = None, column: str | None = None, source: object = None,
                 row_kind: str = "line"):
        self.reason = reason
        self.row = row
        self.column = column
        self.source = source
        super().__init__(located(reason, source, row, column, row_kind))


class WeatherWarning(MzkitError, UserWarning):
    """Weather that can drive a season but looks wrong (the same temperatures
    day after day, tmin above tmax); the message names the file and rows."""


class CalibrationWarning(MzkitError, UserWarning):
    """A fit whose result needs a look: a fitted field that no observed
    event depends on, or whose fitted value sits on a bound; the message
    names the field."""


class SeasonError(MzkitError, ValueError):
    """A season that cannot be run with the inputs given (dates, options)."""


class OutsideWeatherError(SeasonError, WeatherError):
    """A sowing or stop date that the weather does not hold: the same class
    and the same message on every route that runs seasons from dates
    ("the sowing date 2030-05-01 is outside the weather (2024-01-01 to
    2024-12-31)"), after the run or row it belongs to where there is one.

    Attributes
    ----------
    what : str or None
        The date's role ("sowing", "stop"); None for a date of no role.
    date : datetime.date
        The date asked for.
    first, last : datetime.date
        The weather's first and last days.
    fault : str
        How the weather misses it: "is outside" (before the first or after
        the last day), "is not in" (a gap) or "appears twice or more in".
    where : object
        The run or row (or None), written first in the message.
    source : object
        The weather's file (or None), written after ``where``.
    """

    def __init__(self, what: str | None, date: _dt.date, first: _dt.date, last: _dt.date, fault: str = "is outside",
                 where: object = None, source: object = None):
        self.what, self.date, self.first, self.last, self.fault = what, date, first, last, fault
        self.where, self.source, self.row, self.column = where, source, None, None
        self.reason = (f"the {what + ' ' if what else ''}date {date.isoformat()} {fault} the weather "
                       f"({first.isoformat()} to {last.isoformat()})")
        Exception.__init__(self, located(self.reason, ", ".join(str(p) for p in (where, source) if p) or None))

    def at(self, where: object = None, source: object = None) -> "OutsideWeatherError":
        """The same error, said of ``where`` (a run, a row) or of the weather file ``source``."""
        return OutsideWeatherError(self.what, self.date, self.first, self.last, self.fault,
                                   where or self.where, source or self.source)

    def __reduce__(self):
        return (OutsideWeatherError, (self.what, self.date, self.first, self.last, self.fault, self.where,
                                      self.source))


class DateError(MzkitError, ValueError):
    """A text or number that is not a date (the message says which)."""


class RequestError(MzkitError, ValueError):
    """A request that the local web page (``mzkit serve``) refuses: a
    parameter that is missing or not valid (``status`` 400), a file name
    that leads outside the served folder (403) or names no file in it
    (404). The text names the form field and what it may be.

    Attributes
    ----------
    reason : str
        What is refused and why.
    status : int
        The HTTP status of the answer (400, 403 or 404).
    """

    def __init__(self, reason: str, status: int = 400):
        self.reason, self.status = reason, status
        super().__init__(reason)

    def __reduce__(self):
        return (RequestError, (self.reason, self.status))


class ArgumentError(MzkitError, ValueError):
    """An argument that a function cannot use; the message names the
    argument and what it may be."""


class ArgumentTypeError(MzkitError, TypeError):
    """An argument of a kind that a function does not take; the message
    names the argument and the kinds it takes."""


class ArgumentOverflowError(MzkitError, OverflowError):
    """A number beyond what the engine holds (float32 reals, 32-bit
    integers); the message names the argument or field."""


class UnknownParameterError(MzkitError, KeyError):
    """A parameter name that the engine does not have; the message names the
    known ones."""

    def __str__(self) -> str:  # a KeyError would show the message quoted
        return str(self.args[0]) if self.args else ""


class MissingExtraError(MzkitError, ImportError):
    """An optional package that a feature needs is not installed; the
    message says how to install it."""


class BatchError(LocatedError):
    """A batch description that cannot be run; names the file, row and column.

    Attributes
    ----------
    reason : str
        What is wrong, without where.
    source : object
        The batch file (or None).
    row : object
        The row (or None).
    column : str or None
        The column (or None).
    """


class GridError(MzkitError, ValueError):
    """A climate data set, sowing plan or option that a gridded run cannot
    use. The text names the file or variable, and where it applies the cell
    and date. A sowing day outside the climate data is one of these (the
    data's days are in its own calendar), raised before any cell runs."""


class OutlookError(LocatedError):
    """An in-season outlook or decision table that the weather and dates
    given cannot make: no history year holds the days the season needs, a
    year asked for lacks them, a range of sowings or values that is not
    one. The text names the weather file and the date or year.

    Attributes
    ----------
    reason : str
        What is wrong, without where.
    source : object
        The weather file (or None).
    row, column : None
        Unused: an outlook's faults are of whole years and dates.
    """


def missing_extra(what: str, extra: str = "grid") -> ImportError:
    """The one-line error for an optional package that is not installed."""
    return MissingExtraError(f"{what} needs the {extra} extra: pip install \".[{extra}]\"")


def install_hint(extra: str) -> str:
    """How to install one of the project's extras: from a checkout, as the
    project is installed (it is not on a package index)."""
    return f'pip install ".[{extra}]" (from a checkout of mz)'
