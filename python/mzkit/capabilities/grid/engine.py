"""One block of cells through the engine: weather arrays in, result arrays out.

:func:`simulate_block` is the whole computation of a gridded run for a block
of cells and the only place that calls the engine; the local run calls it
once per block of the data, a Dask run once per chunk. Each cell with weather
gets one weather table (its whole time series, shared by all its seasons) and
every (cell, season, sowing date, cultivar) is one season of one
many-seasons call.

Result arrays, for a block of C cells, S seasons, D sowing dates, K cultivars
and the E stage events of :data:`mzkit.stages.EVENT_KEYS`:

=======  ===================  =====  ==============================================
array    shape                type   holds
=======  ===================  =====  ==============================================
status   (C, S, D, K)         int8   :data:`STATUS` code; -1 where no season ran
day      (C, S, D, K, E)      int32  index in the time axis of the day the event
                                     ended, -1 where it did not
tt       (C, S, D, K, E)      float  thermal time since sowing on that day (degC d)
=======  ===================  =====  ==============================================

A season stops at maturity, ``max_days`` after sowing, after its latest
harvest (``harvest_by``), at the end of the data or on the day before the
first missing value at or after its sowing day; a
season stopped by missing weather before maturity has status 3 and no events
after the last simulated day: nothing is filled in. Cells whose weather is
missing on every day (the sea) get no weather table and no season.

The events and the status come from :func:`mzkit.core.interpret.interpret`,
as on every other route: a failed crop has no maturity and no event after
its failure day. The status codes are the interpreter's end codes for
matured (0) and crop failure (1); a season that ended before maturity is 2
(the data, ``max_days`` or the time to the latest harvest ran out: the
interpreter's weather ended or season limit), or 3 when missing weather
stopped it; with ``end_at_frost``
a season killed by frost is 4 and has no event after its frost day.
"""

from __future__ import annotations

from dataclasses import dataclass, field

import numpy as np

from ...core.dates import rows_of
from ...core.engine import WeatherTable
from ...core.daylength import day_length_table
from ...core.interpret import engine_state_on, interpret
from ...core.stages import CROP_FAILURE, EVENT_KEYS, KILLED_BY_FROST, MATURED
from .climate import WEATHER, check_range, out_of_range, range_error

MATURITY = EVENT_KEYS.index("maturity")

FAILED, NOT_REACHED, GAP, KILLED, NO_SEASON = CROP_FAILURE, 2, 3, 4, -1
STATUS = {
    NO_SEASON: "no_season",
    MATURED: "matured",
    FAILED: "crop_failure",
    NOT_REACHED: "not_mature_within_the_season_or_data",
    GAP: "missing_weather_before_maturity",
    KILLED: "killed_by_frost",
}


@dataclass(frozen=True)
class CropInputs:
    """One cultivar of a run: a run directory (with ``fileid``) or loaded
    parameters (``params``); ``label`` names it in the result."""

    label: str
    rundir: str | None = None
    fileid: int = 1
    params: object = None


@dataclass(frozen=True)
class BlockPlan:
    """What every block of a run shares (small; sent with each Dask task)."""

    axis: np.ndarray              # int32 yrdoy of the time steps
    years: np.ndarray             # (S) sowing years
    fixed: np.ndarray             # (S, D) int64 sowing yrdoy; 0 where a map decides
    map_of: tuple                 # for each sowing date, its map column or -1
    crops: tuple                  # (K) CropInputs
    conversions: dict             # tmax/tmin/srad/(sw/ll) -> Conversion
    max_days: int
    sw: float | None = None       # constants; None when gridded
    ll: float | None = None
    threads: int | None = None
    names: dict = field(default_factory=dict)    # dimension -> coordinate values, for messages
    space: tuple = ()
    end_at_frost: bool = False    # end each season on its killing frost,
    frost: float | None = None    # tmin at or below this (degC)
    harvest: np.ndarray | None = None  # (S, 2) int64 latest harvest yrdoy in the sowing year and the next

    @property
    def shape(self) -> tuple:
        return self.fixed.shape + (len(self.crops),)


def simulate_block(tmax, tmin, srad, lat, *extra, plan: BlockPlan, has_maps=False, sw_grid=False,
                   ll_grid=False, offset=None):
    """Run every season of a block of cells.

    ``tmax``, ``tmin``, ``srad``: (..., T) values in the data's units;
    ``lat``: (...) degrees north; then, in this order and when flagged, the
    sowing maps (..., M), gridded soil water and its lower limit ((...) or
    (..., T)). Returns (status, day, tt) with the cell dimensions ``...``
    first (see the module's table).
    """
    cells = np.shape(lat)
    weather = np.empty((len(WEATHER),) + cells + (len(plan.axis),), dtype=np.float32)
    valid = np.empty(cells + (len(plan.axis),), dtype=bool)
    found = convert_weather((tmax, tmin, srad), plan.conversions, weather, valid)
    bad = {q: (int(np.ravel_multi_index(b[0], cells)) if cells else 0, *b[1:]) for q, b in found.items()}
    return simulate_converted(weather, valid, lat, *extra, plan=plan, has_maps=has_maps, sw_grid=sw_grid,
                              ll_grid=ll_grid, offset=offset, bad=bad)


def convert_weather(raws, conversions, out, valid) -> dict:
    """Convert tmax, tmin and srad (``raws``, each (..., T) in the data's
    units, strided as they come) into ``out`` (3, ..., T, float32), and set
    ``valid`` (..., T) where a day has all three.

    Returns the first value out of the weather ranges of each quantity that
    has one, ``{quantity: (cell index tuple, day, value)}``.
    """
    bad = {}
    valid[...] = True
    for q, raw, values in zip(WEATHER, raws, out):
        conversions[q].apply(raw, values)
        found = out_of_range(q, values)
        if found is not None:
            bad[q] = found
        valid &= ~np.isnan(values)
    return bad


def simulate_converted(weather, valid, lat, *extra, plan: BlockPlan, has_maps=False, sw_grid=False,
                       ll_grid=False, offset=None, bad=None):
    """:func:`simulate_block` on weather already converted by
    :func:`convert_weather`: ``weather`` (3, ..., T) float32, ``valid``
    (..., T) and ``bad``, its values out of range by quantity with the
    cell as a flat index of the block."""
    cells = np.shape(lat)
    n = int(np.prod(cells, dtype=np.int64))
    steps = len(plan.axis)
    grids = list(extra)
    maps = _cells(grids.pop(0), n) if has_maps else None
    sw_raw = grids.pop(0) if sw_grid else None
    ll_raw = grids.pop(0) if ll_grid else None
    where = _describer(plan, cells, offset, np.reshape(np.asarray(lat, np.float64), n))
    for q in WEATHER:
        if bad and q in bad:
            raise range_error(q, bad[q], plan.conversions[q], where)
    # One contiguous row per cell: the weather tables use the rows as they are.
    valid = valid.reshape(n, steps)
    weather = {q: values.reshape(n, steps) for q, values in zip(WEATHER, weather)}
    soil: dict[str, np.ndarray] = {}
    for q, raw, const in (("sw", sw_raw, plan.sw), ("ll", ll_raw, plan.ll)):
        if raw is None:
            soil[q] = np.full(steps, np.float32(const))
            continue
        values = np.empty((n, steps), dtype=np.float32)
        plan.conversions[q].apply(np.broadcast_to(np.reshape(raw, (n, -1)), (n, steps)), values)
        check_range(q, values, plan.conversions[q], where)
        valid &= ~np.isnan(values)
        soil[q] = values
    status, day, tt = _run_cells(weather, soil, valid, np.reshape(np.asarray(lat, np.float64), n), maps, plan)
    return (status.reshape(cells + status.shape[1:]), day.reshape(cells + day.shape[1:]),
            tt.reshape(cells + tt.shape[1:]))


def _cells(values, n):
    return np.reshape(np.asarray(values), (n, -1))


def _describer(plan, cells, offset, lats):
    """cell, day -> 'lat 45.5, lon 7.25, 2001 day 140' for messages (a
    Dask chunk, which does not know where it lies, names the latitude)."""
    def where(cell, day):
        parts = []
        if not plan.names:
            parts.append(f"latitude {lats[int(cell)]:g}")
        elif plan.space:
            idx = np.unravel_index(int(cell), cells)
            for dim, i in zip(plan.space, idx):
                i = int(i) + (offset.get(dim, 0) if offset else 0)
                coords = plan.names.get(dim)
                parts.append(f"{dim} {coords[i]:g}" if coords is not None and np.issubdtype(
                    np.asarray(coords).dtype, np.number) else f"{dim} index {i}")
        year, doy = divmod(int(plan.axis[int(day)]), 1000)
        parts.append(f"{year} day {doy}")
        return ", ".join(parts)
    return where


def _run_cells(weather, soil, valid, lat, maps, plan):
    """Every season of the block's land cells in one many-seasons call."""
    n, steps = valid.shape
    S, D, K = plan.shape
    E = len(EVENT_KEYS)
    status = np.full((n, S, D, K), NO_SEASON, dtype=np.int8)
    day = np.full((n, S, D, K, E), -1, dtype=np.int32)
    tt = np.full((n, S, D, K, E), np.nan, dtype=np.float64)
    land = np.flatnonzero(valid.any(axis=1))
    if land.size == 0:
        return status, day, tt
    tables, gaps = _weather_tables(weather, soil, valid, lat, land, plan.axis)
    sow = _sowing_index(plan, maps, land)                       # (L, S, D), -1: no season
    limit = _limits(plan, sow)
    stop, season_end = _stops(sow, gaps, limit, steps)
    gap_on_sowing = (sow >= 0) & (stop == sow)
    runs = np.broadcast_to(((sow >= 0) & ~gap_on_sowing)[..., None], (len(land), S, D, K))
    cell_i, s_i, d_i, k_i = np.nonzero(runs)
    if cell_i.size:
        first, last = sow[cell_i, s_i, d_i], stop[cell_i, s_i, d_i]
        facts = run_seasons(plan, tables, k_i, cell_i, first, last, limited=last == limit[cell_i, s_i, d_i])
        rows = land[cell_i]
        status[rows, s_i, d_i, k_i], day[rows, s_i, d_i, k_i], tt[rows, s_i, d_i, k_i] = _decode(
            facts, last < season_end[cell_i, s_i, d_i])
    # No weather on the sowing day: the season is masked.
    gl, gs, gd = np.nonzero(gap_on_sowing)
    status[land[gl], gs, gd, :] = GAP
    return status, day, tt


def _weather_tables(weather, soil, valid, lat, land, axis):
    """One weather table per land cell (its rows of the block's arrays, no
    copies), and each cell's missing days."""
    gaps = [_NO_GAPS] * len(land)
    for j in np.flatnonzero(~valid.all(axis=1)[land]).tolist():
        c = land[j]
        gaps[j] = np.flatnonzero(~valid[c])
        # Never simulated (each season stops before its first missing
        # day); a number keeps the table a plain weather table.
        for values in (*weather.values(), *(v for v in soil.values() if v.ndim == 2)):
            values[c, gaps[j]] = 0.0
    # Every cell's table, as rows of the block's arrays (a sea cell's too:
    # a subset of rows would be a copy), and those of the land cells kept.
    lengths = day_length_rows(lat, axis)
    tables = WeatherTable.of_rows(
        len(lat), yrdoy=axis, **weather, dayl=[d for d, _t in lengths], twilen=[t for _d, t in lengths], **soil)
    return [tables[c] for c in land.tolist()], gaps


_NO_GAPS = np.empty(0, dtype=np.intp)


def _limits(plan, sow):
    """The exclusive end of each season by the limits the modeller chose:
    ``max_days`` after sowing, or the day after its latest harvest when
    that comes first (the first harvest day on or after the sowing day,
    where the data hold it). A season that runs to it before maturity ends
    in "season limit", a tie with the end of the data included."""
    limit = sow.astype(np.int64) + plan.max_days
    if plan.harvest is None:
        return limit
    sown = plan.axis[np.maximum(sow, 0)]
    this_year, next_year = (plan.harvest[None, :, k, None] for k in (0, 1))
    harvest = rows_of(plan.axis, np.where(sown <= this_year, this_year, next_year))
    return np.where(harvest >= 0, np.minimum(limit, harvest + 1), limit)


def _stops(sow, gaps, limit, steps):
    """(stop, season end): the exclusive end of each season, at its
    ``limit``, the end of the data or its cell's first missing day at or
    after sowing; and the end it would have without missing days."""
    season_end = np.minimum(limit, steps)
    next_gap = np.full(sow.shape, steps, dtype=np.int64)
    for j, missing in enumerate(gaps):
        if missing.size:
            k = np.searchsorted(missing, np.maximum(sow[j], 0))
            next_gap[j] = np.where(k < missing.size, missing[np.minimum(k, missing.size - 1)], steps)
    return np.minimum(season_end, next_gap), season_end


def _sowing_index(plan, maps, land):
    """(L, S, D) index of each season's sowing day, -1 where it has none."""
    S, D = plan.fixed.shape
    yrdoy = np.broadcast_to(plan.fixed, (len(land), S, D)).copy()
    for d, column in enumerate(plan.map_of):
        if column < 0:
            continue
        doy = maps[land, column]
        sown = np.isfinite(doy)
        whole = np.where(sown, doy, 0).astype(np.int64)
        yrdoy[:, :, d] = np.where(sown[:, None], plan.years[None, :] * 1000 + whole[:, None], 0)
    return np.where(yrdoy > 0, rows_of(plan.axis, yrdoy), -1).astype(np.int32)


def _decode(facts, stopped_by_gap):
    """(status, event day index, event tt) of the seasons of one call."""
    end = facts.end
    status = np.where(end == MATURED, MATURED, np.where(end == CROP_FAILURE, FAILED, NOT_REACHED))
    status = np.where((status == NOT_REACHED) & stopped_by_gap, GAP, status)
    status = np.where(end == KILLED_BY_FROST, KILLED, status).astype(np.int8)
    return status, facts.event_day, facts.event_tt


# --- day lengths --------------------------------------------------------------

def day_length_rows(lats: np.ndarray, axis: np.ndarray) -> list:
    """(dayl, twilen) float32 arrays over the time axis for each latitude,
    the same values read_weather(..., lat=...) computes; cells of one
    latitude share their arrays. Nothing is kept after the block: a grid
    whose every cell has its own latitude (a curvilinear grid) holds its
    day lengths only while the block runs."""
    unique, cell_row = np.unique(np.asarray(lats, dtype=np.float64), return_inverse=True)
    doys, day_column = np.unique((axis % 1000).astype(np.intp), return_inverse=True)
    dayl, twilen = day_length_table(unique, doys)
    # One contiguous pair of arrays per latitude, shared by its cells: the
    # weather tables take them without a copy (the rows of a gathered
    # table are strided, and each cell would get a copy of its own).
    pairs = [(d[day_column], t[day_column]) for d, t in zip(dayl, twilen)]
    return [pairs[r] for r in cell_row.ravel().tolist()]


# --- the engine -------------------------------------------------------------------

def run_seasons(plan, tables, param, table, sow, stop, limited=False):
    """Run the seasons (on the weather tables ``tables``; one entry per season in ``param``, ``table``,
    ``sow``, ``stop``; ``limited``: the stop is that of ``max_days``) in one
    many-seasons call and return their facts
    (:class:`mzkit.core.interpret.SeasonFacts`; the frost rule only with
    ``end_at_frost``)."""
    from ...core.engine import run_many

    params = [parameter_set(crop) for crop in plan.crops]
    res = run_many(params, tables, param, table, sow, stop, threads=plan.threads)
    return interpret(res, tables, table, sow, False, frost=plan.frost if plan.end_at_frost else None,
                     limited=limited, end_at_frost=plan.end_at_frost,
                     state_on=engine_state_on(run_many, params, tables, param, table, sow, threads=plan.threads))


def check_leaf_rules(crops) -> None:
    """Refuse a cultivar whose phint is not positive (gridded weather has no
    leaf numbers), as every route refuses it."""
    from ...inputs.records import run_input_name
    from ..season import check_leaf_rule

    for crop in crops:
        where = (f"{run_input_name(crop.fileid)} of {crop.rundir}" if crop.rundir is not None
                 else f"the inputs of cultivar {crop.label!r}")
        check_leaf_rule(parameter_set(crop)["phint"], where, False)


def parameter_set(crop: CropInputs):
    """The crop's loaded parameters (loaded again when its files or records
    change, :mod:`mzkit.inputs.loading`)."""
    from ...core.engine import ParameterSet
    from ...inputs.loading import inputs_set, run_directory_set

    if isinstance(crop.params, ParameterSet):
        return crop.params
    if crop.rundir is not None:
        return run_directory_set(crop.rundir, crop.fileid)[1]
    return inputs_set(crop.params, crop.fileid)
