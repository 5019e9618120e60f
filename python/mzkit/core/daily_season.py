"""The daily engine of :func:`mzkit.run_season`: a run initialisation and
one call of ``mz.mz_phenol`` per day, inside the run directory, as a host of
the module drives it. The reference the native engine is compared with.
"""

from __future__ import annotations

import os
import sys
from contextlib import contextmanager
from pathlib import Path

import numpy as np

from .errors import InputFileError
from .stages import FAILURE_MESSAGES, MATURE

RUNINIT = 1
DAILY = 2


def daily_season(rundir: Path, fileid: int, w: Weather, phint: float, layer: float, start: int, end: int):
    """Days ``start`` to ``end - 1`` of ``w`` (or until maturity) in
    ``rundir``: (daily columns, failure or None, stgdoy); a failure is
    (message, date, stage code the crop failed in)."""
    state = _InOut(layer)
    with _engine_in(rundir) as capture:
        _initialise(state, fileid, w.yrdoy[start], capture, rundir)
        days, failure = _daily_loop(state, w, phint, fileid, start, end, capture)
    return days, failure, state.stgdoy.tolist()


class _Capture:
    """Stand-in for sys.stdout during a run: keeps what the engine writes."""

    def __init__(self):
        self.parts = []

    def write(self, text):
        self.parts.append(text)
        return len(text)

    def flush(self):
        pass

    def text(self) -> str:
        return "".join(self.parts)


@contextmanager
def _engine_in(rundir: Path):
    """Run the block in ``rundir`` with standard output kept in a capture;
    the working directory and sys.stdout are restored afterwards."""
    capture = _Capture()
    old_cwd = os.getcwd()
    old_stdout = sys.stdout
    os.chdir(rundir)
    sys.stdout = capture
    try:
        yield capture
    finally:
        sys.stdout = old_stdout
        os.chdir(old_cwd)


class _InOut:
    """The arrays a run passes to the engine on every call: the in/out
    values carry the crop from one day to the next."""

    def __init__(self, layer: float):
        f32, i32 = np.float32, np.int32
        self.cumdtt, self.dtt, self.sumdtt, self.p3 = (np.zeros((), f32) for _ in range(4))
        self.istage, self.yremrg, self.cday = (np.zeros((), i32) for _ in range(3))
        self.stgdoy = np.zeros(20, i32)
        self.dlayr = np.array([layer], f32)
        self.ll = np.zeros(1, f32)
        self.sw = np.zeros(1, f32)


def _initialise(a: _InOut, fileid: int, yrsim: int, capture: _Capture, rundir: Path):
    """The run initialisation: loads the files of the working directory."""
    import mz

    try:
        mz.mz_phenol(fileid, RUNINIT, 0.0, a.dlayr, 0, a.ll, 1, 0.0, 0.0, 0.0, a.sw, 0.0, 0.0, 0.0, 0.0,
                     yrsim, yrsim, a.cumdtt, a.dtt, 0.0, 0.0, 0, a.istage, -99, a.stgdoy, a.sumdtt, 0.0, 0.0, 0.0,
                     a.yremrg, 0.0, 0.0, 0.0, a.p3, 0.0, a.cday, 0.0, 0.0)
    except SystemExit:
        # The checker passed the files but the loading stopped: report it
        # rather than let the process end.
        code = capture.text().strip() or None
        raise InputFileError(rundir, None, None, None, code, "the run initialisation stopped on these inputs") from None


def _daily_loop(a: _InOut, w: Weather, phint: float, fileid: int, start: int, end: int, capture: _Capture):
    """Days ``start`` to ``end - 1`` of ``w`` (or until maturity) after a run
    initialisation: (daily columns, failure or None); a failure is
    (message, date, stage code the crop failed in)."""
    import mz

    # The leaf rule of mzkit.native.leaf_number, called without its wrapper.
    from .._native import leaf_number

    phenol = mz.mz_phenol
    cumdtt, dtt, sumdtt, p3 = a.cumdtt, a.dtt, a.sumdtt, a.p3
    istage, yremrg, cday, stgdoy = a.istage, a.yremrg, a.cday, a.stgdoy
    dlayr, ll_a, sw_a = a.dlayr, a.ll, a.sw

    yrdoy_all = w.yrdoy
    yrsim = yrdoy_all[start]
    out = {k: [] for k in ("istage", "leafno", "dtt", "sumdtt", "cumdtt")}
    put_stage, put_leaf, put_dtt, put_sum, put_cum = (out[k].append for k in out)
    given_leaf = w.leafno
    emerged = False
    since_emergence = 0.0
    stage = 7
    failure = None
    tmax, tmin, srad, snow = w.tmax, w.tmin, w.srad, w.snow
    dayl, twilen, sw, ll = w.dayl, w.twilen, w.sw, w.ll
    for i in range(start, end):
        if given_leaf is not None:
            leaf = given_leaf[i]
        elif emerged:
            leaf = leaf_number(since_emergence, phint)
        else:
            leaf = 0
        ll_a[0] = ll[i]
        sw_a[0] = sw[i]
        phenol(fileid, DAILY, dayl[i], dlayr, leaf, ll_a, 1, snow[i], srad[i], 0.0, sw_a,
               tmax[i], tmin[i], twilen[i], 0.0, yrdoy_all[i], yrsim, cumdtt, dtt, 0.0, 0.0, 0,
               istage, -99, stgdoy, sumdtt, 0.0, 0.0, 0.0, yremrg, 0.0, 0.0, 0.0, p3, 0.0, cday,
               0.0, 0.0)
        new = int(istage)
        d = float(dtt)
        s = float(sumdtt)
        put_stage(new)
        put_leaf(leaf)
        put_dtt(d)
        put_sum(s)
        put_cum(float(cumdtt))
        if emerged:
            since_emergence += d
        elif new == 1 and stage == 9:
            emerged = True
            since_emergence = s
        elif new == 6 and stage in (8, 9):
            failure = (_failure_text(capture.text(), stage), w.dates[i], stage)
        stage = new
        if new == MATURE:
            break
    return out, failure


def _failure_text(written: str, stage: int) -> str:
    lines = [ln.strip() for ln in written.splitlines() if ln.strip()]
    return lines[-1] if lines else FAILURE_MESSAGES[0 if stage == 8 else 1]
