"""Rows of a raw table turned into days: dates checked to rise one day at a
time, exact repeats dropped, cells converted and checked against their
ranges. Missing values (and, when gaps may be filled, the days a table
lacks) are kept as :class:`Missing` for :mod:`.gaps` to fill or refuse."""

from __future__ import annotations

import datetime as _dt
from dataclasses import dataclass, field

from ..core.errors import WeatherError
from ..core.dates import AmbiguousDates, date_layout, from_year_doy, is_missing, parse_date, parse_layout, whole_number
from .layout import Layout
from .raw import Missing, RawTable, normalised, number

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
MISSING_DAY = "missing day"


@dataclass
class Days:
    """Parallel lists, one entry per day from the first to the last date;
    ``rows`` holds None for a day the table lacks."""

    dates: list = field(default_factory=list)
    rows: list = field(default_factory=list)
    values: dict = field(default_factory=dict)
    notes: list = field(default_factory=list)


DUPLICATES = ("error", "first", "last")


def read_days(raw: RawTable, layout: Layout, fill_gaps: int, keep_missing: bool = False,
              duplicates: str = "error") -> Days:
    """The days of ``raw``. Missing values and missing days are refused
    here, in row order, when ``fill_gaps`` is 0; gaps longer than
    ``fill_gaps`` days always are. With ``keep_missing`` every one is kept
    as :class:`Missing` instead. A date on two rows in a row with other
    values is refused (``duplicates="error"``) or resolved by keeping the
    ``"first"`` or the ``"last"`` row; an exact repeat is always dropped."""
    days = Days(values={c: [] for c in layout.values})
    values, columns, markers = days.values, list(layout.values.items()), layout.markers
    refuse = fill_gaps == 0 and not keep_missing
    gap_limit = None if keep_missing else fill_gaps
    width = len(raw.names)
    previous_cells = None
    resolved = []
    for row_id, cells in raw.rows:
        day = _date(cells, layout, row_id, raw)
        if days.dates:
            previous = days.dates[-1]
            step = (day - previous).days
            if step == 0:
                if _key(cells, width, layout.date_positions) == _key(previous_cells, width, layout.date_positions):
                    days.notes.append(f"{_where(raw, row_id)}: {day.isoformat()} repeats {raw.row_kind} "
                                      f"{days.rows[-1]} exactly; dropped")
                    continue
                if duplicates == "error":
                    raise WeatherError(f"date {day.isoformat()} is repeated with different values (first on "
                                       f"{raw.row_kind} {days.rows[-1]}; duplicates='first' or 'last' keeps one)",
                                       row_id, layout.date_label, raw.source, raw.row_kind)
                resolved.append((day, days.rows[-1], row_id))
                if duplicates == "first":
                    continue
                days.rows[-1] = row_id
                previous_cells = cells
                for name, column in columns:
                    values[name][-1] = _value(cells, name, column, markers, row_id, raw, refuse)
                continue
            if step < 0:
                raise WeatherError(f"date {day.isoformat()} comes after {previous.isoformat()}: dates must rise",
                                   row_id, layout.date_label, raw.source, raw.row_kind)
            if step > 1:
                _gap(days, previous, step - 1, gap_limit, row_id, layout, raw)
        days.dates.append(day)
        days.rows.append(row_id)
        previous_cells = cells
        for name, column in columns:
            values[name].append(_value(cells, name, column, markers, row_id, raw, refuse))
    if not days.dates:
        raise WeatherError("the weather table has no rows", source=raw.source)
    if resolved:
        days.notes.append(_resolved_note(raw, resolved, duplicates))
    return days


def _resolved_note(raw, resolved, duplicates) -> str:
    shown = ", ".join(f"{day.isoformat()} ({raw.row_kind}s {a} and {b})" for day, a, b in resolved[:5])
    more = f" and {len(resolved) - 5} more" if len(resolved) > 5 else ""
    return (f"{raw.source}: {len(resolved)} date(s) on two rows with different values, the {duplicates} row "
            f"kept (duplicates={duplicates!r}): {shown}{more}")


def date_layout_of(raw: RawTable, layout: Layout, date_format=None):
    """The layout's ``date_format``: the one given, else the one its single
    date column is written in (None: ISO or year-and-day)."""
    if len(layout.date) != 1:
        return None
    column = layout.date[0]
    if date_format is not None:
        if not isinstance(date_format, str) or "%" not in date_format:
            raise WeatherError(f"date_format={date_format!r}: give strptime codes, such as '%d.%m.%Y'",
                               source=raw.source)
        return date_format
    try:
        return date_layout(_cell(cells, column) for _, cells in raw.rows)
    except AmbiguousDates as exc:
        raise WeatherError(str(exc), raw.rows[0][0], column.label, raw.source, raw.row_kind) from None


def _where(raw, row_id) -> str:
    return f"{raw.source}, {raw.row_kind} {row_id}"


def _gap(days, previous, missing, fill_gaps, row_id, layout, raw):
    if fill_gaps is not None and missing > fill_gaps:
        hint = f"; fill_gaps={fill_gaps} fills at most {fill_gaps}" if fill_gaps else \
            " (fill_gaps=N fills gaps of up to N days)"
        raise WeatherError(f"gap: {missing} day(s) missing after {previous.isoformat()}{hint}", row_id,
                           layout.date_label, raw.source, raw.row_kind)
    for k in range(1, missing + 1):
        days.dates.append(previous + _dt.timedelta(days=k))
        days.rows.append(None)
        for name in days.values:
            days.values[name].append(Missing(MISSING_DAY))


def _cell(cells, column):
    return cells[column.position] if column.position < len(cells) else ""


def _date(cells, layout, row_id, raw) -> _dt.date:
    def fault(reason, column):
        return WeatherError(reason, row_id, column.label, raw.source, raw.row_kind)

    if len(layout.date) == 1:
        column = layout.date[0]
        value = _cell(cells, column)
        if is_missing(value):
            raise fault("missing date", column)
        try:
            return parse_date(value) if layout.date_format is None else parse_layout(value, layout.date_format)
        except (ValueError, TypeError, OverflowError):
            shown = "use 2024-04-25 or 2024116, or give date_format=" if layout.date_format is None else \
                f"the layout is {layout.date_format!r}"
            raise fault(f"{value!r} is not a date ({shown})", column) from None
    parts = []
    for column in layout.date:
        value = _cell(cells, column)
        try:
            parts.append(whole_number(value))
        except (ValueError, TypeError, OverflowError):
            raise fault("missing date part" if is_missing(value) else f"{value!r} is not a whole number",
                        column) from None
    try:
        if len(parts) == 2:
            return from_year_doy(parts[0], parts[1])
        return _dt.date(*parts)
    except (ValueError, OverflowError):
        shown = "day {1} of year {0}" if len(parts) == 2 else "year {0}, month {1}, day {2}"
        raise fault(f"{shown.format(*parts)} is not a date", layout.date[-1]) from None


def _key(cells, width, date_positions):
    key = [normalised(c) for i, c in enumerate(cells[:width]) if i not in date_positions]
    while key and key[-1] in (None, ""):
        key.pop()
    return tuple(key)


def _value(cells, name, column, markers, row_id, raw, refuse_missing):
    position = column.position
    try:
        value = number(cells[position] if position < len(cells) else "", markers, raw.decimal)
    except ValueError as exc:
        raise WeatherError(str(exc), row_id, column.label, raw.source, raw.row_kind) from None
    if value.__class__ is Missing:
        if refuse_missing:
            raise WeatherError(value.reason, row_id, column.label, raw.source, raw.row_kind)
        return value
    found = value
    if column.convert is not None:
        value = column.convert(value)
    lo, hi = RANGES[name]
    if not lo <= value <= hi:
        raise WeatherError(f"{value:g} is outside {lo:g} to {hi:g}{_unit_hint(name, found, column)}", row_id,
                           column.label, raw.source, raw.row_kind)
    if name == "leafno" and value != int(value):
        raise WeatherError(f"leaf number {value:g} is not a whole number", row_id, column.label, raw.source,
                           raw.row_kind)
    return value


def _unit_hint(name, found, column) -> str:
    if column.convert is not None:
        return ""
    if name in ("tmax", "tmin") and 200.0 <= found <= 340.0:
        return f" (in kelvin? give units={{'{name}': 'K'}})"
    if name == "srad" and found > 50.0:
        return " (in kJ m-2 d-1 or W m-2? give units={'srad': 'kJ m-2 d-1'} or {'srad': 'W m-2'})"
    return ""


def duplicates_rule(rule) -> str:
    if rule not in DUPLICATES:
        raise WeatherError(f"duplicates={rule!r}: use 'error', 'first' or 'last'")
    return rule
