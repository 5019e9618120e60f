"""A daily mz.mz_phenol call against two floors that take the same 38 objects.

Every call first puts the run back to the start of the juvenile phase
(istage 1, sumdtt 0), so that each measured call runs the thermal time and a
stage branch; the floors do the same two assignments, so that the ratios
compare like with like.

Two days: one whose thermal time is the daily mean (neither limit crossed)
and one that crosses the optimum, so that the 24 hourly values are summed.
Two call forms: the 38 objects by position (``f(*args)``) and by keyword
(``f(**kwargs)``); each is compared with the parse-only floor called the
same way.

| subject                | floor             | target                          |
|------------------------|-------------------|---------------------------------|
| positional daily call  | parse, positional | at most 1.00x                   |
| keyword daily call     | parse, keyword    | no slower than the parser path  |
|                        |                   | that every call took (1.03x)    |
"""

import pytest

import mz
import mzfloor
from hostargs import JUNE_DAY, NAMES, HostArgs, copy_sample_inputs

# Leaf 12: past the soil-temperature rule, so the air temperature decides.
LEAFNO = 12
DAYS = {
    "daily mean": JUNE_DAY,
    "hourly": dict(JUNE_DAY, tmax=35.6),  # above the optimum (34 C)
}
# Targets against the parse-only floor called the same way. 1.03x is the
# best a keyword call made when every call went through the parser.
TARGETS = {"positional": 1.00, "keyword": 1.03}


@pytest.fixture
def host(request, tmp_path, monkeypatch):
    monkeypatch.chdir(copy_sample_inputs(tmp_path))
    h = HostArgs(request.param)
    mz.mz_phenol(*h.call_args(1))
    return h


def _daily(benchmark, fn, h, day="daily mean", form="positional"):
    args = h.call_args(2, day=DAYS[day], leafno=LEAFNO)
    kwargs = dict(zip(NAMES, args))
    istage, sumdtt = h.istage, h.sumdtt

    if form == "positional":
        def one_day():
            istage[()] = 1
            sumdtt[()] = 0.0
            fn(*args)
    else:
        def one_day():
            istage[()] = 1
            sumdtt[()] = 0.0
            fn(**kwargs)

    benchmark.extra_info["call"] = form
    # Fixed iterations per round for every function: left to calibrate on
    # its own, pytest-benchmark picks different counts for calls this short,
    # and the timer's own cost then skews the ratios.
    benchmark.pedantic(one_day, iterations=1000, rounds=300, warmup_rounds=10)


@pytest.mark.parametrize(
    "host, day, form",
    [("arrays", "daily mean", "positional"), ("arrays", "hourly", "positional"),
     ("floats", "daily mean", "positional"), ("arrays", "daily mean", "keyword"),
     ("arrays", "hourly", "keyword")],
    indirect=["host"],
    ids=["arrays-mean-positional", "arrays-hourly-positional", "floats-mean-positional",
         "arrays-mean-keyword", "arrays-hourly-keyword"],
)
@pytest.mark.benchmark(group="daily call")
def bench_mz_phenol(benchmark, host, day, form):
    benchmark.extra_info["targets"] = {f"parse, {form}": TARGETS[form]}
    _daily(benchmark, mz.mz_phenol, host, day, form)
    assert int(host.istage) == 1 and float(host.dtt) > 0.0


@pytest.mark.parametrize("host", ["arrays"], indirect=True)
@pytest.mark.benchmark(group="daily call")
def bench_floor_noop(benchmark, host):
    benchmark.extra_info["floor"] = "receive only"
    _daily(benchmark, mzfloor.noop, host)


@pytest.mark.parametrize("host", ["arrays"], indirect=True)
@pytest.mark.parametrize("form", ["positional", "keyword"])
@pytest.mark.benchmark(group="daily call")
def bench_floor_parse(benchmark, host, form):
    benchmark.extra_info["floor"] = f"parse, {form}"
    _daily(benchmark, mzfloor.parse, host, form=form)
