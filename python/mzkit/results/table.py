"""A small column table with CSV, JSON and pandas export."""

from __future__ import annotations

import csv
import datetime as _dt
import io
import json
import os
from typing import Any

from ..core.errors import install_hint
from ..core.errors import ArgumentError, MissingExtraError


class Table:
    """Named columns of equal length; ``table["dtt"]`` is a column list,
    iteration yields one dict per row.

    ``formats`` maps a column name to the function that writes its values
    as CSV text (for example :func:`single_text`); other columns are written
    as by :meth:`to_csv`.
    """

    def __init__(self, columns: dict, *, copy: bool = True, formats: dict | None = None):
        self._cols = {name: list(values) if copy else values for name, values in columns.items()}
        if len(set(map(len, self._cols.values()))) > 1:
            raise ArgumentError("table columns differ in length")
        self.formats = dict(formats or {})

    @property
    def columns(self) -> list[str]:
        return list(self._cols)

    def __len__(self) -> int:
        return len(next(iter(self._cols.values()), []))

    def __getitem__(self, name: str) -> list:
        return self._cols[name]

    def __iter__(self):
        names = self.columns
        for values in zip(*self._cols.values()):
            yield dict(zip(names, values))

    def __repr__(self) -> str:
        return f"Table({len(self)} rows: {', '.join(self.columns)})"

    def records(self) -> list[dict]:
        """Rows as dicts with dates as ISO texts (for JSON)."""
        return [{k: _plain(v) for k, v in row.items()} for row in self]

    def to_csv(self, path_or_file: Any = None) -> str | None:
        """Write the table as CSV (dates as ISO texts, reals in their shortest
        exact form unless the column has a format, None as an empty field);
        with no argument, return the text."""
        buf = io.StringIO()
        w = csv.writer(buf, lineterminator="\n")
        w.writerow(self.columns)
        writers = [self.formats.get(name, _plain) for name in self.columns]
        for values in zip(*self._cols.values()):
            w.writerow(["" if v is None else f(v) for f, v in zip(writers, values)])
        text = buf.getvalue()
        if path_or_file is None:
            return text
        if hasattr(path_or_file, "write"):
            path_or_file.write(text)
        else:
            with open(os.fspath(path_or_file), "w", encoding="utf-8", newline="") as f:
                f.write(text)
        return None

    def to_json(self) -> str:
        return json.dumps(self.records())

    def to_pandas(self) -> Any:
        """A pandas DataFrame (needs pandas; dates become datetime64)."""
        try:
            import pandas as pd
        except ImportError as exc:  # pragma: no cover - depends on the environment
            raise MissingExtraError(f"to_pandas needs pandas: {install_hint('pandas')}") from exc
        df = pd.DataFrame(self._cols, columns=self.columns)
        for name in self.columns:
            if self._cols[name] and isinstance(self._cols[name][0], _dt.date):
                df[name] = pd.to_datetime(df[name])
        return df
def _plain(v):
    if isinstance(v, _dt.date):
        return v.isoformat()
    if isinstance(v, float):
        return _short(v)
    return v


def _short(v: float) -> float:
    """A single-precision value as the float of its shortest decimal text,
    so that exports show 12.5625 and 0.1, not 0.10000000149011612."""
    import numpy as np

    f = np.float32(v)
    if float(f) == v and np.isfinite(f):
        return float(np.format_float_positional(f, unique=True, trim="0"))
    return v
