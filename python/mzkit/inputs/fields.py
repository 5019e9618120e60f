"""Fixed-column fields: writing values into them, and finding the lines
that hold them.

Values are written with a decimal point always, so that the implied
decimals of a field never change a value. Reading values is the engine's
(the checker takes them from its loading report); what is here only finds
lines as the loading finds them, for writers that change fields in place.
"""

from __future__ import annotations

import numbers

import numpy as np

END_MARK = "\x1a"


def columns(line: str, first: int, width: int) -> str:
    """Columns ``first`` .. ``first + width - 1`` (1-based) of a line, blank-padded."""
    text = line[first - 1 : first - 1 + width]
    return text + " " * (width - len(text))


def format_real(value: float, width: int) -> str | None:
    """The shortest text with a decimal point that reads back as the
    single-precision ``value``, right-justified in ``width`` columns; None
    when no such text fits."""
    v = np.float32(value)
    for trim in ("0", "."):
        text = np.format_float_positional(v, unique=True, trim=trim)
        if len(text) > width and text.startswith(("0.", "-0.")) and len(text) > 2:
            text = text.replace("0.", ".", 1)
        if len(text) <= width:
            return text.rjust(width)
    return None


def format_int(value: int, width: int) -> str | None:
    text = str(int(value))
    return text.rjust(width) if len(text) <= width else None


def is_real(value) -> bool:
    return isinstance(value, numbers.Real) and not isinstance(value, bool)


def is_int(value) -> bool:
    return isinstance(value, numbers.Integral) and not isinstance(value, bool)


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
        self.lineno: int | None = None  # line of the buffer's content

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
