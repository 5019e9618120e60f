"""The columns of a :class:`~mzkit.weather.read.Weather`: lists that keep
the engine's array of their values.

A :class:`Column` is a list (equal to the plain list of its values, used,
pickled and shown as one) that also holds its values as the read-only
float32 or int32 array the engine takes, built once: the first time it is
asked for, or by the reader that made the column from an array. Any change
to the list forgets the array, so the array always holds the list's values.

A column made from an array holds the array's values and makes its list of
Python numbers the first time it is used as a list (indexed, compared,
iterated, shown, pickled, changed, ...); until then ``len`` and the engine
array need no list, so a table read for the engine alone makes none. C
code that reads a list's items without calling its methods (``array.array``
of a column, ``heapq``) sees an empty list before that first use: take
``list(column)`` for those.
"""

from __future__ import annotations

import os
import threading

import numpy as np

from ..core.dates import day_objects


class Column(list):
    """A list of a weather column's values, with their engine array."""

    __slots__ = ("_array", "_values")
    _array: np.ndarray | None
    _values: np.ndarray | None  # a deferred column's values, until its list is made

    def __init__(self, values=(), array: np.ndarray | None = None):
        list.__init__(self, values)
        self._array = array
        self._values = None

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


class _Deferred(Column):
    """A :class:`Column` whose list is made from ``_values`` (an array) when
    first used; it is a plain Column from then on."""

    __slots__ = ()
    _values: np.ndarray

    def __len__(self) -> int:
        return len(self._values)

    def _listed(self) -> list:
        return self._values.tolist()

    def __radd__(self, other):
        # ``[...] + column``: list's concatenation would read this list's items directly.
        _made(self)
        return NotImplemented if not isinstance(other, list) else list(other) + list(self)


class _DeferredDates(_Deferred):
    """A deferred list of the dates of yyyyddd codes (``_values``)."""

    __slots__ = ()

    def _listed(self) -> list:
        return day_objects(self._values)[0]


_MAKING = threading.Lock()  # one thread makes a deferred list


def _after_fork() -> None:
    global _MAKING
    _MAKING = threading.Lock()  # a parent's thread may have held it: that thread is not in the child


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_after_fork)


def _made(column) -> None:
    """Make a deferred column's list of its values (once)."""
    with _MAKING:
        if isinstance(column, _Deferred):
            list.extend(column, column._listed())
            # A plain Column before the values go: len() of another thread reads them till then.
            column.__class__ = Column  # type: ignore[assignment]
            column._values = None  # type: ignore[assignment]  # a Column now


def _making_first(name: str):
    method = getattr(Column, name)

    def made_first(self, *args, **kwargs):
        _made(self)
        for arg in args:  # list's own methods read another list's items directly
            if isinstance(arg, _Deferred):
                _made(arg)
        return method(self, *args, **kwargs)

    made_first.__name__ = name
    made_first.__doc__ = method.__doc__
    return made_first


# Every method of a list that uses its items (len needs none).
for _name in ("__getitem__", "__iter__", "__reversed__", "__contains__", "__eq__", "__ne__", "__lt__", "__le__",
              "__gt__", "__ge__", "__repr__", "__add__", "__mul__", "__rmul__", "__iadd__", "__imul__",
              "__setitem__", "__delitem__", "__reduce__", "__sizeof__", "append", "extend", "insert", "pop", "remove",
              "clear", "sort", "reverse", "copy", "count", "index"):
    setattr(_Deferred, _name, _making_first(_name))
del _name


def deferred(values: np.ndarray, array: np.ndarray | None) -> Column:
    """A column of the 1-D array ``values`` (kept: pass one nobody changes),
    its list made when first used; ``array`` its engine array, or None."""
    column = _Deferred()
    column._array, column._values = array, values
    return column


def deferred_dates(yrdoy: np.ndarray) -> Column:
    """The list of dates of the yyyyddd codes ``yrdoy`` (an integer array
    nothing changes), made when first used (each date the one Python object
    of its day, :func:`mzkit.core.dates.day_objects`)."""
    column = _DeferredDates()
    column._array, column._values = None, yrdoy
    return column


def constant(value: float, n: int) -> Column:
    """A column of ``n`` days of ``value``, its engine array made now."""
    return Column([value] * n, _frozen(np.full(n, value, dtype=np.float32)))


def as_column(values, dtype=np.float32, *, copy: bool = True):
    """``values`` as a :class:`Column` (the same object when it is one;
    None stays None). An array gives its values as Python numbers (its list
    made when first used), and its engine array of ``dtype`` at once when
    its values are of that kind; ``copy=False`` keeps a 1-D array of
    numbers itself (one that nothing changes afterwards)."""
    if values is None or isinstance(values, Column):
        return values
    if not isinstance(values, np.ndarray):
        return Column(values)
    kind = np.dtype(dtype).kind
    array = None
    if values.ndim == 1 and (values.dtype.kind == kind == "f" or (values.dtype.kind == kind == "i" and (
            not values.size or np.iinfo(dtype).min <= values.min() <= values.max() <= np.iinfo(dtype).max))):
        array = _frozen(values.astype(dtype))
    if values.ndim != 1 or values.dtype.kind not in "biuf":
        column = Column(values.tolist())
        column._array = array
        return column
    return deferred(values.copy() if copy else values, array)  # a copy: the caller's array may change
