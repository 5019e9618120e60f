"""The daily engine: seasons through the loop over ``mz.mz_phenol``, one call
per day, as any host of the module drives it. It returns the arrays of
:func:`mzkit.native.run_many` (``engine="daily"``), bit for bit the same, and
is the reference the native season loop is compared with; it also runs
``mzkit.run_season(engine="daily")`` and the batch's daily engine.

Each season starts with a run initialisation inside its parameter set's run
directory, which reads the set's files again. So a set runs only while its
files hold its values: a set whose files changed since it was loaded raises
:class:`InputFileError` naming the run directory and the value, and a set
made without files (:meth:`ParameterSet.replace`,
:meth:`ParameterSet.from_inputs`) raises SeasonError, rather than run values
other than the set's. The working directory is restored after each season;
what the engine writes to standard output is kept, not printed (the code of
a loading that stops is in the error), and a crop failure adds its line to
``fort.20`` as it does for any host of ``mz`` (in the working directory of
the process's first crop failure: the run directory of the first failing
season). The engine keeps one crop state per process: one season at a time
per process. Slow: it exists to be compared with.
"""

from __future__ import annotations

import contextlib
import io
import os

import numpy as np

from . import _native
from .cache import still
from .errors import InputFileError, SeasonError
from .stages import CROP_FAILURE as FAILED, MATURE, MATURED, WEATHER_ENDED as ENDED
from .text import single_text

RUNINIT, DAILY = 1, 2
NSTG = 20
# The daily_* arrays: name -> type.
DAILY_ARRAYS = {"istage": np.int32, "leafno": np.int32, "dtt": np.float32, "sumdtt": np.float32,
                "cumdtt": np.float32}


def run_daily(params, tables, param, table, sow, stop, daily: bool, *, checked=()) -> dict:
    """The seasons of :func:`mzkit.native.run_many` (inputs already checked
    as indices of ``params`` and ``tables``) through the daily loop: the
    same arrays, with the ``daily_*`` arrays when ``daily``. ``checked``:
    the sets whose files the caller found to hold their bytes just before
    (:func:`mzkit.inputs.loading.run_directory_set` of this call), which
    are not looked at again.

    Raises ValueError for a season whose days do not fit its table or whose
    parameter set has no files, :class:`InputFileError` when the set's files
    changed since it was loaded or the run initialisation stops.
    """
    n = len(param)
    width = int(max((stop - sow).max(), 0)) if n else 0
    out = _outputs(n, width if daily else 0)
    for i in range(n):
        p = params[param[i]]
        t = tables[table[i]]
        if not (0 <= sow[i] < len(t) and sow[i] < stop[i] <= len(t)):
            raise SeasonError(f"season {i}: sowing index {sow[i]} and stop index {stop[i]} do not fit weather "
                             f"table {table[i]} ({len(t)} days)")
        rundir, fileid = run_directory(p, i, True) if any(p is c for c in checked) else run_directory(p, i)
        with _inside(rundir) as written:
            state = _initialise(fileid, p, int(t.yrdoy[sow[i]]), written, rundir)
            _season(state, fileid, p, t, int(sow[i]), int(stop[i]), out, i, daily)
    return out


def run_directory(p, i: int = 0, checked: bool = False) -> tuple:
    """(run directory, fileid) of season ``i``'s parameter set, whose files
    the run initialisation reads: refused unless they still hold the set's
    values, so that the season runs the set as given (``checked``: the
    caller found its files to hold their bytes just before, so a set
    known to be loaded from them is not looked at again)."""
    if p.source is None:
        raise SeasonError(f"season {i}: the daily engine runs a parameter set loaded from files "
                         f"(ParameterSet.load), not one made by replace or from_inputs")
    rundir, fileid = p.source
    known = _LOADED_FROM.get(id(p))
    if known is not None and known[0] is p and (checked or still(known[1])):
        return rundir, int(fileid)  # its files hold the bytes it was loaded from
    try:
        now = _native.load(os.fspath(rundir), int(fileid)).as_dict()
    except (_native.LoadError, OSError) as exc:
        code = exc.args[0] if isinstance(exc, _native.LoadError) else None
        raise InputFileError(rundir, None, None, None, code, f"season {i}: the files of run {fileid} no longer "
                             f"load as they did for its parameter set: load the set again") from None
    for name, value in p.as_dict().items():
        # Compared as written out, so that -0.0 and 0.0 differ as their bits do.
        if repr(now[name]) != repr(value):
            raise InputFileError(rundir, None, None, None, None,
                                 f"season {i}: the files of run {fileid} changed since its parameter set was "
                                 f"loaded ({name} is {_shown(now[name])} there, {_shown(value)} in the set): "
                                 f"load the set again to run it on the daily engine")
    return rundir, int(fileid)


# id -> (set, fingerprint of the files it was loaded from), for sets whose
# loading is known to have read those bytes (bounded: emptied when full).
_LOADED_FROM: dict = {}
_LOADED_MAX = 256


def loaded_from(params, files) -> None:
    """Note that the set ``params`` was loaded from the files of the
    fingerprint ``files`` (:mod:`mzkit.core.cache`) as they are now: while
    they hold those bytes, the daily engine runs it without loading the
    files again to compare."""
    if files:
        if len(_LOADED_FROM) >= _LOADED_MAX:
            _LOADED_FROM.clear()
        _LOADED_FROM[id(params)] = (params, files)


def _shown(value) -> str:
    return single_text(value) if isinstance(value, float) else str(value)


def _outputs(n, width):
    z = np.zeros
    out = {"stgdoy": z((n, NSTG), np.int32), "stage_tt": z((n, NSTG)), "tt": z(n), "sumdtt": z(n, np.float32),
           "cumdtt": z(n, np.float32), "p3": z(n, np.float32), "yremrg": z(n, np.int32), "cday": z(n, np.int32),
           "istage": z(n, np.int32), "days": z(n, np.int32), "failure_day": z(n, np.int32),
           "failure": z(n, np.int8), "status": z(n, np.int8)}
    if width:
        for name, t in DAILY_ARRAYS.items():
            out["daily_" + name] = z((n, width), t)
    return out


@contextlib.contextmanager
def _inside(rundir):
    """Run the block in ``rundir`` with standard output kept (the block gets
    the buffer); the working directory and sys.stdout are restored after."""
    old = os.getcwd()
    os.chdir(rundir)
    written = io.StringIO()
    try:
        with contextlib.redirect_stdout(written):
            yield written
    finally:
        os.chdir(old)


class _InOut:
    """The arrays passed to the engine on every call: the in/out values
    carry the crop from one day to the next."""

    def __init__(self, layer: float):
        f32, i32 = np.float32, np.int32
        self.cumdtt, self.dtt, self.sumdtt, self.p3 = (np.zeros((), f32) for _ in range(4))
        self.istage, self.yremrg, self.cday = (np.zeros((), i32) for _ in range(3))
        self.stgdoy = np.zeros(NSTG, i32)
        self.dlayr = np.array([layer], f32)
        self.ll = np.zeros(1, f32)
        self.sw = np.zeros(1, f32)


def _initialise(fileid, p, yrsim, written, rundir) -> _InOut:
    """The run initialisation: the engine loads the files of the working
    directory. A loading that stops the process raises InputFileError with
    the code the engine wrote."""
    import mz

    # The seed lies in one soil layer reaching 10 cm below it.
    a = _InOut(np.float32(p["sdepth"]) + np.float32(10.0))
    try:
        mz.mz_phenol(fileid, RUNINIT, 0.0, a.dlayr, 0, a.ll, 1, 0.0, 0.0, 0.0, a.sw, 0.0, 0.0, 0.0, 0.0,
                     yrsim, yrsim, a.cumdtt, a.dtt, 0.0, 0.0, 0, a.istage, -99, a.stgdoy, a.sumdtt, 0.0, 0.0, 0.0,
                     a.yremrg, 0.0, 0.0, 0.0, a.p3, 0.0, a.cday, 0.0, 0.0)
    except SystemExit:
        code = written.getvalue().strip() or None
        raise InputFileError(rundir, None, None, None, code, "the run initialisation stopped on these inputs") from None
    return a


def _season(a: _InOut, fileid, p, t, sow, stop, out, i, daily):
    """Days ``sow`` to ``stop - 1`` of table ``t`` (or until maturity) after
    the run initialisation, into row ``i`` of ``out``."""
    import mz

    phenol, leaf_number, mature = mz.mz_phenol, _native.leaf_number, MATURE
    cumdtt, dtt, sumdtt, p3 = a.cumdtt, a.dtt, a.sumdtt, a.p3
    istage, yremrg, cday, stgdoy = a.istage, a.yremrg, a.cday, a.stgdoy
    dlayr, ll_a, sw_a = a.dlayr, a.ll, a.sw
    yrsim = int(t.yrdoy[sow])
    phint = float(p["phint"])
    columns = {name: [] for name in DAILY_ARRAYS}
    put_stage, put_leaf, put_dtt, put_sum, put_cum = (columns[name].append for name in DAILY_ARRAYS)

    stage_tt = np.full(NSTG, np.nan)
    tt, since, emerged = 0.0, 0.0, False
    failure, failure_day = 0, -1
    now = int(istage)
    for first, block in _blocks(t, sow, stop):
        for k, (yrdoy, tmax, tmin, srad, dayl, twilen, sw, ll, snow, given) in enumerate(block, first):
            leaf = given if given is not None else leaf_number(since, phint) if emerged else 0
            ll_a[0] = ll
            sw_a[0] = sw
            before = now
            phenol(fileid, DAILY, dayl, dlayr, leaf, ll_a, 1, snow, srad, 0.0, sw_a, tmax, tmin, twilen, 0.0, yrdoy,
                   yrsim, cumdtt, dtt, 0.0, 0.0, 0, istage, -99, stgdoy, sumdtt, 0.0, 0.0, 0.0, yremrg, 0.0, 0.0,
                   0.0, p3, 0.0, cday, 0.0, 0.0)
            now = int(istage)
            d = float(dtt)
            if k:
                tt += d
            if now != before:
                if now == 6 and before in (8, 9):
                    if not failure:
                        failure, failure_day = (1 if before == 8 else 2), sow + k
                elif 1 <= before <= 9:
                    stage_tt[before - 1] = tt
            if emerged:
                since += d
            elif now == 1 and before == 9:
                emerged, since = True, float(sumdtt)
            if daily:
                put_stage(now)
                put_leaf(leaf)
                put_dtt(d)
                put_sum(float(sumdtt))
                put_cum(float(cumdtt))
            if now == mature:
                break
        if now == mature:
            break
    days = k + 1  # the day the loop ended on, counted from the sowing day
    found = {"stage_tt": stage_tt, "tt": tt, "days": days, "failure": failure, "failure_day": failure_day}
    _store(out, i, a, found, columns if daily else None)


# Days converted to Python numbers at a time: the first block, each next
# one twice as long (a season that matures early converts few days beyond
# its last, a long one few blocks).
BLOCK_DAYS = 64


def _blocks(t, sow, stop):
    """The weather of days ``sow`` to ``stop - 1`` in blocks of
    :data:`BLOCK_DAYS` days, then twice as many each: (the first day's
    number counted from ``sow``, the days as tuples of Python numbers:
    yrdoy, tmax, tmin, srad, dayl, twilen, sw, ll, snow, leafno), each
    float32 value exactly, so the engine gets the same bits: quicker to
    take one at a time than array elements. ``snow`` 0 when the table has
    none, the leaf numbers None when it has none."""
    start, size = sow, BLOCK_DAYS
    while start < stop:
        cut = slice(start, min(start + size, stop))
        start, size = cut.stop, 2 * size
        n = cut.stop - cut.start
        columns = [c[cut].tolist() for c in (t.yrdoy, t.tmax, t.tmin, t.srad, t.dayl, t.twilen, t.sw, t.ll)]
        snow = t.snow[cut].tolist() if t.snow is not None else [0.0] * n
        leaves = t.leafno[cut].tolist() if t.leafno is not None else [None] * n
        yield cut.start - sow, zip(*columns, snow, leaves)


def _store(out, i, a: _InOut, found: dict, columns):
    """Row ``i`` of ``out``: the loop's own values (``found``), the engine's
    after the last day and the daily columns, when kept."""
    if columns is not None:
        for name, values in columns.items():
            out["daily_" + name][i, :found["days"]] = values
    for name, value in found.items():
        out[name][i] = value
    out["stgdoy"][i] = a.stgdoy
    for name in ("sumdtt", "cumdtt", "p3", "yremrg", "cday", "istage"):
        out[name][i] = getattr(a, name)
    matured = int(a.istage) == MATURE
    out["status"][i] = FAILED if found["failure"] else (MATURED if matured else ENDED)
