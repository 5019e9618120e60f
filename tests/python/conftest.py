"""Shared helpers for the tests of the module mz."""

from __future__ import annotations

import shutil
import sys
from pathlib import Path

import numpy as np
import pytest

# Other test folders have a conftest of their own, so the tests here import
# these helpers under a name of their own.
sys.modules.setdefault("mz_test_helpers", sys.modules[__name__])

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"
SAMPLE_FILES = ("TALVO 1.INP", "MAIZE.CRP", "MAIZE.ECO")

# The 38 arguments of mz.mz_phenol in call order.
PHENOL_NAMES = (
    "fileid dynamic dayl dlayr leafno ll nlayr snow srad sump sw tmax tmin twilen xn yrdoy yrsim "
    "cumdtt dtt ears gpp isdate istage mdate stgdoy sumdtt xnti tlno xstage yremrg rue kcan kep p3 "
    "tsen cday seedfrac vegfrac"
).split()
INOUT_REAL = ("cumdtt", "dtt", "sumdtt", "p3")
INOUT_INT = ("istage", "yremrg", "cday")
INPUT_ARRAYS = ("dlayr", "ll", "sw")
INTEGERS = ("fileid", "dynamic", "leafno", "nlayr", "yrdoy", "yrsim", "isdate", "mdate") + INOUT_INT
# Conversion order of mz.mz_phenol (which failing argument is reported first).
PHENOL_ORDER = (
    "dynamic p3 dtt cumdtt sumdtt istage yremrg stgdoy cday dayl dlayr ears fileid gpp kcan kep "
    "leafno ll mdate nlayr rue snow srad sump sw tlno tmax tmin tsen twilen xn xnti xstage yrdoy "
    "yrsim isdate seedfrac vegfrac"
).split()


def ordinal(n):
    return f"{n}" + {1: "st", 2: "nd", 3: "rd"}.get(n % 10, "th")


def phenol_message(name):
    """The exception text of a failed conversion of argument `name`."""
    n = PHENOL_NAMES.index(name) + 1
    if name in INPUT_ARRAYS or name == "stgdoy":
        return f"failed in converting {ordinal(n)} argument `{name}' of mz.mz_phenol to C/Fortran array"
    kind = "int" if name in INTEGERS else "float"
    return f"mz.mz_phenol() {ordinal(n)} argument ({name}) can't be converted to {kind}"


def phenol_args(**overrides):
    """Arguments of a daily step in stage 10 (after maturity): no stage branch
    runs, so only dtt, sumdtt and cumdtt change and every call can be repeated.
    In/out scalars are rank-0 arrays, stgdoy an int32 array of 20."""
    args = dict(
        fileid=1, dynamic=2, dayl=13.5, dlayr=np.array([10.0], np.float32), leafno=12,
        ll=np.array([0.1], np.float32), nlayr=1, snow=0.0, srad=20.0, sump=0.0,
        sw=np.array([0.25], np.float32), tmax=25.0, tmin=12.0, twilen=14.5, xn=0.0,
        yrdoy=2021200, yrsim=2021115,
        cumdtt=np.array(100.0, np.float32), dtt=np.array(0.0, np.float32), ears=0.0, gpp=0.0,
        isdate=0, istage=np.array(10, np.int32), mdate=-99,
        stgdoy=np.full(20, 9999999, np.int32), sumdtt=np.array(50.0, np.float32),
        xnti=0.0, tlno=30.0, xstage=0.1, yremrg=np.array(-99, np.int32), rue=4.2, kcan=0.85,
        kep=0.0, p3=np.array(300.0, np.float32), tsen=6.0, cday=np.array(20, np.int32),
        seedfrac=0.0, vegfrac=0.0,
    )
    args.update(overrides)
    return args


def positional(args):
    return [args[name] for name in PHENOL_NAMES]


def snapshot(args):
    """Copies of every array argument, to see what a call changed."""
    return {k: v.copy() for k, v in args.items() if isinstance(v, np.ndarray)}


def assert_unchanged(args, before):
    """Every array of `before` (a snapshot) still holds the same bytes (for
    object arrays: the same objects)."""
    for name, value in before.items():
        now = args[name]
        assert now.dtype == value.dtype and now.shape == value.shape, name
        assert now.tobytes() == value.tobytes(), name


@pytest.fixture
def sample_dir(tmp_path, monkeypatch):
    """A working directory holding the sample run-input, crop and ecotype files."""
    for name in SAMPLE_FILES:
        shutil.copy(EXAMPLES / name, tmp_path / name)
    monkeypatch.chdir(tmp_path)
    return tmp_path


@pytest.fixture
def loaded(sample_dir):
    """The sample parameters loaded by a run initialisation, so that a day
    has thermal time."""
    import mz

    mz.mz_phenol(**phenol_args(dynamic=1))
    return sample_dir
