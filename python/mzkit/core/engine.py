"""Whole seasons in one call: loaded parameter sets, weather as arrays, and
many seasons at once on native threads.

A :class:`ParameterSet` is a run's crop, cultivar and ecotype values as the
engine's own loading reads them from the run's files, loaded once and used by
any number of seasons (:meth:`ParameterSet.replace` makes variants without
files). A :class:`WeatherTable` holds a weather table as arrays, shared by
every season that uses it without copies. :func:`run_many` runs N seasons,
each naming a parameter set, a table, its sowing day and its stop day, and
returns NumPy arrays with one row per season:

============  ===========  ===================================================
array         shape, type  meaning
============  ===========  ===================================================
stgdoy        (N, 20) i4   entry k-1: date (yyyyddd) stage k ended, 9999999 if
                           not; entry 13: the sowing day
status        (N,) i1      MATURED 0, FAILED 1 (crop failure), ENDED 2 (the
                           stop day came before maturity)
failure       (N,) i1      0 none, 1 no germination within the dry days
                           allowed, 2 seed ran out of metabolite (too deep)
failure_day   (N,) i4      index in the table of the failure day, -1 if none
istage        (N,) i4      stage code after the last day
days          (N,) i4      daily steps run, the sowing day included
sumdtt        (N,) f4      thermal time summed in the last stage
cumdtt        (N,) f4      thermal time since germination (0 at maturity)
p3            (N,) f4      thermal time from floral induction to silking
yremrg        (N,) i4      emergence date, -99 if the crop did not emerge
cday          (N,) i4      the ecotype's cday
tt            (N,) f8      thermal time since sowing after the last day: the
                           reported dtt of each day after the sowing day,
                           summed in double precision (0 at sowing)
stage_tt      (N, 20) f8   tt on the day stage k ended (entry k-1), NaN if not
============  ===========  ===================================================

With ``daily=True`` also ``daily_istage``, ``daily_leafno`` (i4) and
``daily_dtt``, ``daily_sumdtt``, ``daily_cumdtt`` (f4), each (N, D) with D the
longest season: row i holds the values after each of its ``days[i]`` steps
(``daily_leafno`` the leaf number passed that day), zeros after them.

Stage k: 7 sowing, 8 germination, 9 emergence, 1 end of the juvenile phase,
2 floral induction, 3 silking, 4 start and 5 end of effective grain filling,
6 maturity. Each season sows on its ``sow`` index (the first daily step) and
runs the days ``sow`` .. ``stop - 1`` until maturity, with the seed in one
soil layer of thickness ``sdepth + 10`` cm whose water is the table's ``sw``
and ``ll`` of the day, as :func:`mzkit.run_season` does.

Leaf number (when a table has no ``leafno``): 0 until emergence; from the day
after emergence ``1 + floor(since / phint)``, at most 1000, where ``since`` is
sumdtt on the emergence day plus the dtt of every later day, summed in double
precision (:func:`leaf_number`). The engine only asks whether it is above 10.

Nothing here reads a file after :meth:`ParameterSet.load`, changes the working
directory or writes to standard output or ``fort.20``: a crop failure is part
of the result. Results are the same, bit for bit, for any number of threads,
and the same as the daily loop over ``mz.mz_phenol`` (``engine="daily"``).
"""

from __future__ import annotations

import operator
import os
from collections.abc import Mapping, Sequence
from dataclasses import dataclass
from typing import Any

import numpy as np
import numpy.typing as npt

from .types import PathLike
from . import _native
from . import checking
from .errors import (ArgumentError, ArgumentOverflowError, ArgumentTypeError, InputFileError, MzkitError,
                     SeasonError, UnknownParameterError)
from .stages import CROP_FAILURE as FAILED, FAILURE_KINDS as FAILURES, MATURED, WEATHER_ENDED as ENDED

# The engine's values by the names the input records give them (record.field);
# the engine's short name of each is the part after the dot.
ENGINE_FIELDS = {
    **{f"cultivar.{n}": n for n in ("p1", "p2", "p5", "g2", "g3", "phint")},
    **{f"ecotype.{n}": n for n in ("tbase", "topt", "ropt", "p2o", "djti", "gdde", "dsgft", "rue", "kcan",
                                   "tsen", "cday")},
    **{f"planting.{n}": n for n in ("pltpop", "sdepth")},
    **{f"seed.{n}": n for n in ("dsgt", "dget", "swcg")},
}
_SHORT_NAMES = frozenset(ENGINE_FIELDS.values())


def leaf_number(since: float, phint: float) -> int:
    """The leaf-number rule: ``1 + floor(since / phint)``, at most 1000.

    Parameters
    ----------
    since : float
        Thermal time since emergence, degC.d.
    phint : float
        Thermal time per leaf (the cultivar's phyllochron interval), degC.d.

    Returns
    -------
    int
        The leaf number (a quotient that is not a number counts as 1000, a
        negative one as 0).
    """
    return _native.leaf_number(since, phint)


def default_threads() -> int:
    """The cores this process may use.

    Returns
    -------
    int
        The cores of the process's affinity mask, else every core.
    """
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


_THREADS = default_threads()


class ParameterSet:
    """A run's loaded parameters: the engine's values, by name (``p["p1"]``).

    Made by :meth:`load` from a run directory, :meth:`from_inputs` from
    input objects, or :meth:`replace` from another set; not by calling the
    class. Picklable (to send to worker processes of the same build).

    Attributes
    ----------
    FIELDS : tuple of str
        The engine's field names, in its order.
    source : tuple or None
        (run directory, fileid) while the values are those of its files;
        None after :meth:`replace`.
    """

    FIELDS = _native.FIELDS
    __slots__ = ("_p", "source")

    def __init__(self, native, source=None):
        if not isinstance(native, _native.ParameterSet):
            raise ArgumentTypeError(f"a ParameterSet holds a loaded parameter set (from load, from_inputs or "
                                    f"replace), not {type(native).__name__}")
        self._p = native
        self.source = source  # (run directory, fileid) while the values are those of its files

    @classmethod
    def load(cls, rundir: PathLike, fileid: int = 1, *, check: bool = True) -> "ParameterSet":
        """Load the run of ``fileid`` in ``rundir`` by the engine's own loading.

        Parameters
        ----------
        rundir : str or path
            The run directory.
        fileid : int, default 1
            The run identifier that names the run-input file.
        check : bool, default True
            Check the files first with :func:`mzkit.check_run`.

        Returns
        -------
        ParameterSet

        Raises
        ------
        InputFileError
            Naming the file, line and columns of a bad file; a loading that
            still stops raises it with the loading's code.
        """
        if check:
            checking.check_run(rundir, fileid)
        try:
            native = _native.load(os.fspath(rundir), int(fileid))
        except _native.LoadError as exc:
            raise InputFileError(rundir, None, None, None, exc.args[0],
                                 "the run initialisation stopped on these inputs") from None
        except OSError as exc:
            raise InputFileError(rundir, None, None, None, None, f"cannot open the run directory ({exc.strerror})") from None
        return cls(native, (os.fspath(rundir), int(fileid)))

    @classmethod
    def from_inputs(cls, inputs: Any, fileid: int = 1) -> "ParameterSet":
        """Load the parameters of a :class:`mzkit.RunInputs` (its records as
        the files would hold them: written to a scratch directory and read by
        the engine's own loading, so every value is the one a run of those
        files sees)."""
        import tempfile

        with tempfile.TemporaryDirectory(prefix="mzkit-params-") as scratch:
            inputs.write(scratch, fileid)
            p = cls.load(scratch, fileid)
        p.source = None  # the files are gone
        return p

    def replace(self, values: Mapping[str, float] | None = None, /, **more: float) -> "ParameterSet":
        """A new set with the named engine values changed.

        Parameters
        ----------
        values : mapping of str to float, optional
            New values by the input records' names (``cultivar.p1``,
            ``ecotype.tbase``, ``planting.sdepth``, ``seed.dsgt``: see
            ``ENGINE_FIELDS``), in the units of the records' fields.
        **more : float
            New values by the short names (``p1=250.0``).

        Returns
        -------
        ParameterSet
            A new set (reals stored as float32); this one is unchanged.

        Raises
        ------
        UnknownParameterError
            A KeyError, for an unknown name; it names the known ones.
        ArgumentTypeError, ArgumentOverflowError
            For a value the field cannot hold, naming the field.
        """
        changes = {**(values or {}), **more}
        if not changes:
            return self
        short = {_short_name(name): value for name, value in changes.items()}
        try:
            return ParameterSet(self._p.replace(**short))
        except (TypeError, ValueError, OverflowError) as exc:
            raise _toolkit_error(exc) from None

    def __getitem__(self, name: str):
        return self._p[name]

    def as_dict(self) -> dict:
        return self._p.as_dict()

    def __repr__(self) -> str:
        where = f" from {self.source[0]!r} (fileid {self.source[1]})" if self.source else " (from values, not files)"
        return (f"<ParameterSet{where}: p1={self['p1']:g} p5={self['p5']:g} phint={self['phint']:g}, "
                f"{len(self.as_dict())} values>")

    def __reduce__(self):
        return (ParameterSet, (self._p, self.source))


def _short_name(name) -> str:
    """The engine's name of a parameter given by its record.field or short name."""
    if name in _SHORT_NAMES:
        return name
    try:
        return ENGINE_FIELDS[name]
    except (KeyError, TypeError):
        raise UnknownParameterError(f"{name!r} is not a parameter of the engine: give one of "
                                    f"{', '.join(ENGINE_FIELDS)} (or the name after the dot)") from None


def _toolkit_error(exc: Exception) -> Exception:
    """The toolkit's error for a built-in one raised by the native module (same message)."""
    if isinstance(exc, MzkitError):
        return exc
    for builtin, ours in ((OverflowError, ArgumentOverflowError), (TypeError, ArgumentTypeError),
                          (ValueError, ArgumentError)):
        if isinstance(exc, builtin):
            return ours(*exc.args)
    return exc


def _vector(values, dtype, name, n=None):
    if np.ma.is_masked(values):  # the conversion would take the values under the mask
        raise ArgumentError(f"{name} has masked values: fill them first")
    try:
        a = np.ascontiguousarray(values, dtype=dtype)
    except (TypeError, ValueError) as exc:
        raise (ArgumentTypeError if isinstance(exc, TypeError) else ArgumentError)(f"{name}: {exc}") from None
    if a.ndim != 1:
        raise ArgumentError(f"{name} must be one-dimensional (shape {a.shape})")
    if n is not None and len(a) != n:
        raise ArgumentError(f"{name} has {len(a)} values, not {n}")
    return a if a.flags.aligned else a.copy()


_REALS = ("tmax", "tmin", "srad", "dayl", "twilen", "sw", "ll", "snow")
_WHOLE = ("yrdoy", "leafno")


@dataclass(eq=False)
class WeatherTable:
    """A weather table as arrays of one length, kept without copies when
    already float32 (yrdoy and leafno int32), contiguous and aligned.

    A column given or assigned later is checked and converted the same way
    and must keep the table's length (a new length is a new table).

    Parameters
    ----------
    yrdoy : array of int
        Dates as year * 1000 + day of year, in order without gaps.
    tmax, tmin : array of float
        Maximum and minimum air temperature (degC).
    srad : array of float
        Solar radiation (MJ/m2/d).
    dayl, twilen : array of float
        Day length and day length with civil twilight (h).
    sw, ll : array of float
        Soil water and its lower limit in the seed layer (cm3/cm3).
    snow : array of float, optional
        Snow cover (mm water); None: no snow.
    leafno : array of int, optional
        Leaf number of each day; None: the leaf rule of the module.

    Raises
    ------
    ArgumentError
        For columns of other lengths, more than one dimension or masked
        values.
    ArgumentTypeError
        For values that are not numbers (or not whole numbers where they
        must be).
    ArgumentOverflowError
        For whole numbers beyond 32 bits.
    """

    yrdoy: np.ndarray
    tmax: np.ndarray
    tmin: np.ndarray
    srad: np.ndarray
    dayl: np.ndarray
    twilen: np.ndarray
    sw: np.ndarray
    ll: np.ndarray
    snow: np.ndarray | None = None
    leafno: np.ndarray | None = None

    def __setattr__(self, name, value):
        column = name in _REALS or name in _WHOLE
        object.__setattr__(self, name, self._column(name, value) if column else value)
        if column and "leafno" in self.__dict__:  # every column is set: the native call sees the new one
            object.__setattr__(self, "_native", (self.yrdoy, self.tmax, self.tmin, self.srad, self.snow, self.dayl,
                                                 self.twilen, self.sw, self.ll, self.leafno))

    def _column(self, name, value):
        if value is None and name in ("snow", "leafno"):
            return None
        n = len(self.__dict__["yrdoy"]) if "yrdoy" in self.__dict__ else None
        if name in _WHOLE:
            a = _int_vector(value, name, n)
            if len(a) == 0:
                raise ArgumentError("a weather table needs at least one day")
            return a
        return _vector(value, np.float32, name, n)

    def __len__(self) -> int:
        return len(self.yrdoy)

    @classmethod
    def from_weather(cls, weather: Any) -> "WeatherTable":
        """The arrays of an :class:`mzkit.Weather` (as :func:`mzkit.read_weather` returns it).

        The arrays are the Weather's own, made once per column and shared by
        every table made from it: read-only (assign a new column to change
        one, ``table.sw = ...``)."""
        try:
            columns = [getattr(weather, name) for name in _FROM_WEATHER]
        except AttributeError:
            raise ArgumentTypeError(f"from_weather takes a mzkit.Weather (read_weather makes one from a file or a "
                            f"table), not {type(weather).__name__}") from None
        try:
            # A Weather's columns keep their engine arrays (mzkit.weather.columns).
            arrays = [None if c is None else c.as_array(dtype) for dtype, c in zip(_ENGINE_TYPES, columns)]
        except (AttributeError, TypeError, ValueError, OverflowError):
            return cls(*columns)  # other columns, or values that need the checks' message
        table = cls._trusted(arrays)
        return cls(*columns) if table is None else table

    @classmethod
    def of_rows(cls, count: int, **columns: Any) -> list["WeatherTable"]:
        """``count`` tables whose columns are given once for all of them.

        Parameters
        ----------
        count : int
            The number of tables.
        **columns : array or sequence of arrays
            Each column by its field name (``yrdoy``, ``tmax``, ... as the
            class takes them; ``snow`` and ``leafno`` may be left out): a
            1-D array, the column of every table; a 2-D array of ``count``
            rows or a sequence of ``count`` 1-D arrays, row i the column of
            table i.

        Returns
        -------
        list of WeatherTable
            Tables that keep the rows as they are, without copies. When
            every column is already of its type (float32, int32 for yrdoy
            and leafno), of one length and C-contiguous, each is checked
            once for all the tables; otherwise each table is made with the
            checks of the class, which convert and raise as it does.

        Raises
        ------
        ArgumentTypeError
            For a column name that a table does not have, a column it
            needs left out, and as the class raises.
        ArgumentError
            For a column of rows whose count is not ``count``, and as the
            class raises.
        """
        unknown = set(columns) - set(_FROM_WEATHER)
        if unknown:
            raise ArgumentTypeError(f"of_rows: a weather table has no column {', '.join(sorted(unknown))}")
        missing = [name for name in _FROM_WEATHER[:8] if columns.get(name) is None]
        if missing:
            raise ArgumentTypeError(f"of_rows: give the column(s) {', '.join(missing)} of the tables")
        yrdoy = columns.get("yrdoy")
        days = yrdoy.shape[-1] if isinstance(yrdoy, np.ndarray) and yrdoy.ndim else None
        rows = [_rows(columns.get(name), name, count, days) for name in _FROM_WEATHER]
        if days and all(ready for _row, ready in rows):
            return [cls._of_arrays([row(i) for row, _ready in rows]) for i in range(count)]
        return [cls(*(row(i) for row, _ready in rows)) for i in range(count)]

    @classmethod
    def _trusted(cls, arrays: list) -> "WeatherTable | None":
        """A table of ``arrays`` (in the order of the fields) made without
        the checks each column assignment runs, for arrays that already
        pass them; None when one does not."""
        yrdoy = arrays[0]
        if yrdoy is None or not len(yrdoy):
            return None
        n = len(yrdoy)
        for k, a in enumerate(arrays):
            if a is None:
                if k < _OPTIONAL_FROM:  # snow and leafno may be absent
                    return None
                continue
            flags = a.flags
            if a.ndim != 1 or len(a) != n or not (flags.c_contiguous and flags.aligned):
                return None
        return cls._of_arrays(arrays)

    @classmethod
    def _of_arrays(cls, arrays: list) -> "WeatherTable":
        # Arrays that pass every check already (see _trusted), taken as they are.
        yrdoy, tmax, tmin, srad, dayl, twilen, sw, ll, snow, leafno = arrays
        table = object.__new__(cls)
        table.__dict__.update(yrdoy=yrdoy, tmax=tmax, tmin=tmin, srad=srad, dayl=dayl, twilen=twilen, sw=sw, ll=ll,
                              snow=snow, leafno=leafno,
                              _native=(yrdoy, tmax, tmin, srad, snow, dayl, twilen, sw, ll, leafno))
        return table


_FROM_WEATHER = ("yrdoy", "tmax", "tmin", "srad", "dayl", "twilen", "sw", "ll", "snow", "leafno")
_OPTIONAL_FROM = _FROM_WEATHER.index("snow")
_ENGINE_TYPES = tuple(np.int32 if name in _WHOLE else np.float32 for name in _FROM_WEATHER)


def _rows(value, name, count, days):
    """(row i of a column of :meth:`WeatherTable.of_rows`, whether every
    row passes the column's checks already: its type, ``days`` values,
    contiguous and aligned)."""
    dtype = np.int32 if name in _WHOLE else np.float32
    if value is None:
        return (lambda i: None), _FROM_WEATHER.index(name) >= _OPTIONAL_FROM
    if isinstance(value, np.ndarray) and value.ndim in (1, 2):
        if value.ndim == 2 and len(value) != count:
            raise ArgumentError(f"{name} has {len(value)} rows, not one for each of the {count} tables")
        ready = (value.dtype == dtype and value.shape[-1] == days and value.flags.c_contiguous
                 and value.flags.aligned)
        return ((lambda i: value) if value.ndim == 1 else value.__getitem__), ready
    rows = list(value)
    if len(rows) != count:
        raise ArgumentError(f"{name} has {len(rows)} columns, not one for each of the {count} tables")
    return rows.__getitem__, all(type(r) is np.ndarray and r.dtype == dtype and r.shape == (days,)
                                 and r.flags.c_contiguous and r.flags.aligned for r in rows)


def _int_vector(values, name, n=None):
    if (type(values) is np.ndarray and values.dtype == np.int32 and values.ndim == 1 and n is None
            and values.flags.c_contiguous and values.flags.aligned):
        return values
    if np.ma.is_masked(values):
        raise ArgumentError(f"{name} has masked values: fill them first")
    try:
        a = np.asarray(values)
    except (TypeError, ValueError) as exc:
        raise (ArgumentTypeError if isinstance(exc, TypeError) else ArgumentError)(f"{name}: {exc}") from None
    if a.dtype != np.int32:
        if a.size and not np.issubdtype(a.dtype, np.integer):
            raise ArgumentTypeError(f"{name} must hold whole numbers (found {a.dtype})")
        if a.size and (a.min() < -2**31 or a.max() >= 2**31):
            raise ArgumentOverflowError(f"{name} holds values beyond the 32-bit integer range")
    return _vector(a, np.int32, name, n)


class Seasons:
    """The results of :func:`run_many`: one NumPy array per output, one row
    per season.

    Attributes
    ----------
    stgdoy, status, failure, failure_day, istage, days : numpy.ndarray
        Stage dates, how each season ended, failures and steps: see the
        module's table for shapes, types and codes.
    sumdtt, cumdtt, p3, tt, stage_tt : numpy.ndarray
        Thermal times (degC d), as in the module's table.
    yremrg, cday : numpy.ndarray
        Emergence date (yyyyddd) and the ecotype's cday.
    daily_istage, daily_leafno, daily_dtt, daily_sumdtt, daily_cumdtt : numpy.ndarray
        With ``daily=True`` only: the values after each step, (N, D).
    """

    stgdoy: np.ndarray
    status: np.ndarray
    failure: np.ndarray
    failure_day: np.ndarray
    istage: np.ndarray
    days: np.ndarray
    sumdtt: np.ndarray
    cumdtt: np.ndarray
    p3: np.ndarray
    yremrg: np.ndarray
    cday: np.ndarray
    tt: np.ndarray
    stage_tt: np.ndarray

    def __init__(self, arrays: dict[str, np.ndarray]):
        self.__dict__ = arrays  # the native call's own dict, taken as it is

    @property
    def names(self) -> tuple:
        """The outputs' names, in the module table's order."""
        return tuple(self.__dict__)

    def __len__(self) -> int:
        return len(self.status)

    def __repr__(self) -> str:
        counts = np.bincount(self.status.astype(np.intp), minlength=3) if len(self) else (0, 0, 0)
        return f"<Seasons: {len(self)} seasons, {counts[0]} matured, {counts[1]} failed, {counts[2]} ended>"


def run_many(params: Sequence[ParameterSet], tables: Sequence[WeatherTable], param: npt.ArrayLike,
             table: npt.ArrayLike, sow: npt.ArrayLike, stop: npt.ArrayLike, *, threads: int | None = None,
             daily: bool = False, engine: str = "native") -> Seasons:
    """Run N seasons at once; the module's table lists the outputs.

    Parameters
    ----------
    params : sequence of ParameterSet
        The parameter sets the seasons use.
    tables : sequence of WeatherTable
        The weather tables the seasons use.
    param, table : array_like of int, shape (N,)
        Each season's index into ``params`` and into ``tables``.
    sow, stop : array_like of int, shape (N,)
        Each season's sowing row and stop row (exclusive) in its table.
    threads : int, optional
        Engine threads: None for every core, or a whole number (at most
        1024 are started).
    daily : bool, default False
        Also return the daily arrays (``daily_istage``, ``daily_dtt``, ...).
    engine : {"native", "daily"}, default "native"
        "daily" runs the same seasons through the daily loop over
        ``mz.mz_phenol`` instead (the reference; parameter sets loaded from
        files only, and while those files hold their values: see
        :mod:`mzkit.core.daily`).

    Returns
    -------
    Seasons
        One NumPy array per output, one row per season.

    Raises
    ------
    SeasonError
        A ValueError, naming the season, for an entry that cannot run.
    ArgumentTypeError
        A TypeError, for an argument of the wrong kind.
    KeyboardInterrupt
        On Ctrl-C; the threads stop.
    """
    if type(params) is not list:
        params = list(params)
    if type(tables) is not list:
        tables = list(tables)
    if engine == "native":
        nthreads = _THREADS if threads is None else _thread_count(threads)
        try:
            natives = [p._p for p in params]
            views = [t._native for t in tables]
        except AttributeError:
            _check_sets(params, tables)
            raise
        # The native call checks every type, length and index and names the
        # season; it takes contiguous int32 indices as they are, anything
        # else is converted here (refusing non-integers and values that wrap).
        try:
            try:
                arrays = _native.run(natives, views, param, table, sow, stop, nthreads, daily)
            except TypeError:
                arrays = _native.run(natives, views, _int_vector(param, "param"), _int_vector(table, "table"),
                                     _int_vector(sow, "sow"), _int_vector(stop, "stop"), nthreads, daily)
        except ValueError as exc:  # an entry that cannot run: the message names the season
            raise (exc if isinstance(exc, MzkitError) else SeasonError(*exc.args)) from None
        except (TypeError, OverflowError) as exc:
            raise _toolkit_error(exc) from None
    elif engine == "daily":
        _check_sets(params, tables)
        param, table, sow, stop = (_int_vector(v, name) for v, name in
                                   ((param, "param"), (table, "table"), (sow, "sow"), (stop, "stop")))
        if not len(param) == len(table) == len(sow) == len(stop):
            raise SeasonError("param, table, sow and stop differ in length")
        _check_indices(param, len(params), "parameter set")  # a negative one would pick from the end
        _check_indices(table, len(tables), "weather table")
        from .daily import run_daily

        arrays = run_daily(params, tables, param, table, sow, stop, daily)
    else:
        raise ArgumentError(f"engine must be 'native' or 'daily', not {engine!r}")
    return Seasons(arrays)


def _thread_count(threads) -> int:
    try:
        n = operator.index(threads)
    except TypeError:
        raise ArgumentTypeError(f"threads must be a whole number or None, not {type(threads).__name__}") from None
    if n < 1:
        raise ArgumentError(f"threads must be at least 1 (got {threads})")
    return min(n, 1024)  # the native call starts no more than that


def _check_indices(index, count, what):
    bad = np.flatnonzero((index < 0) | (index >= count))
    if len(bad):
        raise SeasonError(f"season {bad[0]}: {what} {index[bad[0]]} does not exist ({count} given)")


def _check_sets(params, tables):
    for i, p in enumerate(params):
        if not isinstance(p, ParameterSet):
            raise ArgumentTypeError(f"parameter set {i} must be a ParameterSet, not {type(p).__name__}")
    for i, t in enumerate(tables):
        if not isinstance(t, WeatherTable):
            raise ArgumentTypeError(f"weather table {i} must be a WeatherTable, not {type(t).__name__}")


__all__ = ["ParameterSet", "WeatherTable", "Seasons", "run_many", "leaf_number", "default_threads",
           "MATURED", "FAILED", "ENDED", "FAILURES", "ENGINE_FIELDS"]
