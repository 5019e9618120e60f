"""A grid whose every cell has its own latitude (a curvilinear grid, 2-D
latitude) against a regular grid of the same cells, printed as a table with
the targets.

    python bench/bench_grid_latitudes.py            # 200 x 200 cells, one year
    python bench/bench_grid_latitudes.py --cells 50

Both runs take the same weather in memory (one year, one sowing date); only
the latitude coordinate differs. Times are the best of three local runs
(the first run, with its day-length tables, is shown too); memory is traced
in a run of its own: the peak above the start, and what is still held once
the result is dropped.

Targets: the curvilinear run within 2x the regular run's time; its peak
bounded by the block (within 2x the regular run's); nothing held after.
"""

from __future__ import annotations

import argparse
import gc
import sys
import tempfile
import time
import tracemalloc
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "python" / "grid"))

import make_climate  # noqa: E402

from mzkit.grid import run_grid  # noqa: E402
from mzkit.inputs.example import write_example  # noqa: E402


def climate(n: int, curvilinear: bool):
    import pandas as pd
    import xarray as xr

    days = pd.date_range("2001-01-01", "2001-12-31", freq="D")
    index = np.arange(n, dtype=np.float64)
    lat = 50.0 - index * (20.0 / n)
    tmax, tmin, rsds = make_climate.weather(lat, index * (20.0 / n), np.arange(len(days)),
                                            np.asarray(days.day_of_year))
    dims = ("time", "y", "x")
    ds = xr.Dataset({"tasmax": (dims, tmax, {"units": "K"}), "tasmin": (dims, tmin, {"units": "K"}),
                     "rsds": (dims, rsds, {"units": "W m-2"})}, coords={"time": days})
    lat2 = lat[:, None] + (0.013 * index[None, :] / n if curvilinear else 0.0 * index[None, :])
    return ds.assign_coords(lat=(("y", "x"), lat2, {"units": "degrees_north"}))


def timed(ds, rundir) -> tuple[float, float]:
    """(first, best of three) seconds of a local run to its values."""
    times = []
    for _ in range(3):
        start = time.perf_counter()
        run_grid(ds, rundir, sowing="04-15", progress=False).load()
        times.append(time.perf_counter() - start)
    return times[0], min(times)


def traced(ds, rundir) -> tuple[float, float]:
    """(peak, held after the result is dropped) MiB above the start."""
    gc.collect()
    tracemalloc.start()
    try:
        base = tracemalloc.get_traced_memory()[0]
        result = run_grid(ds, rundir, sowing="04-15", progress=False).load()
        peak = tracemalloc.get_traced_memory()[1] - base
        del result
        gc.collect()
        held = tracemalloc.get_traced_memory()[0] - base
    finally:
        tracemalloc.stop()
    return peak / 2**20, held / 2**20


def main(argv=None) -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cells", type=int, default=200, help="cells along each side (default 200)")
    n = parser.parse_args(argv).cells
    rundir = write_example(Path(tempfile.mkdtemp()) / "example")[0].parent
    figures = {}
    for kind in ("regular", "curvilinear"):
        ds = climate(n, kind == "curvilinear")
        run_grid(ds.isel(y=slice(0, 2), x=slice(0, 2)), rundir, sowing="04-15", progress=False)  # imports
        figures[kind] = (*timed(ds, rundir), *traced(ds, rundir))
    reg, cur = figures["regular"], figures["curvilinear"]
    print(f"{n * n} cells, one year, one sowing date")
    print(f"{'':28s} {'regular':>10s} {'curvilinear':>12s} {'ratio':>7s}  target")
    print(f"{'first run (s)':28s} {reg[0]:10.2f} {cur[0]:12.2f} {cur[0] / reg[0]:7.2f}")
    print(f"{'best of three (s)':28s} {reg[1]:10.2f} {cur[1]:12.2f} {cur[1] / reg[1]:7.2f}  at most 2")
    print(f"{'peak memory (MiB)':28s} {reg[2]:10.1f} {cur[2]:12.1f} {cur[2] / reg[2]:7.2f}  at most 2")
    print(f"{'held after the run (MiB)':28s} {reg[3]:10.1f} {cur[3]:12.1f} {'':7s}  about 0")


if __name__ == "__main__":
    main()
