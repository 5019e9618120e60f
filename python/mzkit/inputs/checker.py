"""A checker for a run's input files.

It asks the engine's own loading what it finds where
(:func:`mzkit.core._native.inspect`: the files it opens, the sections it
searches, every record and field it reads, with lines, columns, the text
and the value), and where the loading would stop the process it raises
:class:`InputFileError` naming the file, the line, the columns, what was
found there and the short code the loading would write. Runs that the
loading lets through but that would use wrong values are refused as well
(the error's code is then None). When everything loads it returns the
values the run will use.

The report is a list of ``mzkit.core._native.Finding`` named tuples in the order
the loading looked (``kind``, ``file``, ``name``, ``line``, ``columns``,
``format``, ``text``, ``value``, ``fault``, ``errno``, ``code``):

=========  ===========================================================
open       a file opened (``name``: "run-input", "crop", "ecotype"), or
           why not (``fault``: no_name, nul_in_name, system with
           ``errno``, directory, not_regular)
section    a section search (``name``: "*PLANT", "*CULTI", "*SEED "),
           ``line`` its header; fault end when the file ends first
record     a record line (``name``: crop name, ecotype name, unused name,
           planting, cultivar, seed, ecotype) with its ``text``; fault end
           (``line`` the missing one) or unreadable; ``line`` None for a
           seed line the buffer held from before this loading
field      a field of the record before it: ``columns``, ``format``
           ("F6.0"), ``text``, ``value`` (the engine's); fault syntax or
           range where it cannot be read
=========  ===========================================================

The loading stops at the one finding that has a ``code``, the last.

File names are handled as the loading handles them, byte for byte (the
engine forms them; the checker only shows them):

=====================  ==================================================
run-input file         ``TALVO`` + run identifier in two columns + ``.INP``
crop file              crop directory (line 7, columns 29-108) without its
                       trailing blanks, then the crop file name (columns
                       16-27); no separator is added
ecotype file           ecotype directory (line 8, columns 29-108) up to
                       its first blank (dropped when it begins with a
                       blank or holds none), then the ecotype file name
=====================  ==================================================

Trailing blanks end a name; every other byte (a ``/`` or ``/.`` at the end,
bytes that are not ASCII) is part of it. A name that does not begin with
``/`` is taken relative to the run directory, where the engine runs. In
messages, bytes that are not UTF-8 are shown as backslash escapes.
"""

from __future__ import annotations

import copy
import errno
import os
from dataclasses import dataclass
from pathlib import Path
from typing import Any

from ..core.types import PathLike
from ..core import checking
from ..core.cache import INPUTS, files_of
from ..core.errors import InputFileError, shown_path
from .fields import columns


@dataclass
class LoadedRun:
    """The values a run initialisation loads from its three files (reals as
    the single-precision values the engine holds) and the files' absolute
    paths.

    Attributes
    ----------
    run_input, crop_file, ecotype_file : pathlib.Path
        The three files, absolute.
    yremrg, pltpop, sdepth
        The planting record's values (see :class:`mzkit.Planting`).
    varno, vrname, econo, p1, p2, p5, g2, g3, phint
        The cultivar record's code, name, ecotype code and coefficients
        (see :class:`mzkit.Cultivar`).
    dsgt, dget, swcg
        The crop file's seed limits (see :class:`mzkit.SeedLimits`).
    ecotyp, econam, tbase, topt, ropt, p2o, djti, gdde, dsgft, rue, kcan, tsen, cday
        The ecotype record's code, name and values (see
        :class:`mzkit.Ecotype`).
    """

    run_input: Path
    crop_file: Path
    ecotype_file: Path
    yremrg: int
    pltpop: float
    sdepth: float
    varno: str
    vrname: str
    econo: str
    p1: float
    p2: float
    p5: float
    g2: float
    g3: float
    phint: float
    dsgt: float
    dget: float
    swcg: float
    ecotyp: str = ""
    econam: str = ""
    tbase: float = 0.0
    topt: float = 0.0
    ropt: float = 0.0
    p2o: float = 0.0
    djti: float = 0.0
    gdde: float = 0.0
    dsgft: float = 0.0
    rue: float = 0.0
    kcan: float = 0.0
    tsen: float = 6.0
    cday: int = 15


def _placed(rundir: bytes, name: bytes) -> bytes:
    """The path of ``name`` seen from ``rundir``, without any normalisation."""
    if name.startswith(b"/") or rundir in (b"", b"."):
        return name
    return rundir + name if rundir.endswith(b"/") else rundir + b"/" + name


def _absolute(path: bytes) -> bytes:
    """``path`` from the root, without normalisation (a ``..`` after a
    symbolic link stays as the kernel resolves it)."""
    return path if path.startswith(b"/") else os.getcwdb() + b"/" + path


def _as_path(path: bytes) -> Path:
    """The absolute path object of an opened file (the same bytes: bytes
    that are not UTF-8 become surrogate escapes, which open the same file)."""
    return Path(os.fsdecode(_absolute(path)))




def check_run(rundir: PathLike | bytes = ".", fileid: int = 1) -> LoadedRun:
    """Check the input files of run ``fileid`` in ``rundir``.

    Parameters
    ----------
    rundir : str, bytes or path, default "."
        The directory the engine will run in; the files are opened from
        there by the exact bytes the loading forms.
    fileid : int, default 1
        The run identifier that names the run-input file.

    Returns
    -------
    LoadedRun
        The loaded values, with the three files' absolute paths.

    Raises
    ------
    InputFileError
        Where the run initialisation would end the process (a file that is
        missing, is not a regular file, or cannot be opened for want of
        permission included), and also when the cultivar's ecotype code is
        blank (the loading then reads no ecotype record and would run with
        the ecotype values of an earlier run of the process). It names the
        file, line and columns.
    """
    return copy.copy(checked_run(rundir, fileid)[0])


def checked_run(rundir, fileid: int = 1):
    """(values, fingerprint of the three files) of :func:`check_run`, kept
    in :data:`mzkit.core.cache.INPUTS` while the files hold the same bytes.
    The values are shared: copy them before changing them."""
    rundir = os.fsencode(rundir)
    fileid = int(fileid)

    def make():
        report = _inspect(rundir, fileid)
        loaded = _loaded(rundir, report)
        files = _contents(rundir, report)  # None when a file cannot be read again now: not kept
        fingerprint = files_of(files) if files is not None else None
        return (loaded, fingerprint), fingerprint

    return INPUTS.get_from_files(("checked", _absolute(rundir), fileid), make)


def _contents(rundir: bytes, report) -> tuple | None:
    """(absolute path, bytes) of each file the loading opened, or None when
    one cannot be read now."""
    files = []
    try:
        for f in report:
            if f.kind == "open":
                path = _absolute(_placed(rundir, os.fsencode(f.file)))
                fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
                try:
                    with open(fd, "rb", closefd=False) as stream:
                        files.append((path, stream.read()))
                finally:
                    os.close(fd)
    except OSError:
        return None
    return tuple(files)


def _inspect(rundir: bytes, fileid: int) -> list:
    """The engine's report of what its loading of the run finds where."""
    from ..core import _native

    # An identifier beyond 32 bits is written "**" as any outside -9..99.
    return _native.inspect(rundir or b".", fileid if -(2**31) <= fileid < 2**31 else 100)


# The words of the messages: files by their role, records by their name.
_FILES = {"run-input": "run-input file", "crop": "crop file", "ecotype": "ecotype file"}
_RECORDS = {"planting": "planting record", "cultivar": "cultivar record", "ecotype": "ecotype record"}
_FILES_OF = {"crop name": "run-input file", "ecotype name": "run-input file", "unused name": "run-input file",
             "planting": "run-input file", "cultivar": "run-input file", "seed": "crop file",
             "ecotype": "ecotype file"}
_MISSING_RECORDS = {
    "crop name": "the file ends before line 7, which names the crop file",
    "ecotype name": "the file ends before line 8, which names the ecotype file",
    "unused name": "the file ends before line 9",
    "planting": "the '*PLANT' header is the last line: no planting record",
    "cultivar": "the '*CULTI' header is the last line: no cultivar record",
}
_MISSING_SECTIONS = {"*PLANT": "after line 9", "*CULTI": "after the planting record"}
_FIELD_FAULTS = {("I", "syntax"): "not an integer", ("I", "range"): "integer outside the 32-bit range",
                 ("F", "syntax"): "not a number", ("F", "range"): "beyond the single-precision range"}


class _Walk:
    """The report read in its order: the files' paths, the values of the
    fields, the cultivar record and the codes of the ecotype records passed
    over, as far as the loading got."""

    def __init__(self, rundir: bytes):
        self.rundir = rundir
        self.placed = {}    # file name in the report -> path from the run directory
        self.paths = {}     # role -> path as opened from the run directory
        self.values = {}    # field name -> value
        self.record: Any = None  # the record finding that the next fields belong to
        self.header = {}    # section -> line of its header
        self.cultivar: Any = None
        self.codes = []     # codes of the ecotype records passed over

    def path(self, f) -> bytes:
        path = self.placed.get(f.file)
        if path is None:
            path = self.placed[f.file] = _placed(self.rundir, os.fsencode(f.file))
        return path

    def step(self, f) -> None:
        """Take one finding; raises InputFileError where the run must not go on."""
        if f.kind == "field":  # most findings: a value, seldom a fault
            if f.code is None:
                if f.name == "ecotyp":
                    self.codes.append(f.value)  # all passed over when the search ends without a match
                self.values[f.name] = f.value
                return
        _STEPS[f.kind](self, f)

    def _open(self, f):
        path = self.paths[f.name] = self.path(f)
        if f.fault is not None:
            raise _open_error(path, f)
        if f.name == "ecotype" and self.values["econo"] == " " * 6:
            raise InputFileError(self.paths["run-input"], self.cultivar.line, (25, 30), self.values["econo"], None,
                                 "the cultivar's ecotype code is blank: no ecotype record would be read and the "
                                 "run would keep the ecotype values of an earlier run")

    def _section(self, f):
        if f.fault is None:
            self.header[f.name] = f.line
        elif f.name in _MISSING_SECTIONS:
            raise InputFileError(self.path(f), f.line, None, None, f.code,
                                 f"no section header beginning {f.name!r} {_MISSING_SECTIONS[f.name]}")
        else:
            raise InputFileError(self.path(f), None, None, None, f.code, f"no section header beginning {f.name!r}")

    def _record(self, f):
        self.record = f
        if f.name == "cultivar":
            self.cultivar = f
        if f.name == "seed" and f.line is None:
            # No line follows the header: the loading reads its values from
            # what its line buffer still holds, nothing in a fresh process
            # (a failed read, A3) and an earlier run's seed line after that.
            raise InputFileError(self.path(f), self.header["*SEED "] + 1, None, None, "A3",
                                 "the '*SEED ' header is the last line: no seed lines; the run would stop, or use "
                                 "the seed values of an earlier run of the process")
        if f.name == "ecotype" and f.fault == "end":
            raise _no_ecotype(self.paths["run-input"], self.cultivar.line, self.cultivar.text, self.values["econo"],
                              self.path(f), self.codes)
        if f.fault == "end":
            raise InputFileError(self.path(f), f.line, None, None, f.code, _MISSING_RECORDS[f.name])
        if f.fault is not None:
            raise InputFileError(self.path(f), f.line, None, None, f.code, f"{_FILES_OF[f.name]} cannot be read")

    def _field(self, f):
        if f.fault is not None:  # where the loading stops
            what = f"seed line for {f.name}" if self.record.name == "seed" else _RECORDS[self.record.name]
            raise InputFileError(self.path(f), f.line, f.columns, f.text, f.code,
                                 f"{what}: {f.name} ({f.format}) {_FIELD_FAULTS[f.format[0], f.fault]}")


_STEPS = {"open": _Walk._open, "section": _Walk._section, "record": _Walk._record, "field": _Walk._field}


# The values of a run, by the engine's names.
_VALUES = ("yremrg", "pltpop", "sdepth", "varno", "vrname", "econo", "p1", "p2", "p5", "g2", "g3", "phint",
           "dsgt", "dget", "swcg", "ecotyp", "econam", "tbase", "topt", "ropt", "p2o", "djti", "gdde", "dsgft",
           "rue", "kcan", "tsen", "cday")


def _loaded(rundir: bytes, report) -> LoadedRun:
    """The values of a run from its loading report. Raises InputFileError at
    the finding where the loading stops, and where it would go on with
    wrong values."""
    walk = _Walk(rundir)
    for f in report:
        walk.step(f)
    if report and report[-1].code is not None:  # a stop that no rule above names
        f = report[-1]
        raise InputFileError(walk.path(f), f.line, f.columns, f.text, f.code,
                             f"the loading stops at the {f.kind} {f.name!r}")
    return LoadedRun(run_input=_as_path(walk.paths["run-input"]), crop_file=_as_path(walk.paths["crop"]),
                     ecotype_file=_as_path(walk.paths["ecotype"]), **{k: walk.values[k] for k in _VALUES})


def _open_error(path: bytes, f) -> InputFileError:
    """A file that the loading cannot open."""
    what = _FILES[f.name]
    if f.fault == "no_name":
        reason = f"{what}: no file name"
    elif f.fault == "nul_in_name":
        reason = f"{what} cannot be opened: its name holds a NUL byte"
    elif f.fault == "directory":
        reason = f"{what} is a directory"
    elif f.fault == "not_regular":
        reason = f"{what} is not a regular file"
    else:
        reason = f"{what} {_open_failure(f.errno, os.fsencode(f.file))}"
    return InputFileError(path, None, None, None, f.code, reason)


def _open_failure(number: int, name: bytes) -> str:
    if number == errno.ENOENT:
        return "does not exist"
    if number == errno.ENOTDIR and name.endswith((b"/", b"/.")):
        return "cannot be opened: its name ends in '/' or '/.', which names a directory, not a file"
    if number == errno.EACCES:
        return "cannot be opened: permission denied (on the file or one of its directories)"
    return f"cannot be opened: {os.strerror(number)}"


_CULTIVAR_FIELDS = "its fields begin in columns 1, 8 and 25, the coefficients in 32, 38, 44, 50, 56 and 62"


def _no_ecotype(path: bytes, lineno: int, line: str, econo: str, eco_path: bytes, codes: list) -> InputFileError:
    """The error for an ecotype code that no record matches: at the cultivar
    line when that line looks shifted (its coefficients are then read from
    the wrong columns as well), else at the ecotype file."""
    shift = _shift(line, codes)
    if shift is not None:
        by, code = shift
        side = "right" if by > 0 else "left"
        reason = (f"cultivar record: the line looks shifted {abs(by)} column{'s' if abs(by) > 1 else ''} to the "
                  f"{side}: ecotype {code!r} of {shown_path(os.path.basename(eco_path))} stands in columns "
                  f"{25 + by}-{30 + by} instead of 25-30; {_CULTIVAR_FIELDS}")
        return InputFileError(path, lineno, (25, 30), econo, "A3", reason)
    if econo.startswith(" "):
        reason = ("cultivar record: the ecotype code begins with a blank, so no ecotype record can match it; the "
                  f"line looks shifted to the right: {_CULTIVAR_FIELDS}")
        return InputFileError(path, lineno, (25, 30), econo, "A3", reason)
    return InputFileError(eco_path, None, None, econo, "A3",
                          f"no ecotype record with the cultivar's ecotype code {econo!r}")


def _shift(line: str, codes: list):
    """(columns, code) when an ecotype code stands up to three columns away
    from the cultivar's ecotype field, else None."""
    for by in (1, -1, 2, -2, 3, -3):
        text = columns(line, 25 + by, 6)
        if text in codes:
            return by, text
    return None


checking.check_run = check_run  # ParameterSet.load checks files with it
