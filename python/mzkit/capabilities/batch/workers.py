"""Where the runs of a batch execute: worker processes on this machine or
tasks on a Dask cluster, each taking a chunk of runs.

On the native engine (the default) a chunk is one group run in C++ on the
worker's threads (:mod:`mzkit.batch.groups`): no files per season, no
process state, no lock. With a run function (the daily reference
:func:`season_run`, or a test's own), the runs of a chunk go one after
another, every run in a fresh working directory: ``mz`` keeps one crop state
per process and reads its files relative to the working directory, so a
process runs one such season at a time (a process-wide lock holds back
further threads, as in a Dask worker with several threads).

The chunk function (:func:`execute_chunk`) serves both executors: the
local pool of worker processes (:class:`LocalPool`) and a Dask cluster
(:class:`DaskExecutor`). Both yield events to the batch runner:
``("done", [(index, values), ...])`` for runs that finished (well or with a
reported fault; ``values`` the season columns in table order), or
``("done", block)`` with a native group's :class:`~mzkit.results.batch.RowBlock`,
and
``("lost", index, reason)`` for a run whose worker died under it.
"""

from __future__ import annotations

import collections
import itertools
import logging
import os
import queue
import shutil
import signal
import tempfile
import threading
from collections.abc import Callable, Generator
from dataclasses import dataclass
from multiprocessing.connection import wait
from pathlib import Path
from typing import Any

from ...core.errors import InputFileError, InputValueError, SeasonError, WeatherError
from ...core.cache import MEMORY
from ...results.season import DEFAULT_FROST
from ...core.errors import ArgumentError, MzkitError
from ...core.errors import BatchError
from .description import BatchRun, apply_overrides, pack_runs, unpack_runs
from .loading import _given, _weather, _work_root, season_ends, write_daily
from .loading import default_work_root  # noqa: F401 (imported from here by callers)
from ...inputs.rundir import LayoutError, laid_out, patched, unchanged
from ...results.batch import SEASON_COLUMNS, cell, failed_row, summarise

_LOCK = threading.Lock()

log = logging.getLogger("mzkit.batch")


@dataclass(frozen=True)
class RunOptions:
    """What every run of a batch shares.

    Attributes
    ----------
    daily : str or None
        A directory for the per-run daily tables (one CSV per run, named
        from the run id); None for none.
    work_root : str or None
        The directory under which the runs' working directories are made
        (None: :func:`default_work_root`).
    sw, ll : float or None
        Seed-layer soil water and its lower limit (cm3/cm3) for weather
        without such columns, where a run gives none of its own.
    threads : int or None
        Native threads of each worker's groups (None: every core).
    text : bool
        Rows come back as their CSV texts (when the batch keeps no table of
        values).
    frost : float or None
        The killing-frost threshold (degC); None: no frost rule.
    end_at_frost, max_days, harvest_by
        The season ends of runs that give none of their own (see
        :func:`season_ends`).
    id_columns : tuple of str
        The batch's identifier columns, in the results table's order.
    """

    daily: str | None = None
    work_root: str | None = None
    sw: float | None = None
    ll: float | None = None
    threads: int | None = None
    text: bool = False
    frost: float | None = DEFAULT_FROST
    end_at_frost: bool = False
    max_days: int | None = None
    harvest_by: object = None
    id_columns: tuple = ()


# --- one run ------------------------------------------------------------------



def execute_one(run_fn, run, options: RunOptions) -> dict:
    """Run ``run_fn(run, workdir, options)`` in a fresh working directory and
    return its season columns; a fault of the run becomes a row with its
    status and message instead of an exception."""
    with _LOCK:
        try:
            workdir = tempfile.mkdtemp(prefix="run-", dir=_work_root(options))
        except OSError as exc:
            return failed_row("error", f"cannot make the run's working directory: {exc}")
        old_cwd = os.getcwd()
        try:
            os.chdir(workdir)
            return run_fn(run, Path(workdir), options)
        except (InputFileError, InputValueError, WeatherError, SeasonError, BatchError, LayoutError) as exc:
            return failed_row("input error", str(exc))
        except SystemExit as exc:
            return failed_row("input error", f"the run initialisation ended the process (exit {exc.code})")
        except Exception as exc:  # a fault of this run only: report it, keep the worker
            return failed_row("error", f"{type(exc).__name__}: {exc}")
        finally:
            os.chdir(old_cwd)
            shutil.rmtree(workdir, ignore_errors=True)


def execute_chunk(run_fn, items, options: RunOptions) -> Any:
    """Run ``(index, run)`` items: with no ``run_fn``, as one group on the
    native engine, their rows as one :class:`~mzkit.results.batch.RowBlock`;
    else one after another, ``[(index, row), ...]``."""
    if run_fn is None:
        from .groups import group_block

        return group_block(items, options)
    return [(index, season_values(execute_one(run_fn, run, options), options)) for index, run in items]


def season_values(row: dict, options: RunOptions) -> tuple:
    """A run's season columns as a tuple in the results table's order, as
    their CSV texts with ``options.text`` (made in the worker, so that the
    batch's parent only joins and writes them)."""
    if options.text:
        return tuple([cell(row.get(c)) for c in SEASON_COLUMNS])
    return tuple([row.get(c) for c in SEASON_COLUMNS])


# --- the default run: one season through mzkit.run_season -----------------------



def prepare_inputs(run, workdir: Path) -> Path:
    """Put the run's input files into ``workdir`` and return the directory
    to run from (``workdir`` itself, or a copy of the run directory below it).
    A run directory's files keep their names and bytes except for the
    fields its override columns name."""
    if run.rundir is None:
        _write(workdir, _input_texts(run.inputs, run.overrides, run.fileid))
        return workdir
    files = laid_out(run.rundir, run.fileid)
    contents = patched(files, run.overrides) if run.overrides else unchanged(files)
    for rel in files.dirs:
        (workdir / rel).mkdir(exist_ok=True)
    _write(workdir, contents)
    return workdir / files.home


def _input_texts(inputs, overrides: dict, fileid: int) -> dict:
    """File name -> bytes of a run's input files. Runs that differ only in
    weather or dates share their files: the texts are kept for the last
    few input sets (keyed by the values themselves)."""
    key = ("texts", repr(inputs), tuple(sorted((k, repr(v)) for k, v in overrides.items())), fileid)

    def make():
        texts = apply_overrides(inputs, overrides).texts(fileid)
        return {name: text.encode("ascii") for name, text in texts.items()}

    return MEMORY.get(key, make)


def _write(workdir: Path, files: dict) -> None:
    for rel, data in files.items():
        with open(workdir / rel, "wb") as f:
            f.write(data)


def season_run(run: BatchRun, workdir: Path, options: RunOptions) -> dict:
    """The daily engine's run: one season through :func:`mzkit.run_season`
    on its daily engine (the reference).

    Parameters
    ----------
    run : BatchRun
        The run.
    workdir : path
        The worker's directory for the run's inputs.
    options : RunOptions
        The batch's options.

    Returns
    -------
    dict
        The run's row of the results table.
    """
    from ..season import run_season

    rundir = prepare_inputs(run, workdir)
    weather = _weather(run.weather, run.lat, _given(run.sw, options.sw), _given(run.ll, options.ll), run.reading)
    ends = season_ends(run, options)
    result = run_season(rundir, weather, fileid=run.fileid, sowing=run.sowing, stop=run.stop, lat=run.lat,
                        frost=options.frost, engine="daily", end_at_frost=ends.end_at_frost,
                        max_days=ends.max_days, harvest_by=ends.harvest_by)
    row = summarise(result)
    if options.daily is not None:
        problem = write_daily(result, options.daily, run.run_id)
        if problem is not None:
            # The season's columns stay: only the side file is missing, and
            # the error status has a resume run it again.
            row.update(status="error", failure=problem)
    return row


# --- the local pool -------------------------------------------------------------

def default_threads() -> int:
    """The cores this process may use."""
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def default_jobs() -> int:
    """Local worker processes unless told otherwise: one per core."""
    return default_threads()


def _chunk_size(run_fn, total: int, slots: int) -> int:
    """Runs sent at a time to one of ``slots`` workers. A native group pays
    its fixed costs (the engine call, its columns made into text) once
    however long it is: its chunks are long, four to a worker; runs one
    after another gain nothing from long chunks, and a lost worker loses
    more."""
    if run_fn is None:
        return max(1, min(2048, total // (slots * 4)))
    return max(1, min(32, total // (slots * 8)))


def _inbox(conn) -> queue.SimpleQueue:
    """The chunks the parent sends, taken off the pipe by a thread as they
    come (None at the end), so that the parent's send of the next chunk
    never waits for the chunk being run."""
    inbox: queue.SimpleQueue = queue.SimpleQueue()

    def receive():
        try:
            while True:
                chunk = conn.recv()
                inbox.put(chunk)
                if chunk is None:
                    return
        except (EOFError, OSError):
            inbox.put(None)

    threading.Thread(target=receive, daemon=True, name="mzkit-batch-inbox").start()
    return inbox


def _worker_main(conn, run_fn, options):
    signal.signal(signal.SIGINT, signal.SIG_IGN)  # the parent handles Ctrl-C
    root = _work_root(options)
    conn.send(("ready", root))
    inbox = _inbox(conn)
    try:
        while True:
            chunk = inbox.get()
            if chunk is None:
                break
            chunk = unpack_runs(chunk)
            if run_fn is None:
                # A native group: its rows go back together.
                conn.send(("group", execute_chunk(None, chunk, options)))
                continue
            # Each row goes back as soon as its run ends, so that the parent
            # always knows which run a dying worker was running.
            for index, run in chunk:
                conn.send((index, season_values(execute_one(run_fn, run, options), options)))
    finally:
        shutil.rmtree(root, ignore_errors=True)


# Modules a new worker needs before its first run; a fork server imports
# them once, so that starting a worker costs a fork, not an interpreter.
PRELOAD = ["mzkit.batch.workers", "mzkit", "numpy"]


def _context(name: str | None):
    import multiprocessing

    if name is None:
        name = "forkserver" if "forkserver" in multiprocessing.get_all_start_methods() else "spawn"
    ctx = multiprocessing.get_context(name)
    if name == "forkserver":
        ctx.set_forkserver_preload(PRELOAD)
    return ctx


def describe_exit(code) -> str:
    if code is None:
        return "the worker process stopped answering"
    if code < 0:
        try:
            name = signal.Signals(-code).name
        except ValueError:
            name = f"signal {-code}"
        return f"the worker process died (killed by {name})"
    return f"the worker process died (exit status {code})"


class _Slot:
    def __init__(self, proc, conn):
        self.proc = proc
        self.conn = conn
        self.ready = False
        self.root = None  # the worker's directory of working directories
        self.outstanding: collections.deque = collections.deque()


class _Pending:
    """Runs not yet sent to a worker: those put back from a dead worker
    first, then the rest of the batch, taken from its iterator as needed."""

    def __init__(self, items):
        self._back = collections.deque()
        self._rest = iter(items)
        self._next = None
        self._advance()

    def _advance(self):
        self._next = next(self._rest, None)

    def __bool__(self) -> bool:
        return bool(self._back) or self._next is not None

    def take(self, n: int) -> list:
        part = []
        while len(part) < n and self._back:
            part.append(self._back.popleft())
        if len(part) < n and self._next is not None:
            part.append(self._next)
            part.extend(itertools.islice(self._rest, n - len(part)))
            self._advance()
        return part

    def put_back(self, items) -> None:
        self._back.extendleft(reversed(list(items)))


class WorkerStartError(MzkitError, RuntimeError):
    """Worker processes end before they can take runs."""


class LocalPool:
    """A pool of worker processes on this machine, each running its runs one
    after another. A worker that dies loses only the run it was running:
    that run is reported, the runs queued to it go to the others, and a new
    worker takes its place.

    Workers are started from a fork server where the platform has one (they
    never inherit the parent's threads or state), else spawned.

    Parameters
    ----------
    jobs : int, optional
        Worker processes (default: :func:`default_jobs`).
    context : str, optional
        A multiprocessing start method to use instead ("spawn", ...).
    chunk : int, optional
        Runs sent to a worker at a time (default: from the run function and
        the number of runs).

    Raises
    ------
    ArgumentError
        For fewer than one job.
    """

    START_FAILURES = 3

    def __init__(self, jobs: int | None = None, *, context: str | None = None, chunk: int | None = None):
        if jobs is not None and jobs < 1:
            raise ArgumentError("jobs must be at least 1")
        self.jobs = jobs or default_jobs()
        self.context = context
        self.chunk = chunk

    def execute(self, run_fn: Callable[..., dict], items: Any, options: RunOptions,
                total: int | None = None) -> Generator[tuple, None, None]:
        """Yield the events of running ``items``, (index, run) pairs (a
        sequence, or any iterable with ``total`` giving its length)."""
        ctx = _context(self.context)
        pending = _Pending(items)
        total = len(items) if total is None else total
        if not pending or total < 1:
            return
        jobs = min(self.jobs, total)
        chunk = self.chunk or _chunk_size(run_fn, total, jobs)
        slots: list[_Slot] = []
        start_failures = 0

        def start():
            parent, child = ctx.Pipe()
            proc = ctx.Process(target=_worker_main, args=(child, run_fn, options), daemon=True,
                               name="mzkit-batch-worker")
            proc.start()
            child.close()
            log.info("worker process started (pid %d, %s start, %d of %d)", proc.pid, ctx.get_start_method(),
                     len(slots) + 1, jobs)
            slot = _Slot(proc, parent)
            slots.append(slot)
            return slot

        def start_fed():
            slot = start()
            feed(slot)
            feed(slot)

        def feed(slot):
            if not pending or len(slot.outstanding) > chunk:
                return
            part = pending.take(chunk)
            slot.outstanding.extend(part)
            try:
                slot.conn.send(pack_runs(part))
            except (BrokenPipeError, OSError):
                pass  # the worker is gone; its death is handled when its sentinel fires

        try:
            for _ in range(jobs):
                start()
            for _ in range(2):  # every worker started first, then fed
                for slot in slots:
                    feed(slot)
            while slots:
                ready = set(wait([s.conn for s in slots] + [s.proc.sentinel for s in slots]))
                for slot in list(slots):
                    if slot.conn not in ready and slot.proc.sentinel not in ready:
                        continue
                    dead = False
                    rows = []
                    blocks = []
                    try:
                        while slot.conn.poll():
                            message = slot.conn.recv()
                            if message[0] == "ready":
                                slot.ready = True
                                slot.root = message[1]
                                start_failures = 0
                                continue
                            if message[0] == "group":
                                for _ in range(len(message[1])):
                                    slot.outstanding.popleft()
                                blocks.append(message[1])
                                continue
                            slot.outstanding.popleft()
                            rows.append(message)
                    except (EOFError, OSError):
                        dead = True
                    if rows:
                        yield ("done", rows)
                    for block in blocks:
                        yield ("done", block)
                    if dead or slot.proc.sentinel in ready:
                        slot.proc.join()
                        if slot.root:
                            shutil.rmtree(slot.root, ignore_errors=True)
                        slots.remove(slot)
                        slot.conn.close()
                        log.warning("worker process %d ended: %s", slot.proc.pid, describe_exit(slot.proc.exitcode))
                        if not slot.ready:
                            start_failures += 1
                            if start_failures >= self.START_FAILURES:
                                raise WorkerStartError(
                                    f"worker processes end before taking runs: {describe_exit(slot.proc.exitcode)}")
                            pending.put_back(slot.outstanding)
                        elif slot.outstanding:
                            index, lost = slot.outstanding.popleft()
                            log.warning("run %s lost with its worker process; %d queued runs go to the others",
                                        lost.run_id, len(slot.outstanding))
                            pending.put_back(slot.outstanding)
                            yield ("lost", index, describe_exit(slot.proc.exitcode))
                        if pending:
                            start_fed()
                        continue
                    if not slot.outstanding and not pending:
                        slot.conn.send(None)
                        slot.proc.join()
                        log.debug("worker process %d finished its runs", slot.proc.pid)
                        slots.remove(slot)
                        slot.conn.close()
                    else:
                        feed(slot)
        finally:
            for slot in slots:
                try:
                    slot.conn.send(None)
                except (BrokenPipeError, OSError):
                    pass
            for slot in slots:
                slot.proc.join(timeout=2)
                if slot.proc.is_alive():
                    slot.proc.terminate()
                    slot.proc.join()
                    if slot.root:
                        shutil.rmtree(slot.root, ignore_errors=True)
                slot.conn.close()


# --- Dask -------------------------------------------------------------------------

class DaskExecutor:
    """Runs on a Dask distributed cluster: a ``distributed.Client``, a
    scheduler address or a scheduler file (as
    :func:`mzkit.capabilities.cluster.connect` takes them). Chunks of runs
    are submitted as tasks, a bounded number at a time. A chunk whose worker died is split into single runs
    and resubmitted; a single run that fails that way is reported lost.

    A native group uses every core of its worker (``threads`` in the
    options sets fewer); the daily reference runs one season at a time per
    worker process whatever its thread count.

    Parameters
    ----------
    client : distributed.Client, str or path
        The cluster: a client, a scheduler address or a scheduler file.
    chunk : int, optional
        Runs in one task (default: from the run function and the number of
        runs).
    """

    def __init__(self, client: Any, *, chunk: int | None = None):
        self.client = client
        self.chunk = chunk

    def execute(self, run_fn: Callable[..., dict], items: Any, options: RunOptions,
                total: int | None = None) -> Generator[tuple, None, None]:
        from ..cluster import connect

        pending = _Pending(items)
        total = len(items) if total is None else total
        if not pending or total < 1:
            return
        client, own = connect(self.client, error=BatchError)
        from distributed import as_completed

        try:
            workers = client.nthreads()
            slots = max(1, sum(workers.values()))
            log.info("running %d runs on the Dask cluster at %s: %d workers, %d threads", total,
                     client.scheduler.address, len(workers), slots)
            chunk = self.chunk or _chunk_size(run_fn, total, slots)
            window = slots * 4
            singles = collections.deque()  # runs of a failed chunk, retried one by one
            parts = {}
            ac = as_completed()

            def submit(part):
                future = client.submit(execute_chunk, run_fn, part, options, pure=False)
                parts[future.key] = part
                ac.add(future)

            def refill():
                while len(parts) < window and (singles or pending):
                    submit([singles.popleft()] if singles else pending.take(chunk))

            refill()
            for future in ac:
                part = parts.pop(future.key)
                if future.status == "finished":
                    yield ("done", future.result())
                elif len(part) > 1:
                    log.warning("a Dask task of %d runs failed (%s); its runs go again one by one", len(part),
                                future.exception())
                    singles.extendleft(reversed(part))
                else:
                    exc = future.exception()
                    yield ("lost", part[0][0], f"the Dask worker running it failed: {type(exc).__name__}: {exc}")
                future.release()
                refill()
        finally:
            if own:
                client.close()


__all__ = ["RunOptions", "execute_one", "execute_chunk", "season_run", "prepare_inputs", "LocalPool",
           "DaskExecutor", "describe_exit", "WorkerStartError"]
