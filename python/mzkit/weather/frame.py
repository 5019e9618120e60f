"""pandas DataFrames: one row a day, the date from a column or the index."""

from __future__ import annotations

import datetime as _dt

from .raw import RawTable
from .source import Format


def is_dataframe(obj) -> bool:
    return type(obj).__name__ == "DataFrame" and type(obj).__module__.split(".")[0] == "pandas"


def read_frame(df, source: str = "DataFrame") -> RawTable:
    """The rows of ``df``, each named by its index label; the label is also
    the row's last cell, the date when no column gives one."""
    names = [str(c).strip() for c in df.columns]
    rows = [(label, list(values) + [label])
            for label, values in zip(df.index, df.itertuples(index=False, name=None))]
    return RawTable(source=source, names=names, rows=rows, row_kind="row (index label)",
                    index_date="dates" if _holds_dates(df.index) else True)


def _holds_dates(index) -> bool:
    """An index of dates (a DatetimeIndex, or date objects)."""
    if type(index).__name__ == "DatetimeIndex":
        return True
    return len(index) > 0 and isinstance(index[0], _dt.date)


FORMAT = Format("frame", lambda source: True, lambda source, options: read_frame(source.frame), frames=True,
                also=("table",))
