"""What the two kinds of batch run share, on whichever worker they run:
the working-directory root of the process, a run's weather (files through
the one cache of :mod:`mzkit.weather.kept`), and the per-run daily tables."""

from __future__ import annotations

import atexit
import os
import shutil
import tempfile
from pathlib import Path

from ...results.batch import safe_name

_WORK_ROOT: dict = {}


def default_work_root() -> str | None:
    """Where runs make their working directories unless told otherwise: the
    directory named by TMPDIR when it is set, else a memory-backed
    directory (/dev/shm) when the system has a writable one, else the
    system's temporary directory. Every run makes and removes a directory
    and its input files, which a disk file system makes slow, and more so
    with many workers at once."""
    if os.environ.get("TMPDIR"):
        return None
    shm = "/dev/shm"
    if os.path.isdir(shm) and os.access(shm, os.W_OK | os.X_OK):
        return shm
    return None


def _work_root(options) -> str:
    """This process's directory for the runs' working directories under
    the RunOptions' ``work_root``, made on first use."""
    key = (os.getpid(), options.work_root)
    root = _WORK_ROOT.get(key)
    if root is None or not os.path.isdir(root):
        parent = options.work_root if options.work_root is not None else default_work_root()
        root = tempfile.mkdtemp(prefix="mzkit-batch-", dir=parent)
        _WORK_ROOT[key] = root
        # Removed when the process ends (a Dask worker); the local pool's
        # workers and their parent also remove it themselves.
        atexit.register(shutil.rmtree, root, True)
    return root




def _weather(source, lat, sw=None, ll=None, reading=None):
    """A run's Weather: a file through the one cache of weather files, read
    with the run's reading options; each run refuses the missing days it
    would simulate (``require="window"``)."""
    from ...weather import read_weather
    from ...weather.kept import weather_file

    options = {"require": "window", **(reading or {})}
    if isinstance(source, (str, os.PathLike)):
        return weather_file(source, lat, sw, ll, **options)
    soil = {k: v for k, v in (("sw", sw), ("ll", ll)) if v is not None}
    return read_weather(source, lat=lat, **soil, **options)


def _given(own, default):
    return own if own is not None else default


def write_daily(result, directory, run_id) -> str | None:
    """Write a run's daily table to ``directory``; return what went wrong, or None."""
    path = Path(directory) / f"{safe_name(run_id)}.csv"
    try:
        result.to_csv(path)
    except OSError as exc:
        return f"the season ran, but its daily table could not be written to {path}: {exc.strerror or exc}"
    return None


def season_ends(run, options):
    """The run's season ends (a :class:`mzkit.core.interpret.SeasonEnds`):
    each of its own, else the batch's."""
    from ...core.interpret import SeasonEnds

    values = {name: _given(getattr(run, name), getattr(options, name))
              for name in ("end_at_frost", "max_days", "harvest_by")}
    return SeasonEnds.checked(**values, frost=options.frost)
