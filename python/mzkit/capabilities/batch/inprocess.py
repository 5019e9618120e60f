"""The native batch in the calling process: the runs go in blocks, each
block one native group (:func:`mzkit.batch.groups.group_block`) run on
every engine thread, while the next block is prepared and the block before
made into text beside it.

Nothing is sent to another process: the runs are read as columns where they
are, the engine runs each block on the native threads, and the lines come
back whole for the batch runner to write. A block that fails as a whole (a
fault of the toolkit, not of a run) loses only its runs: each is reported
unfinished, and a resume runs them again.
"""

from __future__ import annotations

import logging
from collections import deque
from collections.abc import Generator
from concurrent.futures import ThreadPoolExecutor
from typing import Any

import numpy as np

log = logging.getLogger("mzkit.batch")

# Runs per block: long enough that a block's fixed costs (the engine call,
# the grouping, the text of each column) are spread thin, short enough
# that progress moves and a failed block loses little.
BLOCK = 1 << 14
AHEAD = 2  # blocks being made at once (NumPy, pandas and the engine let go of the GIL in their loops)


class InProcess:
    """Runs native groups in this process, a block of runs at a time.

    Parameters
    ----------
    chunk : int, optional
        Runs in one block (default :data:`BLOCK`).
    """

    def __init__(self, *, chunk: int | None = None):
        self.chunk = chunk or BLOCK

    def execute(self, runs: list, todo: np.ndarray, options: Any) -> Generator[tuple, None, None]:
        """Yield ``("done", block)`` for each block of the runs at the batch
        positions ``todo`` (increasing) of ``runs``, in their order, and
        ``("lost", index, reason)`` for each run of a block that failed as a
        whole."""
        from .groups import runs_block

        pool = ThreadPoolExecutor(AHEAD, thread_name_prefix="mzkit-batch")
        pending: deque = deque()
        try:
            for start in range(0, len(todo), self.chunk):
                index = todo[start:start + self.chunk]
                part = _runs_at(runs, index)
                pending.append((index, pool.submit(runs_block, index, part, options)))
                if len(pending) >= AHEAD:
                    yield from _events(*pending.popleft())
            while pending:
                yield from _events(*pending.popleft())
        finally:
            pool.shutdown(wait=True, cancel_futures=True)


def _runs_at(runs: list, index: np.ndarray) -> list:
    """The runs at the positions ``index`` (a slice when they follow on)."""
    if len(index) and int(index[-1]) - int(index[0]) == len(index) - 1:
        return runs[int(index[0]):int(index[-1]) + 1]
    return [runs[i] for i in index.tolist()]


def _events(index: np.ndarray, job) -> Generator[tuple, None, None]:
    try:
        block = job.result()
    except Exception as exc:  # a fault of the block, not of one run: its runs are lost, the others go on
        reason = f"the block of runs it was in failed: {type(exc).__name__}: {exc}"
        log.warning("%d runs lost: %s", len(index), reason)
        for i in index.tolist():
            yield ("lost", i, reason)
        return
    yield ("done", block)


__all__ = ["InProcess", "BLOCK"]
