"""Where the crop-failure line goes when its destinations misbehave: a detail
output "fort.20" that is not a regular file, and a sys.stdout whose write is
interrupted (Ctrl-C) or ends the program."""

import os
import signal
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import mz
from mz_test_helpers import EXAMPLES, SAMPLE_FILES, phenol_args

GERMINATION_FAILURE = "Crop failure because of lack of germination within 15 days of sowing"
HELPERS = EXAMPLES.parent / "tests" / "python"


def days_until_germination_fails():
    """Arguments of a run whose seed layer stays dry, one day at a time: the
    run is initialised, then each next() gives the arguments of the next day."""
    args = phenol_args(dynamic=1)
    mz.mz_phenol(**args)
    args.update(dynamic=2, leafno=0, tmax=20.0, tmin=8.0, sw=np.array([0.0], np.float32))
    for day in range(2021115, 2021115 + 40):
        args["yrdoy"] = day
        yield args


# ------------------------------------------------------ fort.20 not a file

# Each makes "fort.20" in the run directory and returns a check of what it
# must still be after the crop failure.
def fifo(d):
    os.mkfifo(d / "fort.20")
    return lambda: (d / "fort.20").is_fifo()


def symlink_to_a_file(d):
    (d / "target").write_text("keep me\n")
    (d / "fort.20").symlink_to("target")
    return lambda: (d / "target").read_text() == "keep me\n" and (d / "fort.20").is_symlink()


def dangling_symlink(d):
    (d / "fort.20").symlink_to("elsewhere")
    return lambda: not (d / "elsewhere").exists()


@pytest.mark.parametrize("make", [fifo, symlink_to_a_file, dangling_symlink])
def test_detail_output_that_is_not_a_regular_file_is_left_alone(tmp_path, make):
    # A fresh process: its first crop failure is the one that opens fort.20.
    for name in SAMPLE_FILES:
        (tmp_path / name).write_bytes((EXAMPLES / name).read_bytes())
    still_as_made = make(tmp_path)
    script = f"""
        import sys
        sys.path.insert(0, {str(HELPERS)!r})
        import conftest  # noqa: F401  (the helpers the test module imports)
        from test_crop_failure_output import days_until_germination_fails
        import mz
        for args in days_until_germination_fails():
            mz.mz_phenol(**args)
            if args["istage"] == 6:
                print("returned, stage 6")
                break
        """
    result = subprocess.run([sys.executable, "-c", textwrap.dedent(script)], cwd=tmp_path,
                            capture_output=True, text=True, timeout=30)
    assert result.returncode == 0, result.stderr
    assert result.stdout == GERMINATION_FAILURE + "\nreturned, stage 6\n"
    assert still_as_made()


# ------------------------------------------------- sys.stdout interrupted


class InterruptedStdout:
    """A sys.stdout whose write (or flush) is interrupted by `interrupt`."""

    def __init__(self, interrupt, in_flush=False):
        self.interrupt, self.in_flush, self.text = interrupt, in_flush, ""

    def write(self, text):
        if not self.in_flush:
            self.interrupt()
        self.text += text
        return len(text)

    def flush(self):
        if self.in_flush:
            self.interrupt()


def ctrl_c():
    signal.raise_signal(signal.SIGINT)  # the handler raises KeyboardInterrupt here


@pytest.fixture
def sigint_raises():
    """Python's own SIGINT handler, which raises KeyboardInterrupt."""
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, previous)


def program_exit():
    raise SystemExit(3)


@pytest.mark.parametrize(
    "interrupt, in_flush, raised",
    [(ctrl_c, False, KeyboardInterrupt), (program_exit, False, SystemExit), (ctrl_c, True, KeyboardInterrupt)],
    ids=["ctrl-c in write", "exit in write", "ctrl-c in flush"],
)
def test_exit_raised_by_stdout_comes_after_the_step_is_written_back(
        sample_dir, monkeypatch, capfd, sigint_raises, interrupt, in_flush, raised):
    monkeypatch.setattr(sys, "stdout", InterruptedStdout(interrupt, in_flush))
    with pytest.raises(raised):
        for args in days_until_germination_fails():
            mz.mz_phenol(**args)
    monkeypatch.undo()
    # The step the engine finished is in the caller's arrays.
    assert args["istage"] == 6 and args["stgdoy"][7] == 9999999
    assert GERMINATION_FAILURE not in capfd.readouterr().out  # not sent around sys.stdout
    # Nothing is left over for the next call.
    args.update(yrdoy=args["yrdoy"] + 1)
    assert mz.mz_phenol(**args) is None


def test_ctrl_c_while_a_loading_failure_is_written_is_not_lost(tmp_path, monkeypatch, sigint_raises):
    """A loading failure writes its code through sys.stdout too; Ctrl-C there
    is raised, with the loading's SystemExit as its context."""
    monkeypatch.chdir(tmp_path)  # no input files
    monkeypatch.setattr(sys, "stdout", InterruptedStdout(ctrl_c))
    with pytest.raises(KeyboardInterrupt) as e:
        mz.mz_phenol(**phenol_args(dynamic=1))
    monkeypatch.undo()
    assert isinstance(e.value.__context__, SystemExit) and e.value.__context__.code == 1
