"""The served folder: the weather files and run directories it holds, and
every file name of a request confined to it.

A name from a request is refused (:class:`~mzkit.core.errors.RequestError`)
before anything is opened when it

==========================================  ======
is empty or holds a NUL byte                400
is absolute, or starts with ``~``           403
has a ``..`` component                      403
resolves (through symbolic links) outside   403
names nothing in the folder                 404
==========================================  ======

A run directory is refused in the same way when its run-input file names
a crop or ecotype file outside the folder: the engine would open it.
Messages name files relative to the folder (:meth:`Folder.shown`).
"""

from __future__ import annotations

import os
from dataclasses import dataclass

from ..core.cache import LISTING, settled_status
from ..core.errors import MzkitError, RequestError
from ..inputs.records import run_input_name

# How deep below the folder files are looked for, and what is never listed.
DEPTH = 3
LARGEST_WEATHER = 256 * 2**20


@dataclass(frozen=True)
class RunChoice:
    """A run directory of the folder: its name relative to the folder and
    the cultivar its run-input file selects."""

    name: str
    cultivar: str
    cultivar_name: str

    @property
    def label(self) -> str:
        shown = "the folder itself" if self.name == "." else self.name
        return f"{self.cultivar_name or self.cultivar} ({self.cultivar}, {shown})"


class Folder:
    """The folder ``root`` that a page serves (its real path: links resolved)."""

    def __init__(self, root):
        real = os.path.realpath(os.fspath(root))
        if not os.path.isdir(real):
            raise RequestError(f"{os.fspath(root)}: not a folder", 404)
        self.root = real

    # --- names from requests ---------------------------------------------------

    def path(self, name, field: str, *, folder: bool = False) -> str:
        """The real path of ``name`` (text relative to the folder), refused
        as the module's table says; ``folder``: a directory is wanted, else a
        regular file."""
        if not isinstance(name, str) or not name.strip():
            raise RequestError(f"{field}: choose one", 400)
        if "\0" in name:
            raise RequestError(f"{field} {name!r}: a file name holds no NUL byte", 400)
        if os.path.isabs(name) or name.startswith("~"):
            raise RequestError(f"{field} {name!r}: is an absolute path; name a file in the served folder", 403)
        if ".." in name.replace("\\", "/").split("/"):
            raise RequestError(f"{field} {name!r}: leads outside the served folder", 403)
        real = os.path.realpath(os.path.join(self.root, name))
        if not self.holds(real):
            raise RequestError(f"{field} {name!r}: leads outside the served folder (through a link)", 403)
        wanted = os.path.isdir(real) if folder else os.path.isfile(real)
        if not wanted:
            kind = "folder" if folder else "file"
            raise RequestError(f"{field} {name!r}: no such {kind} in the served folder", 404)
        return real

    def holds(self, real: str) -> bool:
        """Whether the real path ``real`` is the folder or below it."""
        return os.path.commonpath([self.root, real]) == self.root

    def run_directory(self, name, field: str = "cultivar") -> str:
        """The real path of the run directory ``name``, once its run-input
        file and the crop and ecotype files it names are all in the folder."""
        from ..inputs.rundir import named_files

        rundir = self.path(name, field, folder=True)
        run_input = os.path.join(rundir, run_input_name(1))
        if not os.path.isfile(run_input) or not self.holds(os.path.realpath(run_input)):
            raise RequestError(f"{field} {name!r}: no run directory (no {run_input_name(1)} in it)", 404)
        with open(os.path.realpath(run_input), "rb") as f:
            named = named_files(f.read())
        for role, file in named.items():
            real = os.path.realpath(os.path.join(rundir, file))
            if not self.holds(real):
                raise RequestError(f"{field} {name!r}: its run-input file names the {role} file {file!r}, "
                                   "outside the served folder", 403)
        return rundir

    def shown(self, text: str) -> str:
        """``text`` (a message) with the folder's paths made relative to it."""
        return text.replace(self.root + os.sep, "").replace(self.root, ".")

    # --- what the form offers --------------------------------------------------

    def walk(self):
        """(relative directory, file names) of the folder and its folders down
        to DEPTH, hidden ones and links leading out left out, in name order."""
        for here, dirs, files in os.walk(self.root):
            rel = os.path.relpath(here, self.root)
            depth = 0 if rel == "." else rel.count(os.sep) + 1
            dirs[:] = sorted(d for d in dirs if not d.startswith(".") and depth < DEPTH
                             and self.holds(os.path.realpath(os.path.join(here, d))))
            shown = sorted(f for f in files if not f.startswith(".")
                           and self.holds(os.path.realpath(os.path.join(here, f))))
            yield rel, shown

    def choices(self) -> dict:
        """What the form lists: {"weather": [names], "runs": [RunChoice]}."""
        weather, runs = [], []
        for rel, files in self.walk():
            run = self._run_choice(rel) if run_input_name(1) in files else None
            if run is not None:
                runs.append(run)
            for name in files:
                path = name if rel == "." else os.path.join(rel, name)
                if is_weather(os.path.join(self.root, path)):
                    weather.append(path)
        return {"weather": weather, "runs": runs}

    def _run_choice(self, rel: str):
        from ..inputs.checker import check_run

        try:
            loaded = check_run(self.run_directory(rel))
        except (MzkitError, OSError):  # not a run that loads: not offered
            return None
        return RunChoice(rel, loaded.varno.strip(), loaded.vrname.strip())


def is_weather(path: str) -> bool:
    """Whether the file ``path`` is a weather table: a format of the
    reader's registry reads it and finds its dates and daily values. Read
    once while the file's status stays the same, once it has settled
    (:func:`mzkit.core.cache.settled_status`): a page of a large folder
    lists fast, and a changed file is read again."""
    status = settled_status(path)
    if status is None:
        return reads_as_weather(path)
    return LISTING.get(("is weather", path, status), lambda: reads_as_weather(path))


def reads_as_weather(path: str) -> bool:
    """:func:`is_weather`, the file read now."""
    from ..weather.formats import load
    from ..weather.layout import resolve

    try:
        if os.path.getsize(path) > LARGEST_WEATHER:
            return False
        resolve(load(path))
    except (MzkitError, OSError, ValueError, UnicodeError):
        return False
    return True
