"""Write a small synthetic daily climate data set as CF-conformant NetCDF.

    python tests/python/grid/make_climate.py climate.nc [--lat 3] [--lon 4] [--years 2001-2003]

The data hold tasmax and tasmin in kelvin and rsds in W m-2 on
(time, lat, lon), with standard names, cell methods and _FillValue as
climate data sets carry them. By default the grid has a sea cell (missing
on every day) and one land cell with a week of missing values in July of
the second year. Temperatures follow the season and the latitude, with
reproducible day-to-day noise.
"""

from __future__ import annotations

import argparse
import sys

import numpy as np

FILL = np.float32(1.0e20)
SEA = (0, -1)             # (lat index, lon index) of the sea cell
GAP_CELL = (1, 1)         # the cell with missing days
GAP_DAYS = (190, 197)     # day-of-year range of the gap, second year


def weather(lat: np.ndarray, lon: np.ndarray, days: np.ndarray, doy: np.ndarray, seed: int = 7):
    """(tasmax K, tasmin K, rsds W m-2) float32 arrays on (time, lat, lon)."""
    rng = np.random.default_rng(seed)
    shape = (len(days), len(lat), len(lon))
    season = np.sin(2.0 * np.pi * (doy[:, None, None] - 110) / 365.0)
    cooler = 0.6 * (np.abs(lat)[None, :, None] - 45.0) + 0.1 * (lon[None, None, :] - 7.0)
    mean = 13.0 + 10.5 * season - cooler + rng.normal(0.0, 2.2, shape)
    spread = 11.0 + 2.0 * season + rng.normal(0.0, 1.2, shape)
    spread = np.maximum(spread, 1.0)
    tmax = mean + spread / 2.0 + 273.15
    tmin = mean - spread / 2.0 + 273.15
    cloud = rng.random(shape)
    rsds = np.maximum(2.0, (16.0 + 9.0 * season) * (1.0 - 0.6 * cloud)) / 0.0864
    return tmax.astype(np.float32), tmin.astype(np.float32), rsds.astype(np.float32)


def make_dataset(nlat: int = 3, nlon: int = 4, years=(2001, 2003), *, sea=SEA, gap=True, seed: int = 7):
    """The synthetic data set as an xarray Dataset (values not yet masked by
    the file's _FillValue: missing values are NaN)."""
    import pandas as pd
    import xarray as xr

    time = pd.date_range(f"{years[0]}-01-01", f"{years[1]}-12-31", freq="D")
    lat = np.round(46.5 - np.arange(nlat) * 1.0, 3)        # north to south, as many data sets
    lon = np.round(6.5 + np.arange(nlon) * 1.0, 3)
    tmax, tmin, rsds = weather(lat, lon, np.arange(len(time)), np.asarray(time.day_of_year), seed)
    if sea is not None:
        for v in (tmax, tmin, rsds):
            v[:, sea[0], sea[1]] = np.nan
    if gap and len(time) > 400:
        second = (time.year == years[0] + 1) & (time.day_of_year >= GAP_DAYS[0]) & (time.day_of_year < GAP_DAYS[1])
        for v in (tmax, rsds):
            v[second, GAP_CELL[0], GAP_CELL[1]] = np.nan
    dims = ("time", "lat", "lon")
    ds = xr.Dataset(
        {
            "tasmax": (dims, tmax, {"standard_name": "air_temperature", "long_name": "daily maximum near-surface "
                                    "air temperature", "units": "K", "cell_methods": "time: maximum"}),
            "tasmin": (dims, tmin, {"standard_name": "air_temperature", "long_name": "daily minimum near-surface "
                                    "air temperature", "units": "K", "cell_methods": "time: minimum"}),
            "rsds": (dims, rsds, {"standard_name": "surface_downwelling_shortwave_flux_in_air",
                                  "long_name": "surface downwelling shortwave radiation", "units": "W m-2",
                                  "cell_methods": "time: mean"}),
        },
        coords={
            "time": ("time", time, {"standard_name": "time", "axis": "T"}),
            "lat": ("lat", lat, {"standard_name": "latitude", "units": "degrees_north", "axis": "Y"}),
            "lon": ("lon", lon, {"standard_name": "longitude", "units": "degrees_east", "axis": "X"}),
        },
        attrs={"Conventions": "CF-1.8", "title": "synthetic daily climate for tests",
               "source": "tests/python/grid/make_climate.py"},
    )
    return ds


def write(ds, path, *, complevel: int = 1, chunks=None) -> str:
    """Write ``ds`` as NetCDF-4 with _FillValue and time units set, compressed."""
    enc = {"time": {"units": f"days since {str(ds.time.values[0])[:10]}", "calendar": "standard",
                    "dtype": "int32"}}
    for name in ds.data_vars:
        e = {"_FillValue": FILL, "dtype": "float32"}
        if complevel:
            e.update(zlib=True, complevel=complevel, shuffle=True)
        if chunks:
            e["chunksizes"] = tuple(min(c, ds.sizes[d]) for c, d in zip(chunks, ds[name].dims))
        enc[name] = e
    ds.to_netcdf(path, engine="netcdf4", encoding=enc)
    return str(path)


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out", help="NetCDF file to write")
    parser.add_argument("--lat", type=int, default=3, help="number of latitudes (default 3)")
    parser.add_argument("--lon", type=int, default=4, help="number of longitudes (default 4)")
    parser.add_argument("--years", default="2001-2003", help="first-last year (default 2001-2003)")
    args = parser.parse_args(argv)
    first, _, last = args.years.partition("-")
    write(make_dataset(args.lat, args.lon, (int(first), int(last or first))), args.out)
    print(f"wrote {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
