"""Benchmarks of gridded runs (mzkit.grid), printed as a table with the targets.

    python bench/bench_grid.py                 # 100 x 100 cells x 30 years, and the memory run
    python bench/bench_grid.py --quick         # 20 x 20 cells x 5 years, a smoke run
    python bench/bench_grid.py --skip-memory   # without the larger-than-memory run

1. A 100 x 100 grid, 30 sowing years (300,000 seasons), from a NetCDF file
   to a result file on all cores: seconds (target at most 30 s) and seasons
   per second against the many-seasons call alone on the same seasons, with
   the weather already in memory (target at least 0.6 of it).
2. The same on a Dask LocalCluster of all cores (one thread per worker),
   against the local run (the local run at least as fast), and a plain
   read of the three variables on as many fresh processes (reported).
   The three run in turns (--turns, default 3), best of the turns.
3. A data set larger than the memory given to the run (about 4 GiB of
   climate against 3 Dask workers limited to 1 GiB each, 3 GiB in all) runs
   to the end; the peak resident memory of each worker stays under its limit.

The climate files are generated on the fly (synthetic weather in kelvin and
W m-2, compressed as climate files usually are) in a temporary directory
(--dir to choose it), and removed afterwards.
"""

from __future__ import annotations

import argparse
import logging
import os
import shutil
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "python" / "grid"))

import make_climate  # noqa: E402

import mzkit  # noqa: E402
from mzkit.inputs.example import write_example  # noqa: E402
from mzkit.grid import run_grid, write_grid  # noqa: E402


def write_climate(path, nlat, nlon, years, *, chunks=(365, 10, 25)) -> float:
    """Write a (time, lat, lon) file year by year; returns its size in GiB."""
    import netCDF4
    import pandas as pd

    time_all = pd.date_range(f"{years[0]}-01-01", f"{years[1]}-12-31", freq="D")
    lat = 50.0 - np.arange(nlat) * (20.0 / max(nlat, 1))
    lon = np.arange(nlon) * (20.0 / max(nlon, 1))
    with netCDF4.Dataset(path, "w") as nc:
        nc.Conventions = "CF-1.8"
        nc.createDimension("time", len(time_all))
        nc.createDimension("lat", nlat)
        nc.createDimension("lon", nlon)
        t = nc.createVariable("time", "i4", ("time",))
        t.units, t.calendar, t.standard_name = f"days since {years[0]}-01-01", "standard", "time"
        t[:] = np.arange(len(time_all))
        for name, values, attrs in (("lat", lat, {"units": "degrees_north", "standard_name": "latitude"}),
                                    ("lon", lon, {"units": "degrees_east", "standard_name": "longitude"})):
            v = nc.createVariable(name, "f8", (name,))
            v.setncatts(attrs)
            v[:] = values
        variables = {"tasmax": ("air_temperature", "K", "time: maximum"),
                 "tasmin": ("air_temperature", "K", "time: minimum"),
                 "rsds": ("surface_downwelling_shortwave_flux_in_air", "W m-2", "time: mean")}
        out = {}
        for name, (std, units, methods) in variables.items():
            v = nc.createVariable(name, "f4", ("time", "lat", "lon"), zlib=True, complevel=1, shuffle=True,
                                  chunksizes=tuple(min(c, s) for c, s in zip(chunks, (len(time_all), nlat, nlon))),
                                  fill_value=make_climate.FILL)
            v.standard_name, v.units, v.cell_methods = std, units, methods
            out[name] = v
        start = 0
        for k, year in enumerate(range(years[0], years[1] + 1)):
            days = pd.date_range(f"{year}-01-01", f"{year}-12-31", freq="D")
            tmax, tmin, rsds = make_climate.weather(lat, lon, np.arange(len(days)), np.asarray(days.day_of_year),
                                                    seed=k)
            for name, values in (("tasmax", tmax), ("tasmin", tmin), ("rsds", rsds)):
                out[name][start:start + len(days)] = values
            start += len(days)
    return os.path.getsize(path) / 2**30


def native_alone(path, rundir, threads=None):
    """Seconds of the many-seasons call alone on the run's seasons, with the
    weather tables already built in memory (what the grid run adds nothing to)."""
    import xarray as xr

    from mzkit.grid import engine
    from mzkit.capabilities.grid.climate import open_climate
    from mzkit.native import WeatherTable, run_many
    from mzkit.capabilities.grid.sowing import time_axis

    clim = open_climate(path)
    axis = time_axis(clim.ds, clim.time, clim.source)
    with xr.open_dataset(path) as ds:
        raw = {q: ds[clim.names[q]].values for q in ("tmax", "tmin", "srad")}
    nt, nlat, nlon = raw["tmax"].shape
    conv = clim.conversions
    cells = nlat * nlon
    arrays = {}
    for q in raw:
        out = np.empty((nlat, nlon, nt), np.float32)
        conv[q].apply(np.moveaxis(raw[q], 0, -1), out)
        arrays[q] = out.reshape(cells, nt)
    del raw
    lats = np.repeat(np.asarray(clim.lat.values)[:, 0], nlon)
    lengths = engine.day_length_rows(lats, axis.yrdoy)
    sw = np.full(nt, np.float32(0.2))
    ll = np.full(nt, np.float32(0.1))
    tables = [WeatherTable(axis.yrdoy, arrays["tmax"][c], arrays["tmin"][c], arrays["srad"][c], lengths[c][0],
                           lengths[c][1], sw, ll) for c in range(cells)]
    years = axis.years()
    years = years[years * 1000 + 121 <= axis.yrdoy[-1]]
    sow_day = axis.index_of(years * 1000 + np.array([mzkit.weather.read.parse_date(f"{y}-05-01").timetuple().tm_yday
                                                     for y in years]))
    table = np.repeat(np.arange(cells, dtype=np.int32), len(years))
    sow = np.tile(sow_day, cells).astype(np.int32)
    stop = np.minimum(sow + 365, nt).astype(np.int32)
    params = [engine.parameter_set(engine.CropInputs("c", rundir=os.path.abspath(rundir)))]
    param = np.zeros(len(sow), np.int32)
    t = time.perf_counter()
    res = run_many(params, tables, param, table, sow, stop, threads=threads)
    seconds = time.perf_counter() - t
    return seconds, len(res)


def grid_run(path, rundir, out, **kwargs) -> tuple:
    t = time.perf_counter()
    result = run_grid(path, rundir, sowing="05-01", sw=0.2, ll=0.1, progress=False, **kwargs)
    write_grid(result, out, progress=False)
    seconds = time.perf_counter() - t
    import xarray as xr

    with xr.open_dataset(out) as ds:
        seasons = int((ds["status"].values >= 0).sum())
    return seconds, seasons


def memory_run(path, rundir, out, workers, limit, chunks):
    """Run on workers limited to ``limit`` bytes; (seconds, seasons, peak RSS per worker, restarts)."""
    from distributed import Client, LocalCluster

    def peak():
        # The high-water mark of this process's own memory (VmHWM); the
        # maximum that getrusage reports carries over the parent's from
        # before the worker's exec.
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) * 1024
        return 0

    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, memory_limit=limit,
                      dashboard_address=":0") as cluster, Client(cluster) as client:
        before = set(client.scheduler_info()["workers"])
        seconds, seasons = grid_run(path, rundir, out, chunks=chunks)
        peaks = client.run(peak)
        after = set(client.scheduler_info()["workers"])
    return seconds, seasons, peaks, len(after - before)


def table(rows):
    print()
    print(f"{'measure':<66}{'value':>16}  {'target':<14}")
    print("-" * 98)
    for name, value, target in rows:
        print(f"{name:<66}{value:>16}  {target:<14}")


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="small sizes, a smoke run")
    parser.add_argument("--skip-memory", action="store_true", help="skip the larger-than-memory run")
    parser.add_argument("--memory-only", action="store_true", help="only the larger-than-memory run")
    parser.add_argument("--dir", help="where the climate files go (default: a temporary directory)")
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 1, help="Dask workers (default: all cores)")
    parser.add_argument("--turns", type=int, default=3, help="turns of the throughput runs, best of them (default 3)")
    parser.add_argument("--memory-workers", type=int, default=3,
                        help="Dask workers of the larger-than-memory run (default 3: less memory in all than data)")
    args = parser.parse_args(argv)
    work = Path(tempfile.mkdtemp(prefix="mzkit-bench-grid-", dir=args.dir))
    try:
        return _bench(args, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def _bench(args, work: Path) -> int:
    rundir = work / "run"
    write_example(rundir)
    rows, ok = ([], True) if args.memory_only else _throughput(args, work, rundir)
    if not args.skip_memory:
        more, fits = _memory(args, work, rundir)
        rows += more
        ok = ok and fits
    table(rows)
    return 0 if ok else 1


def read_floor(path) -> float:
    """Seconds to read the three weather variables with xarray alone."""
    import xarray as xr

    t = time.perf_counter()
    with xr.open_dataset(path) as ds:
        for name in ("tasmax", "tasmin", "rsds"):
            ds[name].values
    return time.perf_counter() - t


def parallel_read(path, workers, rows=10) -> float:
    """Seconds to read the three weather variables with xarray on
    ``workers`` fresh processes, ``rows`` latitudes a task (the start of
    the processes included, as the grid run includes its own)."""
    import multiprocessing
    from concurrent.futures import ProcessPoolExecutor

    import xarray as xr

    with xr.open_dataset(path) as ds:
        n = ds.sizes["lat"]
    t = time.perf_counter()
    with ProcessPoolExecutor(workers, mp_context=multiprocessing.get_context("spawn")) as pool:
        list(pool.map(_read_rows, [(str(path), a, min(a + rows, n)) for a in range(0, n, rows)]))
    return time.perf_counter() - t


def _read_rows(task):
    import xarray as xr

    path, a, b = task
    with xr.open_dataset(path) as ds:
        return sum(float(ds[name].isel(lat=slice(a, b)).values[0, 0, 0]) for name in ("tasmax", "tasmin", "rsds"))


def in_turns(turns, runs) -> dict:
    """Each of ``runs`` (name -> callable giving (seconds, seasons)) once
    a turn, in turns; the best seconds of each and its seasons."""
    best = {}
    for turn in range(turns):
        for name, run in runs.items():
            seconds, seasons = run()
            print(f"  turn {turn + 1}: {name}: {seconds:.2f} s", flush=True)
            if name not in best or seconds < best[name][0]:
                best[name] = (seconds, seasons)
    return best


def _throughput(args, work, rundir):
    n, years = (20, (2001, 2005)) if args.quick else (100, (1981, 2010))
    path = work / "climate.nc"
    t = time.perf_counter()
    size = write_climate(path, n, n, years)
    print(f"wrote {path.name}: {n} x {n} cells, {years[0]}-{years[1]}, {size:.2f} GiB compressed, "
          f"{time.perf_counter() - t:.0f} s", flush=True)

    alone, n_alone = native_alone(path, rundir)
    print(f"many-seasons call alone: {n_alone} seasons in {alone:.2f} s", flush=True)
    reading = read_floor(path)
    print(f"reading the climate alone: {reading:.2f} s", flush=True)
    chunks = {"lat": 10, "lon": 25} if not args.quick else {"lat": 5}
    from distributed import Client, LocalCluster

    # Workers that outlive the scheduler by a heartbeat log errors at the close: not a result of the run.
    with LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True, dashboard_address=":0",
                      silence_logs=logging.CRITICAL) as cluster, Client(cluster):
        # The client is the default scheduler of the lazy run; the local run has nothing lazy.
        best = in_turns(args.turns, {
            "local run": lambda: grid_run(path, rundir, work / "local.nc"),
            "Dask LocalCluster run": lambda: grid_run(path, rundir, work / "dask.nc", chunks=chunks),
            "plain parallel read": lambda: (parallel_read(path, args.workers), 0),
        })
    local_s, n_local = best["local run"]
    dask_s, n_dask = best["Dask LocalCluster run"]
    read_s = best["plain parallel read"][0]
    rows = [
        ("seasons", f"{n_local:,}", "300,000" if not args.quick else "(quick)"),
        (f"best of {args.turns} turns, in turns", "", ""),
        ("many-seasons call alone (weather in memory): seconds", f"{alone:.2f}", ""),
        ("reading the climate file alone (xarray, one process): seconds", f"{reading:.2f}", ""),
        ("grid run from NetCDF to NetCDF, local: seconds", f"{local_s:.2f}", "<= 30"),
        ("  seasons/s: grid run / many-seasons call alone", f"{alone / local_s:.2f}", ">= 0.6"),
        ("  seconds: grid run / reading the file alone", f"{local_s / reading:.2f}", ""),
        (f"grid run, Dask LocalCluster ({args.workers} x 1 thread): seconds", f"{dask_s:.2f}", ""),
        ("  speed of the local run / the cluster run", f"{dask_s / local_s:.2f}", ">= 1"),
        (f"plain parallel read of the three variables ({args.workers} processes): seconds", f"{read_s:.2f}", ""),
        ("  seconds: local grid run / plain parallel read", f"{local_s / read_s:.2f}", "(report)"),
    ]
    for name in ("climate.nc", "local.nc", "dask.nc"):
        (work / name).unlink()
    return rows, n_dask == n_local == n_alone


def _memory(args, work, rundir):
    big_n, big_years, limit = (40, (2001, 2010), 2**29) if args.quick else (200, (1986, 2011), 2**30)
    big = work / "big.nc"
    t = time.perf_counter()
    size = write_climate(big, big_n, big_n, big_years)
    raw = 3 * 4 * big_n * big_n * ((big_years[1] - big_years[0] + 1) * 365.25) / 2**30
    print(f"wrote {big.name}: {big_n} x {big_n} cells, {big_years[0]}-{big_years[1]}, {raw:.1f} GiB of "
          f"climate ({size:.2f} GiB compressed), {time.perf_counter() - t:.0f} s", flush=True)
    workers = args.memory_workers
    seconds, seasons, peaks, restarted = memory_run(big, rundir, work / "big-out.nc", workers, limit,
                                                    {"lat": 5 if not args.quick else 4, "lon": 50})
    worst = max(peaks.values())
    rows = [
        (f"{raw:.1f} GiB of climate on {workers} workers of {limit / 2**30:g} GiB "
         f"({workers * limit / 2**30:g} GiB in all): seasons", f"{seasons:,}", "runs to the end"),
        ("  seconds", f"{seconds:.1f}", ""),
        ("  largest worker peak resident memory, GiB", f"{worst / 2**30:.2f}", f"< {limit / 2**30:g}"),
        ("  workers restarted", f"{restarted}", "0"),
    ]
    return rows, worst < limit and restarted == 0


if __name__ == "__main__":
    sys.exit(main())
