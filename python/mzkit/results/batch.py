"""The results table of a batch: its columns, one row per run, and the
files it is written to as the runs finish (CSV, or Parquet through a CSV
journal), so that a batch can be resumed from what is on disk.

| column | what it holds |
|---|---|
| ``run_id`` | the run's id |
| identifier columns | as the batch gives them, as text |
| ``status`` | "ok", "crop failure", "input error" (the run's inputs or weather were refused) or "error" (anything else went wrong: a resume runs it again) |
| the season columns | as :mod:`mzkit.results.season` lists them: ``sowing``; each event's date, ``_das`` and ``_tt``; ``end``, ``end_date``, ``last_stage``, ``failure``, ``failure_date``, ``frost_date``, ``frost_killed``, ``days``, ``thermal_time``; blank when the run did not run (``failure`` then says what was wrong with the run) |

A results file written before the events had their ``_das`` and ``_tt``
columns held ``season_days`` (days from sowing to maturity):
:func:`read_results` gives it as ``maturity_das``.

Rows are written in the order of the batch. A results file has one writer
at a time: a second batch on the same file is refused while the first
holds it (on a file system without locks the file is written unlocked,
with a warning). A resume keeps the rows on disk; a file cut inside its
header line holds none and is started over, with a warning.
"""

from __future__ import annotations

import collections
import csv
import datetime as _dt
import errno
import hashlib
import io
import math
import os
import re
import warnings
from dataclasses import dataclass, field
from pathlib import Path
from types import ModuleType
from typing import Any

import numpy as np

from ..core.types import PathLike
from .season import (DATE_COLUMNS as SEASON_DATES, ENDS, OLD_NAMES, SEASON_COLUMNS as SEASON, season_columns,
                     season_frame, with_season_dtypes)
from .table import coded_texts, text_columns
from ..core.errors import MzkitError, install_hint
from ..core.errors import BatchError

fcntl: ModuleType | None
try:
    import fcntl
except ImportError:  # no advisory locks on this platform
    fcntl = None

STATUSES = ("ok", "crop failure", "input error", "error")
# Rows that a resume runs again, replacing them.
RETRIED = ("input error", "error")
SEASON_COLUMNS = ["status", *SEASON]
DATE_COLUMNS = list(SEASON_DATES)
TEXT_COLUMNS = ["run_id", "status", "end", "last_stage", "failure"]
JOURNAL_SUFFIX = ".journal.csv"


def result_columns(id_cols) -> list[str]:
    return ["run_id", *id_cols, *SEASON_COLUMNS]


def id_columns_of(columns) -> list[str]:
    """The identifier columns of a results table's header."""
    own = set(SEASON_COLUMNS) | set(OLD_NAMES) | {"run_id"}
    return [c for c in columns if c not in own]


def batch_rows(facts) -> list[dict]:
    """The rows of the seasons of a :class:`~mzkit.core.interpret.SeasonFacts`:
    ``status`` ("ok" or "crop failure") and the season columns."""
    columns = season_columns(facts)
    names = ["status", *columns]
    return [dict(zip(names, ("crop failure" if values[0] else "ok", *values[1:])))
            for values in zip(columns["failure"], *columns.values())]


def summarise(result) -> dict:
    """The row of a run from its :class:`~mzkit.SeasonResult`."""
    facts, index = result.facts
    return batch_rows(facts)[index]


def failed_row(status: str, message: str) -> dict:
    return {"status": status, "failure": " ".join(str(message).split())}


def season_texts(facts) -> np.ndarray:
    """The CSV texts of the ``SEASON_COLUMNS`` of the seasons of a
    :class:`~mzkit.core.interpret.SeasonFacts`, one row per season (an
    object array), made column by column: the texts :func:`cell` writes of
    :func:`batch_rows`' values."""
    texts = text_columns(season_frame(facts))
    status = np.where(texts["failure"].to_numpy() != "", "crop failure", "ok").astype(object)
    return np.column_stack([status, *(texts[c].to_numpy() for c in SEASON)])


def season_codes(facts) -> list:
    """The ``SEASON_COLUMNS`` of the seasons of a
    :class:`~mzkit.core.interpret.SeasonFacts` as ``(codes, texts)`` pairs
    (see :func:`mzkit.results.table.coded_texts`): the texts of
    :func:`season_texts`, each distinct text made once."""
    coded = coded_texts(season_frame(facts))
    codes, texts = coded["failure"]
    failed = np.append([text != "" for text in texts], False)[codes]
    status = (failed.astype(np.int64), np.array(["ok", "crop failure"], dtype=object))
    return [status, *(coded[c] for c in SEASON)]


# Cells the results file's CSV writer puts in quotes (its quote doubled).
_QUOTED = ',"\n'


def csv_field(text: str) -> str:
    """A cell as the results file's CSV writer writes it (minimal quoting)."""
    if any(c in text for c in _QUOTED):
        return '"' + text.replace('"', '""') + '"'
    return text


def csv_block(columns) -> tuple[str, np.ndarray]:
    """The CSV text and line ends (as :func:`csv_lines` gives them) of rows
    given column by column, each column as ``(codes, texts)``: a row's cell
    is ``texts[code]``, blank for code -1. The lines are laid out as bytes
    in a table of fixed-width cells and the padding dropped, so that no
    Python runs per row."""
    n = len(columns[0][0]) if columns else 0
    if n == 0:
        return "", np.zeros(0, dtype=np.int64)
    cells, chars = [], np.full(n, len(columns), dtype=np.int64)  # the separators and the line end
    for codes, texts in columns:
        fields = _fields(texts)
        table = _byte_table(fields)
        if table is None:  # a NUL would be taken for padding
            return csv_lines(_rows_of(columns))
        cells.append(table[codes])
        chars += _lengths(fields, table)[codes]
    widths = [c.dtype.itemsize for c in cells]
    grid = np.zeros((n, sum(widths) + len(cells)), dtype=np.uint8)
    at = 0
    for c, w in zip(cells, widths):
        grid[:, at:at + w] = c.view(np.uint8).reshape(n, w)
        grid[:, at + w] = ord(",")
        at += w + 1
    grid[:, -1] = ord("\n")
    flat = grid.ravel()
    return flat[flat != 0].tobytes().decode("utf-8"), np.cumsum(chars)


def _fields(texts) -> list:
    """The texts as CSV fields, quoted where they need it."""
    texts = list(map(str, texts))
    joined = "".join(texts)
    if not any(c in joined for c in _QUOTED):
        return texts
    return [csv_field(text) for text in texts]


def _byte_table(fields: list):
    """The fields' UTF-8 bytes as a fixed-width array, a blank field last;
    None when one holds a NUL byte."""
    joined = "".join(fields)
    if "\0" in joined:
        return None
    if joined.isascii():
        return np.array([*fields, ""], dtype=bytes)
    return np.array([*(field.encode("utf-8") for field in fields), b""], dtype=bytes)


def _lengths(fields: list, table: np.ndarray) -> np.ndarray:
    """The characters of each field of :func:`_byte_table`'s ``table``, the
    blank field last (counted in its bytes when every field is ASCII)."""
    if "".join(fields).isascii():
        return np.char.str_len(table).astype(np.int64)
    return np.append(np.fromiter(map(len, fields), dtype=np.int64, count=len(fields)), 0)


def _rows_of(columns) -> list:
    """Rows of cells of columns given as ``(codes, texts)``."""
    expanded = [np.append(np.asarray(texts, dtype=object), "")[codes] for codes, texts in columns]
    return [list(row) for row in zip(*expanded)]


def csv_lines(rows) -> tuple[str, np.ndarray]:
    """The CSV text of ``rows`` (lists of cells, as the results file writes
    them) and the offset just past each row's line in it."""
    buffer = io.StringIO()
    writer = csv.writer(buffer, lineterminator="\n")
    ends = np.cumsum(np.fromiter(map(writer.writerow, rows), dtype=np.int64))
    return buffer.getvalue(), ends


def row_cells(values, k: int) -> list:
    """A row's cells as the results file writes them: the ``k`` run id and
    identifier values as :func:`cell` texts, the season values as they are
    (None, text, numbers and dates, which the CSV writer writes as
    :func:`cell` does)."""
    return [*map(cell, values[:k]), *values[k:]]


@dataclass
class RowBlock:
    """The rows of consecutive runs of a batch, made together.

    Attributes
    ----------
    indices : numpy.ndarray
        The runs' positions in the batch (int64), in the rows' order.
    text : str
        Their lines of the results file.
    ends : numpy.ndarray
        The offset in ``text`` just past each run's line.
    counts : dict
        Rows by status.
    values : list or None
        Each run's season values (``SEASON_COLUMNS``), when the batch keeps
        its table.
    """

    indices: np.ndarray
    text: str
    ends: np.ndarray
    counts: dict = field(default_factory=dict)
    values: list | None = None

    def __len__(self) -> int:
        return len(self.indices)

    def piece(self, start: int, stop: int) -> str:
        """The lines of the rows ``start`` to ``stop - 1``."""
        return self.text[int(self.ends[start - 1]) if start else 0:int(self.ends[stop - 1])]


def rows_block(indices, rows, k: int, keep: bool) -> RowBlock:
    """A :class:`RowBlock` of rows of values (the ``k`` run id and identifier
    values, then the season values)."""
    text, ends = csv_lines([row_cells(values, k) for values in rows])
    counts = collections.Counter(values[k] or "ok" for values in rows)
    return RowBlock(np.asarray(indices, dtype=np.int64), text, ends, dict(counts),
                    [values[k:] for values in rows] if keep else None)


def cell(value) -> str:
    """The CSV text of a value: dates as ISO, None as blank. Run ids and
    identifiers never hold line breaks (the batch refuses them); messages
    are made one line where they are made."""
    if value is None:
        return ""
    if isinstance(value, _dt.date):
        return value.isoformat()
    return str(value)


_SAFE = re.compile(r"[^A-Za-z0-9._-]")
# Longest file-name stem taken from a run id; most file systems allow 255 bytes.
NAME_MAX = 100


def safe_name(run_id: str) -> str:
    """A file name for a run id: the id itself when it is a plain name of at
    most NAME_MAX characters, else the id with other characters replaced,
    cut to NAME_MAX characters and a short hash of the whole id appended
    (distinct ids keep distinct names)."""
    name = _SAFE.sub("_", run_id)
    if name != run_id or name in ("", ".", "..") or len(name) > NAME_MAX:
        name = f"{name[:NAME_MAX]}-{hashlib.sha1(run_id.encode()).hexdigest()[:10]}"
    return name


# --- writing --------------------------------------------------------------

class OutputError(MzkitError, OSError):
    """The results file could not be written during the batch. The rows
    written before are kept (a cut-off last row is dropped by a resume)."""

    def __init__(self, path, exc: OSError):
        self.path = path
        self.reason = exc.strerror or str(exc)
        super().__init__(exc.errno, f"{path}: cannot write the results ({self.reason}); the rows written so "
                                    "far are kept, and a resume (resume=True) continues the batch")

    def __str__(self) -> str:
        return str(self.strerror)


# What flock says when another process holds the lock; any other errno
# (ENOLCK, EOPNOTSUPP, ENOSYS, ...) means the file system keeps no locks.
HELD = (errno.EWOULDBLOCK, errno.EAGAIN, errno.EACCES)


def _lock(path: Path) -> int:
    """Open ``path`` (made when missing) for reading and writing and hold an
    exclusive lock on it; raise BatchError when another batch holds it. On
    a file system that keeps no locks the file is written unlocked, with a
    warning (a second batch on it would not be refused)."""
    while True:
        try:
            fd = os.open(path, os.O_RDWR | os.O_CREAT, 0o666)
        except OSError as exc:
            raise BatchError(f"cannot open the results file: {exc.strerror}", path) from None
        if fcntl is None:
            return fd
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError as exc:
            if exc.errno not in HELD:
                warnings.warn(f"{path}: the file system does not lock files ({exc.strerror or exc}); the results "
                              "are written without a lock, so make sure no other batch writes this file",
                              stacklevel=3)
                return fd
            os.close(fd)
            raise BatchError("another batch is writing this file; wait for it to end or give another "
                             "output file", path) from None
        try:
            same = os.path.samestat(os.fstat(fd), os.stat(path))
        except OSError:
            same = False
        if same:
            return fd
        os.close(fd)  # replaced by its writer between the open and the lock: take the new file


class CsvSink:
    """Writes rows to a CSV file as they arrive (the runner flushes after
    each group of rows), holding a lock on the file.

    Parameters
    ----------
    path : str, path or text stream
        The results file (or an open stream, written without a lock).
    columns : list of str
        The header: the batch's columns.
    resume : bool, default False
        Keep an existing file: :meth:`open` returns its rows' run ids and
        statuses, after dropping a last line cut off by an interrupted
        write and the rows that ``retry(run_id, status)`` says run again;
        its header must be ``columns``.
    order : dict, optional
        Run id -> position in the batch: the file is put in batch order
        when it closes.
    """

    def __init__(self, path, columns, *, resume=False, order=None):
        self.path = Path(path) if not hasattr(path, "write") else None
        self.stream = path if self.path is None else None
        self.columns = list(columns)
        self.resume = resume
        self.order = order
        self._f: Any = None
        self._w: Any = None
        self._last = -1
        self._in_order = True
        self._failed = False

    def open(self, retry=None) -> dict:
        if self.path is None:
            self._f = self.stream
            self._w = csv.writer(self._f, lineterminator="\n")
            self._w.writerow(self.columns)
            return {}
        if self.path.parent:
            self.path.parent.mkdir(parents=True, exist_ok=True)
        fd = _lock(self.path)
        try:
            self.was_empty = os.fstat(fd).st_size == 0 or (self.resume and self._cut_in_header(fd))
            kept = {}
            if self.resume and not self.was_empty:
                rows, cut = _read_rows(fd, self.path, self.columns)
                keep = [r for r in rows if not (retry and retry(r[0], self._status(r)))]
                if cut or len(keep) < len(rows):
                    new = self._replace(keep)
                    os.close(fd)  # the old file's lock goes with it
                    fd = new
                kept = {r[0]: self._status(r) for r in keep}
                for r in keep:
                    self._note(r[0])
                os.lseek(fd, 0, os.SEEK_END)
                self._f = open(fd, "a", newline="", encoding="utf-8")
                self._w = csv.writer(self._f, lineterminator="\n")
            else:
                os.ftruncate(fd, 0)
                self._f = open(fd, "w", newline="", encoding="utf-8")
                self._w = csv.writer(self._f, lineterminator="\n")
                self._w.writerow(self.columns)
                self._f.flush()
        except BaseException:
            if self._f is None:
                os.close(fd)
            raise
        return kept

    @property
    def failed(self) -> bool:
        """A write to the file failed: nothing more is written."""
        return self._failed

    def _cut_in_header(self, fd: int) -> bool:
        """Whether the file holds only the start of this batch's header (a
        batch stopped while writing it): there is nothing to resume, and
        the file is started over, with a warning."""
        with open(fd, "rb", closefd=False) as f:
            f.seek(0)
            data = f.read(len(self._header()) + 1)
            f.seek(0)
        if b"\n" in data or not self._header().startswith(data):
            return False
        warnings.warn(f"{self.path}: the file ends inside its header line (a batch stopped as it started): "
                      "no rows to resume, the batch starts over", stacklevel=4)
        return True

    def _header(self) -> bytes:
        text = io.StringIO()
        csv.writer(text, lineterminator="\n").writerow(self.columns)
        return text.getvalue().encode("utf-8")

    def _status(self, row) -> str:
        k = len(self.columns) - len(SEASON_COLUMNS)
        return row[k] if len(row) > k else ""

    def _note(self, run_id) -> None:
        if self.order is None:
            return
        index = self.order.get(run_id, math.inf)
        if index < self._last:
            self._in_order = False
        self._last = index

    def _replace(self, rows) -> int:
        """Write the header and ``rows`` to a new locked file renamed over
        the results file; return its descriptor (holding the lock)."""
        assert self.path is not None  # a stream is written once, never replaced
        tmp = self.path.with_name(self.path.name + ".tmp")
        new = _lock(tmp)
        try:
            os.ftruncate(new, 0)
            with open(new, "w", newline="", encoding="utf-8", closefd=False) as f:
                w = csv.writer(f, lineterminator="\n")
                w.writerow(self.columns)
                w.writerows(rows)
            os.replace(tmp, self.path)
        except OSError as exc:
            os.close(new)
            raise OutputError(self.path, exc) from None
        return new

    def write(self, values) -> None:
        if self.order is not None:
            self._note(values[0])
        k = len(self.columns) - len(SEASON_COLUMNS)
        try:
            self._w.writerow(row_cells(values, k))
        except OSError as exc:
            self._failed = True
            raise OutputError(self.path or "the output", exc) from None

    def write_text(self, text: str, first: str, last: str) -> None:
        """Write the lines of consecutive rows of the batch, those of the
        runs ``first`` to ``last``."""
        if self.order is not None:
            self._note(first)
            self._note(last)
        try:
            self._f.write(text)
        except OSError as exc:
            self._failed = True
            raise OutputError(self.path or "the output", exc) from None

    def flush(self) -> None:
        try:
            self._f.flush()
        except OSError as exc:
            self._failed = True
            raise OutputError(self.path or "the output", exc) from None

    def close(self) -> None:
        """Flush and close; a file written out of batch order (a resume) is
        rewritten in batch order first."""
        if self._f is None:
            return
        f, self._f = self._f, None
        if self.path is None:
            if not self._failed:
                f.flush()
            return
        new = None
        try:
            if not self._failed:
                f.flush()
                if not self._in_order:
                    rows, _ = _read_rows(f.fileno(), self.path, self.columns)
                    rows.sort(key=lambda r: self.order.get(r[0], math.inf))
                    new = self._replace(rows)
        except OSError as exc:
            self._failed = True
            raise exc if isinstance(exc, OutputError) else OutputError(self.path, exc) from None
        finally:
            try:
                f.close()
            except OSError:
                pass
            if new is not None:
                os.close(new)


def _parse(stream, path, columns):
    """The rows of a results file and whether its last line was cut off."""
    data = stream.read()
    end = data.rfind(b"\n") + 1
    cut = end < len(data)
    reader = csv.reader(io.StringIO(data[:end].decode("utf-8")))
    header = next(reader, None)
    if header != list(columns):
        raise BatchError("cannot resume: the file's columns are not this batch's "
                         f"({', '.join(header or [])})", path)
    return [row for row in reader if row], cut


def _read_rows(fd: int, path, columns):
    with open(fd, "rb", closefd=False) as f:
        f.seek(0)
        return _parse(f, path, columns)


class ParquetSink:
    """Rows go to a CSV journal beside the Parquet file as they arrive; the
    Parquet file is written from the journal when the batch ends, and the
    journal is then removed (needs pyarrow).

    Parameters
    ----------
    path : str or path
        The Parquet file; the journal is ``path`` + ".journal.csv" and holds
        the lock.
    columns : list of str
        The batch's columns.
    resume : bool, default False
        Continue the journal, or start it from an existing Parquet file.
    order : dict, optional
        Run id -> position in the batch, as for :class:`CsvSink`.

    Raises
    ------
    BatchError
        Without pyarrow.
    """

    def __init__(self, path, columns, *, resume=False, order=None):
        try:
            import pyarrow  # noqa: F401
        except ImportError as exc:
            raise BatchError(f"Parquet output needs pyarrow: {install_hint('parquet')}") from exc
        self.path = Path(path)
        self.journal = self.path.with_name(self.path.name + JOURNAL_SUFFIX)
        self.columns = list(columns)
        self.resume = resume
        self._csv = CsvSink(self.journal, self.columns, resume=resume, order=order)
        self._closed = False

    def open(self, retry=None) -> dict:
        kept = self._csv.open(retry=retry)  # takes the lock
        if self.resume and self._csv.was_empty and self.path.exists():
            kept = self._seed_journal(retry)
        return kept

    def _seed_journal(self, retry) -> dict:
        """Start the journal from the Parquet file of an earlier batch."""
        import pyarrow.parquet as pq

        table = pq.read_table(self.path)
        if table.column_names != self.columns:
            raise BatchError("cannot resume: the file's columns are not this batch's", self.path)
        kept = {}
        for row in table.to_pylist():
            if retry and retry(row["run_id"], row["status"]):
                continue
            self._csv.write([row[c] for c in self.columns])
            kept[row["run_id"]] = row["status"]
        self._csv.flush()
        return kept

    @property
    def failed(self) -> bool:
        return not self._closed and self._csv.failed

    def write(self, values) -> None:
        self._csv.write(values)

    def write_text(self, text: str, first: str, last: str) -> None:
        self._csv.write_text(text, first, last)

    def flush(self) -> None:
        self._csv.flush()

    def close(self) -> None:
        if self._closed:
            return
        self._closed = True
        sink = self._csv
        sink.close()
        if sink._failed:
            return
        try:
            write_parquet(self.journal, self.path, self.columns)
        except OSError as exc:
            raise OutputError(self.path, exc) from None
        self.journal.unlink()


def write_parquet(csv_path, parquet_path, columns) -> None:
    """Convert a results CSV to Parquet with typed columns (identifiers as text)."""
    import pyarrow as pa
    import pyarrow.csv as pacsv
    import pyarrow.parquet as pq

    types = {c: pa.string() for c in (*TEXT_COLUMNS, *id_columns_of(columns))}
    types.update({c: pa.date32() for c in DATE_COLUMNS})
    types.update({c: pa.int32() for c in columns if c.endswith("_das")})
    types.update({c: pa.float32() for c in columns if c.endswith("_tt")})
    types.update({"season_days": pa.int32(), "days": pa.int32(), "thermal_time": pa.float32(),
                  "frost_killed": pa.bool_()})
    types = {c: t for c, t in types.items() if c in columns}
    table = pacsv.read_csv(
        csv_path,
        convert_options=pacsv.ConvertOptions(column_types=types, strings_can_be_null=True,
                                             null_values=[""], true_values=["True"], false_values=["False"]))
    tmp = Path(parquet_path).with_name(Path(parquet_path).name + ".tmp")
    pq.write_table(table, tmp)
    os.replace(tmp, parquet_path)


def open_sink(out, columns, *, resume=False, order=None):
    """The sink for ``out``: a CSV or Parquet path (by suffix .parquet/.pq,
    else .csv or none; any other suffix is a BatchError), an open text
    stream, or None (rows are kept in memory only)."""
    if out is None:
        return None
    if hasattr(out, "write"):
        return CsvSink(out, columns)
    suffix = Path(out).suffix.lower()
    if suffix in (".parquet", ".pq"):
        return ParquetSink(out, columns, resume=resume, order=order)
    if suffix not in ("", ".csv"):  # no suffix: a device or pipe such as /dev/stdout
        raise BatchError(f"{out}: extension {suffix}; results are written as .csv or .parquet (.pq)")
    return CsvSink(out, columns, resume=resume, order=order)


def read_results(path: PathLike, *, types: dict | None = None) -> Any:
    """A results file (CSV or Parquet) as a pandas DataFrame.

    Parameters
    ----------
    path : str or path
        The results file a batch wrote.
    types : dict, optional
        Column -> pandas dtype (``{"year": int}``); otherwise ``run_id`` and
        the identifier columns are text, exactly as written (``007`` stays
        ``"007"``).

    Returns
    -------
    pandas.DataFrame
        One row per run. The season columns have the dtypes of
        :func:`mzkit.run_seasons`' (dates datetime64 with NaT, days after
        sowing Int32 with NA, thermal times float32, degC.d); the text
        columns (``status``, ``end``, ``last_stage``, ``failure``) stay
        text. Columns of files written before under older names come back
        under today's (``season_days`` as ``maturity_das``)."""
    import pandas as pd

    if Path(path).suffix.lower() in (".parquet", ".pq"):
        frame = pd.read_parquet(path)
    else:
        with open(path, newline="", encoding="utf-8") as f:
            header = next(csv.reader(f), [])
        text = {c: str for c in ("run_id", *id_columns_of(header))}
        frame = pd.read_csv(path, dtype=text, keep_default_na=False, na_values=[""])
    frame = frame.rename(columns={old: new for old, new in OLD_NAMES.items()
                                  if old in frame.columns and new not in frame.columns})
    frame = with_season_dtypes(frame)
    if types:
        frame = frame.astype(types)
    return frame


# --- the table in memory ------------------------------------------------------

class ResultTable:
    """The rows of a batch in memory, in batch order, as tuples of values.

    Parameters
    ----------
    columns : list of str
        The batch's columns, in the order of each row's values.

    Notes
    -----
    Iterating gives one dict per row; :meth:`to_pandas` gives a DataFrame
    in the dtypes of :func:`read_results`, :meth:`to_csv` the file a batch
    writes.
    """

    def __init__(self, columns: list[str]):
        self.columns = list(columns)
        self._rows: list = []
        self._sorted = True

    def add(self, index: int, values: tuple) -> None:
        if self._rows and index < self._rows[-1][0]:
            self._sorted = False
        self._rows.append((index, values))

    def add_rows(self, indices, rows) -> None:
        """Add rows of runs in batch order, as :meth:`add` adds one."""
        for index, values in zip(indices, rows):
            self.add(int(index), values)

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

    def to_pandas(self) -> Any:
        """The rows as a DataFrame, the season columns in the dtypes of
        :func:`read_results`."""
        import pandas as pd

        self._order()
        return with_season_dtypes(pd.DataFrame([v for _, v in self._rows], columns=self.columns))

    def to_csv(self, path: PathLike) -> None:
        sink = CsvSink(path, self.columns)
        sink.open()
        self._order()
        for _, values in self._rows:
            sink.write(values)
        sink.close()


__all__ = ["result_columns", "summarise", "batch_rows", "season_texts", "RowBlock", "rows_block", "ResultTable", "CsvSink", "ParquetSink", "open_sink",
           "read_results", "safe_name", "OutputError", "SEASON_COLUMNS", "STATUSES", "ENDS"]
