"""The season runner against a host's own hand-written daily loop.

    .venv-kit/bin/python -m pytest bench/bench_runner.py --benchmark-only

Both run the sample season from sowing to maturity with the same inputs and
the same leaf-number rule and keep the same daily outputs; the runner also
checks the input files, builds its tables and catches the engine's output.
The ratios are printed at the end as "season: bench_run_season... / direct
loop": the native engine (the default; target: well below 1) and the daily
engine (engine="daily", the reference; target: at most 1.3). The run
directory is written and then left to settle (see mzkit.core.cache), as one
not written a moment ago is: its files are then checked by their status, not
read again; bench_run_season_unchecked_files shows the cost when every run's
files are new.
"""

import os
import time

import numpy as np
import pytest

import mz
import mzkit
from mzkit.core.cache import SETTLED_NS
from mzkit.inputs.example import sample_inputs, write_example


@pytest.fixture(scope="module")
def season(tmp_path_factory):
    rundir = tmp_path_factory.mktemp("season")
    _, weather_file = write_example(rundir)
    time.sleep(SETTLED_NS / 1e9 + 0.1)
    inputs = sample_inputs()
    return rundir, mzkit.read_weather(weather_file), inputs.cultivar.phint, inputs.planting.sdepth


def direct_loop(rundir, w, phint, sdepth, fileid=1):
    f32, i32 = np.float32, np.int32
    cumdtt, dtt, sumdtt, p3 = (np.zeros((), f32) for _ in range(4))
    istage, yremrg, cday = (np.zeros((), i32) for _ in range(3))
    stgdoy = np.zeros(20, i32)
    dlayr = np.array([sdepth + 10.0], f32)
    ll, sw = np.zeros(1, f32), np.zeros(1, f32)
    yrsim = w.yrdoy[0]
    phenol = mz.mz_phenol
    out_stage, out_dtt, out_sum, out_cum = [], [], [], []
    old = os.getcwd()
    os.chdir(rundir)
    try:
        phenol(fileid, 1, 0.0, dlayr, 0, ll, 1, 0.0, 0.0, 0.0, sw, 0.0, 0.0, 0.0, 0.0, yrsim, yrsim, cumdtt, dtt,
               0.0, 0.0, 0, istage, -99, stgdoy, sumdtt, 0.0, 0.0, 0.0, yremrg, 0.0, 0.0, 0.0, p3, 0.0, cday, 0.0,
               0.0)
        emerged, tt_emergence, stage = False, 0.0, 7
        for i in range(len(w)):
            leaf = 1 + int(tt_emergence / phint) if emerged else 0
            ll[0], sw[0] = w.ll[i], w.sw[i]
            phenol(fileid, 2, w.dayl[i], dlayr, leaf, ll, 1, w.snow[i], w.srad[i], 0.0, sw, w.tmax[i], w.tmin[i],
                   w.twilen[i], 0.0, w.yrdoy[i], yrsim, cumdtt, dtt, 0.0, 0.0, 0, istage, -99, stgdoy, sumdtt, 0.0,
                   0.0, 0.0, yremrg, 0.0, 0.0, 0.0, p3, 0.0, cday, 0.0, 0.0)
            new, d = int(istage), float(dtt)
            out_stage.append(new)
            out_dtt.append(d)
            out_sum.append(float(sumdtt))
            out_cum.append(float(cumdtt))
            if emerged:
                tt_emergence += d
            elif stage == 9 and new == 1:
                emerged, tt_emergence = True, float(sumdtt)
            stage = new
            if new == 10:
                break
    finally:
        os.chdir(old)
    return out_stage, out_dtt, out_sum, out_cum, stgdoy.tolist()


@pytest.mark.benchmark(group="season")
def bench_direct_loop(benchmark, season):
    benchmark.extra_info["floor"] = "direct loop"
    stages = benchmark(direct_loop, *season)[0]
    assert stages[-1] == 10


@pytest.mark.benchmark(group="season")
def bench_run_season(benchmark, season):
    rundir, weather, _, _ = season
    result = benchmark(mzkit.run_season, rundir, weather)
    assert result.matured
    assert result.daily["istage"].tolist() == direct_loop(*season)[0]


@pytest.mark.benchmark(group="season")
def bench_run_season_daily_engine(benchmark, season):
    benchmark.extra_info["targets"] = {"direct loop": 1.3}
    rundir, weather, _, _ = season
    result = benchmark(mzkit.run_season, rundir, weather, engine="daily")
    assert result.daily["istage"].tolist() == direct_loop(*season)[0]


@pytest.mark.benchmark(group="season")
def bench_run_season_unchecked_files(benchmark, season):
    # Every round as if the files were new: the checker and the loading read
    # all three (a batch of fresh run directories pays this once per run).
    from mzkit.core.cache import INPUTS

    rundir, weather, _, _ = season

    def run():
        INPUTS.clear()
        return mzkit.run_season(rundir, weather)

    assert benchmark(run).matured
