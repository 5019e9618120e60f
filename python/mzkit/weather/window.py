"""The days a season may use when a table keeps values it could not fill.

A table read with ``require="window"`` holds such runs as NaN and lists
them in ``Weather.missing``. Only the days a season simulates, from sowing
to its stop date, must have values: :func:`usable_end` refuses a run inside
them with the error the reader would have raised (file, line, column), and
without a stop date ends the usable days before the first run after
sowing. A season that reaches that end has simulated into the run:
:func:`reached_gap` gives its error.
"""

from __future__ import annotations

from ..core.errors import WeatherError
from .raw import Missing


def usable_end(weather, start: int, end: int | None) -> int:
    """The end (exclusive row index) of the days a season sown on row
    ``start`` may use: ``end`` itself when given (a stop date), else the
    first row of a missing run after ``start`` (or the table's end).
    Raises the run's :class:`~mzkit.WeatherError` for one inside
    ``[start, end)``, or on the sowing day."""
    missing = getattr(weather, "missing", None)
    if not missing:
        return len(weather) if end is None else end
    first = weather.dates[0]
    cut = len(weather)
    for day, last, _column, error in missing:  # in date order
        i, j = (day - first).days, (last - first).days + 1
        if j <= start:
            continue
        if i <= start or (end is not None and i < end):
            raise error
        cut = min(cut, i)
    return cut if end is None else end


def reached_gap(weather, end: int):
    """The error of the missing run that starts on row ``end``, or None."""
    first = weather.dates[0] if len(weather) else None
    for day, _last, _column, error in getattr(weather, "missing", None) or ():
        if (day - first).days == end:
            return error
    return None


def keep_missing(require) -> bool:
    if require not in ("all", "window"):
        raise WeatherError(f"require={require!r}: use 'all' (every day complete) or 'window' (only the days a "
                           "season simulates)")
    return require == "window"


def unfilled_note(source, unfilled) -> str:
    day, last, column, _ = unfilled[0]
    span = day.isoformat() + (f" to {last.isoformat()}" if last != day else "")
    return (f"{source}: {len(unfilled)} run(s) of missing values kept (Weather.missing), first {column} on {span}: "
            "a season that would use those days is refused, others run")


def as_numbers(values: dict) -> dict:
    """The columns with NaN for each value still missing."""
    nan = float("nan")
    return {name: [nan if v.__class__ is Missing else v for v in column] for name, column in values.items()}
