"""Where the core finds the checker of run directories.

:meth:`mzkit.native.ParameterSet.load` checks a run's files before the
engine loads them, but the checker (:func:`mzkit.check_run`) belongs to the
inputs layer above the core. That layer puts its function here when it is
imported (``import mzkit`` does), so the core calls it without importing
upward.
"""

from __future__ import annotations


def check_run(rundir, fileid):
    """Stands in until the inputs layer is imported (``import mzkit``
    imports it before any of its modules runs)."""
    raise RuntimeError("the checker of run directories is not loaded: import mzkit first")
