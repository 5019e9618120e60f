"""The one cache of the toolkit: loaded run inputs, weather read from files
and the values made from them, kept so that repeated seasons share them.

When a kept value is given again:

======================  ==========================================================
a value made from       is given again while
======================  ==========================================================
files                   every one of those files is a regular file holding the
                        same bytes as when it was made: each file is read again
                        and its bytes hashed (BLAKE2b) at every lookup, unless
                        it has settled (below); a value
                        is kept only when its files held the same bytes after
                        it was made as before (a file edited while it was being
                        loaded is loaded again next time)
files, digests in key   the key is equal (the bytes are known, so the files are
                        not read again: a checked run's parameter set, files
                        written from bytes)
values in memory        the key (built from those values) is equal
======================  ==========================================================

File times and sizes alone are never trusted: an edit that keeps both, or
that sets the time back, still gives the new values. A lookup reads and
hashes a file again unless the file is *settled*: its status (device,
inode, size, modification and status-change times) is the one it had when
its bytes were last read and found the same, and that status-change time
was then already :data:`SETTLED_NS` old. Every write, truncation, rename
over it or time set by hand gives a file the current time as its
status-change time (which nothing can set back), so a file changed after
that reading shows a status-change time that differs from the one kept; a
file changed within the margin before it is read again at every lookup.
The rule rests on the system's clock not being set back by more than the
margin between the two and is used only where the status-change time is
one (POSIX systems).

Every store is bounded: by the number of values kept and, for stores of
large values (weather), by their total estimated size; the least recently
used values go first. Stores are thread-safe: a value asked for by several
threads at once is made by one of them while the others wait for it (a make
that fails is made again by the next caller, so errors are never kept).
The logger ``mzkit.cache`` tells which values are made and given again
(DEBUG) and which are made again because their files changed (INFO).

=========  ================================================================
store      holds
=========  ================================================================
INPUTS     checked run directories and parameter sets, laid-out run files
WEATHER    weather tables read from files, with their engine tables
MEMORY     small values made from values (texts of run inputs, checked
           override values)
OUTLOOK    the analog seasons of an outlook made from kept weather (a
           station's years spliced onto one season's calendar)
LISTING    what a served folder's files are (a weather table or not), by
           each settled file's status (:func:`settled_status`)
=========  ================================================================
"""

from __future__ import annotations

import hashlib
import logging
import os
import stat
import threading
import time
import weakref
from collections import OrderedDict
from typing import Any

# (absolute path, size, digest of its bytes) of each file a value was made from.
Files = tuple

log = logging.getLogger("mzkit.cache")

_FLAGS = os.O_RDONLY | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_CLOEXEC", 0)


def digest(data: bytes) -> bytes:
    """The BLAKE2b digest (16 bytes) of ``data``."""
    return hashlib.blake2b(data, digest_size=16).digest()


def file_bytes(path) -> bytes:
    """The bytes of the regular file ``path``. Raises OSError (a FIFO or a
    directory included: they are never opened for reading to the end)."""
    fd = os.open(path, _FLAGS)
    try:
        st = os.fstat(fd)
        if not stat.S_ISREG(st.st_mode):
            raise OSError(f"{os.fsdecode(path)}: not a regular file")
        # One read of the size the file has (and one more to see its end).
        parts = [os.read(fd, st.st_size + 1)]
        while parts[-1]:
            parts.append(os.read(fd, 1 << 20))
        return b"".join(parts)
    finally:
        os.close(fd)


def files_of(contents) -> Files:
    """The fingerprint of files whose bytes are already read: ``contents``
    an iterable of (path, bytes), the paths absolute (they are read again
    from any working directory)."""
    return tuple((path, len(data), digest(data)) for path, data in contents)


def fingerprint(paths) -> Files:
    """The fingerprint of the files ``paths`` as they are now. Raises OSError."""
    return files_of((path, file_bytes(path)) for path in paths)


def still(files: Files) -> bool:
    """Whether every file of ``files`` is a regular file holding the same
    bytes now: a settled file (see the module's docstring) by its status,
    any other by one read of one byte more than it held (a file that grew
    shows it; a short read only costs a value made again), then the digest
    of what was read."""
    try:
        for path, size, known in files:
            st = os.stat(path)  # the status as _status gives it, without a call per file
            if _SETTLED.get(path) == ((st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns, st.st_ctime_ns), size, known):
                continue
            if not _same_bytes(path, size, known):
                return False
    except OSError:  # gone, a directory now, ...
        return False
    return True


# A file's bytes are taken as unchanged while its status is the one kept
# here (see the module's docstring): path -> (status, size, digest).
_SETTLED: dict = {}
SETTLED_NS = 2_000_000_000  # the status-change time is this old (ns) when its bytes are read
_SETTLED_MAX = 4096
_STATUS_TIMES = os.name == "posix"  # st_ctime is the status-change time there


def _status(st) -> tuple:
    return (st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns, st.st_ctime_ns)


def _same_bytes(path, size: int, known: bytes) -> bool:
    """Read and hash the file; when it holds the bytes ``known`` and had
    settled before the reading began, keep its status."""
    began = time.time_ns()
    fd = os.open(path, _FLAGS)
    try:
        st = os.fstat(fd)
        regular = stat.S_ISREG(st.st_mode)
        data = os.read(fd, size + 1) if regular else b""
    finally:
        os.close(fd)
    if not regular or len(data) != size or digest(data) != known:
        _SETTLED.pop(path, None)
        return False
    if _STATUS_TIMES and max(st.st_ctime_ns, st.st_mtime_ns) < began - SETTLED_NS:
        if len(_SETTLED) >= _SETTLED_MAX:
            _SETTLED.clear()
        _SETTLED[path] = (_status(st), size, known)
    return True


def settled_status(path) -> tuple | None:
    """The status of the regular file ``path`` (device, inode, size,
    modification and status-change times) when it has settled (see the
    module's docstring), so that a value made from its bytes can be keyed
    on it: any later change gives another status. None for a file changed
    within :data:`SETTLED_NS`, one that is gone or not a regular file, and
    on systems without status-change times."""
    try:
        st = os.stat(path)
    except OSError:
        return None
    if not _STATUS_TIMES or not stat.S_ISREG(st.st_mode):
        return None
    if max(st.st_ctime_ns, st.st_mtime_ns) >= time.time_ns() - SETTLED_NS:
        return None
    return _status(st)


def made_from(paths, make):
    """``(make(), fingerprint)`` of a value that ``make`` reads from the
    files ``paths``; the fingerprint is None (the value is not to be kept)
    when a file changed while the value was made."""
    files = fingerprint(paths)
    value = make()
    return value, (files if still(files) else None)


class _Entry:
    __slots__ = ("value", "files", "weight")

    def __init__(self, value, files, weight):
        self.value, self.files, self.weight = value, files, weight


class _Making:
    __slots__ = ("thread", "done")

    def __init__(self):
        self.thread = threading.get_ident()
        self.done = threading.Event()


class Recent:
    """At most ``size`` values, and at most ``budget`` in total by
    ``weigh(value)`` (bytes, say) when both are given; the least recently
    used dropped first. A value heavier than the whole budget is given but
    not kept. Thread-safe (see the module's docstring). ``name`` names the
    store in the log (logger ``mzkit.cache``)."""

    def __init__(self, size: int, *, budget: int | None = None, weigh=None, name: str = "values"):
        self.size, self.budget, self.weigh, self.name = size, budget, weigh, name
        self._values: OrderedDict[Any, _Entry] = OrderedDict()
        self._making: dict[Any, _Making] = {}
        self._weight = 0
        self._lock = threading.Lock()
        _STORES.add(self)

    def get(self, key, make):
        """The value kept for ``key``, made by ``make()`` when there is none."""
        with self._lock:  # the common case first: a value made from values, kept
            entry = self._values.get(key)
            if entry is not None and not entry.files:
                self._values.move_to_end(key)
                if log.isEnabledFor(logging.DEBUG):
                    log.debug("%s: %s given again", self.name, _label(key))
                return entry.value
        return self._get(key, lambda: (make(), ()))

    def get_from_files(self, key, make):
        """The value kept for ``key`` while its files hold the same bytes;
        ``make()`` returns ``(value, fingerprint)`` of the files it read
        (:func:`made_from`, :func:`files_of`), a fingerprint None for a
        value not to be kept."""
        return self._get(key, make)

    def _get(self, key, make):
        mine: _Making | None
        while True:
            with self._lock:
                entry = self._values.get(key)
                if entry is not None:
                    self._values.move_to_end(key)
                else:
                    making = self._making.get(key)
                    if making is None:
                        mine = self._making[key] = _Making()
                        break
                    if making.thread == threading.get_ident():
                        mine = None
                        break
                    waiting = making
            if entry is not None:
                if not entry.files or still(entry.files):
                    if log.isEnabledFor(logging.DEBUG):
                        log.debug("%s: %s given again%s", self.name, _label(key),
                                  " (its files hold the same bytes)" if entry.files else "")
                    return entry.value
                log.info("%s: %s made again: %s changed since it was made", self.name, _label(key),
                         _paths(entry.files))
                self._forget(key, entry)
                continue
            waiting.done.wait()  # another thread makes it
        if mine is None:  # asked again while making it (a make that needs itself)
            return make()[0]
        try:
            value, files = make()
        except BaseException:
            self._finish(key, mine, None)
            raise
        if log.isEnabledFor(logging.DEBUG):
            log.debug("%s: %s made%s", self.name, _label(key),
                      "" if files is not None else ", not kept (a file changed while it was read)")
        self._finish(key, mine, None if files is None else _Entry(value, files, self._weigh(value)))
        return value

    def _weigh(self, value) -> int:
        return int(self.weigh(value)) if self.weigh is not None else 0

    def _finish(self, key, making, entry) -> None:
        with self._lock:
            if self._making.get(key) is making:
                del self._making[key]
            if entry is not None and (self.budget is None or entry.weight <= self.budget):
                old = self._values.pop(key, None)
                if old is not None:
                    self._weight -= old.weight
                self._values[key] = entry
                self._weight += entry.weight
                self._trim()
        making.done.set()

    def _trim(self) -> None:
        while self._values and (len(self._values) > self.size
                                or (self.budget is not None and self._weight > self.budget)):
            _, old = self._values.popitem(last=False)
            self._weight -= old.weight

    def _forget(self, key, entry: _Entry) -> None:
        with self._lock:
            if self._values.get(key) is entry:
                del self._values[key]
                self._weight -= entry.weight

    def drop(self, key) -> None:
        """Forget the value kept for ``key``, if any."""
        with self._lock:
            entry = self._values.pop(key, None)
            if entry is not None:
                self._weight -= entry.weight

    def clear(self) -> None:
        """Forget every value."""
        with self._lock:
            self._values.clear()
            self._weight = 0

    def __len__(self) -> int:
        return len(self._values)

    @property
    def weight(self) -> int:
        """The total weight of the values kept."""
        return self._weight

    def _after_fork(self) -> None:
        # A thread of the parent may have held the lock or been making a
        # value: neither exists in the child.
        self._lock = threading.Lock()
        self._making = {}


def _label(key) -> str:
    """A short name of a kept value for the log: the kind of value its key
    starts with and, where the key has one, the file or field it is of."""
    parts = key if isinstance(key, tuple) else (key,)
    words = [os.fsdecode(p) for p in parts[:2] if isinstance(p, (str, bytes, os.PathLike))]
    return " ".join(w if len(w) <= 160 and "\n" not in w else "..." for w in words) or type(key).__name__


def _paths(files: Files) -> str:
    names = [os.fsdecode(path) for path, _, _ in files]
    return ", ".join(names[:3]) + (f" (and {len(names) - 3} more)" if len(names) > 3 else "")


_STORES: weakref.WeakSet = weakref.WeakSet()


def _reset_after_fork() -> None:
    for store in _STORES:
        store._after_fork()


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_reset_after_fork)


def weather_weight(value) -> int:
    """Estimated bytes of a kept weather value: its days (``len``) times
    the memory of one day (its lists, its engine table and dates: about
    420 bytes measured on a 30-year station file, rounded up)."""
    return len(value) * DAY_BYTES


DAY_BYTES = 600
INPUTS = Recent(256, name="inputs")
# Bounded by its memory budget; the count only bounds the entries' keys (a
# batch over a hundred station files keeps them all while they fit).
WEATHER = Recent(1024, budget=256 * 2**20, weigh=weather_weight, name="weather")
MEMORY = Recent(4096, name="memory")
# A few stations' analog seasons at a time (a season's window a megabyte or so,
# the years of each sowing on it much less).
OUTLOOK = Recent(64, name="outlook")
# One small value per file of the folders a page lists.
LISTING = Recent(16384, name="listing")
