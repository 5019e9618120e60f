"""The one way every route reaches a Dask cluster (batches, grids).

==========================  ==================================================
``dask=``                   the cluster used
==========================  ==================================================
a ``distributed.Client``    that client's cluster (left open)
``"local"``                 a new cluster of worker processes on this machine
a scheduler file            the scheduler whose address the file holds (the
                            JSON file ``dask scheduler --scheduler-file`` and
                            ``Client(scheduler_file=...)`` write); given as a
                            ``pathlib.Path``, or a text ending in ``.json``
                            or naming an existing file
any other text              a scheduler address (``tcp://node12:8786``)
==========================  ==================================================

A scheduler file that does not exist yet is waited for (up to
:data:`SCHEDULER_FILE_WAIT` seconds): in a cluster job the scheduler is often
started a moment before the work that uses it.
"""

from __future__ import annotations

import json
import logging
import os
import time

from ..core.errors import MzkitError, install_hint

# Seconds to wait for a scheduler file to appear.
SCHEDULER_FILE_WAIT = 60.0

log = logging.getLogger("mzkit.dask")


def is_scheduler_file(dask) -> bool:
    """Whether ``dask`` names a scheduler file rather than an address."""
    if isinstance(dask, os.PathLike):
        return True
    if not isinstance(dask, str) or "://" in dask:
        return False
    return dask.lower().endswith(".json") or os.path.isfile(dask)


def scheduler_address(path, *, wait: float | None = None, error=MzkitError) -> str:
    """The scheduler address written in the scheduler file ``path``, once
    the file exists (waiting ``wait`` seconds at most, default
    :data:`SCHEDULER_FILE_WAIT`). Raises ``error`` naming the file."""
    path = os.fspath(path)
    wait = SCHEDULER_FILE_WAIT if wait is None else wait
    deadline = time.monotonic() + wait
    if not os.path.exists(path):
        log.info("waiting for the scheduler file %s", path)
    while not os.path.exists(path):
        if time.monotonic() >= deadline:
            raise error(f"{path}: no such scheduler file (waited {wait:g} s for the Dask scheduler to write it)")
        time.sleep(0.1)
    try:
        with open(path, encoding="utf-8") as f:
            address = json.load(f).get("address")
    except (OSError, ValueError, AttributeError) as exc:
        raise error(f"{path}: not a Dask scheduler file ({getattr(exc, 'strerror', None) or exc})") from None
    if not isinstance(address, str) or not address:
        raise error(f"{path}: not a Dask scheduler file (it has no scheduler address)")
    return address


def connect(dask, *, error=MzkitError):
    """``(client, own)``: a ``distributed.Client`` for ``dask`` (see the
    module's table) and whether it was made here (the caller closes it
    then). Raises ``error`` for a scheduler file that cannot be used or a
    scheduler that cannot be reached, ``error`` too when distributed is
    not installed."""
    try:
        from distributed import Client
    except ImportError:
        raise error(f"running on Dask needs dask[distributed]: {install_hint('dask')}") from None
    if isinstance(dask, Client):
        return dask, False
    if isinstance(dask, str) and dask == "local":
        # Any free port for the dashboard: another cluster may hold the usual one.
        return Client(dashboard_address=":0"), True
    from_file = is_scheduler_file(dask)
    address = scheduler_address(dask, error=error) if from_file else str(dask)
    where = f" (from the scheduler file {os.fspath(dask)})" if from_file else ""
    try:
        client = Client(address)
    except (OSError, TimeoutError, ValueError) as exc:
        raise error(f"cannot reach the Dask scheduler at {address}{where}: {exc}") from None
    log.info("connected to the Dask scheduler at %s%s", address, where)
    return client, True


__all__ = ["connect", "is_scheduler_file", "scheduler_address", "SCHEDULER_FILE_WAIT"]
