"""The batch runner: executes the runs of a batch on local worker processes
or on a Dask cluster, writes each run's row as it arrives, and reports
which runs did not finish.
"""

from __future__ import annotations

import collections
import logging
import os
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import IO, Any, Callable

import numpy as np

from ...core.types import DateLike, PathLike
from ...core.errors import SeasonError
from ...results.season import DEFAULT_FROST
from ...core.errors import BatchError
from .description import BatchRun, as_runs, id_columns
from .table import read_batch
from ...core.progress import progress_line
from ...results.batch import RETRIED, OutputError, ResultTable, RowBlock, open_sink, result_columns, rows_block
from .inprocess import InProcess
from .shards import check_shard, shard_runs
from .workers import DaskExecutor, LocalPool, RunOptions, default_jobs, default_threads, season_run
from ...core.errors import ArgumentError

log = logging.getLogger("mzkit.batch")


@dataclass
class BatchReport:
    """What a batch did.

    Attributes
    ----------
    columns : list of str
        The results' columns.
    total : int
        Runs in the batch.
    skipped : int
        Runs a resume found done in the output file, not run again.
    counts : collections.Counter
        Rows written by status ("ok", "crop failure", "input error",
        "error").
    unfinished : dict
        Run id -> reason, for each run that did not finish (its worker
        died); a resume runs them again.
    table : ResultTable or None
        The rows of the runs executed by this call (None with
        ``keep=False``); the output file holds those of earlier calls too.
    out : str or None
        The output file.
    seconds : float
        Wall time of the call (s).
    kept_errors : int
        Error rows a resume found in the output file for runs that are not
        in this batch (and so did not run again).
    """

    columns: list
    total: int
    skipped: int = 0
    counts: collections.Counter = field(default_factory=collections.Counter)
    unfinished: dict = field(default_factory=dict)
    table: ResultTable | None = None
    out: str | None = None
    seconds: float = 0.0
    kept_errors: int = 0

    @property
    def finished(self) -> int:
        return sum(self.counts.values())

    @property
    def failed(self) -> int:
        """Runs whose row reports an input error or another error."""
        return self.counts["input error"] + self.counts["error"]

    @property
    def ok(self) -> bool:
        """Every run finished and none reported an error (crop failures are
        results), and the output holds no error row left from before."""
        return not self.unfinished and not self.failed and not self.kept_errors

    def summary(self) -> str:
        parts = [f"{self.finished} run{'' if self.finished == 1 else 's'} finished"]
        for status in ("ok", "crop failure", "input error", "error"):
            if self.counts[status]:
                parts.append(f"{self.counts[status]} {status}")
        text = ", ".join(parts)
        if self.skipped:
            text += f"; {self.skipped} already written"
        if self.kept_errors:
            text += (f"; {self.kept_errors} error row{'' if self.kept_errors == 1 else 's'} of runs not in "
                     "this batch left in the output")
        if self.unfinished:
            text += f"; {len(self.unfinished)} unfinished (resume to run them)"
        rate = self.finished / self.seconds if self.seconds > 0 else 0.0
        return f"{text}; {self.seconds:.1f} s, {rate:.1f} runs/s"

    def to_pandas(self) -> Any:
        if self.table is None:
            raise ArgumentError("the rows were not kept (keep=False); read the output file")
        return self.table.to_pandas()


class _InOrder:
    """Holds blocks of rows back until every run before them in the batch
    has its row, was already written or was lost, so that rows leave in
    batch order. ``todo`` holds the batch positions of the runs to run, in
    order; a block's rows are cut into pieces of runs consecutive in it."""

    def __init__(self, todo: np.ndarray):
        self._todo = todo
        self._next = 0  # the position in todo of the next row to leave
        self._held: dict = {}  # start -> (stop, block, first row, last row + 1), positions in todo

    def add(self, block: RowBlock) -> list:
        at = np.searchsorted(self._todo, block.indices)
        cuts = [0, *(np.flatnonzero(np.diff(at) != 1) + 1).tolist(), len(at)]
        for a, b in zip(cuts, cuts[1:]):
            self._held[int(at[a])] = (int(at[b - 1]) + 1, block, a, b)
        return self._release()

    def drop(self, index: int) -> list:
        at = int(np.searchsorted(self._todo, index))
        self._held[at] = (at + 1, None, 0, 0)
        return self._release()

    def _release(self) -> list:
        out = []
        while self._next in self._held:
            stop, block, a, b = self._held.pop(self._next)
            if block is not None:
                out.append((block, a, b))
            self._next = stop
        return out

    def rest(self) -> list:
        """The rows still held (when the batch stops early), in batch order."""
        out = [(block, a, b) for _, (_, block, a, b) in sorted(self._held.items(), key=lambda item: item[0])
               if block is not None]
        self._held.clear()
        return out


def _check_native() -> None:
    try:
        from ...core import engine as native  # noqa: F401
    except ImportError as exc:
        raise BatchError(f"the native engine cannot be loaded ({exc}): install the package from its checkout "
                         "(pip install .), or run the batch on the daily engine") from None


def _frost(frost):
    """The frost threshold checked as run_season checks it, as a BatchError."""
    from ..season import _frost_threshold

    try:
        return _frost_threshold(frost)
    except SeasonError as exc:
        raise BatchError(str(exc)) from None


def _season_ends(end_at_frost, max_days, harvest_by, frost):
    """The batch's season ends checked as run_season checks them, as a BatchError."""
    from ...core.interpret import SeasonEnds

    try:
        return SeasonEnds.checked(end_at_frost, max_days, harvest_by, frost)
    except SeasonError as exc:
        raise BatchError(str(exc)) from None


def _load(batch) -> list[BatchRun]:
    if isinstance(batch, (str, os.PathLike)):
        return read_batch(batch)
    return as_runs(batch)


def run_batch(batch: Any, *, jobs: int | None = None, dask: Any = None, out: PathLike | IO[str] | None = None,
              resume: bool = False, daily: PathLike | None = None, progress: Any = None, keep: bool = True,
              run_fn: Callable[..., dict] | None = None, work_root: PathLike | None = None,
              chunk: int | None = None, context: str | None = None, sw: float | None = None, ll: float | None = None, engine: str = "native",
              threads: int | None = None, frost: float | None = DEFAULT_FROST, end_at_frost: bool = False,
              max_days: int | None = None, harvest_by: DateLike | None = None,
              shard: tuple[int, int] | None = None) -> BatchReport:
    """Run every season of a batch and gather one row per run.

    By default the runs go to ``jobs`` local worker processes; with
    ``dask`` they go to that cluster instead.

    Parameters
    ----------
    batch : str, path or list
        A batch file (CSV), or a list of :class:`BatchRun` objects and/or
        dicts.
    jobs : int, optional
        Local worker processes. Without it, the native engine runs the
        batch in this process, in blocks, on ``threads`` engine threads
        (the fastest: nothing is sent to another process), and the daily
        engine and a ``run_fn`` use one worker process per core; with it,
        each worker runs its native groups on its share of the cores.
    dask : distributed.Client, str or path, optional
        The Dask cluster: a ``distributed.Client``, a scheduler address
        (``"tcp://node12:8786"``), ``"local"``, or the path of a scheduler
        file (a ``pathlib.Path``, or a text ending in ``.json`` or naming an
        existing file; see :mod:`mzkit.capabilities.cluster`).
    out : str, path or text stream, optional
        A results file (``.csv``, or ``.parquet`` with pyarrow) or a text
        stream; rows are written in batch order as runs finish, and the
        file is locked against a second batch.
    resume : bool, default False
        Skip the runs already in ``out``, except those whose row is an
        "input error" or "error": they run again and their rows are
        replaced.
    daily : str or path, optional
        A directory for each run's daily table (on a Dask cluster it must be
        reachable by the workers).
    progress : bool or callable, optional
        None (a progress line when stderr is a terminal), True, False or a
        callable (see :mod:`mzkit.core.progress`).
    keep : bool, default True
        Keep the rows in memory in the report's table.
    run_fn : callable, optional
        ``run_fn(run, workdir, options) -> dict`` replaces the season run
        (for tests and other models); it must be importable by the workers.
    work_root : str or path, optional
        Where the workers make their working directories.
    chunk : int, optional
        Runs sent to a worker at a time (in this process: runs per block).
    context : str, optional
        The multiprocessing start method of the local workers.
    sw, ll : float, optional
        Seed-layer soil water and its lower limit (cm3/cm3) for runs whose
        weather has no such columns and whose row gives none.
    engine : {"native", "daily"}, default "native"
        "native" runs each worker's runs in groups on the native engine
        (:mod:`mzkit.batch.groups`); "daily" runs each season through
        :func:`mzkit.run_season` (the reference: the same rows, one season
        at a time per process).
    threads : int, optional
        Engine threads of the native batch in this process, or per worker
        (default: every core in this process; the cores shared out among
        the local workers; every core of a Dask worker).
    frost : float or None, default -2.0
        Killing-frost threshold in degC (tmin at or below it after
        emergence; None: no frost rule), as for :func:`mzkit.run_season`.
    end_at_frost : bool, default False
        End each season on its killing frost, for every run whose row gives
        no season end of its own (as :func:`mzkit.run_season` takes it).
    max_days : int, optional
        The most days simulated per season, the sowing day included, for
        every run whose row gives none.
    harvest_by : date, str or int, optional
        The latest harvest (the last day simulated) of every run whose row
        gives none.
    shard : (int, int), optional
        ``(i, n)`` runs only the ``i``-th of ``n`` shares of the batch
        (``i`` from 1 to ``n``): its runs ``i``, ``i + n``, ``i + 2n``, ...
        counted from 1, for the jobs of an array job; the report and ``out``
        hold that shard's rows alone (see :mod:`mzkit.batch.shards`).

    Returns
    -------
    BatchReport
        The counts by status, the runs left unfinished and, with ``keep``,
        the results table.

    Raises
    ------
    BatchError
        For a batch that cannot start (a locked ``out`` included).
    OutputError
        When the output cannot be written during the batch (the rows
        written so far are kept; a resume continues).

    Notes
    -----
    Local workers import the calling script's main module, as with any
    multiprocessing start method but fork: a script that calls run_batch
    does so under ``if __name__ == "__main__":``.
    """
    runs = _load(batch)
    if shard is not None:
        whole = len(runs)
        runs = shard_runs(runs, shard)
        log.info("shard %d/%d: %d of the batch's %d runs", *check_shard(shard), len(runs), whole)
    if resume and out is None:
        raise BatchError("resume needs the results file (out) of the earlier run")
    if daily is not None:
        Path(daily).mkdir(parents=True, exist_ok=True)
        daily = os.path.abspath(daily)
    if work_root is not None:
        Path(work_root).mkdir(parents=True, exist_ok=True)
        work_root = os.path.abspath(work_root)
    if engine not in ("native", "daily"):
        raise BatchError(f"engine must be 'native' or 'daily', not {engine!r}")
    if jobs is not None and jobs < 1:
        raise BatchError("jobs must be at least 1")
    frost = _frost(frost)
    ends = _season_ends(end_at_frost, max_days, harvest_by, frost)
    if run_fn is None and engine == "daily":
        run_fn = season_run
    if run_fn is None:
        _check_native()
    if dask is None and run_fn is None and jobs is None:
        # The native batch runs here, in blocks, on the engine's threads:
        # its runs are read as columns where they are, never sent anywhere.
        threads = threads or default_threads()
    elif dask is None:
        jobs = jobs or default_jobs()
        if threads is None:
            threads = max(1, default_threads() // jobs)
    options = RunOptions(daily=daily, work_root=work_root, sw=sw, ll=ll, threads=threads, text=not keep,
                         frost=frost, end_at_frost=ends.end_at_frost, max_days=ends.max_days,
                         harvest_by=ends.harvest_by, id_columns=tuple(id_columns(runs)))
    id_cols = list(options.id_columns)
    columns = result_columns(id_cols)
    # Batch positions, for a resume: it puts the file back in batch order.
    positions = {run.run_id: i for i, run in enumerate(runs)} if resume else {}
    sink = open_sink(out, columns, resume=resume, order=positions if resume else None)
    # A resume runs again the runs of this batch whose rows are errors.
    kept = sink.open(retry=lambda run_id, status: status in RETRIED and run_id in positions) \
        if sink is not None else {}
    done = {run_id for run_id in kept if run_id in positions} if resume else set()
    if done:
        log.info("resume: %d of %d runs already in %s, skipped", len(done), len(runs), _out_name(out))
    report = BatchReport(columns=columns, total=len(runs), skipped=len(done),
                         table=ResultTable(columns) if keep else None,
                         out=None if out is None or hasattr(out, "write") else os.fspath(out),
                         kept_errors=sum(1 for status in kept.values() if status in RETRIED))
    try:
        _execute(runs, done, id_cols, sink, report, run_fn, options, jobs=jobs, dask=dask, chunk=chunk,
                 context=context, progress=progress)
    finally:
        if sink is not None:
            sink.close()
    return report


def _ids(run, id_cols) -> tuple:
    """The run id and identifier values that open the run's row."""
    return (run.run_id, *[run.ids.get(c) for c in id_cols])


def _out_name(out) -> str:
    """The results file's name for messages (a stream's name, if it has one)."""
    return os.fspath(out) if not hasattr(out, "write") else str(getattr(out, "name", "the output stream"))


def _execute(runs, done, id_cols, sink, report, run_fn, options, *, jobs, dask, chunk, context, progress):
    """Run the runs not in ``done``, writing their rows in batch order."""
    todo_at = np.arange(len(runs)) if not done else \
        np.array([i for i, run in enumerate(runs) if run.run_id not in done], dtype=np.int64)
    if dask is not None:
        executor: Any = DaskExecutor(dask, chunk=chunk)
    elif run_fn is None and jobs is None:
        executor = InProcess(chunk=chunk)
        log.info("running %d runs in this process on %d engine threads", len(todo_at), options.threads)
    else:
        executor = LocalPool(jobs, chunk=chunk, context=context)
    in_order = _InOrder(todo_at)
    bar = progress_line(progress, len(runs), desc="batch", unit="run", initial=report.skipped, failures=True)
    started = time.monotonic()

    def write(pieces):
        if sink is not None and pieces:
            for block, a, b in pieces:
                sink.write_text(block.piece(a, b), runs[int(block.indices[a])].run_id,
                                runs[int(block.indices[b - 1])].run_id)
            sink.flush()

    k = 1 + len(id_cols)
    try:
        if isinstance(executor, InProcess):
            events = executor.execute(runs, todo_at, options)
        else:
            events = executor.execute(run_fn, ((int(i), runs[i]) for i in todo_at), options, total=len(todo_at))
        try:
            for event in events:
                if event[0] == "lost":
                    _, index, reason = event
                    report.unfinished[runs[index].run_id] = reason
                    write(in_order.drop(index))
                    bar.update(1, 1)
                    continue
                block = event[1]
                if not isinstance(block, RowBlock):  # rows of a run function, one per run
                    block = rows_block([index for index, _ in block],
                                       [(*_ids(runs[index], id_cols), *season) for index, season in block], k,
                                       keep=report.table is not None)
                if report.table is not None:
                    report.table.add_rows(block.indices, [(*_ids(runs[int(i)], id_cols), *season)
                                                          for i, season in zip(block.indices, block.values)])
                report.counts.update(block.counts)
                write(in_order.add(block))
                bar.update(len(block), sum(block.counts.get(status, 0) for status in RETRIED))
        finally:
            events.close()
    except BaseException:
        # Rows computed but held back for order are written, whatever stopped the batch.
        if sink is not None and not sink.failed:
            try:
                write(in_order.rest())
            except OutputError:
                pass  # the first fault is the one reported
        raise
    finally:
        report.seconds = time.monotonic() - started
        bar.close()


__all__ = ["run_batch", "BatchReport"]
