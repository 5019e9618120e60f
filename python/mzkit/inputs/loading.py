"""Parameter sets of run inputs, loaded once per contents and shared by every
route (the season runner, many seasons, batches, calibration, grids).

=====================  ======================================================
inputs                 the set is loaded again when
=====================  ======================================================
a run directory        one of its three files (run-input, crop, ecotype)
                       holds other bytes than when the set was loaded
:class:`RunInputs`     the three files its records write differ
files as bytes         the bytes differ (a batch run's patched files)
=====================  ======================================================

The sets are kept in :data:`mzkit.core.cache.INPUTS` (see
:mod:`mzkit.core.cache` for the rule); a ParameterSet never changes, so the
same object is given to every caller.
"""

from __future__ import annotations

import os
import shutil
import tempfile
from pathlib import Path

from ..core.cache import INPUTS, digest, still
from ..core.daily import loaded_from
from ..core.engine import ParameterSet
from .checker import checked_run


def run_directory_set(rundir, fileid: int = 1):
    """(checked values, ParameterSet) of run ``fileid`` in ``rundir``.

    The files are checked first (:func:`mzkit.check_run`: InputFileError
    naming the file, line and columns); the values are shared (copy them
    before changing them)."""
    # From the root but not normalised (a ".." after a symbolic link stays
    # as the kernel resolves it), so that the set's source names the same
    # directory from any working directory.
    where = os.fsdecode(rundir)
    if not os.path.isabs(where):  # an absolute path needs no working directory
        where = os.path.join(os.getcwd(), where)
    fileid = int(fileid)

    def make():
        loaded, files = checked_run(rundir, fileid)
        return (loaded, _files_set(where, fileid, files)), files

    # Both kept under one key while the files hold the same bytes: one check
    # of the files per call.
    return INPUTS.get_from_files(("run directory", where, fileid), make)


def _files_set(where: str, fileid: int, files):
    """The ParameterSet of the checked files of the fingerprint ``files``."""
    def make():
        params = ParameterSet.load(where, fileid, check=False)  # checked just before
        # The key holds the files' digests: kept only when the loading read
        # those bytes, and then without reading the files again at lookups.
        if files is None or not still(files):  # None: a file could not be read again
            return params, None
        loaded_from(params, files)
        return params, ()

    return INPUTS.get_from_files(("parameters", where, fileid, files), make)


def inputs_set(inputs, fileid: int = 1) -> ParameterSet:
    """The ParameterSet of a :class:`mzkit.RunInputs` (its records as the
    files would hold them); InputValueError for a value its field refuses."""
    texts = inputs.texts(fileid)
    key = ("inputs", int(fileid), digest("\0".join(f"{n}\0{t}" for n, t in sorted(texts.items())).encode()))
    return INPUTS.get(key, lambda: ParameterSet.from_inputs(inputs, fileid))


def files_set(files: dict, home: str, fileid: int, scratch_root=None, dirs=()) -> ParameterSet:
    """The ParameterSet of files given as bytes (relative path -> bytes,
    laid out in a scratch directory below ``scratch_root`` with the
    directories ``dirs``, the run directory at ``home``)."""
    key = ("files", home, int(fileid), tuple(dirs), tuple(sorted((rel, digest(data)) for rel, data in files.items())))
    return INPUTS.get(key, lambda: _load_files(files, home, fileid, scratch_root, dirs))


def _load_files(files: dict, home: str, fileid: int, scratch_root, dirs):
    scratch = tempfile.mkdtemp(prefix="load-", dir=scratch_root)
    try:
        root = Path(scratch)
        for rel in dirs:
            (root / rel).mkdir(exist_ok=True)
        for rel, data in files.items():
            with open(root / rel, "wb") as f:
                f.write(data)
        params = ParameterSet.load(root / home, fileid)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    params.source = None  # the files are gone
    return params


__all__ = ["run_directory_set", "inputs_set", "files_set"]
