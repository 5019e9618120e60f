"""mz.mz_phenol as a call: argument parsing, the run initialisation and daily
steps seen from Python, the error exit of the loading, and the engine's
message lines through sys.stdout."""

import gc
import io
import re
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import mz
from mz_test_helpers import EXAMPLES, PHENOL_NAMES, assert_unchanged, phenol_args, positional, snapshot

GERMINATION_FAILURE = "Crop failure because of lack of germination within 15 days of sowing"


def test_parse_errors_are_the_interpreters():
    args = positional(phenol_args())
    with pytest.raises(TypeError, match=r"mz\.mz_phenol\(\)"):
        mz.mz_phenol(*args[:37])
    with pytest.raises(TypeError, match=r"mz\.mz_phenol\(\)"):
        mz.mz_phenol(*args, 0)
    # An unknown keyword: the interpreter's parser reports it (or first the
    # argument that is then missing or in excess).
    keywords = phenol_args()
    keywords["bogus"] = keywords.pop("vegfrac")
    with pytest.raises(TypeError, match=r"mz\.mz_phenol\(\)"):
        mz.mz_phenol(**keywords)
    with pytest.raises(TypeError, match=r"mz\.mz_phenol\(\)"):
        mz.mz_phenol(**phenol_args(), bogus=1)
    with pytest.raises(TypeError, match=r"mz\.mz_phenol\(\)"):
        mz.mz_phenol(*args[:37], fileid=1)  # given twice, vegfrac missing


def test_parse_errors_come_before_any_conversion():
    with pytest.raises(TypeError, match="missing|required"):
        mz.mz_phenol(**{k: v for k, v in phenol_args(dynamic=None).items() if k != "vegfrac"})


def test_keywords_in_any_order_equal_positional_call(loaded):
    by_position, by_keyword = phenol_args(), phenol_args()
    assert mz.mz_phenol(*positional(by_position)) is None
    assert mz.mz_phenol(**dict(reversed(list(by_keyword.items())))) is None
    for name in ("cumdtt", "dtt", "sumdtt", "istage", "stgdoy"):
        np.testing.assert_array_equal(by_position[name], by_keyword[name])
    assert by_position["dtt"] > 0


def test_run_initialisation_from_python(sample_dir):
    args = phenol_args(dynamic=1, yrsim=2021115, tmax=99.0, tmin=-50.0, istage=np.array(3, np.int32),
                       dtt=np.array(5.0, np.float32), p3=np.array(7.0, np.float32))
    assert mz.mz_phenol(**args) is None
    assert args["istage"] == 7 and args["dtt"] == 0 and args["sumdtt"] == 0 and args["cumdtt"] == 0
    assert args["p3"] == 0 and args["yremrg"] == -99
    expected = np.full(20, 9999999, np.int32)
    expected[13] = 2021115
    np.testing.assert_array_equal(args["stgdoy"], expected)


def test_season_progress_travels_through_the_callers_arrays(sample_dir):
    args = phenol_args(dynamic=1)
    mz.mz_phenol(**args)
    stgdoy = args["stgdoy"]
    args.update(dynamic=2, yrdoy=2021115, leafno=0)
    mz.mz_phenol(**args)
    assert args["istage"] == 8 and stgdoy[6] == 2021115 and args["stgdoy"] is stgdoy
    args.update(yrdoy=2021116)
    mz.mz_phenol(**args)
    assert args["istage"] == 9 and stgdoy[7] == 2021116 and stgdoy[6] == 2021115


@pytest.mark.parametrize("dynamic", [0, 2, 5, -1])
def test_every_other_phase_code_is_the_same_daily_step(loaded, dynamic):
    reference, args = phenol_args(), phenol_args(dynamic=dynamic)
    mz.mz_phenol(**reference)
    mz.mz_phenol(**args)
    for name in ("dtt", "sumdtt", "cumdtt", "istage"):
        assert args[name] == reference[name]


def test_input_arguments_are_never_changed():
    args = phenol_args(gpp=np.array(3.0, np.float32), kep=np.array([1.5], np.float32),
                       mdate=np.array(7, np.int32), vegfrac=np.array(0.5))
    before = snapshot(args)
    mz.mz_phenol(**args)
    for name in ("gpp", "kep", "mdate", "vegfrac", "dlayr", "ll", "sw", "stgdoy"):
        np.testing.assert_array_equal(args[name], before[name])


def test_failed_call_changes_nothing():
    args = phenol_args(vegfrac="x")
    before = snapshot(args)
    with pytest.raises(ValueError):
        mz.mz_phenol(**args)
    assert_unchanged(args, before)


@pytest.mark.parametrize("name, message", [
    ("stgdoy", "failed in converting 25th argument `stgdoy' of mz.mz_phenol to C/Fortran array"),
    ("dlayr", "failed in converting 4th argument `dlayr' of mz.mz_phenol to C/Fortran array"),
])
def test_array_resized_by_a_later_conversion_is_refused(name, message):
    # vegfrac is converted last; its __float__ frees the data of an array that
    # was accepted earlier in the same call.
    args = phenol_args(istage=np.array(7, np.int32))  # stage 7 writes stgdoy

    class Resizer:
        def __float__(self):
            args[name].resize(0, refcheck=False)
            return 0.0

    args["vegfrac"] = Resizer()
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$") as err:
        mz.mz_phenol(**args)
    assert isinstance(err.value.__cause__, ValueError)
    assert int(args["istage"]) == 7


def test_temporaries_are_released_and_callers_objects_kept():
    args = phenol_args(dlayr=[10.0], ll=float("0.1"), sw=np.array([0.25]), tmax=float("25.5"))
    # Objects of this test alone (shared small ints and floats are counted
    # by everything else that runs, too).
    watched = [args[n] for n in PHENOL_NAMES if isinstance(args[n], (np.ndarray, list))]
    watched += [args["ll"], args["tmax"]]
    gc.collect()
    counts = [sys.getrefcount(o) for o in watched]
    for _ in range(100):
        mz.mz_phenol(**args)
        with pytest.raises(ValueError):
            mz.mz_phenol(**{**args, "vegfrac": "x"})
    gc.collect()
    assert [sys.getrefcount(o) for o in watched] == counts


# ------------------------------------------------------------ error exit


def run_script(code, cwd):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          cwd=cwd)


def test_loading_failure_writes_its_line_then_exits_with_status_1(tmp_path):
    result = run_script(
        f"""
        import sys
        sys.path.insert(0, {str(EXAMPLES.parent / 'tests' / 'python')!r})
        import mz
        from conftest import phenol_args
        print("before", end="")
        try:
            mz.mz_phenol(**phenol_args(dynamic=1))
            print("returned")
        finally:
            print("finally")
        """,
        cwd=tmp_path,
    )
    assert result.returncode == 1
    assert result.stdout == "before A5\nfinally\n"
    assert result.stderr == ""


def test_loading_failure_is_a_catchable_system_exit(tmp_path, monkeypatch, capsys):
    monkeypatch.chdir(tmp_path)
    args = phenol_args(dynamic=1)
    before = snapshot(args)
    with pytest.raises(SystemExit) as e:
        mz.mz_phenol(**args)
    assert e.value.code == 1
    assert capsys.readouterr().out == " A5\n"
    assert_unchanged(args, before)


# ---------------------------------------------------------- message lines


def fail_germination():
    """A run whose seed layer stays dry until germination fails."""
    args = phenol_args(dynamic=1)
    mz.mz_phenol(**args)
    args.update(dynamic=2, leafno=0, tmax=20.0, tmin=8.0, sw=np.array([0.0], np.float32))
    for day in range(2021115, 2021115 + 40):
        args["yrdoy"] = day
        mz.mz_phenol(**args)
        if args["istage"] == 6:
            return args
    raise AssertionError("germination did not fail")


def test_crop_failure_line_goes_through_sys_stdout(sample_dir, monkeypatch):
    out = io.StringIO()
    monkeypatch.setattr(sys, "stdout", out)
    fail_germination()
    assert out.getvalue() == GERMINATION_FAILURE + "\n"


class BrokenStdout:
    def write(self, text):
        raise OSError("closed")


@pytest.mark.parametrize("stdout", [None, BrokenStdout()], ids=["none", "broken"])
def test_without_usable_sys_stdout_the_line_goes_to_c_stdout(sample_dir, monkeypatch, capfd, stdout):
    monkeypatch.setattr(sys, "stdout", stdout)
    fail_germination()
    monkeypatch.undo()
    assert GERMINATION_FAILURE + "\n" in capfd.readouterr().out


class ReenteringStdout(io.StringIO):
    """A sys.stdout whose write calls the module again, as a notebook's
    output hook might."""

    def __init__(self, call):
        super().__init__()
        self.call, self.outcome = call, []

    def write(self, text):
        try:
            self.outcome.append(self.call())
        except Exception as e:
            self.outcome.append(e)
        return super().write(text)


def test_a_call_from_within_a_running_call_is_refused(sample_dir, monkeypatch):
    out = ReenteringStdout(lambda: mz.upcase("a"))
    monkeypatch.setattr(sys, "stdout", out)
    fail_germination()
    [refused] = out.outcome
    assert isinstance(refused, RuntimeError)
    assert out.getvalue() == GERMINATION_FAILURE + "\n"


def test_another_thread_waits_until_the_running_call_returns(sample_dir, monkeypatch):
    import threading

    finished = threading.Event()
    thread = threading.Thread(target=lambda: (mz.upcase("a"), finished.set()))

    def start_other_thread():
        thread.start()
        # The other thread runs meanwhile (the interpreter's lock is free
        # while this waits) but cannot get into the engine.
        return finished.wait(0.3)

    out = ReenteringStdout(start_other_thread)
    monkeypatch.setattr(sys, "stdout", out)
    fail_germination()
    thread.join(5)
    assert out.outcome == [False] and finished.is_set()
