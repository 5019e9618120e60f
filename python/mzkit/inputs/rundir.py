"""A run directory as a batch runs it: its three input files copied into the
run's working directory under the names its run-input file gives them, with
the batch's override columns written into their fields and every other byte
left as it is.

A run from a run directory therefore sees the files ``mzkit run`` sees on
that directory:

| the run-input file names a file as | in the working directory |
|---|---|
| ``crop.txt``, ``sub/crop.txt`` | the same name below the copy of the run directory |
| ``sub/../crop.txt``, ``../shared/eco.txt`` | the directories the name goes through are made, and the copy of the run directory sits as deep below the working directory as the names climb above it (under the run directory's own last path components) |
| an absolute path | left as it is (read from there), unless an override changes that file: then the changed copy is put beside the run-input file and the run-input file's line naming it is changed to name the copy |

An override (``"cultivar.p1"``, ``"seed.dsgt"``, ...) is checked as the
records check a field (type, range, width) and written into that field's
columns of the record the run loads; values that are not overridden are
never checked again, so a run directory that ``mzkit run`` accepts stays
accepted. ``ecotype.*`` overrides change the ecotype record matched by the
cultivar's ecotype code (after a ``cultivar.ecotype`` override).
"""

from __future__ import annotations

import os
from dataclasses import dataclass
from pathlib import Path

from ..core.cache import INPUTS, files_of
from .checker import LoadedRun, check_run
from .fields import _find, _Ignore, _Lines
from ..core.errors import InputFileError, MzkitError
from .fields import columns
from .records import Cultivar, Ecotype, Planting, SeedLimits, _format, _Record, run_input_name

RECORDS: dict[str, type[_Record]] = {"planting": Planting, "cultivar": Cultivar, "ecotype": Ecotype,
                                     "seed": SeedLimits}
# Where the copy of an absolutely named file goes when an override changes it.
COPY_NAMES = {"crop": "mzkit.crop", "ecotype": "mzkit.eco"}
# Run-input lines naming the crop and ecotype files.
NAME_LINES = {"crop": 7, "ecotype": 8}


class LayoutError(MzkitError, ValueError):
    """The files of a run directory cannot be laid out in a working directory."""


@dataclass
class RunFiles:
    """A run directory's files as they go into a working directory.

    ``home``: the copy of the run directory, relative to the working
    directory; ``files``: role ("run", "crop", "ecotype") -> (relative path
    in the working directory or None for an absolute name, the name as the
    run-input file gives it, its bytes); ``dirs``: directories to make;
    ``lines``: record -> 1-based line of its file (the ecotype record is
    found per run, it depends on the cultivar's ecotype code)."""

    loaded: LoadedRun
    home: str
    files: dict
    dirs: tuple
    lines: dict


def _named(run_input_line: str, role: str) -> str:
    """The file name a run-input line gives, by the loading's rules: the crop
    directory without its trailing blanks, the ecotype directory cut at its
    first blank, then the name."""
    name, directory = columns(run_input_line, 16, 12), columns(run_input_line, 29, 80)
    if role == "crop":
        joined = (directory.rstrip(" ") + name).rstrip(" ")
    else:
        blank = directory.find(" ")
        joined = ((directory[:blank] if blank > 0 else "") + name).rstrip(" ")
    # The bytes of the fields, as a file name of this system (bytes that are
    # not UTF-8 become surrogate escapes, which name the same file).
    return os.fsdecode(joined.encode("latin-1"))


def named_files(run_input: bytes) -> dict:
    """The crop and ecotype file names that the bytes of a run-input file
    give ({"crop": name, "ecotype": name}), as the loading forms them: a
    name that is not absolute is taken from the run directory."""
    lines = _Lines(run_input).lines
    return {role: _named(lines[number - 1] if number <= len(lines) else "", role)
            for role, number in NAME_LINES.items()}


def _climb(name: str) -> int:
    """How many levels above the run directory a relative name goes."""
    depth = low = 0
    for part in name.split("/")[:-1]:
        if part == "..":
            depth -= 1
            low = min(low, depth)
        elif part not in ("", "."):
            depth += 1
    return -low


def _place(home: list, name: str, dirs: dict) -> str:
    """The path below the working directory that ``name``, taken from
    ``home``, reaches; the directories it passes are added to ``dirs``."""
    at = list(home)
    parts = name.split("/")
    for part in parts[:-1]:
        if part == "..":
            at.pop()
        elif part not in ("", "."):
            at.append(part)
            dirs["/".join(at)] = None
    return "/".join([*at, parts[-1]])


def layout(rundir: str, fileid: int) -> RunFiles:
    """Check the run directory (:func:`mzkit.check_run`) and lay out its files.

    Raises InputFileError as the checker does, LayoutError when the names
    climb above the file system's root or two names meet on one place
    holding different files."""
    loaded = check_run(rundir, fileid)
    paths = {"run": loaded.run_input, "crop": loaded.crop_file, "ecotype": loaded.ecotype_file}
    raw = {role: Path(path).read_bytes() for role, path in paths.items()}
    run_lines = _Lines(raw["run"])
    names = {"run": run_input_name(fileid)}
    for role, number in NAME_LINES.items():
        names[role] = _named(run_lines.lines[number - 1], role)
    relative = {role: n for role, n in names.items() if not os.path.isabs(n)}
    climb = max(_climb(n) for n in relative.values())
    parts = Path(rundir).parts[1:]
    if climb > len(parts):
        raise LayoutError(f"{rundir}: the input file names climb above the root directory")
    home = list(parts[len(parts) - climb:]) if climb else []
    dirs: dict = {"/".join(home[:k]): None for k in range(1, len(home) + 1)}
    files, taken = {}, {}
    for role, name in names.items():
        data = raw[role]
        rel = _place(home, name, dirs) if role in relative else None
        if rel is not None:
            if taken.get(rel, data) != data:
                raise LayoutError(f"{rundir}: two input file names lead to one place in a copy of the directory")
            taken[rel] = data
        files[role] = (rel, name, data)
    return RunFiles(loaded=loaded, home="/".join(home) or ".", files=files, dirs=tuple(dirs),
                    lines=_record_lines(raw["run"], raw["crop"]))


def laid_out(rundir, fileid: int) -> RunFiles:
    """:func:`layout` of ``rundir`` (made absolute), kept in
    :data:`mzkit.core.cache.INPUTS` while its three files hold the bytes it
    read. The result is shared: do not change it."""
    rundir = os.path.abspath(rundir)

    def make():
        files = layout(rundir, fileid)
        loaded = files.loaded
        paths = (loaded.run_input, loaded.crop_file, loaded.ecotype_file)
        return files, files_of(zip(paths, (files.files[role][2] for role in ("run", "crop", "ecotype"))))

    return INPUTS.get_from_files(("layout", rundir, int(fileid)), make)


def _record_lines(run_input: bytes, crop_file: bytes) -> dict:
    """The lines of the planting and cultivar records (run-input file) and of
    the three seed values (crop file), found as the loading finds them."""
    lines = _Lines(run_input)
    lines.pos = 9
    _find(lines, "*PLANT")
    lines.next()
    found: dict[str, int | None] = {"planting": lines.lineno}
    _find(lines, "*CULTI")
    lines.next()
    found["cultivar"] = lines.lineno
    crop = _Lines(crop_file)
    _find(crop, "*SEED ")
    ignore = _Ignore(crop, 80)
    for name, calls in (("dsgt", 5), ("dget", 1), ("swcg", 1)):
        for _ in range(calls):
            ignore()
        found[f"seed.{name}"] = ignore.lineno
    return found


def _ecotype_line(data: bytes, code: str) -> int | None:
    """The line of the first ecotype record with ``code``, as the loading
    finds it, or None."""
    ignore = _Ignore(_Lines(data), 255)
    while True:
        isect = ignore()
        if isect == 0:
            return None
        if isect == 1 and ignore.buffer[0] != " " and columns(ignore.buffer, 1, 6) == code:
            return ignore.lineno


class _Text:
    """A file's bytes as lines that can be edited column by column; the line
    ends (LF or CR LF) and every other byte are kept."""

    def __init__(self, data: bytes):
        self.parts = data.decode("latin-1").split("\n")

    def _split(self, lineno: int) -> tuple[str, str]:
        # A CR before a LF belongs to the line end; the last line has no LF.
        part = self.parts[lineno - 1]
        if part.endswith("\r") and lineno < len(self.parts):
            return part[:-1], "\r"
        return part, ""

    def put(self, lineno: int, first: int, width: int, text: str) -> None:
        """Write ``text`` (blank-padded to ``width``) into columns ``first``
        to ``first + width - 1``; a line shorter than that is padded, and
        blanks it did not have before are not left at its end."""
        old, end = self._split(lineno)
        line = old.ljust(first - 1 + width)
        line = line[:first - 1] + text.ljust(width)[:width] + line[first - 1 + width:]
        line = line[:max(len(old), len(line.rstrip(" ")))]
        self.parts[lineno - 1] = line + end

    def line(self, lineno: int) -> str:
        return self._split(lineno)[0]

    def bytes(self) -> bytes:
        return "\n".join(self.parts).encode("latin-1")


def field_text(key: str, value) -> str:
    """The columns of an override value, checked as the records check the
    field (InputValueError)."""
    record, _, name = key.partition(".")
    cls = RECORDS[record]
    return _format(cls.__name__, name, value, cls.formats()[name])


def patched(files: RunFiles, overrides: dict) -> dict:
    """Relative path -> bytes of the files with ``overrides`` written in.

    Raises InputValueError for a value its field refuses, InputFileError
    when no ecotype record matches the cultivar's ecotype code."""
    texts = {role: _Text(data) for role, (_, _, data) in files.files.items()}
    crop_at, eco_at = files.files["crop"][0], files.files["ecotype"][0]
    if crop_at is not None and crop_at == eco_at:
        texts["ecotype"] = texts["crop"]  # one file serves as both
    by_record: dict = {}
    for key, value in overrides.items():
        by_record.setdefault(key.partition(".")[0], []).append((key, field_text(key, value)))
    formats = {record: cls.formats() for record, cls in RECORDS.items()}
    for record, role in (("planting", "run"), ("cultivar", "run")):
        for key, text in by_record.get(record, ()):
            fmt = formats[record][key.partition(".")[2]]
            texts[role].put(files.lines[record], fmt.first, fmt.width, text)
    for key, text in by_record.get("seed", ()):
        fmt = formats["seed"][key.partition(".")[2]]
        texts["crop"].put(files.lines[key], fmt.first, fmt.width, text)
    if by_record.get("ecotype"):
        code = columns(texts["run"].line(files.lines["cultivar"]), 25, 6)
        at = _ecotype_line(files.files["ecotype"][2], code)
        if at is None:
            raise InputFileError(files.loaded.ecotype_file, None, None, code, "A3",
                                 f"no ecotype record with the cultivar's ecotype code {code!r} to override")
        for key, text in by_record["ecotype"]:
            fmt = formats["ecotype"][key.partition(".")[2]]
            texts["ecotype"].put(at, fmt.first, fmt.width, text)
    changed = {"run": True, "crop": "seed" in by_record, "ecotype": "ecotype" in by_record}
    if texts["ecotype"] is texts["crop"]:
        changed["crop"] = changed["ecotype"] = changed["crop"] or changed["ecotype"]
    places = {role: rel for role, (rel, _, _) in files.files.items()}
    for role in ("crop", "ecotype"):
        if places[role] is None and changed[role]:
            # An absolute name: the changed copy sits beside the run-input file.
            copy = COPY_NAMES[role]
            places[role] = f"{files.home}/{copy}" if files.home != "." else copy
            if places[role] in [r for r, _, _ in files.files.values()]:
                raise LayoutError(f"{files.loaded.run_input}: a file named {copy} is in the way of a changed copy")
            texts["run"].put(NAME_LINES[role], 16, 12, copy)
            texts["run"].put(NAME_LINES[role], 29, 80, "")
    return {places[role]: texts[role].bytes() if changed[role] else data
            for role, (_, _, data) in files.files.items() if places[role] is not None}


def unchanged(files: RunFiles) -> dict:
    """Relative path -> bytes of the files as they are."""
    return {rel: data for rel, _, data in files.files.values() if rel is not None}


__all__ = ["RunFiles", "LayoutError", "layout", "laid_out", "patched", "unchanged", "field_text"]
