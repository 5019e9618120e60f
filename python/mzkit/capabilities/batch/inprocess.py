"""The native batch in the calling process: the runs go in blocks, each
block one native group (:func:`mzkit.batch.groups.runs_block`) run on
every engine thread.

Nothing is sent to another process: the runs are read as columns where they
are, the engine runs each block on the native threads, and the lines come
back whole for the batch runner to write. (Blocks made on two Python
threads at once go no faster: their work holds the GIL, and each block's
engine call already has every core.) A block that fails as a whole (a
fault of the toolkit, not of a run) loses only its runs: each is reported
unfinished, and a resume runs them again.
"""

from __future__ import annotations

import logging
from collections.abc import Generator
from typing import Any

import numpy as np

from .collector import collector_paused

log = logging.getLogger("mzkit.batch")

# Runs per block: long enough that a block's fixed costs (the engine call,
# the grouping, the text of each column) are spread thin, short enough
# that progress moves and a failed block loses little.
BLOCK = 1 << 14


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

        for start in range(0, len(todo), self.chunk):
            index = todo[start:start + self.chunk]
            try:
                with collector_paused():
                    block = runs_block(index, _runs_at(runs, index), options)
            except Exception as exc:  # a fault of the block, not of one run: its runs are lost, the others go on
                yield from _lost(index, exc)
                continue
            yield ("done", block)


def _runs_at(runs: list, index: np.ndarray) -> list:
    """The runs at the positions ``index`` (a slice when they follow on)."""
    if len(index) and int(index[-1]) - int(index[0]) == len(index) - 1:
        return runs[int(index[0]):int(index[-1]) + 1]
    return [runs[i] for i in index.tolist()]


def _lost(index: np.ndarray, exc: Exception) -> Generator[tuple, None, None]:
    reason = f"the block of runs it was in failed: {type(exc).__name__}: {exc}"
    log.warning("%d runs lost: %s", len(index), reason)
    for i in index.tolist():
        yield ("lost", i, reason)


__all__ = ["InProcess", "BLOCK"]
