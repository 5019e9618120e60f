"""A checker for a run's input files.

It walks the files in the order in which the run initialisation loads them,
with the same line and field rules, and where the loading would stop the
process it raises :class:`InputFileError` naming the file, the line, the
columns, what it found there and the short code the loading would write.
When everything loads it returns the values the run will use.

File names are handled as the loading handles them, byte for byte:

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
import stat
from dataclasses import dataclass
from pathlib import Path

from ..core.cache import INPUTS, files_of
from ..core.errors import InputFileError, shown_path
from .fields import FieldReadError, columns, read_int, read_real
from .records import run_input_name

END_MARK = "\x1a"


@dataclass
class LoadedRun:
    """The values a run initialisation loads from its three files (reals as
    the single-precision values the engine holds) and the files' absolute
    paths."""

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


class _Lines:
    """A text file read line by line as the engine's units read it: a CR
    right before the LF belongs to the line end, a last line without LF is a
    line, every byte is one character."""

    def __init__(self, raw: bytes):
        self.raw = raw
        data = raw.decode("latin-1")
        parts = data.split("\n")
        last = parts.pop()  # text after the last line feed
        self.lines = [p[:-1] if p.endswith("\r") else p for p in parts]
        if last:
            self.lines.append(last)
        self.pos = 0  # index of the next line

    def next(self):
        """The next line, or None at the end of the file."""
        if self.pos >= len(self.lines):
            return None
        line = self.lines[self.pos]
        self.pos += 1
        return line

    @property
    def lineno(self) -> int:
        """1-based number of the line read last."""
        return self.pos


def _open(rundir: bytes, name: bytes, code: str, what: str) -> tuple[bytes, _Lines]:
    """Open ``name`` as the loading opens it from inside ``rundir``: the
    exact bytes, read-only, a regular file only. Returns the path (bytes) and
    the file's lines; raises InputFileError where the loading cannot open it."""
    path = _placed(rundir, name)

    def refuse(reason):
        return InputFileError(path, None, None, None, code, f"{what} {reason}")

    if not name:
        raise InputFileError(path, None, None, None, code, f"{what}: no file name")
    if b"\0" in name:
        raise refuse("cannot be opened: its name holds a NUL byte")
    try:
        # Non-blocking, so that a FIFO does not hang the open.
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError as exc:
        raise refuse(_open_failure(exc, name)) from None
    try:
        mode = os.fstat(fd).st_mode
        if not stat.S_ISREG(mode):
            raise refuse("is a directory" if stat.S_ISDIR(mode) else "is not a regular file")
        os.set_blocking(fd, True)
        with open(fd, "rb", closefd=False) as f:
            raw = f.read()
    except OSError as exc:
        raise refuse(f"cannot be read: {exc.strerror}") from None
    finally:
        os.close(fd)
    return path, _Lines(raw)


def _placed(rundir: bytes, name: bytes) -> bytes:
    """The path of ``name`` seen from ``rundir``, without any normalisation."""
    if name.startswith(b"/") or rundir in (b"", b"."):
        return name
    return rundir + name if rundir.endswith(b"/") else rundir + b"/" + name


def _open_failure(exc: OSError, name: bytes) -> str:
    if exc.errno == errno.ENOENT:
        return "does not exist"
    if exc.errno == errno.ENOTDIR and name.endswith((b"/", b"/.")):
        return "cannot be opened: its name ends in '/' or '/.', which names a directory, not a file"
    if exc.errno == errno.EACCES:
        return "cannot be opened: permission denied (on the file or one of its directories)"
    return f"cannot be opened: {exc.strerror}"


def _absolute(path: bytes) -> bytes:
    """``path`` from the root, without normalisation (a ``..`` after a
    symbolic link stays as the kernel resolves it)."""
    return path if path.startswith(b"/") else os.getcwdb() + b"/" + path


def _as_path(path: bytes) -> Path:
    """The absolute path object of an opened file (the same bytes: bytes
    that are not UTF-8 become surrogate escapes, which open the same file)."""
    return Path(os.fsdecode(_absolute(path)))


def _find(lines: _Lines, name: str) -> bool:
    """Move past the next line whose first six characters equal ``name``
    (both upper-cased, ASCII letters only)."""
    want = _upper(name.ljust(6)[:6])
    while True:
        line = lines.next()
        if line is None:
            return False
        if _upper(line[:6].ljust(6)) == want:
            return True


_UPPER = str.maketrans("abcdefghijklmnopqrstuvwxyz", "ABCDEFGHIJKLMNOPQRSTUVWXYZ")


def _upper(text: str) -> str:
    """ASCII letters only, as the section search compares names."""
    return text.translate(_UPPER)


class _Ignore:
    """Delivers data lines of a section into a fixed-length buffer: comment
    and blank lines are stepped over, a header ends the section."""

    def __init__(self, lines: _Lines, length: int):
        self.lines = lines
        self.length = length
        self.buffer = " " * length
        self.lineno = None  # line of the buffer's content

    def __call__(self) -> int:
        while True:
            line = self.lines.next()
            if line is None:
                return 0
            self.buffer = line[: self.length].ljust(self.length)
            self.lineno = self.lines.lineno
            first = self.buffer[0]
            if first == END_MARK:
                return 0
            if first in "*$":
                return 2
            if first in "!@" or self.buffer.strip(" ") == "":
                continue
            return 1


class _Record:
    """Fields cut from one line; a failed field raises InputFileError."""

    def __init__(self, path: bytes, lineno: int, line: str, code: str, what: str):
        self.path, self.lineno, self.line, self.code, self.what = path, lineno, line, code, what

    def _fail(self, first, width, reason):
        raise InputFileError(self.path, self.lineno, (first, first + width - 1),
                             columns(self.line, first, width), self.code, f"{self.what}: {reason}")

    def text(self, first: int, width: int) -> str:
        return columns(self.line, first, width)

    def int(self, first: int, width: int, name: str) -> int:
        try:
            return read_int(columns(self.line, first, width))
        except FieldReadError as exc:
            self._fail(first, width, f"{name} (I{width}) {exc}")

    def real(self, first: int, width: int, decimals: int, name: str) -> float:
        try:
            return read_real(columns(self.line, first, width), decimals)
        except FieldReadError as exc:
            self._fail(first, width, f"{name} (F{width}.{decimals}) {exc}")


def _missing(path, lines: _Lines, code: str, reason: str):
    return InputFileError(path, lines.lineno + 1, None, None, code, reason)


def check_run(rundir=".", fileid: int = 1) -> LoadedRun:
    """Check the input files of run ``fileid`` in ``rundir``.

    ``rundir`` (str, bytes or path) is the directory the engine will run in;
    the files are opened from there by the exact bytes the loading forms.
    Raises :class:`InputFileError` where the run initialisation would end
    the process (a file that is missing, is not a regular file, or cannot be
    opened for want of permission included), and also when the cultivar's
    ecotype code is blank (the loading then reads no ecotype record and
    would run with the ecotype values of an earlier run of the process).
    Returns the loaded values, with the three files' absolute paths.
    """
    return copy.copy(checked_run(rundir, fileid)[0])


def checked_run(rundir, fileid: int = 1):
    """(values, fingerprint of the three files) of :func:`check_run`, kept
    in :data:`mzkit.core.cache.INPUTS` while the files hold the same bytes.
    The values are shared: copy them before changing them."""
    rundir = os.fsencode(rundir)
    fileid = int(fileid)

    def make():
        loaded, files = _check(rundir, fileid)
        fingerprint = files_of((_absolute(p), content) for p, content in files)
        return (loaded, fingerprint), fingerprint

    return INPUTS.get_from_files(("checked", _absolute(rundir), fileid), make)


def _check(rundir: bytes, fileid: int):
    path, lines = _open(rundir, run_input_name(fileid).encode("ascii"), "A5", "run-input file")

    names = {}
    for number, code, key in ((7, "A2", "crop"), (8, "A3", "ecotype"), (9, "A4", "unused")):
        while lines.lineno < number:
            if lines.next() is None:
                raise InputFileError(path, lines.lineno + 1, None, None, code,
                                     f"the file ends before line {number}, which names the {key} file"
                                     if key != "unused" else "the file ends before line 9")
        line = lines.lines[number - 1]
        names[key] = (columns(line, 16, 12), columns(line, 29, 80))

    if not _find(lines, "*PLANT"):
        raise _missing(path, lines, "A2", "no section header beginning '*PLANT' after line 9")
    line = lines.next()
    if line is None:
        raise _missing(path, lines, "A3", "the '*PLANT' header is the last line: no planting record")
    rec = _Record(path, lines.lineno, line, "A3", "planting record")
    yremrg = rec.int(12, 7, "yremrg")
    pltpop = rec.real(26, 5, 2, "pltpop")
    sdepth = rec.real(56, 5, 2, "sdepth")

    if not _find(lines, "*CULTI"):
        raise _missing(path, lines, "A5", "no section header beginning '*CULTI' after the planting record")
    line = lines.next()
    if line is None:
        raise _missing(path, lines, "A5", "the '*CULTI' header is the last line: no cultivar record")
    cultivar_line = lines.lineno
    rec = _Record(path, cultivar_line, line, "A5", "cultivar record")
    cult = {"varno": rec.text(1, 6), "vrname": rec.text(8, 16), "econo": rec.text(25, 6)}
    for k, name in enumerate(("p1", "p2", "p5", "g2", "g3", "phint")):
        cult[name] = rec.real(32 + 6 * k, 6, 0, name)

    # The crop file: directory without trailing blanks, then the name. The
    # text holds the file's bytes one to one (latin-1), so encoding it back
    # gives the name's exact bytes.
    files, pathsr = names["crop"]
    crop_name = (pathsr.rstrip(" ") + files).rstrip(" ").encode("latin-1")
    crop_path, crop = _open(rundir, crop_name, "A6", "crop file")
    if not _find(crop, "*SEED "):
        raise InputFileError(crop_path, None, None, None, "b", "no section header beginning '*SEED '")
    ignore = _Ignore(crop, 80)
    seed = {}
    for name, calls in (("dsgt", 5), ("dget", 1), ("swcg", 1)):
        for _ in range(calls):
            ignore()
        if ignore.lineno is None:
            # No line follows the header: the loading reads its values from
            # what its line buffer still holds, nothing in a fresh process
            # (a failed read) and an earlier run's seed line after that.
            raise _missing(crop_path, crop, "A3", "the '*SEED ' header is the last line: no seed lines; the "
                           "run would stop, or use the seed values of an earlier run of the process")
        rec = _Record(crop_path, ignore.lineno, ignore.buffer, "A3", f"seed line for {name}")
        seed[name] = rec.real(10, 7, 3, name)

    # The ecotype file: the directory is cut at its first blank.
    filee, pather = names["ecotype"]
    blank = pather.find(" ")
    directory = pather[:blank] if blank > 0 else ""
    eco_name = (directory + filee).rstrip(" ").encode("latin-1")
    eco_path, eco = _open(rundir, eco_name, "A3", "ecotype file")
    loaded = LoadedRun(run_input=_as_path(path), crop_file=_as_path(crop_path), ecotype_file=_as_path(eco_path),
                       yremrg=yremrg, pltpop=pltpop, sdepth=sdepth, **cult, **seed)

    econo = cult["econo"]
    if econo == " " * 6:
        raise InputFileError(path, cultivar_line, (25, 30), econo, None,
                             "the cultivar's ecotype code is blank: no ecotype record would be read and the "
                             "run would keep the ecotype values of an earlier run")
    codes = []
    values = _matching_ecotype(eco_path, eco, econo, codes)
    if values is None:
        raise _no_ecotype(path, cultivar_line, line, econo, eco_path, codes)
    for name, value in values.items():
        setattr(loaded, name, value)
    return loaded, ((path, lines.raw), (crop_path, crop.raw), (eco_path, eco.raw))


def _matching_ecotype(eco_path: bytes, eco: _Lines, econo: str, codes: list):
    """The values of the first ecotype record whose code is ``econo``, or
    None when the file ends first; the codes of the records passed over are
    added to ``codes``."""
    ignore = _Ignore(eco, 255)
    while True:
        isect = ignore()
        if isect == 1 and ignore.buffer[0] != " ":
            rec = _Record(eco_path, ignore.lineno, ignore.buffer, "A3", "ecotype record")
            ecotyp = rec.text(1, 6)
            values = {"ecotyp": ecotyp, "econam": rec.text(8, 16)}
            for k, name in enumerate(("tbase", "topt", "ropt", "p2o", "djti", "gdde", "dsgft", "rue", "kcan")):
                values[name] = rec.real(26 + 6 * k, 5, 1, name)
            if ecotyp == econo:
                values["tsen"] = _optional_real(rec.text(80, 5), 6.0)
                values["cday"] = _optional_int(rec.text(86, 5), 15)
                return values
            codes.append(ecotyp)
        elif isect == 0:
            return None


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


def _optional_real(field: str, default: float) -> float:
    if not field.strip(" "):
        return default
    try:
        value = read_real(field, 0)
    except FieldReadError:
        return default
    return default if value < 1.0e-6 else value


def _optional_int(field: str, default: int) -> int:
    if not field.strip(" "):
        return default
    try:
        value = read_int(field)
    except FieldReadError:
        return default
    return default if value < 0 else value
