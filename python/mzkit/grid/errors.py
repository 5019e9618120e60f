"""The error of a gridded run."""

from __future__ import annotations

from ..errors import MzkitError


class GridError(MzkitError, ValueError):
    """A climate data set, sowing plan or option that a gridded run cannot
    use. The text names the file or variable, and where it applies the cell
    and date."""


def missing_extra(what: str, extra: str = "grid") -> ImportError:
    """The one-line error for an optional package that is not installed."""
    return ImportError(f"{what} needs the {extra} extra: pip install \".[{extra}]\"")
