"""Fixed-column fields: writing values into them and reading them back.

The reading side follows the loading's field rules exactly (it serves the
checker); the writing side always writes reals with a decimal point, so that
the implied decimals of a field never change a value.
"""

from __future__ import annotations

import numbers
import re
import struct

import numpy as np

from ..core.errors import MzkitError

_INT_RE = re.compile(r"[+-]?[0-9]+\Z")
_REAL_RE = re.compile(r"([+-]?)([0-9]*)(?:\.([0-9]*))?(?:[EeDd]([+-]?[0-9]+))?\Z")
_PLAIN_RE = re.compile(r"[+-]?(?:[0-9]+\.[0-9]*|\.[0-9]+)\Z")
_INT32 = (-(2**31), 2**31 - 1)
_F32 = struct.Struct("f")
_INFINITIES = (float("inf"), float("-inf"))


class FieldReadError(MzkitError, ValueError):
    """A field that the loading cannot read."""


def columns(line: str, first: int, width: int) -> str:
    """Columns ``first`` .. ``first + width - 1`` (1-based) of a line, blank-padded."""
    text = line[first - 1 : first - 1 + width]
    return text + " " * (width - len(text))


def read_int(field: str) -> int:
    """An integer field: blanks ignored, optional sign, digits; blank is 0."""
    text = field.replace(" ", "")
    if not text:
        return 0
    if not _INT_RE.match(text):
        raise FieldReadError("not an integer")
    value = int(text)
    if not _INT32[0] <= value <= _INT32[1]:
        raise FieldReadError("integer outside the 32-bit range")
    return value


def read_real(field: str, decimals: int) -> float:
    """A real field with ``decimals`` implied decimal places; blank is 0.0.

    Returns the single-precision value as a Python float.
    """
    text = field.replace(" ", "")
    if not text:
        return 0.0
    if _PLAIN_RE.match(text):  # digits with a point: taken as written
        value = _F32.unpack(_F32.pack(float(text)))[0]
        if value in _INFINITIES:
            raise FieldReadError("beyond the single-precision range")
        return value
    m = _REAL_RE.match(text)
    if not m or not (m.group(2) or m.group(3)):
        raise FieldReadError("not a number")
    sign, whole, frac, exp = m.groups()
    if frac is None:
        digits, scale = whole, -decimals
    else:
        digits, scale = whole + frac, -len(frac)
    scale += int(exp) if exp else 0
    if not digits.strip("0"):
        return -0.0 if sign == "-" else 0.0
    value = _F32.unpack(_F32.pack(float(f"{sign}{digits}e{scale}")))[0]
    if value in _INFINITIES:
        raise FieldReadError("beyond the single-precision range")
    return value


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
