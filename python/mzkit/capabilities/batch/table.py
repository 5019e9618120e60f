"""A batch file read as columns: each column's distinct cells converted
once, and the runs made from the columns without a check per row.

:func:`read_batch` reads a batch file this way when it can. This is the
path of a well-formed file whose columns are the common ones
(run ids, identifiers, ``inputs``/``rundir``, ``weather``, ``lat``,
``sowing``, ``stop``, ``fileid``, ``sw``, ``ll`` and override columns).
Anything else (another column, a cell that does not convert, a row of
another length, a run id or identifier that is not plain printable text,
a row without inputs, ...) returns None, and the file is read row by row
(:func:`mzkit.batch.read_batch`), which names the file, row and column of
the first fault.
"""

from __future__ import annotations

import csv
import dataclasses
import os
from itertools import repeat
from pathlib import Path
from typing import Any

from ...core.dates import parse_date
from ...core.types import PathLike
from ...inputs.records import RunInputs
from .collector import collector_paused
from .description import (RECORDS, RESERVED, RESULT_NAMES, _cell_value, _RUN_FIELDS, _RUN_NAMES, _unpacked,
                          BatchRun, check_batch, read_rows)

# The reserved columns this path reads; any other reserved column (the
# season ends of a row) sends the file row by row.
COLUMNS = ("run_id", "inputs", "rundir", "weather", "lat", "sowing", "stop", "fileid", "sw", "ll")
_DEFAULTS = {f.name: (f.default_factory() if f.default_factory is not dataclasses.MISSING else f.default)
             for f in _RUN_FIELDS if f.name not in ("run_id", "weather")}


def runs_of_table(header: list, rows: list, base_dir: str, inputs) -> list | None:
    """The runs of a batch file's ``rows`` (lists of cells under
    ``header``), or None when the file is not one this path reads."""
    kinds = _kinds(header)
    if kinds is None or any(len(row) != len(header) for row in rows):
        return None
    n = len(rows)
    cells = [[cell.strip() for cell in column] for column in zip(*rows)] if n else [[] for _ in header]
    try:
        values = {name: _convert(kind, name, column, base_dir) for (kind, name), column in zip(kinds, cells)}
    except Exception:  # a cell that does not convert: read row by row
        return None
    given = {name: column for name, column in values.items() if column is not None}
    if not _complete(given, kinds, n, inputs):
        return None
    ids = [name for kind, name in kinds if kind == "id"]
    overrides = [name for kind, name in kinds if kind == "override"]
    with collector_paused():
        return _runs(n, given, ids, overrides, inputs)


def _kinds(header: list) -> list | None:
    """(kind, name) of each column: a reserved key, an override or an
    identifier; None for a header this path does not read."""
    kinds, seen = [], set()
    for column in header:
        key = column.strip().lower() if isinstance(column, str) else column
        if key in RESERVED or key in ("overrides", "ids"):
            if key not in COLUMNS or key in seen:
                return None
            seen.add(key)
            kinds.append(("key", key))
        elif not isinstance(column, str) or column != column.strip() or not column:
            return None
        elif "." in column:
            record, _, field = column.partition(".")
            if record not in RECORDS or field not in RECORDS[record].formats():
                return None
            kinds.append(("override", column))
        elif column in RESULT_NAMES:
            return None
        else:
            kinds.append(("id", column))
    if "inputs" in seen and "rundir" in seen:
        return None
    return kinds


def _distinct(column: list, convert) -> list:
    """``convert`` of each cell, each distinct cell converted once; None for blank cells."""
    made = {"": None}
    return [made[c] if c in made else made.setdefault(c, convert(c)) for c in column]


def _convert(kind: str, name: str, column: list, base_dir: str):
    if kind == "id":
        if not "".join(column).isprintable():
            raise ValueError("an identifier that is not plain text")
        return column
    if kind == "override":
        return _distinct(column, lambda text: _cell_value(name, text, None, None))
    if name == "run_id":
        if not "".join(column).isprintable():
            raise ValueError("a run id that is not plain text")
        return column
    if name in ("inputs", "rundir", "weather"):
        return _distinct(column, lambda text: os.path.abspath(os.path.join(base_dir, text)))
    if name in ("lat", "sw", "ll"):
        return _distinct(column, float)
    if name in ("sowing", "stop"):
        return _distinct(column, parse_date)
    return _distinct(column, int)  # fileid


def _complete(given: dict, kinds: list, n: int, inputs) -> bool:
    """Every row has its weather, and its inputs (a directory, or the
    batch's inputs)."""
    if any(v is None for v in given.get("weather", [None] * min(n, 1))):
        return False
    place = given.get("inputs") or given.get("rundir")
    return inputs is not None or (place is not None and all(v is not None for v in place)) or n == 0


def _runs(n: int, given: dict, ids: list, overrides: list, inputs) -> list:
    """The runs of the rows, as the row-by-row reader makes them, made
    field by field."""
    fields: dict[str, Any] = {name: repeat(value) for name, value in _DEFAULTS.items()}
    fields["run_id"] = [v if v != "" else str(k) for k, v in enumerate(given.get("run_id", [""] * n), start=1)]
    fields["weather"] = given["weather"]
    place = given.get("inputs") or given.get("rundir")
    if place is not None:
        fields["rundir"] = place
        fields["inputs"] = [inputs if p is None else None for p in place]
    else:
        fields["inputs"] = repeat(inputs)
    for name in ("lat", "sowing", "stop", "sw", "ll"):
        if name in given:
            fields[name] = given[name]
    if "fileid" in given:
        fields["fileid"] = [1 if v is None else v for v in given["fileid"]]
    fields["overrides"] = _dicts(n, overrides, given, None)
    fields["ids"] = _dicts(n, ids, given, "")
    fields["reading"] = [{} for _ in range(n)]
    return list(map(_unpacked, *(fields[name] for name in _RUN_NAMES)))


def _dicts(n: int, names: list, given: dict, blank) -> list:
    """Per row, a dict of the columns ``names`` whose cell is not ``blank``."""
    if not names:
        return [{} for _ in range(n)]
    columns = [given[name] for name in names]
    return [{name: v for name, v in zip(names, row) if v is not blank and v != blank} for row in zip(*columns)]


def read_batch(path: PathLike, *, inputs: RunInputs | None = None) -> list[BatchRun]:
    """Read a batch description from a CSV file (one row per run).

    Parameters
    ----------
    path : str or path
        The batch file.
    inputs : RunInputs, optional
        The inputs of rows that have no ``rundir``.

    Returns
    -------
    list of BatchRun

    Raises
    ------
    BatchError
        For an unreadable file, bad cells or repeated run ids, naming the
        file, row and column.
    """
    path = Path(path)
    runs = _read_columns(path, inputs)
    if runs is None:
        runs = read_rows(path, inputs)
    return check_batch(runs, source=path)


def _read_columns(path: Path, inputs) -> list[BatchRun] | None:
    """The runs of a well-formed batch file read as columns
    (:func:`runs_of_table`), or None: the file is read row by row."""
    with collector_paused():
        try:
            with open(path, newline="", encoding="utf-8-sig") as f:
                rows = list(csv.reader(f))
        except (OSError, csv.Error, UnicodeDecodeError):
            return None
        if not rows or not rows[0]:
            return None
        return runs_of_table(rows[0], [row for row in rows[1:] if row], os.fspath(path.parent), inputs)


__all__ = ["read_batch", "runs_of_table"]
