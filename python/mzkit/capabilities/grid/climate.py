"""Gridded daily climate: opening the data, finding the variables, their units.

The data set holds daily values on (time, lat, lon), (time, site) or any
other spatial dimensions after time, with a latitude coordinate (named
``lat`` or ``latitude``, or with standard_name ``latitude``) on some of the
spatial dimensions. Each weather variable is found by the first rule that
matches:

========  =========================================================  ==========
variable  found by                                                   used in
========  =========================================================  ==========
tmax      the mapping given (``variables={"tmax": "tx"}``); else     degC
          standard_name ``air_temperature`` with cell_methods
          ``time: maximum``; else a variable named tasmax or tmax
tmin      as tmax, with ``time: minimum``; tasmin or tmin            degC
srad      the mapping; else standard_name                            MJ m-2 d-1
          ``surface_downwelling_shortwave_flux_in_air`` or
          ``integral_wrt_time_of_surface_downwelling_shortwave_flux_in_air``;
          else rsds or srad
========  =========================================================  ==========

Units come from each variable's ``units`` attribute, converted by the
weather tables' own table (:mod:`mzkit.core.units`): temperatures in K or
degC, radiation in W m-2 (a daily mean flux) or as daily sums in J m-2,
kJ m-2 d-1 or MJ m-2 d-1, soil water as a volume fraction. A conversion is computed in double precision and rounded once to single
precision, the precision of the engine. A missing or unknown unit is a
:class:`GridError` naming the variable; so is a value outside the weather
table's ranges after conversion (usually a unit attribute that does not say
what the values are). Missing values (the file's _FillValue, NaN) are gaps.
"""

from __future__ import annotations

import os
from dataclasses import dataclass
from typing import Any

import numpy as np

from ...weather.days import RANGES
from ...core.errors import GridError, missing_extra
from ...core.units import fahrenheit, operation

WEATHER = ("tmax", "tmin", "srad")

STANDARD_NAMES = {
    "tmax": (("air_temperature", "maximum"),),
    "tmin": (("air_temperature", "minimum"),),
    "srad": (("surface_downwelling_shortwave_flux_in_air", None),
             ("integral_wrt_time_of_surface_downwelling_shortwave_flux_in_air", None)),
}
USUAL_NAMES = {"tmax": ("tasmax", "tmax"), "tmin": ("tasmin", "tmin"), "srad": ("rsds", "srad")}
_EXPECTED = {"tmax": "K or degC", "tmin": "K or degC", "srad": "W m-2, J m-2 (daily sum) or MJ m-2 d-1",
             "sw": "1 (volume fraction)", "ll": "1 (volume fraction)"}
TARGET_UNITS = {"tmax": "degC", "tmin": "degC", "srad": "MJ m-2 d-1", "sw": "1", "ll": "1"}


@dataclass(frozen=True)
class Conversion:
    """How a variable's values become the engine's unit: ``op`` is "mul",
    "div" or "add", applied with ``factor`` in double precision, or
    "fahrenheit" (degF to degC)."""

    variable: str      # the data set's variable name
    units: str         # as the file says
    op: str
    factor: float

    def apply(self, values: np.ndarray, out: np.ndarray) -> np.ndarray:
        """Write the converted values of ``values`` into ``out`` (float32)."""
        if self.op == "fahrenheit":
            out[...] = fahrenheit(np.asarray(values, dtype=np.float64))
            return out
        ufunc = {"mul": np.multiply, "div": np.divide, "add": np.add}[self.op]
        if self.op == "mul" and self.factor == 1.0:
            out[...] = values
            return out
        return ufunc(values, self.factor, out=out, dtype=np.float64, casting="unsafe")


def conversion(quantity: str, name: str, attrs: dict) -> Conversion:
    """The conversion of variable ``name`` (attributes ``attrs``) holding
    ``quantity`` (tmax, tmin, srad, sw, ll); GridError for a missing or
    unknown unit."""
    units = attrs.get("units")
    if units is None and quantity in ("sw", "ll"):
        units = "1"
    if units is None:
        raise GridError(f"variable {name!r} ({quantity}) has no units attribute: say what its values are "
                        f"(for example units = \"{'K' if quantity != 'srad' else 'W m-2'}\")")
    entry = operation(quantity, units)
    if entry is None:
        raise GridError(f"variable {name!r} ({quantity}): unknown unit {units!r} "
                        f"(expected {_EXPECTED[quantity]})")
    return Conversion(name, str(units), *entry)


@dataclass
class Climate:
    """An opened climate data set and what a gridded run needs to know of it."""

    ds: Any                    # xarray.Dataset
    names: dict                # tmax/tmin/srad -> variable name
    conversions: dict          # tmax/tmin/srad -> Conversion
    time: str                  # the time dimension
    space: tuple               # the spatial dimensions, in the data's order
    lat: object                # latitude (degrees north) on the spatial dimensions, a DataArray
    source: str                # file name(s) for messages
    path: str | None = None    # the one file opened here, as it is (other processes may open it again)
    opened: bool = False       # the file(s) opened here, closed by close_climate (not a Dataset given)

    @property
    def dask(self) -> bool:
        """Whether the weather variables are Dask arrays."""
        return any(getattr(self.ds[v].variable, "chunks", None) for v in self.names.values())


def _xarray():
    try:
        import xarray as xr
    except ImportError:
        raise missing_extra("a gridded run") from None
    return xr


def open_climate(climate, *, variables: dict | None = None, chunks=None) -> Climate:
    """Open ``climate`` (an xarray Dataset, a NetCDF path or a list of
    paths, combined by their coordinates) and find its weather variables.

    ``variables`` maps tmax/tmin/srad to variable names where the standard
    names do not tell. ``chunks`` (a dict of dimension -> size) opens the
    files as Dask arrays, or rechunks a Dataset. Raises GridError naming the
    file or variable.
    """
    xr = _xarray()
    source, ds = _open(xr, climate)
    unknown = set(variables or {}) - set(WEATHER)
    if unknown:
        raise GridError(f"variables: unknown key(s) {', '.join(sorted(unknown))} (give tmax, tmin, srad)")
    names = {q: find_variable(ds, q, (variables or {}).get(q), source) for q in WEATHER}
    first = ds[names["tmax"]]
    time = time_dimension(ds, first, source)
    for q, name in names.items():
        if ds[name].dims != first.dims:
            raise GridError(f"{source}: variable {name!r} ({q}) is on {ds[name].dims}, "
                            f"{names['tmax']!r} (tmax) on {first.dims}: give the weather on the same grid")
    if first.dims[0] != time:
        raise GridError(f"{source}: variable {names['tmax']!r} has {time!r} as dimension "
                        f"{first.dims.index(time) + 1}: put time first")
    space = tuple(first.dims[1:])
    if not space:
        raise GridError(f"{source}: variable {names['tmax']!r} has no spatial dimension")
    conversions = {q: conversion(q, name, ds[name].attrs) for q, name in names.items()}
    lat = latitude(ds, space, source)
    lazy = any(getattr(ds[v].variable, "chunks", None) for v in names.values())
    if chunks is None and lazy:
        # Dask arrays already: one chunk along time, the spatial chunks as
        # they are, except for several files opened here (chunked by file).
        chunks = "auto" if not isinstance(climate, xr.Dataset) else {
            d: ds[names["tmax"]].chunksizes[d] for d in space}
    if isinstance(chunks, str) and chunks == "auto":
        chunks = auto_chunks(ds, time, space)
    if chunks:
        whole, ds = ds, _rechunk(ds, chunks, time, space, source)
        ds.set_close(whole.close)  # a copy: closing it closes the file(s) as closing the original does
    path = None if chunks or isinstance(climate, xr.Dataset) else source
    return Climate(ds, names, conversions, time, space, lat, source, path, opened=not isinstance(climate, xr.Dataset))


def close_climate(clim: Climate) -> None:
    """Close the file(s) that :func:`open_climate` opened (a Dataset given
    is the caller's to close).

    Closed here, by the run's thread once its readers are done: a file left
    to the garbage collector is closed by whichever thread drops it last (a
    reader thread as it ends, the collector in any thread), and xarray's
    file manager closes it without the library's lock, in NetCDF and HDF5
    beside another thread's open, read or write there, which they do not
    survive.
    """
    if clim.opened:
        clim.ds.close()


def _open(xr, climate):
    if isinstance(climate, xr.Dataset):
        return climate.encoding.get("source") or "the climate Dataset", climate
    paths = [climate] if isinstance(climate, (str, os.PathLike)) else list(climate)
    if not paths:
        raise GridError("no climate file given")
    names = [os.fspath(p) for p in paths]
    for name in names:
        if not os.path.exists(name):
            raise GridError(f"{name}: no such climate file")
    try:
        if len(names) == 1:
            ds = open_file(xr, names[0])
        else:
            ds = xr.open_mfdataset(names, combine="by_coords", chunks={}, parallel=False)
    except ImportError as exc:
        raise missing_extra(f"reading {names[0]}", "dask" if "dask" in str(exc).lower() else "grid") from None
    except (OSError, ValueError) as exc:
        for name in names:
            if not looks_like_netcdf(name):
                raise GridError(f"{name}: not a NetCDF file") from None
        first = str(exc).splitlines()[0] if str(exc) else type(exc).__name__
        raise GridError(f"{', '.join(names)}: cannot read as NetCDF: {first}") from None
    return ", ".join(names), ds


def open_file(xr, path):
    """One climate file opened lazily, as every process of a run opens it
    (the same decoding of fill values, scales and offsets everywhere)."""
    # Chunks, when asked for, are laid over it afterwards.
    return xr.open_dataset(path)


# The first bytes of NetCDF classic (CDF 1, 2, 5) and NetCDF-4 (HDF5) files.
_SIGNATURES = (b"CDF\x01", b"CDF\x02", b"CDF\x05", b"\x89HDF\r\n\x1a\n")


def looks_like_netcdf(path) -> bool:
    """Whether the file starts as a NetCDF file does (for messages only)."""
    try:
        with open(path, "rb") as f:
            head = f.read(8)
    except OSError:
        return False
    return any(head.startswith(s) for s in _SIGNATURES)


def auto_chunks(ds, time, space, target: int = 64 * 2**20) -> dict:
    """Chunks of about ``target`` bytes of the three weather variables: rows
    of the first spatial dimension, the others whole."""
    per_row = 3 * 4 * ds.sizes[time] * int(np.prod([ds.sizes[d] for d in space[1:]], dtype=np.int64))
    return {space[0]: max(1, min(ds.sizes[space[0]], target // max(per_row, 1)))}


def _rechunk(ds, chunks, time, space, source):
    unknown = set(chunks) - set(space) - {time}
    if unknown:
        raise GridError(f"{source}: chunks name dimension(s) {', '.join(sorted(unknown))}, the data has "
                        f"{', '.join(space)}")
    if chunks.get(time, -1) not in (-1, None, ds.sizes[time]):
        raise GridError(f"chunks: {time} cannot be split ({time}={chunks[time]}): each cell's seasons need "
                        f"its whole time series; chunk {', '.join(space)}")
    try:
        import dask.array  # noqa: F401
    except ImportError:
        raise missing_extra("a run in chunks", "dask") from None
    return ds.chunk({**{d: chunks.get(d, -1) for d in space}, time: -1})


def find_variable(ds, quantity: str, given, source: str) -> str:
    """The name of the variable holding ``quantity`` (see the module's table)."""
    if given is not None:
        if given not in ds.data_vars:
            raise GridError(f"{source}: no variable {given!r} (given for {quantity}); the data has "
                            f"{', '.join(map(str, ds.data_vars)) or 'no variables'}")
        return given
    found = []
    for name, var in ds.data_vars.items():
        standard = str(var.attrs.get("standard_name", "")).strip()
        methods = str(var.attrs.get("cell_methods", "")).replace(" ", "").lower()
        for std, method in STANDARD_NAMES[quantity]:
            if standard == std and (method is None or f"time:{method}" in methods):
                found.append(name)
    if len(found) == 1:
        return found[0]
    if len(found) > 1:
        raise GridError(f"{source}: variables {', '.join(map(repr, found))} all look like {quantity}: say which "
                        f"with variables={{'{quantity}': ...}} (--var {quantity}=NAME)")
    for name in USUAL_NAMES[quantity]:
        if name in ds.data_vars:
            return name
    raise GridError(f"{source}: no variable for {quantity} (by standard_name or the names "
                    f"{', '.join(USUAL_NAMES[quantity])}); the data has "
                    f"{', '.join(map(str, ds.data_vars)) or 'no variables'}: give variables={{'{quantity}': NAME}} "
                    f"(--var {quantity}=NAME)")


def time_dimension(ds, var, source: str) -> str:
    for dim in var.dims:
        coord = ds.coords.get(dim)
        if dim == "time" or (coord is not None and (coord.attrs.get("standard_name") == "time"
                                                     or coord.attrs.get("axis") == "T")):
            return dim
    raise GridError(f"{source}: variable {var.name!r} has no time dimension (dimensions {var.dims})")


def latitude(ds, space, source: str):
    """Latitude in degrees north, broadcast to the spatial dimensions."""
    xr = _xarray()
    candidates = [c for c in ds.coords if c in ("lat", "latitude")
                  or ds.coords[c].attrs.get("standard_name") == "latitude"]
    for name in candidates:
        lat = ds.coords[name]
        if set(lat.dims) <= set(space):
            values = np.asarray(lat.values, dtype=np.float64)
            if not np.all(np.isfinite(values)) or np.any(np.abs(values) > 90.0):
                raise GridError(f"{source}: latitude {name!r} has values outside -90 to 90 degrees")
            shape = {d: ds.sizes[d] for d in space}
            return xr.DataArray(values, dims=lat.dims).broadcast_like(
                xr.DataArray(np.empty(tuple(shape.values()), bool), dims=space)).transpose(*space)
    raise GridError(f"{source}: no latitude coordinate (lat or latitude) on {', '.join(space)}: "
                    "the day lengths need each cell's latitude")


def check_range(quantity: str, values: np.ndarray, conv: Conversion, where) -> None:
    """GridError when a converted value of ``values`` (cells by days) lies
    outside the weather ranges; ``where(cell, day)`` describes a position
    for the message."""
    bad = out_of_range(quantity, values)
    if bad is not None:
        raise range_error(quantity, (int(bad[0][0]), *bad[1:]), conv, where)


def out_of_range(quantity: str, values: np.ndarray):
    """(cell, day, value) of the first converted value of ``values`` (any
    cell dimensions, then days) outside the weather ranges, in the order
    of the cells, then the days, or None; ``cell`` is a tuple of indices."""
    lo, hi = RANGES[quantity]
    with np.errstate(invalid="ignore"):
        bad = (values < lo) | (values > hi)
    if not bad.any():
        return None
    *cell, day = np.unravel_index(int(np.argmax(bad)), bad.shape)
    return tuple(int(i) for i in cell), int(day), float(values[tuple(cell) + (day,)])


def range_error(quantity: str, bad: tuple, conv: Conversion, where) -> GridError:
    """The GridError of a value out of range, ``bad`` = (cell, day, value)
    with the cell as ``where`` takes it."""
    lo, hi = RANGES[quantity]
    cell, day, value = bad
    return GridError(f"variable {conv.variable!r} ({quantity}, units {conv.units!r}): "
                     f"{value:g} {TARGET_UNITS[quantity]} after conversion, outside "
                     f"{lo:g} to {hi:g}, at {where(cell, day)}: check its units attribute")
