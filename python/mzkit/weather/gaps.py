"""Filling short runs of missing values by linear interpolation.

A run of up to ``fill_gaps`` days without a value in a column (a missing
value, or a day the table lacks) between two days with values is filled
along the straight line between them; the leaf number, a count, carries the
value of the day before instead. Longer runs, and runs at the start or the
end of the table, are refused.
"""

from __future__ import annotations

from ..core.errors import WeatherError
from .days import Days
from .layout import Layout
from .raw import Missing, RawTable


def fill_gaps(days: Days, layout: Layout, limit: int, raw: RawTable, unfilled: list | None = None) -> list:
    """Fill the runs of missing values of ``days`` in place; returns the
    filled cells as (date, column) pairs in date order. Raises
    :class:`WeatherError` for the first run that cannot be filled, or, with
    an ``unfilled`` list, appends each such run to it as (first date, last
    date, column, error) and leaves it missing."""
    order = list(layout.values)
    runs = sorted(run for c, name in enumerate(order) for run in _runs(days.values[name], c))
    fillable = []
    for run in runs:
        start, c, end = run
        try:
            _check(days, start, end, order[c], layout, limit, raw)
        except WeatherError as exc:
            if unfilled is None:
                raise
            unfilled.append((days.dates[start], days.dates[end - 1], order[c], exc))
            continue
        fillable.append(run)
    runs = fillable
    filled = []
    for start, c, end in runs:
        name = order[c]
        _interpolate(days.values[name], start, end, carry=name == "leafno")
        filled.extend((days.dates[i], c, name) for i in range(start, end))
    filled.sort(key=lambda item: (item[0], item[1]))
    return [(day, name) for day, _, name in filled]


def _runs(values, c):
    """(first, column number, end) of each run of missing values."""
    i, n = 0, len(values)
    while i < n:
        if isinstance(values[i], Missing):
            j = i
            while j < n and isinstance(values[j], Missing):
                j += 1
            yield (i, c, j)
            i = j
        else:
            i += 1


def _check(days, start, end, name, layout, limit, raw):
    first = days.values[name][start]
    row = next((days.rows[i] for i in range(start, end) if days.rows[i] is not None),
               days.rows[end] if end < len(days.rows) else None)
    label = layout.values[name].label

    def fault(reason):
        return WeatherError(reason, row, label, raw.source, raw.row_kind)

    count = end - start
    span = days.dates[start].isoformat() + (f" to {days.dates[end - 1].isoformat()}" if count > 1 else "")
    if count > limit:
        bound = f"fill_gaps={limit} fills at most {limit}" if limit else "fill_gaps=N fills gaps of up to N days"
        raise fault(f"{first.reason}: {count} day(s) without {name} ({span}); {bound}")
    if start == 0:
        raise fault(f"{first.reason}: no value before {span} to fill from (the table starts without {name})")
    if end == len(days.dates):
        raise fault(f"{first.reason}: no value after {span} to fill from (the table ends without {name})")


def _interpolate(values, start, end, carry: bool):
    before, after = values[start - 1], values[end]
    steps = end - start + 1
    for k in range(1, steps):
        values[start + k - 1] = before if carry else before + (after - before) * k / steps
