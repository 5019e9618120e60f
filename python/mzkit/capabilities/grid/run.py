"""The gridded run: one season per cell, sowing year, sowing date and cultivar.

Local data (NumPy, or a file opened without chunks) is read block by block
of cells, the next blocks while the engine runs the current one on all
cores (a large file by reader processes too, :mod:`.reading`);
Dask-backed data gives a lazy result computed chunk by chunk wherever Dask
runs it (the threads of this process, or a ``dask.distributed`` cluster).
"""

from __future__ import annotations

import os
from collections.abc import Iterable
from typing import Any

import numpy as np

from ...core.types import PathLike
from ...core.interpret import DEFAULT_FROST
from .climate import WEATHER, close_climate, conversion, open_climate
from .dataset import build_result
from .engine import BlockPlan, CropInputs, check_leaf_rules, simulate_block, simulate_converted
from ...core.errors import GridError
from .maps import on_climate_cells
from ...core.progress import progress_line
from .reading import CELL_DAY_BYTES, BlockReader, check_readers, layout, reader_count
from .sowing import harvest_dates, harvest_day, season_years, sowing_plan, time_axis


def run_grid(climate: Any, inputs: PathLike, *, sowing: Any, seasons: Iterable[int] | None = None,
             variables: dict[str, str] | None = None, sw: Any = None, ll: Any = None, max_days: int = 365,
             chunks: Any = None, threads: int | None = None, fileid: int = 1, progress: Any = None,
             end_at_frost: bool = False, frost: float = DEFAULT_FROST, harvest_by: Any = None,
             dask: Any = None, readers: int | None = None) -> Any:
    """Run maize phenology on every cell of a daily climate data set.

    Parameters
    ----------
    climate : xarray.Dataset, str, path or list of paths
        A Dataset or NetCDF file(s) with tmax (degC), tmin (degC) and srad
        (MJ/m2/d) on (time, lat, lon), (time, site) or other spatial
        dimensions after time (see :mod:`mzkit.grid.climate` for how
        variables and units are found).
    inputs : str, path, RunInputs, ParameterSet, dict or list
        A run directory (with ``fileid``), a :class:`mzkit.RunInputs`,
        loaded parameters, or a dict (or list) of them for several
        cultivars.
    sowing : str, int, xarray.DataArray or list
        A month-day text, a day of year, a day-of-year map or a list of
        these (see :mod:`mzkit.grid.sowing`).
    seasons : iterable of int, optional
        The sowing years (default: every whole one in the data).
    variables : dict, optional
        Maps tmax/tmin/srad to the data set's variable names.
    sw, ll : float, str or xarray.DataArray, optional
        The seed layer's soil water and lower limit (volume fractions): a
        number, the name of a climate variable or a DataArray (default: the
        weather module's defaults).
    max_days : int, default 365
        The longest season simulated, days, the sowing day included.
    chunks : dict or str, optional
        ``{"lat": 50, "lon": 50}``, ``"lat=50,lon=50"`` or ``"auto"`` (about
        64 MiB of climate each) makes the run lazy in Dask chunks, as does a
        Dataset already backed by Dask arrays: the result is then computed
        by ``.compute()``, :func:`write_grid` or anything that reads its
        values, on the Dask scheduler in use.
    threads : int, optional
        Engine threads per block (default: all cores locally, one per Dask
        task).
    fileid : int, default 1
        The run identifier of a run directory's run-input file.
    progress : bool or callable, optional
        The progress of a local run: None (a progress line when stderr is a
        terminal), True, False or a callable called as ``progress(done,
        total, note)`` after each block of cells (see
        :mod:`mzkit.core.progress`); a lazy run shows Dask's own bar when
        computed.
    end_at_frost : bool, default False
        End each season on its killing frost, the first day after emergence
        whose tmin is at or below ``frost`` (status 4, no event after that
        day); without it the grid has no frost rule.
    frost : float, default -2.0
        The killing-frost threshold of tmin in degC, used with
        ``end_at_frost``.
    harvest_by : str, date or int, optional
        The latest harvest: a month-day text ("10-31"), a date (its month
        and day) or a day of year, in the data's calendar. Each season's
        last simulated day is the first such day on or after its sowing day
        (in the next year for a season sown after it), or the last of its
        ``max_days`` when that comes first; a season that reaches it before
        maturity has status 2, as one that reaches ``max_days`` (None: no
        harvest limit).
    dask : distributed.Client, str or path, optional
        Run on that Dask cluster, in ``chunks`` ("auto" unless given), and
        return the result computed: a ``distributed.Client``, a scheduler
        address, ``"local"``, or the path of a scheduler file (a
        ``pathlib.Path``, or a text ending in ``.json`` or naming an
        existing file), as :func:`mzkit.batch.run_batch` takes them (see
        :mod:`mzkit.capabilities.cluster`).
    readers : int, optional
        Processes that decompress and decode the climate file of a local
        run beside this one, 0 for none (default: one fewer than the cores
        this process may use, for a file of at least 192 MiB of weather as
        the engine takes it, 13 bytes per cell and day; none below that,
        where starting them would take longer than reading). A Dataset
        given in memory, and a run in Dask chunks, are read without them
        (see :mod:`mzkit.capabilities.grid.reading`).

    Returns
    -------
    xarray.Dataset
        The result (see :mod:`mzkit.grid.dataset`). A local run has read
        and closed the climate file(s); a lazy one (Dask chunks) reads
        them when computed, and closes them when closed
        (``with run_grid(...) as result:``, or ``result.close()``).

    Raises
    ------
    GridError
        Naming the file, variable or option at fault.
    InputFileError
        For input files that cannot be loaded.
    """
    check_readers(readers)
    if dask is not None:
        return _on_cluster(dask, climate, inputs, sowing=sowing, seasons=seasons, variables=variables, sw=sw,
                           ll=ll, max_days=max_days, chunks="auto" if chunks is None else chunks, threads=threads,
                           fileid=fileid, progress=progress, end_at_frost=end_at_frost, frost=frost,
                           harvest_by=harvest_by)
    if isinstance(chunks, str) and chunks != "auto":
        chunks = parse_chunks(chunks)
    clim = open_climate(climate, variables=variables, chunks=chunks)
    try:
        result = _run_climate(clim, inputs, sowing=sowing, seasons=seasons, sw=sw, ll=ll, max_days=max_days,
                              threads=threads, fileid=fileid, progress=progress, end_at_frost=end_at_frost,
                              frost=frost, harvest_by=harvest_by, readers=readers)
    except BaseException:
        close_climate(clim)
        raise
    if clim.dask:
        # A lazy result reads the file when computed: closing it closes the file.
        result.set_close(lambda: close_climate(clim))
    else:
        close_climate(clim)
    return result


def _run_climate(clim, inputs, *, sowing, seasons, sw, ll, max_days, threads, fileid, progress, end_at_frost,
                 frost, harvest_by, readers):
    """The run on the opened climate ``clim``: a Dataset in memory, or a
    lazy one for Dask-backed data (the options of :func:`run_grid`)."""
    axis = time_axis(clim.ds, clim.time, clim.source)
    plan_s = sowing_plan(sowing, clim, axis.calendar)
    harvest = harvest_day(harvest_by, axis.calendar)
    years = season_years(seasons, plan_s, axis)
    crops, several = crop_inputs(inputs, fileid)
    check_leaf_rules(crops)
    if not (isinstance(max_days, (int, np.integer)) and max_days >= 1):
        raise GridError(f"max_days must be a whole number of days, at least 1 (got {max_days!r})")
    frost = _frost(end_at_frost, frost)
    conversions = dict(clim.conversions)
    soil_grids = {}
    soil_const = {}
    for q, given in (("sw", sw), ("ll", ll)):
        value, grid = _soil(q, given, clim)
        soil_const[q] = value
        if grid is not None:
            soil_grids[q] = grid
            conversions[q] = conversion(q, str(grid.name or q), grid.attrs)
    plan = BlockPlan(
        axis=axis.yrdoy, years=years, fixed=plan_s.fixed_yrdoy(years, axis.calendar),
        map_of=tuple(-1 if s.map_index is None else s.map_index for s in plan_s.sowings),
        crops=tuple(crops), conversions=conversions, max_days=int(max_days),
        sw=soil_const["sw"], ll=soil_const["ll"], space=clim.space,
        threads=threads if threads is not None else (1 if clim.dask else None),
        names={d: np.asarray(clim.ds[d].values) for d in clim.space if d in clim.ds.coords},
        end_at_frost=bool(end_at_frost), frost=frost,
        harvest=None if harvest is None else harvest_dates(harvest, years, axis.calendar),
    )
    maps = _stack_maps(plan_s.maps)
    if clim.dask:
        status, day, tt = _lazy(clim, plan, maps, soil_grids)
    else:
        status, day, tt = _local(clim, plan, maps, soil_grids, progress, readers)
    result = build_result(status, day, tt, clim=clim, axis=axis, plan=plan_s, years=years, crops=crops,
                          several_crops=several, max_days=int(max_days), soil=soil_const,
                          frost=frost if end_at_frost else None,
                          harvest_by=None if harvest is None else harvest.label)
    # Coordinates taken from the file are read now, before it is closed.
    return result if clim.dask else result.load()


def _frost(end_at_frost, frost):
    """The frost threshold of ``end_at_frost`` checked as run_season checks
    it, as a GridError."""
    from ...core.errors import SeasonError
    from ...core.interpret import SeasonEnds
    from ..season import _frost_threshold

    try:
        frost = _frost_threshold(frost)
        SeasonEnds.checked(end_at_frost, frost=frost)
    except SeasonError as exc:
        raise GridError(str(exc)) from None
    return frost


def _on_cluster(dask, climate, inputs, *, progress, **options):
    """The lazy run computed on the cluster that ``dask`` names."""
    from ..cluster import connect
    from .dataset import compute

    client, own = connect(dask, error=GridError)
    try:
        with client.as_current():
            with run_grid(climate, inputs, **options) as lazy:
                return compute(lazy, progress=progress)
    finally:
        if own:
            client.close()


def parse_chunks(text: str) -> dict:
    """'lat=50,lon=50' as {'lat': 50, 'lon': 50}."""
    out = {}
    for part in str(text).split(","):
        name, sep, size = part.partition("=")
        try:
            if not sep or not name.strip():
                raise ValueError
            out[name.strip()] = int(size)
            if out[name.strip()] < 1:
                raise ValueError
        except ValueError:
            raise GridError(f"chunks: {part.strip()!r} is not DIM=SIZE (lat=50,lon=50)") from None
    return out


def crop_inputs(inputs, fileid: int):
    """(list of CropInputs, whether the result gets a cultivar dimension)."""
    from ...inputs.checker import check_run

    if isinstance(inputs, dict):
        items, several = list(inputs.items()), True
    elif isinstance(inputs, (list, tuple)):
        items, several = [(None, v) for v in inputs], True
    else:
        items, several = [(None, inputs)], False
    if not items:
        raise GridError("inputs: give at least one run directory or set of inputs")
    crops = []
    for label, value in items:
        if isinstance(value, (str, os.PathLike)):
            path = os.path.abspath(os.fspath(value))
            check_run(path, fileid)  # InputFileError before anything runs
            crops.append(CropInputs(str(label) if label is not None else os.path.basename(path), rundir=path,
                                    fileid=fileid))
        elif hasattr(value, "write") and hasattr(value, "cultivar"):  # RunInputs
            crops.append(CropInputs(str(label) if label is not None else value.cultivar.code.strip(),
                                    params=value, fileid=fileid))
        elif type(value).__name__ == "ParameterSet":
            crops.append(CropInputs(str(label) if label is not None else f"cultivar {len(crops) + 1}",
                                    params=value, fileid=fileid))
        else:
            raise GridError(f"inputs: {value!r} is not a run directory, RunInputs or ParameterSet")
    labels = [c.label for c in crops]
    if len(set(labels)) != len(labels):
        raise GridError(f"inputs: two cultivars have the same name ({', '.join(labels)}); give a dict of them")
    return crops, several


def _soil(quantity, given, clim):
    """(constant or None, DataArray or None) for sw or ll."""
    import xarray as xr

    from ...weather import read as weather

    default = {"sw": getattr(weather, "DEFAULT_SW", 0.20), "ll": getattr(weather, "DEFAULT_LL", 0.10)}[quantity]
    if given is None:
        return float(default), None
    if isinstance(given, str):
        if given not in clim.ds.data_vars:
            raise GridError(f"{clim.source}: no variable {given!r} (given for {quantity})")
        given = clim.ds[given]
    if isinstance(given, xr.DataArray):
        extra = set(given.dims) - set(clim.space) - {clim.time}
        if extra:
            raise GridError(f"{quantity} variable {given.name!r} has dimension(s) {', '.join(map(str, extra))} "
                            f"besides {clim.time} and {', '.join(clim.space)}")
        dims = [d for d in (*clim.space, clim.time) if d in given.dims]
        return None, on_climate_cells(given, f"{quantity} map {given.name!r}", clim, dims)
    try:
        value = float(given)
    except (TypeError, ValueError):
        raise GridError(f"{quantity} must be a number, a variable name or a DataArray, not {given!r}") from None
    if not 0.0 <= value <= 1.0:
        raise GridError(f"{quantity} {value:g} is outside 0 to 1 (a volume fraction)")
    return value, None


def _stack_maps(maps):
    if not maps:
        return None
    import xarray as xr

    return xr.concat(maps, dim="_map").transpose(*maps[0].dims, "_map")


def _soil_order(clim, grid):
    dims = [d for d in clim.space if d in grid.dims]
    return grid.transpose(*dims, *([clim.time] if clim.time in grid.dims else []))


# --- Dask ---------------------------------------------------------------------------

def _lazy(clim, plan, maps, soil_grids):
    import xarray as xr

    ds, time = clim.ds, clim.time
    chunks = {d: ds[clim.names["tmax"]].chunksizes[d] for d in clim.space}
    args = [ds[clim.names[q]] for q in WEATHER] + [clim.lat.chunk(chunks)]
    core = [[time]] * 3 + [[]]
    if maps is not None:
        args.append(maps.chunk({**chunks, "_map": -1}))
        core.append(["_map"])
    for q in ("sw", "ll"):
        if q in soil_grids:
            grid = soil_grids[q]
            grid = grid.chunk({**{d: chunks[d] for d in grid.dims if d in chunks},
                               **({time: -1} if time in grid.dims else {})})
            args.append(grid)
            core.append([time] if time in grid.dims else [])
    S, D, K = plan.shape
    sizes = {"season": S, "sowing": D, "cultivar": K, "event": plan_events()}
    out_core = [["season", "sowing", "cultivar"], ["season", "sowing", "cultivar", "event"],
                ["season", "sowing", "cultivar", "event"]]
    kwargs = dict(plan=plan, has_maps=maps is not None, sw_grid="sw" in soil_grids, ll_grid="ll" in soil_grids)
    status, day, tt = xr.apply_ufunc(
        _block_for_dask, *args, input_core_dims=core, output_core_dims=out_core, kwargs=kwargs,
        dask="parallelized", output_dtypes=[np.int8, np.int32, np.float64],
        dask_gufunc_kwargs={"output_sizes": sizes, "allow_rechunk": False}, keep_attrs=False)
    return status, day, tt


def plan_events() -> int:
    from ...core.stages import EVENT_KEYS

    return len(EVENT_KEYS)


def _block_for_dask(*args, **kwargs):
    # Messages name the cell by latitude only: a chunk does not know where it lies.
    kwargs["plan"] = _without_names(kwargs["plan"])
    return simulate_block(*args, **kwargs)


def _without_names(plan):
    import dataclasses

    return dataclasses.replace(plan, names={}) if plan.names else plan


# --- local --------------------------------------------------------------------------

def _local(clim, plan, maps, soil_grids, progress, readers):
    import xarray as xr

    ds, time = clim.ds, clim.time
    first = clim.space[0]
    shape = tuple(ds.sizes[d] for d in clim.space)
    steps = len(plan.axis)
    count = reader_count(readers, clim, int(np.prod(shape, dtype=np.int64)) * steps * CELL_DAY_BYTES)
    blocks = layout(shape, steps, ds[clim.names["tmax"]].encoding.get("chunksizes"), count)
    S, D, K = plan.shape
    E = plan_events()
    status = np.empty(shape + (S, D, K), dtype=np.int8)
    day = np.empty(shape + (S, D, K, E), dtype=np.int32)
    tt = np.empty(shape + (S, D, K, E), dtype=np.float64)

    def others(a, b):
        # What a block needs besides the weather: latitudes, sowing maps, gridded soil water.
        sel = {first: slice(a, b)}
        args = [np.asarray(clim.lat.isel(sel).values)]
        if maps is not None:
            args.append(np.asarray(maps.isel(sel).values))
        for q in ("sw", "ll"):
            if q in soil_grids:
                grid = _soil_order(clim, soil_grids[q])
                grid = grid.isel(sel) if first in grid.dims else grid
                target = [d for d in clim.space] + ([time] if time in grid.dims else [])
                args.append(np.asarray(grid.broadcast_like(clim.lat.isel(sel)).transpose(*target).values))
        return args

    kwargs = dict(plan=plan, has_maps=maps is not None, sw_grid="sw" in soil_grids, ll_grid="ll" in soil_grids)
    bar = progress_line(progress, int(np.prod(shape, dtype=np.int64)), desc="grid", unit="cell")
    try:
        with BlockReader(clim, blocks, count) as reader:
            for k, (a, b) in enumerate(blocks.blocks):
                weather, valid, bad = reader.get(k)
                st, dy, t = simulate_converted(weather, valid, *others(a, b), offset={first: a}, bad=bad,
                                               **kwargs)
                del weather, valid
                reader.release(k)
                status[a:b], day[a:b], tt[a:b] = st, dy, t
                bar.update(int(np.prod(st.shape[:len(shape)], dtype=np.int64)))
    finally:
        bar.close()
    dims = list(clim.space)
    return (xr.DataArray(status, dims=dims + ["season", "sowing", "cultivar"]),
            xr.DataArray(day, dims=dims + ["season", "sowing", "cultivar", "event"]),
            xr.DataArray(tt, dims=dims + ["season", "sowing", "cultivar", "event"]))
