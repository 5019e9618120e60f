"""Random crops and weather that reach every path of the engine: frost and
snow (snow-corrected temperatures), soil-temperature and hourly days, hot
days above the optimum, dry seed layers (germination failures), deep sowing
(emergence failures), given leaf numbers, stop days before and after
maturity. Shared by the differential test and its benchmark."""

from __future__ import annotations

import dataclasses
import random

import numpy as np

from mzkit.inputs.example import sample_inputs
from mzkit.native import ParameterSet, WeatherTable


def random_inputs(rng: random.Random):
    base = sample_inputs()
    r = lambda lo, hi, nd=1: round(rng.uniform(lo, hi), nd)  # values the files can hold
    cultivar = dataclasses.replace(base.cultivar, p1=r(100, 350, 0), p2=r(0.0, 1.0, 2), p5=r(500, 1000, 0),
                                   phint=r(30, 60, 0))
    ecotype = dataclasses.replace(base.ecotype, tbase=r(6, 10), topt=r(28, 36), ropt=r(28, 36),
                                  p2o=r(11, 14), djti=r(2, 6), gdde=r(4, 8), dsgft=r(120, 220))
    planting = dataclasses.replace(base.planting, sdepth=r(2, 25, 2))
    seed = dataclasses.replace(base.seed, dsgt=r(3, 15, 0), dget=r(100, 200, 0))
    return dataclasses.replace(base, cultivar=cultivar, ecotype=ecotype, planting=planting, seed=seed)


def random_crops(directory, n: int, seed: int = 1):
    """n run directories under ``directory`` with random crops, loaded."""
    rng = random.Random(seed)
    params = []
    for i in range(n):
        path = directory / f"crop{i}"
        random_inputs(rng).write(path)
        params.append(ParameterSet.load(path))
    return params


def random_table(rng: np.random.Generator, days: int, start: int = 2021090, leafno: bool = False) -> WeatherTable:
    year, doy = divmod(start, 1000)
    yrdoy = np.array([year * 1000 + doy + i for i in range(days)])
    season = np.sin(np.linspace(-0.6, 2.8, days))
    mean = 14.0 + 12.0 * season + rng.normal(0.0, 4.0, days)
    spread = rng.uniform(2.0, 18.0, days)
    tmax, tmin = mean + spread / 2.0, mean - spread / 2.0
    hot = rng.random(days) < 0.05
    tmax[hot] += 12.0
    tmin[hot] += 15.0
    snow = np.where(rng.random(days) < 0.08, rng.uniform(0.0, 30.0, days), 0.0)
    dayl = 12.0 + 3.5 * season + rng.normal(0.0, 0.2, days)
    ll = np.full(days, 0.1)
    sw = np.where(rng.random(days) < 0.35, 0.06, rng.uniform(0.1, 0.3, days))
    leaf = rng.integers(0, 20, days) if leafno else None
    return WeatherTable(yrdoy, tmax, tmin, rng.uniform(1.0, 30.0, days), dayl, dayl + 0.7, sw, ll,
                        snow=snow, leafno=leaf)


def random_seasons(rng: np.random.Generator, ncrops: int, tables, n: int):
    """n seasons over the crops and tables: (param, table, sow, stop)."""
    param = rng.integers(0, ncrops, n)
    table = rng.integers(0, len(tables), n)
    lengths = np.array([len(tables[k]) for k in table])
    sow = rng.integers(0, 40, n)
    stop = np.where(rng.random(n) < 0.25, sow + rng.integers(1, 150, n), lengths)
    return param, table, sow, np.minimum(stop, lengths)
