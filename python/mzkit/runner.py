"""The season runner: owns the daily loop over ``mz.mz_phenol``.

Leaf number rule (used when the weather table has no ``leafno`` column):
0 until emergence; from the day after emergence, 1 plus the number of whole
``phint`` intervals of thermal time summed since emergence (the thermal time
carried past emergence included). The engine only asks whether the leaf
number is above 10, which selects air- rather than soil-temperature methods
for the day's thermal time.
"""

from __future__ import annotations

import os
import sys
from pathlib import Path

import numpy as np

from .checker import check_run
from .errors import InputFileError, SeasonError
from .result import SeasonResult, build_result
from .stages import MATURE
from .weather import Weather, parse_date, read_weather

RUNINIT = 1
DAILY = 2
# The seed layer reaches this far below the seed: the soil water of the
# weather table is then the water around the seed.
LAYER_BELOW_SEED = 10.0

FAILURE_MESSAGES = (
    "Crop failure because of lack of germination within 15 days of sowing",
    "Seed ran out of metabolite due to deep planting",
)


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


def seed_layer_thickness(sdepth: float) -> float:
    """Thickness (cm) of the one soil layer passed to the engine."""
    return float(sdepth) + LAYER_BELOW_SEED


def run_season(rundir, weather, *, fileid: int = 1, stop=None, lat=None, sow=None) -> SeasonResult:
    """Run one season of the crop whose inputs are in ``rundir``.

    The inputs are checked first (:func:`mzkit.check_run`), so a bad file
    raises :class:`InputFileError` instead of ending the process. ``weather``
    is a :class:`Weather` or anything :func:`mzkit.read_weather` takes (with
    ``lat`` for tables without day lengths). The season is sown on ``sow``
    (default: the first day of the table) and runs until maturity, the date
    ``stop`` (inclusive) or the end of the table, whichever comes first.

    The season runs inside ``rundir`` (the working directory is restored
    afterwards) and what the engine writes to standard output is kept, not
    printed: a crop failure's message is in the result's ``failure``. The
    engine creates its detail output fort.20 in the working directory of the
    process's first crop failure, so in the ``rundir`` of the first failing
    season, and adds later failures of the process to that file. The engine
    keeps one crop state per process: run one season at a time per process.
    """
    rundir = Path(rundir)
    loaded = check_run(rundir, fileid)
    w = read_weather(weather, lat=lat)
    start = w.index(parse_date(sow)) if sow is not None else 0
    end = w.index(parse_date(stop)) + 1 if stop is not None else len(w)
    if end <= start:
        raise SeasonError(f"the stop date {stop} is before the sowing date {w.dates[start].isoformat()}")
    if w.leafno is None and not loaded.phint > 0.0:
        raise SeasonError(f"phint is {loaded.phint:g} in {loaded.run_input.name}: the leaf-number rule needs a "
                          "positive phint (or give the weather a leafno column)")
    return _run(rundir, w, loaded.phint, seed_layer_thickness(loaded.sdepth), int(fileid), start, end)


def _run(rundir: Path, w: Weather, phint: float, layer: float, fileid: int, start: int, end: int):
    import mz

    phenol = mz.mz_phenol
    f32, i32 = np.float32, np.int32
    cumdtt, dtt, sumdtt, p3 = (np.zeros((), f32) for _ in range(4))
    istage, yremrg, cday = (np.zeros((), i32) for _ in range(3))
    stgdoy = np.zeros(20, i32)
    dlayr = np.array([layer], f32)
    ll_a = np.zeros(1, f32)
    sw_a = np.zeros(1, f32)

    yrdoy_all = w.yrdoy
    yrsim = yrdoy_all[start]
    out_istage, out_leaf, out_dtt, out_sum, out_cum = [], [], [], [], []
    given_leaf = w.leafno
    emerged = False
    since_emergence = 0.0
    stage = 7
    failure = None

    capture = _Capture()
    old_cwd = os.getcwd()
    old_stdout = sys.stdout
    os.chdir(rundir)
    sys.stdout = capture
    try:
        try:
            phenol(fileid, RUNINIT, 0.0, dlayr, 0, ll_a, 1, 0.0, 0.0, 0.0, sw_a, 0.0, 0.0, 0.0, 0.0,
                   yrsim, yrsim, cumdtt, dtt, 0.0, 0.0, 0, istage, -99, stgdoy, sumdtt, 0.0, 0.0, 0.0,
                   yremrg, 0.0, 0.0, 0.0, p3, 0.0, cday, 0.0, 0.0)
        except SystemExit:
            # The checker passed the files but the loading stopped: report it
            # rather than let the process end.
            code = capture.text().strip() or None
            raise InputFileError(rundir, None, None, None, code,
                                 "the run initialisation stopped on these inputs") from None
        tmax, tmin, srad, snow = w.tmax, w.tmin, w.srad, w.snow
        dayl, twilen, sw, ll = w.dayl, w.twilen, w.sw, w.ll
        for i in range(start, end):
            if given_leaf is not None:
                leaf = given_leaf[i]
            elif emerged:
                leaf = 1 + int(since_emergence / phint)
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
            out_istage.append(new)
            out_leaf.append(leaf)
            out_dtt.append(d)
            out_sum.append(s)
            out_cum.append(float(cumdtt))
            if emerged:
                since_emergence += d
            elif new == 1 and stage == 9:
                emerged = True
                since_emergence = s
            elif new == 6 and stage in (8, 9):
                failure = (_failure_text(capture.text(), stage), w.dates[i])
            stage = new
            if new == MATURE:
                break
    finally:
        sys.stdout = old_stdout
        os.chdir(old_cwd)

    n = len(out_istage)
    return build_result(w.dates[start:start + n], yrdoy_all[start:start + n], out_istage, out_leaf, out_dtt,
                        out_sum, out_cum, stgdoy.tolist(), failure, fileid, str(rundir))


def _failure_text(written: str, stage: int) -> str:
    lines = [ln.strip() for ln in written.splitlines() if ln.strip()]
    return lines[-1] if lines else FAILURE_MESSAGES[0 if stage == 8 else 1]


__all__ = ["run_season", "seed_layer_thickness", "SeasonResult"]
