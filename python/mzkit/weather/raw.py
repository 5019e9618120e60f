"""A weather table as a reader found it: column names, rows of cells, and
what the file says about itself (latitude, units, missing-value markers)."""

from __future__ import annotations

import math
from dataclasses import dataclass, field

# Numbers that stand for a missing value in every format; no column's range
# holds them, so a marker is never read as a temperature.
MARKERS = (-99.0, -999.0, -9999.0)


@dataclass
class RawTable:
    """``rows`` are (row id, cells) pairs: the row id is the file line number
    (or the DataFrame index label), the cells are texts or numbers in the
    order of ``names``. ``defaults`` maps the table's column names (tmax,
    year, ...) to the format's own, ``units`` gives the format's units,
    ``markers`` its missing-value markers beyond :data:`MARKERS`, ``lat`` the
    latitude the file gives (``lat_where`` says where). With ``index_date``
    each row has one more cell, its index label, used as the date when no
    column gives one: True when no year column is present either, "dates"
    (an index of dates) whenever the date columns are incomplete. ``notes``
    says what the reader skipped, one line each."""

    source: str
    names: list
    rows: list
    defaults: dict = field(default_factory=dict)
    units: dict = field(default_factory=dict)
    markers: tuple = ()
    lat: float | None = None
    lat_where: str | None = None
    row_kind: str = "line"
    decimal: str = "."
    index_date: bool | str = False
    notes: list = field(default_factory=list)


class Missing:
    """A cell without a value; ``reason`` is the error text if it stays unfilled."""

    __slots__ = ("reason",)

    def __init__(self, reason: str):
        self.reason = reason


class Markers:
    """Missing-value markers: numbers (compared as numbers, so -99, -99.0 and
    -99. match) and texts (compared after stripping blanks)."""

    def __init__(self, items):
        self.numbers = set(MARKERS)
        self.texts = set()
        for item in items:
            if isinstance(item, str):
                try:
                    self.numbers.add(float(item))
                except ValueError:
                    self.texts.add(item.strip())
            else:
                self.numbers.add(float(item))


def number(cell, markers: Markers, decimal: str = "."):
    """A float, or a :class:`Missing` for a blank, NaN or marker cell.
    Raises ValueError with the message for a cell that is no number."""
    try:
        value = float(cell)  # the common case: a number, or a text of one (blanks around it allowed)
    except (TypeError, ValueError):
        value = _unusual(cell, markers, decimal)
        if value.__class__ is Missing:
            return value
    if value != value:
        return Missing("missing value (NaN)")
    if value in markers.numbers:
        return Missing(f"missing value ({value:g})")
    return value


def _unusual(cell, markers: Markers, decimal: str):
    """A cell that float() refuses: blank, a text marker, a decimal comma."""
    if cell is None or type(cell).__name__ in ("NAType", "NaTType"):
        return Missing("missing value")
    if not isinstance(cell, str):
        raise ValueError(f"{cell!r} is not a number")
    text = cell.strip()
    if not text:
        return Missing("missing value")
    if text in markers.texts:
        return Missing(f"missing value ({text})")
    if decimal != ".":
        try:
            return float(text.replace(decimal, "."))
        except ValueError:
            pass
    hint = ' (a decimal comma? give decimal=",")' if decimal == "." and _decimal_comma(text) else ""
    raise ValueError(f"{text!r} is not a number{hint}")


def _decimal_comma(text: str) -> bool:
    try:
        float(text.replace(",", "."))
    except ValueError:
        return False
    return True


def normalised(cell):
    """A cell in a form that compares equal for the same value written twice
    ("2.0" and "2.00"), for finding rows that repeat one another exactly."""
    if isinstance(cell, str):
        text = cell.strip()
        try:
            value = float(text)
        except ValueError:
            return text
    else:
        try:
            value = float(cell)
        except (TypeError, ValueError):
            return None if cell is None or type(cell).__name__ in ("NAType", "NaTType") else repr(cell)
    return "nan" if math.isnan(value) else value
