"""Fixtures and helpers shared by the toolkit tests.

Kept out of a conftest.py: other test folders import names from theirs.
"""

import dataclasses
import os
import subprocess
import sys
from pathlib import Path

import pytest

from mzkit.inputs.example import sample_inputs, sample_weather_rows

REPO = Path(__file__).resolve().parents[3]


@pytest.fixture
def inputs():
    return sample_inputs()


@pytest.fixture
def rundir(tmp_path, inputs):
    inputs.write(tmp_path / "run")
    return tmp_path / "run"


@pytest.fixture
def weather_csv(tmp_path):
    import csv

    rows = sample_weather_rows()
    path = tmp_path / "weather.csv"
    with open(path, "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=list(rows[0]))
        w.writeheader()
        w.writerows(rows)
    return path


def replace(record, **changes):
    return dataclasses.replace(record, **changes)


INIT_SCRIPT = """
import numpy as np, mz
f32, i32 = np.float32, np.int32
a = lambda t: np.zeros((), t)
mz.mz_phenol({fileid}, 1, 0.0, np.zeros(1, f32), 0, np.zeros(1, f32), 1, 0.0, 0.0, 0.0, np.zeros(1, f32),
             0.0, 0.0, 0.0, 0.0, 2024116, 2024116, a(f32), a(f32), 0.0, 0.0, 0, a(i32), -99,
             np.zeros(20, i32), a(f32), 0.0, 0.0, 0.0, a(i32), 0.0, 0.0, 0.0, a(f32), 0.0, a(i32), 0.0, 0.0)
print("loaded")
"""


def engine_init(rundir, fileid=1):
    """Run a run initialisation in a subprocess in ``rundir``: (exit status, stdout)."""
    pytest.importorskip("mz")
    proc = subprocess.run([sys.executable, "-c", INIT_SCRIPT.format(fileid=fileid)], cwd=rundir,
                          capture_output=True, text=True, timeout=60, env=dict(os.environ))
    return proc.returncode, proc.stdout
