"""run_many's contract: errors that name the season, parameter sets, Ctrl-C,
several Python threads at once, and nothing written anywhere."""

import contextlib
import dataclasses
import gc
import os
import re
import pickle
import platform
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

from mzkit import InputFileError
from mzkit.inputs.example import write_example
from mzkit.native import ParameterSet, WeatherTable, leaf_number, run_many

from random_seasons import random_table


@pytest.fixture(scope="module")
def crop(tmp_path_factory):
    directory = tmp_path_factory.mktemp("sample")
    write_example(directory)
    return ParameterSet.load(directory)


@pytest.fixture(scope="module")
def table():
    return random_table(np.random.default_rng(5), 300)


@pytest.mark.parametrize("param, tab, sow, stop, message", [
    ([0, 1], [0, 0], [0, 0], [10, 10], "season 1: parameter set 1 does not exist (1 given)"),
    ([0, 0], [0, 2], [0, 0], [10, 10], "season 1: weather table 2 does not exist (1 given)"),
    ([0, 0], [0, 0], [0, -1], [10, 10], "season 1: sowing index -1 is outside weather table 0 (300 days)"),
    ([0, 0], [0, 0], [0, 5], [10, 5], "season 1: stop index 5 must be after the sowing index 5 and at most 300"),
    ([0, 0], [0, 0], [0, 0], [10, 301], "season 1: stop index 301 must be after the sowing index 0 and at most 300"),
    ([0, 0], [0, 0], [0], [10, 10], "sow has 1 values, not 2"),
], ids=["param", "table", "sow", "stop-before-sow", "stop-past-end", "lengths"])
def test_a_season_that_cannot_run_is_named(crop, table, param, tab, sow, stop, message):
    with pytest.raises(ValueError, match=re.escape(message)):
        run_many([crop], [table], param, tab, sow, stop)


def column(text, n=1):
    return [text] * n


@pytest.mark.parametrize("param, tab, message", [
    ([0, -1], [0, 0], "season 1: parameter set -1 does not exist (1 given)"),
    ([0, 0], [0, -1], "season 1: weather table -1 does not exist (1 given)"),
], ids=["param", "table"])
def test_both_engines_refuse_a_negative_index(crop, table, param, tab, message):
    for engine in ("native", "daily"):
        with pytest.raises(ValueError, match=re.escape(message)):
            run_many([crop], [table], param, tab, [0, 0], [10, 10], engine=engine)


def bent(table):
    """A copy of the table whose tmax array was reshaped in place after the table took it."""
    t = dataclasses.replace(table, tmax=table.tmax.copy())
    t.tmax.shape = (len(t) // 2, 2)
    return t


@pytest.mark.parametrize("call, error, message", [
    (lambda c, t: run_many([c], [t], [0], [0], [0.5], [10]), TypeError, ""),
    (lambda c, t: run_many([c], [t], [0], [0], [2**40], [10]), OverflowError, ""),
    (lambda c, t: run_many([object()], [t], [0], [0], [0], [10]), TypeError, ""),
    (lambda c, t: run_many((p for p in [object()]), [t], [0], [0], [0], [10]), TypeError,
     "parameter set 0 must be a ParameterSet, not object"),
    (lambda c, t: run_many([c], [t], [0], [0], [0], [10], threads=0), ValueError, ""),
    (lambda c, t: run_many([c], [t], [0], [0], [0], [10], threads=2.5), TypeError, "threads must be a whole number"),
    (lambda c, t: WeatherTable([2021100], [20.0, 21.0], [10.0], [15.0], [13.0], [14.0], [0.2], [0.1]), ValueError, ""),
    (lambda c, t: WeatherTable([2021100], column("x"), *[column(1.0)] * 6), ValueError, "tmax: could not convert"),
    (lambda c, t: setattr(dataclasses.replace(t), "sw", t.sw[:-1]), ValueError, "sw has 299 values, not 300"),
    (lambda c, t: WeatherTable([2021100], np.ma.array([20.0], mask=[1]), *[column(1.0)] * 6), ValueError,
     "tmax has masked values"),
    (lambda c, t: run_many([c], [t], [0], [0], np.ma.array([0], mask=[1]), [10]), ValueError, "sow has masked values"),
    (lambda c, t: WeatherTable.from_weather(t.tmax), TypeError, "from_weather takes a mzkit.Weather"),
    (lambda c, t: ParameterSet(5), TypeError, "a ParameterSet holds a loaded parameter set"),
    (lambda c, t: run_many([c], [t, bent(t)], [0], [1], [0], [10]), TypeError,
     "weather table 1: tmax must be a 1-D contiguous float32 array"),
    (lambda c, t: c.replace(p9=1.0), KeyError, ""),
    (lambda c, t: c.replace(**{"p1\udcff": 1.0}), KeyError, "is not a parameter of the engine"),
    (lambda c, t: c.replace(p1=1e300), OverflowError, ""),
    (lambda c, t: c.replace(p1=10**400), OverflowError, "p1: 1000"),
    (lambda c, t: c.replace(cday=2**70), OverflowError, "cday: 1180591620717411303424 is beyond the 32-bit"),
    (lambda c, t: c.replace(cday="15"), TypeError, "cday must be a whole number, not str"),
    (lambda c, t: c.replace(p5=None), TypeError, "p5 must be a number, not NoneType"),
], ids=["real-index", "huge-index", "not-a-set", "not-a-set-from-a-generator", "no-threads", "part-threads",
        "ragged-table", "text-for-weather", "shorter-column-assigned", "masked-weather", "masked-index",
        "weather-of-an-array", "not-a-loaded-set",
        "column-reshaped-in-place", "unknown-field", "unencodable-field", "beyond-float", "int-beyond-float",
        "int-beyond-int32", "text-for-int", "none-for-real"])
def test_bad_arguments_raise_before_anything_runs(crop, table, call, error, message):
    with pytest.raises(error, match=re.escape(message) if message else None):
        call(crop, table)


def test_columns_are_taken_as_the_native_call_needs_them(crop, table):
    want = run_many([crop], [table], [0], [0], [0], [300], daily=True)
    unaligned = np.frombuffer(b"\0" + table.tmax.tobytes(), np.float32, len(table), 1)
    columns = dict(yrdoy=table.yrdoy.astype(">i4"), tmax=unaligned, tmin=table.tmin.astype(np.float64),
                   srad=list(table.srad), dayl=table.dayl, twilen=table.twilen, sw=table.sw, ll=table.ll,
                   snow=table.snow)
    got = run_many([crop], [WeatherTable(**columns)], [0], [0], [0], [300], daily=True)
    assert np.array_equal(got.daily_dtt, want.daily_dtt) and np.array_equal(got.stgdoy, want.stgdoy)
    # A column assigned later is the one that runs.
    warmer = WeatherTable(**columns)
    warmer.tmax = table.tmax + 8.0
    fresh = WeatherTable(**{**columns, "tmax": table.tmax + 8.0})
    a, b = (run_many([crop], [t], [0], [0], [0], [300], daily=True) for t in (warmer, fresh))
    assert np.array_equal(a.daily_dtt, b.daily_dtt) and not np.array_equal(a.daily_dtt, want.daily_dtt)


def test_any_whole_number_of_threads_runs(crop, table):
    want = run_many([crop], [table], np.zeros(100, int), np.zeros(100, int), np.arange(100), np.full(100, 300))
    for threads in (np.int64(3), 2**70):
        got = run_many([crop], [table], np.zeros(100, int), np.zeros(100, int), np.arange(100), np.full(100, 300),
                       threads=threads)
        assert np.array_equal(got.stgdoy, want.stgdoy)


def test_parameter_sets_replace_and_pickle(crop, table):
    late = crop.replace(p1=crop["p1"] + 80.0, cday=20)
    assert late["cday"] == 20 and crop["cday"] == 15
    assert late.as_dict().keys() == set(ParameterSet.FIELDS)
    back = pickle.loads(pickle.dumps(late))
    assert back.as_dict() == late.as_dict()
    a, b = (run_many([p], [table], [0], [0], [0], [300]) for p in (crop, back))
    assert a.stgdoy[0, 0] < b.stgdoy[0, 0]  # a longer juvenile phase ends later


def test_replace_takes_the_record_names_and_keeps_the_short_ones(crop):
    from mzkit.native import ENGINE_FIELDS

    values = {key: crop[short] + 1 for key, short in ENGINE_FIELDS.items()}
    by_record = crop.replace(values)
    assert by_record.as_dict() == crop.replace(**{ENGINE_FIELDS[k]: v for k, v in values.items()}).as_dict()
    assert by_record.as_dict() != crop.as_dict()
    assert crop.replace({"cultivar.p1": 250.0}, p5=700.0).as_dict() == crop.replace(p1=250.0, p5=700.0).as_dict()


def test_a_set_from_records_equals_the_set_from_their_files(crop):
    from mzkit.inputs.example import sample_inputs

    assert ParameterSet.from_inputs(sample_inputs()).as_dict() == crop.as_dict()


def test_a_bad_run_directory_is_an_input_error(tmp_path):
    write_example(tmp_path)
    (tmp_path / "TALVO 1.INP").unlink()
    with pytest.raises(InputFileError):
        ParameterSet.load(tmp_path)


def test_nothing_is_written_and_the_directory_stays(crop, tmp_path, monkeypatch, capfd):
    monkeypatch.chdir(tmp_path)
    rng = np.random.default_rng(9)
    dry = random_table(rng, 200)
    dry.sw[:] = 0.05  # no germination: a crop failure on every season
    r = run_many([crop], [dry], np.zeros(50, int), np.zeros(50, int), np.arange(50), np.full(50, 200))
    assert (r.failure == 1).all()
    assert os.getcwd() == str(tmp_path) and list(tmp_path.iterdir()) == []
    assert capfd.readouterr() == ("", "")


def test_leaf_rule_is_capped():
    assert leaf_number(79.9, 40.0) == 2
    assert leaf_number(1e9, 1e-7) == 1000


def cold_world(crop, seasons, days):
    """Seasons too cold to emerge, so each runs to its stop day; the columns
    share two arrays (0.3 everywhere, ll 0.1) to keep a long table small."""
    warm, low = np.full(days, 0.3, np.float32), np.full(days, 0.1, np.float32)
    cold = WeatherTable(np.full(days, 2021001, np.int32), warm, warm, warm, warm, warm, warm, low)
    zeros = np.zeros(seasons, np.int32)
    return [crop], [cold], zeros, zeros, zeros, np.full(seasons, days, np.int32)


@pytest.mark.parametrize("seasons, days, threads", [(3000, 200_000, 2), (30, 1 << 23, 2), (40_000, 60_000, 1)],
                         ids=["many-seasons", "few-long-seasons", "seasons-the-calling-thread-runs"])
def test_ctrl_c_stops_a_long_run_promptly(crop, seasons, days, threads):
    args = cold_world(crop, seasons, days)  # 6e8, 2.5e8 or 2.4e9 daily steps: seconds
    main = threading.main_thread().ident
    timer = threading.Timer(0.3, lambda: signal.pthread_kill(main, signal.SIGINT))
    start = time.perf_counter()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            run_many(*args, threads=threads)
    finally:
        timer.cancel()
    assert time.perf_counter() - start < 2.0


def test_the_calling_thread_sleeps_while_others_run_long_seasons(crop):
    # Seasons too long for the calling thread to run (it would look at
    # signals too seldom): it waits for the pool's thread, without spinning.
    args = cold_world(crop, 4, 1 << 22)
    cpu, wall = time.process_time(), time.perf_counter()
    run_many(*args, threads=1)
    cpu, wall = time.process_time() - cpu, time.perf_counter() - wall
    assert cpu < 1.3 * wall


def test_results_beyond_the_machine_memory_are_a_memory_error(crop):
    # One long season makes every season's daily rows that long: each array
    # within memory (granted, its pages untouched), all of them beyond it.
    memory = os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    days = 1 << 20
    n = int(1.5 * memory / (20 * days)) + 1
    params, tables, param, table, sow, stop = cold_world(crop, n, days)
    stop[1:] = 1
    with pytest.raises(MemoryError, match=f"the results of {n} seasons with daily rows of {days} days need"):
        run_many(params, tables, param, table, sow, stop, daily=True)


def test_several_python_threads_run_batches_at_once(crop, table):
    rng = np.random.default_rng(11)
    n = 4000
    sow = rng.integers(0, 60, n)
    want = run_many([crop], [table], np.zeros(n, int), np.zeros(n, int), sow, np.full(n, 300), threads=1)
    got, errors = {}, []

    def work(k):
        try:
            got[k] = run_many([crop], [table], np.zeros(n, int), np.zeros(n, int), sow, np.full(n, 300), threads=3)
        except BaseException as exc:  # pragma: no cover - reported below
            errors.append(exc)

    workers = [threading.Thread(target=work, args=(k,)) for k in range(6)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    assert not errors
    for r in got.values():
        assert np.array_equal(r.stgdoy, want.stgdoy) and np.array_equal(r.tt, want.tt)


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")
def test_a_forked_child_runs_on_threads_of_its_own(crop, table):
    # The engine keeps its threads between runs; a child made by fork has
    # none of them and must start its own rather than wait on its parent's.
    n = 500
    args = ([crop], [table], np.zeros(n, int), np.zeros(n, int), np.arange(n) % 50, np.full(n, 300))
    want = run_many(*args, threads=4)
    pid = os.fork()
    if pid == 0:  # pragma: no cover - the child reports by its exit status
        ok = False
        try:
            ok = np.array_equal(run_many(*args, threads=4).stgdoy, want.stgdoy)
        finally:
            os._exit(0 if ok else 1)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            assert os.waitstatus_to_exitcode(status) == 0
            return
        time.sleep(0.01)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    pytest.fail("the forked child's run did not finish")


def test_calls_good_and_failing_keep_no_reference_to_their_inputs(crop, table):
    from mzkit.core import _native

    idx = [np.zeros(40, np.int32)] * 3 + [np.full(40, 300, np.int32)]
    inputs = [crop._p, table._native, *table._native[:9:2], *idx]
    calls = [
        lambda: _native.run([crop._p], [table._native], *idx, 2, True),
        lambda: _native.run([crop._p], [table._native], *idx[:3], idx[3] + 1, 2, False),  # stop past the end
        lambda: _native.run([crop._p], [table._native[:9]], *idx, 1, False),  # a table of 9 columns
        lambda: _native.run([crop._p, 1], [table._native], *idx, 1, False),
        lambda: crop._p.replace(p1=200.0, cday="x"),
    ]
    for call in calls:  # first calls make what is made once
        with contextlib.suppress(ValueError, TypeError):
            call()
    before = [sys.getrefcount(o) for o in inputs]
    for _ in range(100):
        for call in calls:
            with contextlib.suppress(ValueError, TypeError):
                call()
    assert [sys.getrefcount(o) for o in inputs] == before


def test_inputs_dropped_by_another_thread_during_a_run_stay_alive(crop):
    rng = np.random.default_rng(3)
    tables = [random_table(rng, 300) for _ in range(4)]
    n = 100_000
    index = rng.integers(0, 4, n), rng.integers(0, 30, n)
    want = run_many([crop.replace(p1=250.0)], tables, np.zeros(n, int), index[0], index[1], np.full(n, 300))
    got = {}
    worker = threading.Thread(target=lambda: got.update(r=run_many(
        [crop.replace(p1=250.0)], [dataclasses.replace(t, **{k: getattr(t, k).copy() for k in ("tmax", "tmin")})
                                   for t in tables], np.zeros(n, int), index[0], index[1], np.full(n, 300),
        threads=2)))
    worker.start()
    time.sleep(0.02)
    gc.collect()  # the copies' only holder now is the running call
    junk = [np.full(300, -50.0, np.float32) for _ in range(2000)]  # memory they would free reused
    worker.join()
    del junk
    assert np.array_equal(got["r"].stgdoy, want.stgdoy) and np.array_equal(got["r"].tt, want.tt)


def test_parameter_sets_read_in_place_outlive_their_list_emptied_during_a_run(crop, table):
    # The run reads each set where its object keeps it: the objects stay
    # alive while another thread empties the caller's list.
    n = 200_000
    sets = [crop.replace(p1=150.0 + k) for k in range(50)]
    param = np.arange(n) % 50
    want = run_many(list(sets), [table], param, np.zeros(n, int), np.zeros(n, int), np.full(n, 300))
    crops = [crop.replace(p1=150.0 + k) for k in range(50)]
    got = {}
    worker = threading.Thread(target=lambda: got.update(r=run_many(
        crops, [table], param, np.zeros(n, int), np.zeros(n, int), np.full(n, 300), threads=2)))
    worker.start()
    time.sleep(0.02)
    crops.clear()
    gc.collect()
    junk = [crop.replace(p1=400.0) for _ in range(200)]  # memory the sets would free reused
    worker.join()
    del junk
    assert np.array_equal(got["r"].stgdoy, want.stgdoy) and np.array_equal(got["r"].tt, want.tt)


def test_the_engine_inside_the_module_is_its_own_beside_mz():
    # Loaded with RTLD_GLOBAL after mz, a module exporting the engine's
    # symbols would run mz's copy of them (and share its table of open files).
    script = ("import os, sys; sys.setdlopenflags(os.RTLD_GLOBAL | os.RTLD_NOW); import mz, ctypes; "
              "import mzkit.core._native as n; lib = ctypes.CDLL(n.__file__); "
              "print([s for s in ('_ZN5maize6pstateE', 'ignore', '_ZN5maize5units5closeEi') if hasattr(lib, s)])")
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True).stdout
    assert out.strip() == "[]"



def test_a_loop_that_is_not_one_is_refused_naming_those_that_are(crop, table, monkeypatch):
    from mzkit.core import _native
    from mzkit.core.errors import SeasonError

    assert {"scalar", "hosted"} <= set(_native.lanes())
    monkeypatch.setenv("MZKIT_LANES", "avx1024")
    with pytest.raises(SeasonError, match=r"MZKIT_LANES=avx1024 is not a season loop; use one of: scalar"):
        run_many([crop], [table], [0], [0], [0], [10])


def _cpu_flags():
    with open("/proc/cpuinfo") as f:
        return next((line.split(":", 1)[1].split() for line in f if line.startswith("flags")), [])


@pytest.mark.skipif(not sys.platform.startswith("linux") or platform.machine() != "x86_64",
                    reason="lane widths of x86-64")
@pytest.mark.parametrize("name, flag", [("sse2", "sse2"), ("avx2", "avx2"), ("avx512", "avx512f")],
                         ids=["sse2", "avx2", "avx512"])
def test_a_lane_width_runs_when_the_processor_has_it_and_is_refused_when_not(crop, table, monkeypatch, name, flag):
    from mzkit.core import _native
    from mzkit.core.errors import SeasonError

    monkeypatch.setenv("MZKIT_LANES", name)
    if flag in _cpu_flags():
        assert name in _native.lanes()
        got = run_many([crop], [table], [0], [0], [0], [300])
        monkeypatch.setenv("MZKIT_LANES", "scalar")
        assert np.array_equal(got.stgdoy, run_many([crop], [table], [0], [0], [0], [300]).stgdoy)
    else:
        assert name not in _native.lanes()
        with pytest.raises(SeasonError, match=rf"MZKIT_LANES={name}: this processor cannot run that loop "
                                              r"\(it can run: scalar, hosted"):
            run_many([crop], [table], [0], [0], [0], [10])
