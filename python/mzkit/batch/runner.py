"""The batch runner: executes the runs of a batch on local worker processes
or on a Dask cluster, writes each run's row as it arrives, and reports
which runs did not finish.
"""

from __future__ import annotations

import collections
import os
import time
from dataclasses import dataclass, field
from pathlib import Path

from .description import BatchError, BatchRun, as_runs, id_columns, read_batch
from .progress import Progress
from .results import ResultTable, open_sink, result_columns, SEASON_COLUMNS
from .workers import DaskExecutor, LocalPool, RunOptions, season_run


@dataclass
class BatchReport:
    """What a batch did. ``table`` holds the rows of the runs executed by
    this call (None with ``keep=False``); the output file holds those of
    earlier calls too. ``unfinished`` maps the id of each run that did not
    finish (its worker died) to the reason; a resume runs them again."""

    columns: list
    total: int
    skipped: int = 0
    counts: collections.Counter = field(default_factory=collections.Counter)
    unfinished: dict = field(default_factory=dict)
    table: ResultTable | None = None
    out: str | None = None
    seconds: float = 0.0

    @property
    def finished(self) -> int:
        return sum(self.counts.values())

    @property
    def failed(self) -> int:
        """Runs whose row reports an input error or another error."""
        return self.counts["input error"] + self.counts["error"]

    @property
    def ok(self) -> bool:
        """Every run finished and none reported an error (crop failures are results)."""
        return not self.unfinished and not self.failed

    def summary(self) -> str:
        parts = [f"{self.finished} run{'' if self.finished == 1 else 's'} finished"]
        for status in ("ok", "crop failure", "input error", "error"):
            if self.counts[status]:
                parts.append(f"{self.counts[status]} {status}")
        text = ", ".join(parts)
        if self.skipped:
            text += f"; {self.skipped} already written"
        if self.unfinished:
            text += f"; {len(self.unfinished)} unfinished (resume to run them)"
        rate = self.finished / self.seconds if self.seconds > 0 else 0.0
        return f"{text}; {self.seconds:.1f} s, {rate:.1f} runs/s"

    def to_pandas(self):
        if self.table is None:
            raise ValueError("the rows were not kept (keep=False); read the output file")
        return self.table.to_pandas()


def _load(batch) -> list[BatchRun]:
    if isinstance(batch, (str, os.PathLike)):
        return read_batch(batch)
    return as_runs(batch)


def run_batch(batch, *, jobs: int | None = None, dask=None, out=None, resume: bool = False,
              daily=None, progress: bool | None = None, keep: bool = True, run_fn=None,
              work_root=None, chunk: int | None = None, context: str | None = None) -> BatchReport:
    """Run every season of a batch and gather one row per run.

    ``batch``: a batch file (CSV), or a list of :class:`BatchRun` objects
    and/or dicts. By default the runs go to ``jobs`` local worker processes
    (default: one per core); with ``dask`` (a ``distributed.Client`` or a
    scheduler address) they go to that cluster instead.

    ``out``: a results file (``.csv``, or ``.parquet`` with pyarrow) or a
    text stream; rows are appended as runs finish. With ``resume``, the runs
    already in ``out`` are skipped. ``daily``: a directory for each run's
    daily table (on a Dask cluster it must be reachable by the workers).
    ``progress``: show a progress bar (default: when stderr is a terminal).
    ``keep``: keep the rows in memory in the report's table.

    ``run_fn(run, workdir, options) -> dict`` replaces the season run (for
    tests and other models); it must be importable by the workers.

    Local workers import the calling script's main module, as with any
    multiprocessing start method but fork: a script that calls run_batch
    does so under ``if __name__ == "__main__":``.
    """
    runs = _load(batch)
    if resume and out is None:
        raise BatchError("resume needs the results file (out) of the earlier run")
    if daily is not None:
        Path(daily).mkdir(parents=True, exist_ok=True)
        daily = os.path.abspath(daily)
    if work_root is not None:
        Path(work_root).mkdir(parents=True, exist_ok=True)
        work_root = os.path.abspath(work_root)
    options = RunOptions(daily=daily, work_root=work_root)
    run_fn = run_fn or season_run
    id_cols = id_columns(runs)
    columns = result_columns(id_cols)
    sink = open_sink(out, columns, resume=resume)
    done = sink.open() if sink is not None else set()
    skipped = sum(1 for run in runs if run.run_id in done) if done else 0
    todo = ((i, run) for i, run in enumerate(runs) if run.run_id not in done)
    report = BatchReport(columns=columns, total=len(runs), skipped=skipped,
                         table=ResultTable(columns) if keep else None,
                         out=None if out is None or hasattr(out, "write") else os.fspath(out))
    executor = DaskExecutor(dask, chunk=chunk) if dask is not None else \
        LocalPool(jobs, chunk=chunk, context=context)
    bar = Progress(len(runs), initial=report.skipped, enabled=progress)
    started = time.monotonic()
    try:
        events = executor.execute(run_fn, todo, options, total=len(runs) - skipped)
        try:
            for event in events:
                if event[0] == "lost":
                    _, index, reason = event
                    report.unfinished[runs[index].run_id] = reason
                    bar.update(1, 1)
                    continue
                failed = 0
                for index, row in event[1]:
                    run = runs[index]
                    values = (run.run_id, *(run.ids.get(c) for c in id_cols),
                              *(row.get(c) for c in SEASON_COLUMNS))
                    if sink is not None:
                        sink.write(values)
                    if report.table is not None:
                        report.table.add(index, values)
                    status = row.get("status", "ok")
                    report.counts[status] += 1
                    failed += status in ("input error", "error")
                if sink is not None:
                    sink.flush()
                bar.update(len(event[1]), failed)
        finally:
            events.close()
    finally:
        report.seconds = time.monotonic() - started
        bar.close()
        if sink is not None:
            sink.close()
    return report


__all__ = ["run_batch", "BatchReport"]
