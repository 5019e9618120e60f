"""The reference for :func:`mzkit.native.run_many`: the same seasons through
the daily loop over ``mz.mz_phenol``, one call per day, as a Python host
drives the module.

Each season starts with a run initialisation inside its parameter set's run
directory (the working directory is restored afterwards; what the engine
writes to standard output is kept, not printed, and a crop failure adds its
line to ``fort.20`` there, as it does for any host of ``mz``). Slow, and one
season at a time per process: it exists to be compared with.
"""

from __future__ import annotations

import contextlib
import io
import os

import numpy as np

from .. import _native
from .engine import ENDED, FAILED, MATURED

RUNINIT, DAILY, MATURE = 1, 2, 10
NSTG = 20


@contextlib.contextmanager
def _inside(rundir):
    old = os.getcwd()
    os.chdir(rundir)
    try:
        with contextlib.redirect_stdout(io.StringIO()):
            yield
    finally:
        os.chdir(old)


def run_daily(params, tables, param, table, sow, stop, daily: bool) -> dict:
    """Arrays as :func:`mzkit.native.run_many` returns them."""
    n = len(param)
    width = int(max((stop - sow).max(), 0)) if n else 0
    out = _outputs(n, width if daily else 0)
    for i in range(n):
        p = params[param[i]]
        if p.source is None:
            raise ValueError(f"season {i}: the daily path needs a parameter set loaded from files")
        t = tables[table[i]]
        if not (0 <= sow[i] < len(t) and sow[i] < stop[i] <= len(t)):
            raise ValueError(f"season {i}: sowing index {sow[i]} and stop index {stop[i]} do not fit weather "
                             f"table {table[i]} ({len(t)} days)")
        _season(p, t, int(sow[i]), int(stop[i]), out, i, daily)
    return out


def _outputs(n, width):
    z = np.zeros
    out = {"stgdoy": z((n, NSTG), np.int32), "stage_tt": z((n, NSTG)), "tt": z(n), "sumdtt": z(n, np.float32),
           "cumdtt": z(n, np.float32), "p3": z(n, np.float32), "yremrg": z(n, np.int32), "cday": z(n, np.int32),
           "istage": z(n, np.int32), "days": z(n, np.int32), "failure_day": z(n, np.int32),
           "failure": z(n, np.int8), "status": z(n, np.int8)}
    if width:
        for name, t in (("istage", np.int32), ("leafno", np.int32), ("dtt", np.float32), ("sumdtt", np.float32),
                        ("cumdtt", np.float32)):
            out["daily_" + name] = z((n, width), t)
    return out


def _season(p, t, sow, stop, out, i, daily):
    import mz

    phenol = mz.mz_phenol
    f32, i32 = np.float32, np.int32
    cumdtt, dtt, sumdtt, p3 = (np.zeros((), f32) for _ in range(4))
    istage, yremrg, cday = (np.zeros((), i32) for _ in range(3))
    stgdoy = np.zeros(NSTG, i32)
    dlayr = np.array([f32(p["sdepth"]) + f32(10.0)], f32)
    ll_a, sw_a = np.zeros(1, f32), np.zeros(1, f32)
    rundir, fileid = p.source
    yrsim = int(t.yrdoy[sow])
    phint = float(p["phint"])
    snow = t.snow if t.snow is not None else np.zeros(len(t), f32)

    stage_tt = np.full(NSTG, np.nan)
    tt, since, emerged = 0.0, 0.0, False
    failure, failure_day, days = 0, -1, 0
    with _inside(rundir):
        phenol(fileid, RUNINIT, 0.0, dlayr, 0, ll_a, 1, 0.0, 0.0, 0.0, sw_a, 0.0, 0.0, 0.0, 0.0, yrsim, yrsim,
               cumdtt, dtt, 0.0, 0.0, 0, istage, -99, stgdoy, sumdtt, 0.0, 0.0, 0.0, yremrg, 0.0, 0.0, 0.0, p3,
               0.0, cday, 0.0, 0.0)
        for day in range(sow, stop):
            if t.leafno is not None:
                leaf = int(t.leafno[day])
            else:
                leaf = _native.leaf_number(since, phint) if emerged else 0
            ll_a[0] = t.ll[day]
            sw_a[0] = t.sw[day]
            before = int(istage)
            phenol(fileid, DAILY, t.dayl[day], dlayr, leaf, ll_a, 1, snow[day], t.srad[day], 0.0, sw_a,
                   t.tmax[day], t.tmin[day], t.twilen[day], 0.0, int(t.yrdoy[day]), yrsim, cumdtt, dtt, 0.0,
                   0.0, 0, istage, -99, stgdoy, sumdtt, 0.0, 0.0, 0.0, yremrg, 0.0, 0.0, 0.0, p3, 0.0, cday,
                   0.0, 0.0)
            now = int(istage)
            d = float(dtt)
            if day > sow:
                tt += d
            if now == 6 and before in (8, 9):
                if not failure:
                    failure, failure_day = (1 if before == 8 else 2), day
            elif now != before and 1 <= before <= 9:
                stage_tt[before - 1] = tt
            if emerged:
                since += d
            elif now == 1 and before == 9:
                emerged, since = True, float(sumdtt)
            if daily:
                for name, v in (("istage", now), ("leafno", leaf), ("dtt", dtt), ("sumdtt", sumdtt),
                                ("cumdtt", cumdtt)):
                    out["daily_" + name][i, days] = v
            days += 1
            if now == MATURE:
                break

    out["stgdoy"][i] = stgdoy
    out["stage_tt"][i] = stage_tt
    out["tt"][i] = tt
    for name, v in (("sumdtt", sumdtt), ("cumdtt", cumdtt), ("p3", p3), ("yremrg", yremrg), ("cday", cday),
                    ("istage", istage)):
        out[name][i] = v
    out["days"][i] = days
    out["failure"][i] = failure
    out["failure_day"][i] = failure_day
    out["status"][i] = FAILED if failure else (MATURED if int(istage) == MATURE else ENDED)
