"""A daily mz.mz_phenol call against two floors that take the same 38 objects.

Every call first puts the run back to the start of the juvenile phase
(istage 1, sumdtt 0), so that each measured call runs the thermal time and a
stage branch; the floors do the same two assignments, so that the ratios
compare like with like.
"""

import pytest

import mz
import mzfloor
from hostargs import HostArgs, copy_sample_inputs


@pytest.fixture
def host(request, tmp_path, monkeypatch):
    monkeypatch.chdir(copy_sample_inputs(tmp_path))
    h = HostArgs(request.param)
    mz.mz_phenol(*h.call_args(1))
    return h


def _daily(benchmark, fn, h):
    args = h.call_args(2)
    istage, sumdtt = h.istage, h.sumdtt

    def one_day():
        istage[()] = 1
        sumdtt[()] = 0.0
        fn(*args)

    # Fixed iterations per round for every function: left to calibrate on
    # its own, pytest-benchmark picks different counts for calls this short,
    # and the timer's own cost then skews the ratios.
    benchmark.pedantic(one_day, iterations=1000, rounds=300, warmup_rounds=10)


@pytest.mark.parametrize("host", ["arrays", "floats"], indirect=True)
@pytest.mark.benchmark(group="daily call")
def bench_mz_phenol(benchmark, host):
    _daily(benchmark, mz.mz_phenol, host)
    assert int(host.istage) == 1 and float(host.dtt) > 0.0


@pytest.mark.parametrize("host", ["arrays"], indirect=True)
@pytest.mark.benchmark(group="daily call")
def bench_floor_noop(benchmark, host):
    benchmark.extra_info["floor"] = "receive only"
    _daily(benchmark, mzfloor.noop, host)


@pytest.mark.parametrize("host", ["arrays"], indirect=True)
@pytest.mark.benchmark(group="daily call")
def bench_floor_parse(benchmark, host):
    benchmark.extra_info["floor"] = "parse"
    _daily(benchmark, mzfloor.parse, host)
