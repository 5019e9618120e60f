"""What a format's reader is handed, and what a format declares.

A :class:`Source` is the text of a file (decoded, its line ends made
``\\n``) or a pandas DataFrame, with the name errors give it. A
:class:`Format` is one entry of the registry in :mod:`.formats`: the
format's name, a test that recognises a source of it, and the reader that
turns the source into a :class:`~.raw.RawTable`.
"""

from __future__ import annotations

from dataclasses import dataclass
from functools import cached_property
from typing import Callable

from .raw import RawTable


@dataclass(frozen=True)
class Options:
    """How a text is cut into cells: ``delimiter`` (one character, ``" "``
    for blanks of any length, None: found from the text), ``decimal`` ("."
    or ","), ``names`` (the column names of a table without a header line,
    None: the first line is the header)."""

    delimiter: str | None = None
    decimal: str = "."
    names: tuple | None = None


@dataclass
class Source:
    """A text (``frame`` None) or a DataFrame (``text`` None) named ``name``."""

    name: str
    text: str | None = None
    frame: object = None

    @cached_property
    def lines(self) -> list:
        """The text's lines, split at ``\\n`` only (a comment written in
        another code page may hold characters that str.splitlines also
        takes for line ends)."""
        assert self.text is not None, "a source read as lines holds text"
        return self.text.split("\n")

    @cached_property
    def first_line(self) -> str:
        return next((line for _, line in self.leading_lines() if line.strip()), "")

    def leading_lines(self):
        """(offset in the text, line) of each line from the first on, cut
        as they are asked for (the first few lines of a long text without
        splitting all of it)."""
        text, start = self.text, 0
        while start <= len(text):
            end = text.find("\n", start)
            if end < 0:
                end = len(text)
            yield start, text[start:end]
            start = end + 1


@dataclass(frozen=True)
class Format:
    """A weather format: ``recognise(source)`` is True for a source of it,
    ``read(source, options)`` returns its :class:`RawTable`. ``frames``:
    the format reads DataFrames, not texts; ``also``: other names that
    select it; ``body(source, options)``: the :class:`Body` of a source
    plainly fit for the vectorised reader, else None (the format has no
    such reading without it)."""

    name: str
    recognise: Callable[[Source], bool]
    read: Callable[[Source, Options], RawTable]
    frames: bool = False
    also: tuple = ()
    body: Callable[[Source, Options], "Body | None"] | None = None


@dataclass
class Body:
    """A text table cut for the vectorised reader (:mod:`.fast`): ``raw``
    holds what the file says about itself and its column names (no rows),
    ``text`` the lines of the rows, the first of them line ``first_line``
    of the file, cells separated by ``delimiter``; ``width``: the fields a
    row has at least (0: any number)."""

    raw: RawTable
    text: str
    first_line: int
    delimiter: str
    width: int = 0
