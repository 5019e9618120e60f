"""The result of a gridded run: an xarray Dataset, and writing it to NetCDF.

Dimensions: ``season`` (the sowing year), ``sowing`` (when several sowing
dates were given), ``cultivar`` (when several inputs were given), ``event``
(for the stage variables) and the climate's spatial dimensions.

=============  ===========================  =====================================================
variable       dimensions                   meaning (unit)
=============  ===========================  =====================================================
anth-day       season, ..., lat, lon        days from sowing to anthesis (silking) (days)
maty-day       season, ..., lat, lon        days from sowing to physiological maturity (days)
plant-day      season, ..., lat, lon        sowing date, day of year (1, standard_name day_of_year)
status         season, ..., lat, lon        0 matured, 1 crop failure, 2 not mature within the
                                            season (max_days, harvest_by) or the data, 3 missing
                                            weather before maturity, 4 killed by frost (with
                                            end_at_frost), -1 no season (sea, no sowing date)
stage_date     event, season, ..., lat, lon date on which each stage event was reached
stage_das      event, season, ..., lat, lon days after sowing of each event (days)
stage_tt       event, season, ..., lat, lon thermal time since sowing on that day (degC d)
=============  ===========================  =====================================================

Events not reached (and every value of a season that did not run) are
missing: NaN, NaT or the file's _FillValue. In a calendar other than the
standard one the stage dates are date objects (None where missing) and are
written as days since the first day of the data in that calendar; xarray
cannot decode missing dates of such calendars, so read them back with
``decode_times=False`` (or use ``stage_das``). The main outputs are named as
the global gridded crop-model intercomparison protocols name them.
"""

from __future__ import annotations

import datetime as _dt
import os
from typing import Any

import numpy as np

from ...core.types import PathLike
from ...core.stages import EVENT_KEYS, EVENT_LABELS
from .engine import KILLED, STATUS
from .sowing import STANDARD_CALENDARS
from ...core.errors import GridError, missing_extra

SOWING = EVENT_KEYS.index("sowing")
SILKING = EVENT_KEYS.index("silking")
MATURITY = EVENT_KEYS.index("maturity")
DAY_FILL = -32767
CF_COMMENT = (
    "anth-day, maty-day and plant-day are named as the gridded crop-model intercomparison protocols "
    "name them, so that tools written for those protocols read this file; CF recommends letters, "
    "digits and underscores only. plant-day is a day of year, a count: units 1 with standard_name "
    "day_of_year, since 'day of year' is no unit that UDUNITS or pint can parse.")


def build_result(status, day, tt, *, clim, axis, plan, years, crops, several_crops, max_days, soil, frost=None,
                 harvest_by=None):
    """Assemble the result Dataset from the block outputs (DataArrays with
    the spatial dimensions first); ``frost``: the threshold of a run that
    ends seasons on their killing frost, None for none; ``harvest_by``: the
    label of the latest harvest day ("10-31", "doy 300"), None for none."""
    import xarray as xr

    space = list(clim.space)
    lead = ["season", "sowing", "cultivar"]
    status = status.transpose(*lead, *space)
    day = day.transpose("event", *lead, *space)
    tt = tt.transpose("event", *lead, *space)

    sow_day = day.isel(event=SOWING)
    das = xr.where(day >= 0, day - sow_day, np.nan).astype(np.float32)
    doy = (axis.yrdoy % 1000).astype(np.float32)
    plant = xr.apply_ufunc(lambda d: np.where(d >= 0, doy[np.maximum(d, 0)], np.float32(np.nan)), sow_day,
                           dask="parallelized", output_dtypes=[np.float32])
    dates = _dates(day, axis, clim.ds[clim.time].values)

    coords = {"season": ("season", np.asarray(years, dtype=np.int32), {"long_name": "sowing year"}),
              "sowing": ("sowing", [s.label for s in plan.sowings], {"long_name": "sowing date or map"}),
              "cultivar": ("cultivar", [c.label for c in crops], {"long_name": "cultivar (inputs)"}),
              "event": ("event", list(EVENT_KEYS),
                        {"long_name": "stage event: " + ", ".join(EVENT_LABELS[k] for k in EVENT_KEYS)})}
    for name, coord in clim.ds.coords.items():
        if set(coord.dims) <= set(space) and name not in coords:
            coords[name] = coord.variable.copy(deep=False)

    flag_values = np.array(sorted(c for c in STATUS if frost is not None or c != KILLED), dtype=np.int8)
    ds = xr.Dataset(
        {
            "anth-day": das.isel(event=SILKING).drop_vars("event", errors="ignore").assign_attrs(
                long_name="days from sowing to anthesis (silking)", units="day"),
            "maty-day": das.isel(event=MATURITY).drop_vars("event", errors="ignore").assign_attrs(
                long_name="days from sowing to physiological maturity", units="day"),
            # A day of year is a count, not a unit that UDUNITS or pint parse: "1", with
            # the standard name saying what is counted.
            "plant-day": plant.astype(np.float32).assign_attrs(long_name="sowing date, day of year",
                                                               standard_name="day_of_year", units="1"),
            "status": status.astype(np.int8).assign_attrs(
                long_name="how the season ended", flag_values=flag_values,
                flag_meanings=" ".join(STATUS[int(v)] for v in flag_values)),
            "stage_date": dates.assign_attrs(long_name="date on which the stage event was reached"),
            "stage_das": das.assign_attrs(long_name="days from sowing to the stage event", units="day"),
            "stage_tt": tt.assign_attrs(long_name="thermal time from sowing to the stage event",
                                        units="degC d"),
        },
        coords=coords,
    )
    if not plan.several:
        ds = ds.squeeze("sowing")
    if not several_crops:
        ds = ds.squeeze("cultivar")
    ds.attrs.update({
        "Conventions": "CF-1.8",
        "title": "Maize phenology on a climate grid",
        "crop": "maize",
        "source": f"mzkit grid run ({_version()})",
        "climate": clim.source,
        "sowing": ", ".join(s.label for s in plan.sowings),
        "seasons": f"{int(years[0])}-{int(years[-1])}" if len(years) else "",
        "cultivars": ", ".join(c.label for c in crops),
        "max_days": int(max_days),
        **({"harvest_by": harvest_by} if harvest_by is not None else {}),
        **({"end_at_frost": f"tmin <= {frost:g} degC after emergence"} if frost is not None else {}),
        "seed_layer_soil_water": _soil_text(soil),
        "history": f"{_dt.datetime.now(_dt.timezone.utc).replace(microsecond=0).isoformat()} mzkit grid",
        "comment": CF_COMMENT,
    })
    ds["stage_date"].encoding.update(units=f"days since {axis.first}", calendar=axis.calendar)
    return ds


def _soil_text(soil):
    sw, ll = soil.get("sw"), soil.get("ll")
    return f"sw {'gridded' if sw is None else f'{sw:g}'}, ll {'gridded' if ll is None else f'{ll:g}'}"


def _version():
    try:
        from importlib.metadata import version

        return f"mzkit {version('mzkit')}"
    except Exception:
        return "mzkit"


def _dates(day, axis, times):
    """Event dates from day indices, in the data's calendar: datetime64 in
    the standard calendar, the data's own date objects (None where missing)
    in the others."""
    import xarray as xr

    if axis.calendar in STANDARD_CALENDARS:
        first = np.datetime64(axis.first[:10], "D")

        def lookup(d):
            return np.where(d >= 0, first + np.maximum(d, 0).astype("timedelta64[D]"),
                            np.datetime64("NaT", "D")).astype("datetime64[ns]")
        dtype = "datetime64[ns]"
    else:
        values = np.asarray(times, dtype=object)

        def lookup(d):
            out = np.full(d.shape, None, dtype=object)
            out[d >= 0] = values[d[d >= 0]]
            return out
        dtype = object
    return xr.apply_ufunc(lookup, day, dask="parallelized", output_dtypes=[dtype])


def encoding(ds, complevel: int = 1) -> dict:
    """NetCDF encoding of a result: compressed, days as short integers.

    Level 1 of zlib (after the byte shuffle) writes the benchmark's result
    in about two thirds of the time of level 4, in a file 3 % larger; the
    values read back are the same at every level."""
    enc = {}
    for name, var in ds.data_vars.items():
        e: dict[str, Any] = {"zlib": True, "complevel": complevel, "shuffle": True}
        if name in ("anth-day", "maty-day", "plant-day", "stage_das"):
            e.update(dtype="int16", _FillValue=np.int16(-1))
        elif name == "status":
            e.update(_FillValue=None)  # -1 is a flag value (no season), not a missing value
        elif name == "stage_date" and var.dtype.kind in "iu":  # days already (_dates_as_days)
            e.update(_FillValue=np.int32(DAY_FILL))
        elif name == "stage_date":
            e.update(dtype="int32", _FillValue=np.int32(DAY_FILL), units=var.encoding.get("units"),
                     calendar=var.encoding.get("calendar"))
        elif name == "stage_tt":
            e.update(_FillValue=np.nan)
        enc[name] = {k: v for k, v in e.items() if v is not None or k == "_FillValue"}
    return enc


def write_grid(result: Any, path: PathLike, *, progress: Any = None) -> str:
    """Write a result Dataset to NetCDF (CF attributes, compressed).

    Parameters
    ----------
    result : xarray.Dataset
        The result of :func:`run_grid`; a lazy one is computed first.
    path : str or path
        The NetCDF file to write.
    progress : bool, optional
        Dask's progress bar while a lazy result is computed (default: on a
        terminal).

    Returns
    -------
    str
        The path written."""
    try:
        import netCDF4  # noqa: F401
    except ImportError:
        raise missing_extra("writing NetCDF") from None
    path = os.fspath(path)
    refuse_climate_file(path, str(result.attrs.get("climate", "")).split(", "))
    result = _dates_as_days(compute(result, progress=progress))
    # Written beside the target and renamed when complete: an interrupted or
    # failed write leaves no partial file and keeps the one that was there.
    folder, name = os.path.split(os.path.abspath(path))
    partial = os.path.join(folder, f".{name}.{os.getpid()}.partial")
    try:
        with _local_write_lock():
            result.to_netcdf(partial, engine="netcdf4", encoding=encoding(result))
        os.replace(partial, path)
    except OSError as exc:
        raise GridError(f"{path}: cannot write the result: {exc.strerror or exc}") from None
    finally:
        if os.path.exists(partial):
            os.remove(partial)
    return path


def _dates_as_days(result):
    """The stage dates as days since the first day of the data, in its
    calendar (the encoding's units and calendar): the form a CF reader
    decodes. Date objects of a calendar other than the standard one
    (None where missing) xarray does not write with gaps; datetime64
    dates it would write as these same days, after working out on every
    value whether the units fit them."""
    var = result["stage_date"]
    units, calendar = var.encoding.get("units"), var.encoding.get("calendar")
    if var.dtype == object:
        days = _calendar_days(var.values, units, calendar)
    elif var.dtype.kind == "M":
        found = _standard_days(var.values, units, calendar)
        if found is None:
            return result  # xarray encodes them
        days, units = found
    else:
        return result
    out = result.copy()
    out["stage_date"] = (var.dims, days, {**var.attrs, "units": units, "calendar": calendar})
    return out


def _calendar_days(values, units, calendar):
    import cftime

    flat = values.ravel()
    days = np.full(flat.shape, DAY_FILL, dtype=np.int32)
    known = np.array([v is not None for v in flat], dtype=bool)
    if known.any():
        days[known] = np.rint(cftime.date2num(list(flat[known]), units, calendar)).astype(np.int32)
    return days.reshape(values.shape)


# The dates datetime64[ns] holds: all after the start of the Gregorian calendar (1582), where the
# standard calendar is the Gregorian one.
_NS_DATES = (np.datetime64("1678-01-01", "s"), np.datetime64("2262-01-01", "s"))
_DAY_NS = 86_400 * 10**9


def _standard_days(values, units, calendar):
    """(days, units): datetime64 ``values`` as whole days since the
    midnight of ``units`` ("days since 1981-01-01 00:00:00"), DAY_FILL
    where NaT, and the units as xarray writes them ("days since
    1981-01-01"); None unless every date is a whole day of the Gregorian
    calendar from that midnight on (the cases xarray writes otherwise)."""
    if calendar not in STANDARD_CALENDARS or not str(units).startswith("days since "):
        return None
    try:
        since = np.datetime64(str(units)[len("days since "):].strip(), "s")
    except ValueError:
        return None
    if np.isnat(since) or not _NS_DATES[0] <= since < _NS_DATES[1] or since != since.astype("datetime64[D]"):
        return None
    stamps = np.asarray(values, dtype="datetime64[ns]")
    known = ~np.isnat(stamps)
    offset = (stamps - since.astype("datetime64[ns]")).astype(np.int64)
    if not ((offset % _DAY_NS == 0) & (offset >= 0))[known].all():
        return None
    days = offset // _DAY_NS
    if known.any() and days[known].max() > np.iinfo(np.int32).max:
        return None
    day = np.datetime_as_string(since.astype("datetime64[D]"))
    return np.where(known, days, DAY_FILL).astype(np.int32), f"days since {day}"


def _local_write_lock():
    """The values are in memory by now: write under a lock of this process.

    With a distributed Client active, xarray takes the file's write lock on
    the scheduler; a Ctrl-C while it waits for that lock left the command
    waiting for good, with a partial file."""
    try:
        import dask
    except ImportError:
        import contextlib

        return contextlib.nullcontext()
    return dask.config.set(scheduler="synchronous")


def refuse_climate_file(path, climate_files) -> None:
    """GridError when ``path`` is one of the climate files: the result would
    take the place of the data it came from."""
    for name in climate_files:
        if name and os.path.exists(name) and os.path.exists(path) and os.path.samefile(name, path):
            raise GridError(f"{path}: this is a climate file of the run; write the result to another file")


def compute(result: Any, *, progress: Any = None) -> Any:
    """The result with its values computed.

    Parameters
    ----------
    result : xarray.Dataset
        The result of :func:`run_grid`; a lazy one is computed on the Dask
        scheduler in use.
    progress : bool or callable, optional
        Dask's progress bar when True, or None on a terminal; a callable is
        not called (Dask counts no cells).

    Returns
    -------
    xarray.Dataset"""
    if not any(v.chunks for v in result.data_vars.values()):
        return result
    import sys

    if progress is None:
        progress = bool(getattr(sys.stderr, "isatty", lambda: False)())
    elif callable(progress):
        progress = False
    client = _client()
    if client is not None:
        persisted = result.persist()
        if progress:
            from distributed import progress as dask_progress

            dask_progress(persisted, notebook=False)
            sys.stderr.write("\n")
        return persisted.compute()
    if progress:
        from dask.diagnostics import ProgressBar

        with ProgressBar(out=sys.stderr):
            return result.compute()
    return result.compute()


def _client():
    try:
        from distributed import get_client
    except ImportError:
        return None
    try:
        return get_client()
    except ValueError:
        return None
