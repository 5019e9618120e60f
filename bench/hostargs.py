"""The 38 arguments of a mz.mz_phenol call, as a host passes them.

Inputs are Python numbers; the in/out scalars are rank-0 float32/int32
arrays; stgdoy is an int32 array of 20; the seed-layer values dlayr, ll and
sw are either one-element float32 arrays ("arrays") or Python floats
("floats").
"""

from __future__ import annotations

import shutil
from pathlib import Path

import numpy as np

EXAMPLES = Path(__file__).resolve().parent.parent / "examples"
SAMPLE_FILES = ("TALVO 1.INP", "MAIZE.CRP", "MAIZE.ECO")

NAMES = (
    "fileid dynamic dayl dlayr leafno ll nlayr snow srad sump sw tmax tmin twilen xn "
    "yrdoy yrsim cumdtt dtt ears gpp isdate istage mdate stgdoy sumdtt xnti tlno xstage "
    "yremrg rue kcan kep p3 tsen cday seedfrac vegfrac"
).split()
assert len(NAMES) == 38

# A June day of the sample season.
JUNE_DAY = dict(tmax=27.4, tmin=14.2, srad=20.9, dayl=15.16, twilen=16.3, snow=0.0, yrdoy=2021160)


def copy_sample_inputs(dest: Path) -> Path:
    for name in SAMPLE_FILES:
        shutil.copy(EXAMPLES / name, dest / name)
    return dest


class HostArgs:
    """One host's argument objects; `call_args(dynamic)` gives the 38 in call order."""

    def __init__(self, layer_kind: str = "arrays") -> None:
        self.cumdtt = np.array(0, dtype=np.float32)
        self.dtt = np.array(0, dtype=np.float32)
        self.sumdtt = np.array(0, dtype=np.float32)
        self.p3 = np.array(0, dtype=np.float32)
        self.istage = np.array(0, dtype=np.int32)
        self.yremrg = np.array(0, dtype=np.int32)
        self.cday = np.array(0, dtype=np.int32)
        self.stgdoy = np.zeros(20, dtype=np.int32)
        if layer_kind == "arrays":
            self.dlayr = np.array([10.0], dtype=np.float32)
            self.ll = np.array([0.10], dtype=np.float32)
            self.sw = np.array([0.25], dtype=np.float32)
        elif layer_kind == "floats":
            self.dlayr, self.ll, self.sw = 10.0, 0.10, 0.25
        else:
            raise ValueError(layer_kind)

    def call_args(self, dynamic: int, day: dict = JUNE_DAY, leafno: int = 8, sw=None) -> tuple:
        values = dict(
            fileid=1, dynamic=dynamic, dayl=day["dayl"], dlayr=self.dlayr, leafno=leafno,
            ll=self.ll, nlayr=1, snow=day["snow"], srad=day["srad"], sump=0.0,
            sw=self.sw if sw is None else sw, tmax=day["tmax"], tmin=day["tmin"],
            twilen=day["twilen"], xn=float(leafno), yrdoy=day["yrdoy"], yrsim=2021115,
            cumdtt=self.cumdtt, dtt=self.dtt, ears=0.0, gpp=0.0, isdate=0,
            istage=self.istage, mdate=-99, stgdoy=self.stgdoy, sumdtt=self.sumdtt,
            xnti=0.0, tlno=30.0, xstage=0.0, yremrg=self.yremrg, rue=0.0, kcan=0.0,
            kep=0.0, p3=self.p3, tsen=0.0, cday=self.cday, seedfrac=0.0, vegfrac=0.0,
        )
        return tuple(values[n] for n in NAMES)
