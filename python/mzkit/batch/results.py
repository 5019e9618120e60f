"""The results table of a batch: its columns, one row per run, and the
files it is written to as the runs finish (CSV, or Parquet through a CSV
journal), so that a batch can be resumed from what is on disk.

Columns: ``run_id``, the batch's identifier columns, ``status`` ("ok",
"crop failure", "input error" or "error"), ``failure`` (the crop-failure
message or what was wrong with the run), the date of each event of the
season (``sowing`` to ``maturity``, blank when not reached), ``season_days``
(days from sowing to maturity, blank without maturity), ``days`` (days
simulated) and ``thermal_time`` (degC.d summed from sowing to the last day
simulated).
"""

from __future__ import annotations

import csv
import datetime as _dt
import hashlib
import io
import os
import re
from pathlib import Path

from ..stages import EVENT_KEYS
from .description import BatchError

STATUSES = ("ok", "crop failure", "input error", "error")
SEASON_COLUMNS = ["status", "failure", *EVENT_KEYS, "season_days", "days", "thermal_time"]
DATE_COLUMNS = list(EVENT_KEYS)
JOURNAL_SUFFIX = ".journal.csv"


def result_columns(id_cols) -> list[str]:
    return ["run_id", *id_cols, *SEASON_COLUMNS]


def summarise(result) -> dict:
    """The season columns of a run from its :class:`~mzkit.SeasonResult`."""
    import numpy as np

    dates = result.stage_dates
    daily = result.daily
    row = {"status": "crop failure" if result.failure else "ok", "failure": result.failure}
    for key in EVENT_KEYS:
        row[key] = dates.get(key)
    row["sowing"] = row["sowing"] or result.sowing
    maturity = row["maturity"]
    row["season_days"] = (maturity - row["sowing"]).days if maturity is not None else None
    row["days"] = len(daily)
    row["thermal_time"] = float(str(np.float32(daily["tt"][-1]))) if len(daily) else 0.0
    return row


def failed_row(status: str, message: str) -> dict:
    return {"status": status, "failure": " ".join(str(message).split())}


def cell(value) -> str:
    """The CSV text of a value: dates as ISO, None as blank, one line."""
    if value is None:
        return ""
    if isinstance(value, _dt.date):
        return value.isoformat()
    text = str(value)
    if "\n" in text or "\r" in text:
        text = " ".join(text.split())
    return text


_SAFE = re.compile(r"[^A-Za-z0-9._-]")


def safe_name(run_id: str) -> str:
    """A file name for a run id: the id itself when it is a plain name, else
    the id with other characters replaced and a short hash of it appended."""
    name = _SAFE.sub("_", run_id)
    if name != run_id or name in ("", ".", ".."):
        name = f"{name}-{hashlib.sha1(run_id.encode()).hexdigest()[:10]}"
    return name


# --- writing --------------------------------------------------------------

class CsvSink:
    """Appends rows to a CSV file as they arrive (the runner flushes after
    each group of rows from a worker).

    With ``resume``, an existing file is kept: its run ids are returned by
    :meth:`open` (a last line cut off by an interrupted write is dropped),
    and its header must be the batch's columns.
    """

    def __init__(self, path, columns, *, resume=False):
        self.path = Path(path) if not hasattr(path, "write") else None
        self.stream = path if self.path is None else None
        self.columns = list(columns)
        self.resume = resume
        self._f = None
        self._w = None

    def open(self) -> set:
        done = set()
        if self.path is None:
            self._f = self.stream
            self._w = csv.writer(self._f, lineterminator="\n")
            self._w.writerow(self.columns)
            return done
        header_needed = True
        if self.resume and self.path.exists() and self.path.stat().st_size > 0:
            done = _read_done(self.path, self.columns)
            header_needed = False
        elif self.path.parent:
            self.path.parent.mkdir(parents=True, exist_ok=True)
        self._f = open(self.path, "a" if not header_needed else "w", newline="", encoding="utf-8")
        self._w = csv.writer(self._f, lineterminator="\n")
        if header_needed:
            self._w.writerow(self.columns)
            self._f.flush()
        return done

    def write(self, values) -> None:
        self._w.writerow([cell(v) for v in values])

    def flush(self) -> None:
        self._f.flush()

    def close(self) -> None:
        if self._f is not None:
            self._f.flush()
        if self._f is not None and self.path is not None:
            self._f.close()
        self._f = None


def _read_done(path: Path, columns) -> set:
    """Run ids written to a results file; drops an unfinished last line."""
    with open(path, "rb+") as f:
        data = f.read()
        end = data.rfind(b"\n") + 1
        if end < len(data):
            f.truncate(end)
            data = data[:end]
    reader = csv.reader(io.StringIO(data.decode("utf-8")))
    header = next(reader, None)
    if header != list(columns):
        raise BatchError("cannot resume: the file's columns are not this batch's "
                         f"({', '.join(header or [])})", path)
    return {row[0] for row in reader if row}


class ParquetSink:
    """Rows go to a CSV journal beside the Parquet file as they arrive; the
    Parquet file is written from the journal when the batch ends, and the
    journal is then removed. A resume continues the journal, or starts it
    from an existing Parquet file."""

    def __init__(self, path, columns, *, resume=False):
        try:
            import pyarrow  # noqa: F401
        except ImportError as exc:
            raise BatchError("Parquet output needs pyarrow: pip install 'mz[parquet]'") from exc
        self.path = Path(path)
        self.journal = self.path.with_name(self.path.name + JOURNAL_SUFFIX)
        self.columns = list(columns)
        self.resume = resume
        self._csv = None

    def open(self) -> set:
        if self.resume and not self.journal.exists() and self.path.exists():
            self._seed_journal()
        elif not self.resume and self.journal.exists():
            self.journal.unlink()
        self._csv = CsvSink(self.journal, self.columns, resume=self.resume)
        return self._csv.open()

    def _seed_journal(self):
        import pyarrow.parquet as pq

        table = pq.read_table(self.path)
        if table.column_names != self.columns:
            raise BatchError("cannot resume: the file's columns are not this batch's", self.path)
        sink = CsvSink(self.journal, self.columns)
        sink.open()
        for row in table.to_pylist():
            sink.write([row[c] for c in self.columns])
        sink.close()

    def write(self, values) -> None:
        self._csv.write(values)

    def flush(self) -> None:
        self._csv.flush()

    def close(self) -> None:
        if self._csv is None:
            return
        self._csv.close()
        self._csv = None
        write_parquet(self.journal, self.path, self.columns)
        self.journal.unlink()


def write_parquet(csv_path, parquet_path, columns) -> None:
    """Convert a results CSV to Parquet with typed columns."""
    import pyarrow as pa
    import pyarrow.csv as pacsv
    import pyarrow.parquet as pq

    types = {c: pa.string() for c in ("run_id", "status", "failure")}
    types.update({c: pa.date32() for c in DATE_COLUMNS})
    types.update({"season_days": pa.int32(), "days": pa.int32(), "thermal_time": pa.float32()})
    table = pacsv.read_csv(
        csv_path,
        convert_options=pacsv.ConvertOptions(column_types=types, strings_can_be_null=True,
                                             null_values=[""]))
    tmp = Path(parquet_path).with_name(Path(parquet_path).name + ".tmp")
    pq.write_table(table, tmp)
    os.replace(tmp, parquet_path)


def open_sink(out, columns, *, resume=False):
    """The sink for ``out``: a CSV or Parquet path (by suffix .parquet/.pq),
    an open text stream, or None (rows are kept in memory only)."""
    if out is None:
        return None
    if hasattr(out, "write"):
        return CsvSink(out, columns)
    if Path(out).suffix.lower() in (".parquet", ".pq"):
        return ParquetSink(out, columns, resume=resume)
    return CsvSink(out, columns, resume=resume)


def read_results(path):
    """A results file (CSV or Parquet) as a pandas DataFrame."""
    import pandas as pd

    if Path(path).suffix.lower() in (".parquet", ".pq"):
        return pd.read_parquet(path)
    return pd.read_csv(path, dtype={"run_id": str}, keep_default_na=False, na_values=[""])


# --- the table in memory ------------------------------------------------------

class ResultTable:
    """The rows of a batch in memory, in batch order, as tuples of values."""

    def __init__(self, columns):
        self.columns = list(columns)
        self._rows: list = []
        self._sorted = True

    def add(self, index: int, values: tuple) -> None:
        if self._rows and index < self._rows[-1][0]:
            self._sorted = False
        self._rows.append((index, values))

    def __len__(self) -> int:
        return len(self._rows)

    def _order(self):
        if not self._sorted:
            self._rows.sort(key=lambda r: r[0])
            self._sorted = True

    def __iter__(self):
        self._order()
        cols = self.columns
        for _, values in self._rows:
            yield dict(zip(cols, values))

    def records(self) -> list[dict]:
        return list(self)

    def to_pandas(self):
        import pandas as pd

        self._order()
        return pd.DataFrame([v for _, v in self._rows], columns=self.columns)

    def to_csv(self, path) -> None:
        sink = CsvSink(path, self.columns)
        sink.open()
        self._order()
        for _, values in self._rows:
            sink.write(values)
        sink.close()


__all__ = ["result_columns", "summarise", "ResultTable", "CsvSink", "ParquetSink", "open_sink",
           "read_results", "safe_name", "SEASON_COLUMNS", "STATUSES"]
