"""Shards of a batch: the share of its runs that one job of an array job runs.

Shard ``i`` of ``n`` (``i`` from 1 to ``n``, as ``--shard 3/8`` writes it)
holds every ``n``-th run of the batch, from its ``i``-th on: runs ``i``,
``i + n``, ``i + 2n``, ... counted from 1 in batch order. The ``n`` shards
together hold every run once; each shard's results file holds its own
rows, in batch order. A SLURM array job ``--array=1-8`` runs shard
``$SLURM_ARRAY_TASK_ID/8`` in each of its tasks.
"""

from __future__ import annotations

from ...core.errors import BatchError

SHARD_FORM = "I/N, a share I from 1 to N (3/8: the third of eight)"


def parse_shard(text: str) -> tuple[int, int]:
    """``"3/8"`` as ``(3, 8)``. Raises BatchError for any other text."""
    first, sep, second = str(text).strip().partition("/")
    try:
        if not sep:
            raise ValueError
        shard = (int(first), int(second))
    except ValueError:
        raise BatchError(f"shard {text!r} is not {SHARD_FORM}") from None
    return check_shard(shard)


def check_shard(shard) -> tuple[int, int]:
    """``shard`` as ``(i, n)`` with 1 <= i <= n. Raises BatchError."""
    try:
        i, n = shard
        if int(i) != i or int(n) != n:
            raise ValueError
        i, n = int(i), int(n)
    except (TypeError, ValueError):
        raise BatchError(f"shard {shard!r} is not a pair (i, n) of whole numbers") from None
    if n < 1:
        raise BatchError(f"shard {i}/{n}: the number of shards must be at least 1")
    if not 1 <= i <= n:
        raise BatchError(f"shard {i}/{n}: the share must be from 1 to {n} (shares are counted from 1)")
    return i, n


def shard_runs(runs: list, shard) -> list:
    """The runs of shard ``(i, n)`` of ``runs``, in their order."""
    i, n = check_shard(shard)
    return runs[i - 1::n]


__all__ = ["parse_shard", "check_shard", "shard_runs", "SHARD_FORM"]
