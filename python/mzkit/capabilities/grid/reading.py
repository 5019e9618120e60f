"""Reading the climate of a local run: blocks of cells, decoded in parallel.

A local run goes through its cells in blocks of rows of the first spatial
dimension, whole chunks of the file where it has them. Each block is read
in pieces (a block cut along the second spatial dimension, at the file's
chunks); a piece is read, decoded (fill values, scales, offsets),
converted to the engine's units and laid out one row of days per cell
straight into the block's buffer (:func:`read_piece`, the one place that
does it). The engine then runs the block while the next ones are read.

=================  ==============================================================
who reads          when
=================  ==============================================================
this process       always, in one reader thread beside the engine
reader processes   a climate file (not a Dataset in memory) of at least
                   :data:`PARALLEL_BYTES` of weather, or ``readers`` given: by
                   default one fewer than the cores this process may use
                   (``os.sched_getaffinity``); they share the pieces with the
                   reader thread, first come first served, and write into
                   buffers in shared memory
=================  ==============================================================

HDF5, under NetCDF-4, decompresses one chunk at a time in a process, so
only processes read in parallel. They are forked by one starter process
that loads Python's libraries once (about a second), not by this one: the
run may hold threads and open HDF5 files, which a fork would copy, and
they do not import the calling script. The thread of this process reads
meanwhile, so that processes never slow a run down much, but below
:data:`PARALLEL_BYTES` (about a second of reading in one thread) they
would start only to find the work done.
"""

from __future__ import annotations

import math
import mmap
import os
import pickle
import queue
import subprocess
import sys
import tempfile
import threading
import warnings
from concurrent.futures import Future
from dataclasses import dataclass

import numpy as np

from ...core.errors import GridError
from .climate import WEATHER, open_file
from .engine import convert_weather

# Climate values of a block (bytes as the engine takes them), at most.
BLOCK_BYTES = 256 * 2**20
# Blocks read ahead of the engine (bytes of their buffers), at most.
READ_AHEAD_BYTES = 1024 * 2**20
# Weather (bytes as the engine takes them) from which a run starts reader processes.
PARALLEL_BYTES = 192 * 2**20
# Bytes per cell and day of a buffer: three float32 values and whether the day has all three.
CELL_DAY_BYTES = 4 * len(WEATHER) + 1
# Pieces per reader (processes and the run's own thread) a run is cut into, about: pieces of
# uneven sizes leave the last ones to few readers, and more of them even out the end.
PIECES_PER_READER = 4


@dataclass(frozen=True)
class Layout:
    """The blocks of a local run and the pieces each is read in."""

    shape: tuple        # the spatial sizes
    steps: int          # days
    blocks: tuple       # (start, stop) rows of the first spatial dimension
    pieces: tuple       # for each block, (start, stop) of the second dimension, or None for all of it

    def block_shape(self, k: int) -> tuple:
        a, b = self.blocks[k]
        return (b - a,) + tuple(self.shape[1:])

    def block_bytes(self, k: int) -> int:
        return int(np.prod(self.block_shape(k), dtype=np.int64)) * self.steps * CELL_DAY_BYTES


def layout(shape: tuple, steps: int, stored=None, readers: int = 0) -> Layout:
    """Blocks of at most :data:`BLOCK_BYTES` in whole stored chunks
    (``stored``: the file's chunk sizes, time first, or None); with
    ``readers`` processes, at least as many blocks as readers where the
    chunks allow, each cut into pieces so that there are about
    :data:`PIECES_PER_READER` pieces per reader."""
    n0 = shape[0]
    whole = bool(stored) and len(stored) == 1 + len(shape)
    unit = stored[1] if whole else 1
    per_row = steps * CELL_DAY_BYTES * max(1, int(np.prod(shape[1:], dtype=np.int64)))
    rows = max(1, min(n0, BLOCK_BYTES // per_row))
    if readers:
        rows = min(rows, max(unit, math.ceil(n0 / (readers + 1))))
    if rows > unit:
        rows -= rows % unit  # whole chunks of the file: each is read and unpacked once
    blocks = tuple((a, min(a + rows, n0)) for a in range(0, n0, rows))
    cuts: list = [None]
    if readers and len(shape) > 1:
        width = stored[2] if whole else 1
        chunks = math.ceil(shape[1] / width)
        parts = min(chunks, math.ceil(PIECES_PER_READER * (readers + 1) / len(blocks)))
        if parts > 1:
            edges = [int(c[0]) * width for c in np.array_split(np.arange(chunks), parts)]
            cuts = list(zip(edges, edges[1:] + [shape[1]]))
    return Layout(tuple(shape), int(steps), blocks, tuple(tuple(cuts) for _ in blocks))


def default_readers() -> int:
    """One fewer than the cores this process may run on: it reads too."""
    try:
        cores = len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        cores = os.cpu_count() or 1
    return max(0, cores - 1)


def check_readers(readers) -> None:
    """GridError unless ``readers`` is None or a whole number, 0 or more."""
    if readers is not None and (isinstance(readers, bool) or not isinstance(readers, (int, np.integer))
                                or readers < 0):
        raise GridError(f"readers must be a whole number of processes, 0 or more (got {readers!r})")


def reader_count(readers, clim, weather_bytes: int) -> int:
    """The reader processes of a run: ``readers`` as given (checked), else
    :func:`default_readers` for a file of at least :data:`PARALLEL_BYTES`
    of weather; none for a Dataset in memory, or where Python cannot start
    itself again."""
    check_readers(readers)
    if clim.path is None or not sys.executable or getattr(sys, "frozen", False):
        return 0
    if readers is None:
        return default_readers() if weather_bytes >= PARALLEL_BYTES else 0
    return int(readers)


# --- one piece ----------------------------------------------------------------------

@dataclass(frozen=True)
class Source:
    """What a reader needs to know of the climate (small; sent to each process)."""

    path: str | None
    names: dict          # tmax/tmin/srad -> variable name
    conversions: dict    # tmax/tmin/srad -> Conversion
    space: tuple         # the spatial dimensions


def read_piece(ds, source: Source, rows, cols, weather, valid) -> dict:
    """Read rows ``rows`` (start, stop) of the first spatial dimension and
    ``cols`` of the second (or None: all) of the three weather variables of
    ``ds``, and convert them into ``weather`` (3, rows, ..., T) and
    ``valid`` (rows, ..., T), the whole block's buffers.

    Returns the first value out of range of each quantity that has one,
    ``{quantity: (cell as a flat index of the block, day, value)}``.
    """
    sel = {source.space[0]: slice(*rows)}
    dst: tuple[slice, ...] = (slice(None),)
    if cols is not None:
        sel[source.space[1]] = slice(*cols)
        dst = (slice(None), slice(*cols))
    # Time is the first dimension of the data: the days of each cell last.
    raws = [np.moveaxis(ds[source.names[q]].isel(sel).values, 0, -1) for q in WEATHER]
    found = convert_weather(raws, source.conversions, weather[(slice(None),) + dst], valid[dst])
    return {q: (_flat(cell, cols, valid.shape[:-1]), day, value) for q, (cell, day, value) in found.items()}


def _flat(cell, cols, shape) -> int:
    """The flat index in a block of ``shape`` of a cell of a piece."""
    cell = list(cell)
    if cols is not None:
        cell[1] += cols[0]
    return int(np.ravel_multi_index(tuple(cell), shape))


# --- buffers ------------------------------------------------------------------------

class Buffer:
    """The converted weather and valid days of one block: in memory, or in a
    file of shared memory that reader processes write into.

    The file is removed at once where the system lets other processes open
    it through this one's descriptor (``/proc/PID/fd``): its memory then
    goes with this process and its readers, however they end. ``path`` is
    what the readers open, ``name`` tells one buffer from another."""

    weather: np.ndarray | None
    valid: np.ndarray | None

    def __init__(self, shape: tuple, steps: int, shared: bool):
        self.shape, self.steps, self.path, self.name, self._fd = tuple(shape), int(steps), None, None, None
        cells = int(np.prod(shape, dtype=np.int64))
        if not shared:
            self.weather = np.empty((len(WEATHER),) + self.shape + (steps,), dtype=np.float32)
            self.valid = np.empty(self.shape + (steps,), dtype=bool)
            return
        fd, self.name = tempfile.mkstemp(prefix="mzkit-grid-", suffix=".buf", dir=_shared_dir())
        self.path = self.name
        try:
            os.ftruncate(fd, cells * steps * CELL_DAY_BYTES)
            by_descriptor = f"/proc/{os.getpid()}/fd/{fd}"
            if os.path.exists(by_descriptor):
                self.path, self._fd = by_descriptor, fd
                os.unlink(self.name)
        finally:
            if self._fd is None:
                os.close(fd)
        self.weather, self.valid = self.views(self.path, self.shape, steps)

    @staticmethod
    def views(path, shape, steps):
        """(weather, valid) arrays of the buffer file ``path`` (plain arrays
        on a shared mapping of it)."""
        n = len(WEATHER) * int(np.prod(shape, dtype=np.int64)) * steps
        with open(path, "r+b") as f:
            mapped = mmap.mmap(f.fileno(), 0)
        weather = np.frombuffer(mapped, dtype=np.float32, count=n).reshape((len(WEATHER),) + tuple(shape) + (steps,))
        valid = np.frombuffer(mapped, dtype=bool, offset=4 * n).reshape(tuple(shape) + (steps,))
        return weather, valid

    def release(self) -> None:
        """Forget the arrays and remove the file (the memory goes with the
        last array that still maps it)."""
        self.weather = self.valid = None
        if self._fd is not None:
            os.close(self._fd)
        elif self.path is not None:
            try:
                os.unlink(self.path)
            except OSError:
                pass
        self.path = self._fd = None


def _shared_dir():
    shm = "/dev/shm"
    return shm if os.path.isdir(shm) and os.access(shm, os.W_OK) else None


# --- readers ------------------------------------------------------------------------

class BlockReader:
    """The blocks of a layout, read ahead of the engine by the reader thread
    and ``readers`` processes::

        with BlockReader(clim, plan_layout, readers) as blocks:
            for k in range(len(plan_layout.blocks)):
                weather, valid, bad = blocks.get(k)
                ...
                blocks.release(k)
    """

    def __init__(self, clim, plan_layout: Layout, readers: int = 0):
        self.clim, self.layout = clim, plan_layout
        self.source = Source(clim.path, dict(clim.names), dict(clim.conversions), tuple(clim.space))
        self.readers = int(readers)
        self._tasks = queue.Queue()
        self._buffers, self._futures, self._free = {}, {}, []
        self._next = 0
        self._starter, self._channels = None, []
        self._threads: list = []
        self._own: threading.Thread | None = None
        self._closing = False

    def __enter__(self):
        self._own = _start(self._read_here)
        self._threads.append(self._own)
        if self.readers:
            self._starter, self._channels = start_readers(self.source, self.readers)
            for channel in self._channels:
                self._threads.append(_start(lambda c=channel: self._read_in_a_process(c)))
        self._fill()
        return self

    def __exit__(self, kind, exc, tb):
        self.close()
        return False

    def get(self, k: int):
        """(weather, valid, bad) of block ``k`` once read (see
        :func:`read_piece`); raises what reading it raised."""
        found = {}
        for future in self._futures[k]:
            for q, bad in future.result().items():
                found[q] = min(found.get(q, bad), bad)
        buffer = self._buffers[k]
        return buffer.weather, buffer.valid, found

    def release(self, k: int) -> None:
        """Block ``k`` is done with: its buffer takes the next blocks."""
        self._free.append(self._buffers.pop(k))
        self._futures.pop(k)
        self._fill()

    def _fill(self):
        # Keep READ_AHEAD_BYTES of buffers being read, and the next block at least.
        while self._next < len(self.layout.blocks):
            k = self._next
            held = sum(self.layout.block_bytes(j) for j in self._buffers)
            if self._buffers and held + self.layout.block_bytes(k) > READ_AHEAD_BYTES:
                return
            buffer = self._buffer(self.layout.block_shape(k))
            self._buffers[k], self._futures[k] = buffer, []
            for cols in self.layout.pieces[k]:
                future = Future()
                self._futures[k].append(future)
                self._tasks.put((future, buffer, self.layout.blocks[k], cols))
            self._next += 1

    def _buffer(self, shape):
        # Buffers are used again (their memory is mapped already); blocks of another shape get their own.
        for i, buffer in enumerate(self._free):
            if buffer.shape == tuple(shape):
                return self._free.pop(i)
        while self._free:
            self._free.pop().release()
        return Buffer(shape, self.layout.steps, shared=self.readers > 0)

    def close(self) -> None:
        """Stop the readers and remove the buffers. Reader processes leave
        when their pipes close, each after the piece it reads (into a
        buffer no one reads, after an error)."""
        self._closing = True
        while True:
            try:
                future, *_ = self._tasks.get_nowait()
            except queue.Empty:
                break
            if future is not None:
                future.cancel()
        for _ in self._threads:
            self._tasks.put((None, None, None, None))
        if self._own is not None:
            # The piece it may be reading goes on with the data set, which
            # the run closes after this: it must be done first (HDF5 takes
            # no read beside a close).
            self._own.join()
        if self._starter is not None and any(c.pid is None for c in self._channels):
            # Readers still starting: a run done before they are is not kept waiting.
            self._starter.kill()
        # Each reader thread closes its channel, and its process leaves;
        # giving the memory of the buffers back takes a while, and is
        # done beside the caller, as is waiting for the starter.
        mapped = [(buffer.weather, buffer.valid) for buffer in [*self._buffers.values(), *self._free]]
        for buffer in [*self._buffers.values(), *self._free]:
            buffer.release()
        self._buffers.clear()
        self._free.clear()
        starter, self._starter = self._starter, None
        def give_back() -> None:
            mapped.clear()
            if starter is not None:
                _wait(starter)

        _start(give_back)

    # the reader thread of this process
    def _read_here(self):
        while True:
            future, buffer, rows, cols = self._tasks.get()
            if future is None:
                return
            if not future.set_running_or_notify_cancel():
                continue
            try:
                future.set_result(read_piece(self.clim.ds, self.source, rows, cols, buffer.weather,
                                             buffer.valid))
            except BaseException as exc:  # the engine's thread raises it
                future.set_exception(exc)

    # a thread that gives pieces to a reader process of its own
    def _read_in_a_process(self, channel):
        try:
            kind, value = channel.receive()
        except (OSError, EOFError, pickle.UnpicklingError):
            kind, value = "error", None
        if kind != "ready":  # it could not start: the others do its share
            channel.close()
            return
        channel.pid = value
        while True:
            future, buffer, rows, cols = self._tasks.get()
            if future is None:
                channel.close()
                return
            if not future.set_running_or_notify_cancel():
                continue
            try:
                channel.send((buffer.path, buffer.name, buffer.shape, buffer.steps, rows, cols))
                kind, value = channel.receive()
            except (OSError, EOFError, pickle.UnpicklingError):
                # The process is gone (killed, out of memory): this piece
                # goes back to the others, and this thread stops.
                self._tasks.put((_requeued(future), buffer, rows, cols))
                channel.close()
                if not self._closing:
                    warnings.warn("a climate reader process ended; the others read its share", RuntimeWarning,
                                  stacklevel=2)
                return
            if kind == "ok":
                future.set_result(value)
            else:
                future.set_exception(value)


def _start(target):
    thread = threading.Thread(target=target, name="mzkit-grid-reader", daemon=True)
    thread.start()
    return thread


def _requeued(future):
    # A running future cannot be handed over: a fresh one passes its result on.
    fresh = Future()
    fresh.add_done_callback(lambda f: future.set_exception(f.exception()) if f.exception() is not None
                            else future.set_result(f.result()))
    return fresh


class Channel:
    """The two pipes to one reader process: pieces one way, answers the
    other (pickled); ``pid`` once it is ready."""

    def __init__(self, requests, answers):
        self.requests, self.answers, self.pid = requests, answers, None

    def send(self, message) -> None:
        pickle.dump(message, self.requests, protocol=pickle.HIGHEST_PROTOCOL)
        self.requests.flush()

    def receive(self):
        return pickle.load(self.answers)

    def close(self) -> None:
        for stream in (self.requests, self.answers):
            try:
                stream.close()
            except OSError:
                pass


# The starter process: SIGINT is for the run (which stops its readers);
# then sys.path as the run has it, and the readers forked.
_BOOT = ("import signal; signal.signal(signal.SIGINT, signal.SIG_IGN)\n"
         "import pickle, sys\n"
         "path, source, pipes = pickle.load(sys.stdin.buffer)\n"
         "sys.path[:] = path\n"
         "from mzkit.capabilities.grid.reading import fork_readers\n"
         "fork_readers(pickle.loads(source), pipes)\n")


def start_readers(source: Source, count: int):
    """(starter process, channels): one process that loads Python's
    libraries once and forks ``count`` reader processes, each on a channel
    of its own; (None, []) when it cannot start."""
    pairs = [(os.pipe(), os.pipe()) for _ in range(count)]
    theirs = [(requests[0], answers[1]) for requests, answers in pairs]
    try:
        # Warnings of the climate's decoding are this process's to show.
        starter = subprocess.Popen([sys.executable, "-W", "ignore", "-c", _BOOT], stdin=subprocess.PIPE,
                                   pass_fds=[fd for pair in theirs for fd in pair])
    except OSError:
        starter = None
    for fd in (fd for pair in theirs for fd in pair):
        os.close(fd)
    channels = [Channel(os.fdopen(requests[1], "wb"), os.fdopen(answers[0], "rb")) for requests, answers in pairs]
    if starter is None:
        for channel in channels:
            channel.close()
        return None, []
    try:
        stdin = starter.stdin
        assert stdin is not None  # started with a pipe
        pickle.dump((list(sys.path), pickle.dumps(source), theirs), stdin)
        stdin.close()
    except OSError:
        pass  # it ended already: each channel finds it closed
    return starter, channels


def fork_readers(source: Source, pipes) -> None:
    """The starter process: the libraries loaded once, then one reader
    forked for each (requests, answers) pair of pipes; it leaves when they
    all have."""
    import xarray as xr

    # Opening the file once loads what opening needs (backends, chunk
    # managers, units) here for every reader; closed, so that no reader
    # inherits an open file.
    try:
        open_file(xr, source.path).close()
    except Exception:
        os._exit(1)  # no readers: the run's own thread reads, and says what is wrong
    os.dup2(2, 1)  # anything printed goes to standard error
    for k, (requests, answers) in enumerate(pipes):
        if os.fork() == 0:
            for other in pipes[:k] + pipes[k + 1:]:
                for fd in other:
                    os.close(fd)
            try:
                serve(source, os.fdopen(requests, "rb"), os.fdopen(answers, "wb"))
            finally:
                os._exit(0)  # nothing to tidy: a run's reader leaves at once
    for fd in (fd for pair in pipes for fd in pair):
        os.close(fd)
    while True:
        try:
            os.wait()
        except ChildProcessError:
            os._exit(0)  # nothing to tidy, and unloading the libraries takes a while


def _wait(process) -> None:
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def serve(source: Source, requests, answers) -> None:
    """The loop of a reader process: pieces (buffer file, its name, block
    shape, days, rows, cols) until its requests end; answered first ("ready", its pid),
    then for each piece ("ok", what :func:`read_piece` returns) or
    ("error", the exception)."""
    try:
        import xarray as xr

        ds = open_file(xr, source.path)
        _answer(answers, ("ready", os.getpid()))
    except Exception as exc:
        _answer(answers, ("error", _picklable(exc)))
        return
    mapped = None
    while True:
        try:
            path, name, shape, steps, rows, cols = pickle.load(requests)
        except EOFError:
            return
        try:
            if name != mapped:
                weather, valid = Buffer.views(path, shape, steps)
                mapped = name
            found = read_piece(ds, source, rows, cols, weather, valid)
            _answer(answers, ("ok", found))
        except Exception as exc:
            _answer(answers, ("error", _picklable(exc)))


def _answer(stream, message):
    pickle.dump(message, stream, protocol=pickle.HIGHEST_PROTOCOL)
    stream.flush()


def _picklable(exc):
    try:
        pickle.loads(pickle.dumps(exc))
        return exc
    except Exception:
        return GridError(f"{type(exc).__name__}: {exc}")
