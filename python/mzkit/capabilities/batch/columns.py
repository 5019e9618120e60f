"""The runs of a native group as columns: each field of the runs an array,
the runs grouped in bulk (one parameter set per distinct inputs and
overrides, one weather table per distinct weather and reading), and each
season's rows found in its table for all runs at once.

The exact common case goes here: weather without missing days, dates inside
their tables, the batch's season ends, a leaf rule the inputs allow. A run
this path cannot settle (its dates outside the weather, a season end of its
own, a table with missing days, ...) is prepared on its own, one check
after another, which gives its season or the very error row it always
gave. A group whose inputs or weather do not load gives
that error row to each of its runs; the others run.
"""

from __future__ import annotations

from operator import attrgetter, methodcaller

import numpy as np

from ...core.interpret import SeasonEnds
from ..grouping import found_rows, run_groups, value_codes, yrdoy_codes

_ABSENT = object()  # an override a run does not give


class Columns:
    """The fields of ``runs`` (a list of :class:`BatchRun`) as object arrays,
    each read once; ``take(rows)`` gives the columns of some of the runs."""

    def __init__(self, runs: list, columns: dict | None = None):
        self.runs = runs
        self.n = len(runs)
        self._columns = columns if columns is not None else {}

    def __getitem__(self, name: str) -> np.ndarray:
        column = self._columns.get(name)
        if column is None:
            column = self._columns[name] = np.fromiter(map(attrgetter(name), self.runs), dtype=object,
                                                       count=self.n)
        return column

    def take(self, rows: np.ndarray) -> "Columns":
        if len(rows) == self.n and (not self.n or (rows[0] == 0 and rows[-1] == self.n - 1)):
            return self  # every run, in order (rows increase)
        runs = [self.runs[k] for k in rows.tolist()]
        return Columns(runs, {name: column[rows] for name, column in self._columns.items()})


def _typed_codes(values: np.ndarray) -> np.ndarray:
    """One code per distinct value and type (1 and 1.0 are kept apart)."""
    codes = value_codes(values)
    if not len(codes) or codes.max() == codes.min():  # one object in every run (None, most often)
        return codes
    types = np.fromiter(map(type, values), dtype=object, count=len(values))
    return run_groups(values, value_codes(types))[0]


def _joined(*codes) -> np.ndarray:
    """One code per distinct combination of the codes given."""
    out = codes[0]
    for other in codes[1:]:
        out = run_groups(out, other)[0]
    return out


def override_codes(overrides: np.ndarray) -> np.ndarray:
    """One code per distinct set of overrides (keys, values and their types)."""
    n = len(overrides)
    sizes = np.fromiter(map(len, overrides), dtype=np.int64, count=n)
    if not sizes.any():
        return np.zeros(n, dtype=np.int64)
    code = sizes
    for key in sorted(set().union(*overrides)):
        values = np.fromiter(map(methodcaller("get", key, _ABSENT), overrides), dtype=object, count=n)
        code = _joined(code, _typed_codes(values))
    return code


def reading_codes(readings: np.ndarray) -> np.ndarray:
    """One code per distinct set of weather reading options (by their text,
    as the group's weather memo keys them)."""
    n = len(readings)
    sizes = np.fromiter(map(len, readings), dtype=np.int64, count=n)
    if not sizes.any():
        return np.zeros(n, dtype=np.int64)
    texts = np.array(["" if not r else repr(sorted(r.items())) for r in readings], dtype=object)
    return value_codes(texts)


def input_groups(cols: Columns) -> tuple[np.ndarray, np.ndarray]:
    """(each run's group, the first run of each group) of runs that share
    their parameter set: the same run directory or inputs object, fileid
    and overrides."""
    code = _joined(value_codes(cols["rundir"]), value_codes(cols["inputs"]), _typed_codes(cols["fileid"]),
                   override_codes(cols["overrides"]))
    return run_groups(code, np.zeros(cols.n, dtype=np.int64))


def weather_groups(cols: Columns) -> tuple[np.ndarray, np.ndarray]:
    """(each run's group, the first run of each group) of runs that share
    their weather: the same file or object, latitude, soil water and
    reading options."""
    code = _joined(value_codes(cols["weather"]), _typed_codes(cols["lat"]), _typed_codes(cols["sw"]),
                   _typed_codes(cols["ll"]), reading_codes(cols["reading"]))
    return run_groups(code, np.zeros(cols.n, dtype=np.int64))


def season_rows(cols: Columns, tables: list, weathers: list, table: np.ndarray, options, alone: np.ndarray):
    """(sow, stop, limited, end_at_frost) of every run over its weather
    (``tables[table]``, made of the Weather objects ``weathers[table]``), and
    ``alone`` updated: True for each run this path cannot settle (see the
    module's docstring)."""
    n = cols.n
    lengths = np.array([len(w) for w in weathers], dtype=np.int64)
    missing = np.array([bool(getattr(w, "missing", None)) for w in weathers], dtype=bool)
    alone |= missing[table]
    for name in ("end_at_frost", "max_days", "harvest_by"):  # season ends of the run's own
        alone |= cols[name] != None  # noqa: E711
    sow, sow_found = _found(cols["sowing"], tables, table, np.zeros(n, dtype=np.int64))
    stop, stop_found = _found(cols["stop"], tables, table, lengths[table] - 1)
    stop = stop + 1
    alone |= ~sow_found | ~stop_found | (stop <= sow)
    ends = SeasonEnds.checked(options.end_at_frost, options.max_days, options.harvest_by, options.frost)
    limited = np.zeros(n, dtype=bool)
    for t in np.unique(table[~alone]):
        on = np.flatnonzero((table == t) & ~alone)
        try:
            stop[on], limited[on] = ends.stops(tables[t].yrdoy, sow[on], stop[on])
        except Exception:  # a run the ends refuse: each of these runs on its own
            alone[on] = True
    return sow, stop, limited, ends.end_at_frost


def _found(column: np.ndarray, tables, table, default):
    """(row, found) of each run's date of ``column`` in its table."""
    try:
        codes = yrdoy_codes(column, "date")
    except Exception:  # a value that is not a date: said by the run on its own
        return default, np.zeros(len(column), dtype=bool)
    return found_rows(tables, table, codes, default)


__all__ = ["Columns", "input_groups", "weather_groups", "season_rows", "override_codes"]
