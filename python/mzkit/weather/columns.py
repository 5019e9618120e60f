"""The columns of a :class:`~mzkit.weather.read.Weather`: lists that keep
the engine's array of their values.

A :class:`Column` is a list (equal to the plain list of its values, used,
pickled and shown as one) that also holds its values as the read-only
float32 or int32 array the engine takes, built once: the first time it is
asked for, or by the reader that made the column from an array. Any change
to the list forgets the array, so the array always holds the list's values.
"""

from __future__ import annotations

import numpy as np


class Column(list):
    """A list of a weather column's values, with their engine array."""

    __slots__ = ("_array",)

    def __init__(self, values=(), array: np.ndarray | None = None):
        list.__init__(self, values)
        self._array = array

    @classmethod
    def of_array(cls, values: np.ndarray, dtype) -> "Column":
        """The column of ``values`` (an array), its engine array made now."""
        column = cls(values.tolist())
        column._array = _frozen(values.astype(dtype))
        return column

    def as_array(self, dtype) -> np.ndarray:
        """The values as a read-only array of ``dtype`` (np.float32 or
        np.int32), made once while the list stays as it is. Raises what
        NumPy raises for values the type cannot hold."""
        array = self._array
        if array is None or array.dtype != dtype:
            array = self._array = _frozen(_converted(self, np.dtype(dtype)))
        return array

    def __reduce__(self):
        return (Column, (list(self),))


def _converted(values: list, dtype: np.dtype) -> np.ndarray:
    if dtype.kind != "i":
        return np.array(values, dtype=dtype)
    found = np.array(values)
    if found.size and (found.dtype.kind not in "iu" or found.min() < np.iinfo(dtype).min
                       or found.max() > np.iinfo(dtype).max):
        raise TypeError("not whole numbers of the type's range")  # the table's own checks say which
    return found.astype(dtype)


def _frozen(array: np.ndarray) -> np.ndarray:
    array.flags.writeable = False  # shared by every table made from the column
    return array


def _forgetting(name: str):
    change = getattr(list, name)

    def changed(self, *args, **kwargs):
        self._array = None
        return change(self, *args, **kwargs)

    changed.__name__ = name
    changed.__doc__ = change.__doc__
    return changed


# Every method that changes a list in place.
for _name in ("__setitem__", "__delitem__", "__iadd__", "__imul__", "append", "extend", "insert", "pop", "remove",
              "clear", "sort", "reverse"):
    setattr(Column, _name, _forgetting(_name))
del _name


def as_column(values):
    """``values`` as a :class:`Column` (the same object when it is one;
    None stays None; an array gives its values as Python numbers)."""
    if values is None or values.__class__ is Column:
        return values
    if isinstance(values, np.ndarray):
        return Column(values.tolist())
    return Column(values)
