"""The daily engine of run_many runs the parameter sets it is given: sets
whose files changed since loading, or sets without files, are refused
rather than run with other values; the run leaves no trace outside its run
directory."""

import os
import re
import subprocess
import sys
import textwrap
from pathlib import Path

import numpy as np
import pytest

from mzkit import InputFileError
from mzkit.core.stages import FAILURE_MESSAGES
from mzkit.inputs.example import sample_inputs, write_example
from mzkit.native import ParameterSet, run_many

from random_seasons import random_table


@pytest.fixture
def rundir(tmp_path):
    write_example(tmp_path / "run")
    return tmp_path / "run"


@pytest.fixture(scope="module")
def table():
    return random_table(np.random.default_rng(11), 300)


def seasons(params, table, engine):
    return run_many([params], [table], [0, 0], [0, 0], [0, 30], [300, 300], daily=True, engine=engine)


def edit(path, old, new):
    text = path.read_text()
    assert old in text
    path.write_text(text.replace(old, new))


@pytest.mark.parametrize("name, old, new, field", [
    ("TALVO 1.INP", "  220.0", "  300.0", "p1 is 300.0 there, 220.0 in the set"),
    ("ecotype.txt", "   8.0  34.0", "   9.5  34.0", "tbase is 9.5 there, 8.0 in the set"),
    ("crop.txt", "DGET       150.0", "DGET       120.0", "dget is 120.0 there, 150.0 in the set"),
], ids=["run-input", "ecotype", "crop"])
def test_a_set_whose_files_changed_is_refused_not_run_with_their_values(rundir, table, name, old, new, field):
    params = ParameterSet.load(rundir)
    edit(rundir / name, old, new)
    with pytest.raises(InputFileError, match=re.escape(field)) as info:
        seasons(params, table, "daily")
    assert info.value.file == str(rundir) and "season 0: the files of run 1 changed" in str(info.value)


def test_an_edit_that_keeps_every_value_runs_as_the_native_engine(rundir, table):
    params = ParameterSet.load(rundir)
    edit(rundir / "TALVO 1.INP", " 220.0", "220.00")  # the same number, written otherwise
    native, daily = seasons(params, table, "native"), seasons(params, table, "daily")
    for name in native.names:
        assert np.array_equal(getattr(native, name), getattr(daily, name), equal_nan=True), name


@pytest.mark.parametrize("make", [
    lambda rundir: ParameterSet.load(rundir).replace(p1=300.0),
    lambda rundir: ParameterSet.from_inputs(sample_inputs()),
], ids=["replace", "from_inputs"])
def test_a_set_without_files_is_refused(rundir, table, make):
    with pytest.raises(ValueError, match="season 0: the daily engine runs a parameter set loaded from files"):
        seasons(make(rundir), table, "daily")


def test_a_run_initialisation_that_stops_is_an_input_error(rundir, table, monkeypatch):
    # Files that break between the check and the run initialisation: the
    # engine's exit becomes an error with its code, in the caller's directory.
    params = ParameterSet.load(rundir)
    monkeypatch.setattr("mzkit.core.daily.run_directory", lambda p, i=0: p.source)
    (rundir / "crop.txt").unlink()
    here = os.getcwd()
    with pytest.raises(InputFileError) as info:
        seasons(params, table, "daily")
    assert info.value.code == "A6" and os.getcwd() == here


def test_a_crop_failure_is_written_to_the_run_directory_not_printed(rundir, tmp_path):
    # A fresh process: its first crop failure is the one that opens fort.20.
    here = tmp_path / "here"
    here.mkdir()
    script = f"""
        import os, sys
        import numpy as np
        sys.path.insert(0, {str(Path(__file__).parent)!r})
        from random_seasons import random_table
        from mzkit.native import ParameterSet, run_many
        dry = random_table(np.random.default_rng(9), 200)
        dry.sw[:] = 0.05  # no germination
        r = run_many([ParameterSet.load({str(rundir)!r})], [dry], [0, 0], [0, 0], [0, 5], [200, 200],
                     engine="daily")
        assert (r.failure == 1).all() and os.getcwd() == {str(here)!r}
        """
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(script)], cwd=here, capture_output=True,
                          text=True, timeout=60)
    assert (done.returncode, done.stdout, done.stderr) == (0, "", "")
    assert list(here.iterdir()) == []
    assert (rundir / "fort.20").read_text() == f"{FAILURE_MESSAGES[0]}\n" * 2
