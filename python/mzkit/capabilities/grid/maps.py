"""Maps of a gridded run (sowing days, seed-layer soil water) put on the
climate's cells by their coordinates.

A map's dimension that has coordinate values is matched to the climate's
values of that dimension, in any order and with float noise tolerated (a
hundredth of the climate's smallest spacing); a map may hold more cells
than the climate (a wider region), but each climate cell must find its own.
A dimension without coordinate values is taken by position and must have
the climate's length. Anything else is a map from another grid, refused
with a GridError naming it.
"""

from __future__ import annotations

import numpy as np

from ...core.errors import GridError

# Share of the climate's smallest coordinate spacing within which two values name one cell.
TOLERANCE = 0.01


def on_climate_cells(da, label: str, clim, dims=None):
    """``da`` reordered (and cut) to the climate's cells along ``dims``
    (default: the climate's spatial dimensions that ``da`` has), with the
    climate's coordinate values. Raises GridError naming ``label``."""
    for dim in dims if dims is not None else [d for d in clim.space if d in da.dims]:
        da = _along(da, dim, label, clim)
    return da


def _along(da, dim, label, clim):
    size = clim.ds.sizes[dim]
    if dim not in da.indexes or dim not in clim.ds.indexes:
        if da.sizes[dim] != size:
            raise GridError(f"{label}: {da.sizes[dim]} values along {dim}, the climate has {size} (and the map "
                            f"has no {dim} coordinate to match them by)")
        return da
    target = np.asarray(clim.ds.indexes[dim])
    source = np.asarray(da.indexes[dim])
    if source.shape == target.shape and np.array_equal(source, target):
        return da
    index = _matches(source, target)
    missing = np.flatnonzero(index < 0)
    if missing.size:
        found = target[missing[0]]
        raise GridError(f"{label}: no {dim} {_shown(found)} of the climate among the map's {dim} values "
                        f"({_span(source)}): the map is on another grid than the climate ({_span(target)}); "
                        f"give it on the climate's {dim}")
    return da.isel({dim: index}).assign_coords({dim: clim.ds[dim].values})


def _matches(source: np.ndarray, target: np.ndarray) -> np.ndarray:
    """Index in ``source`` of each ``target`` value, -1 where none: numbers
    within the tolerance, other values (names, dates) exactly."""
    if source.dtype.kind in "iuf" and target.dtype.kind in "iuf":
        return _nearest(source.astype(np.float64), target.astype(np.float64))
    import pandas as pd

    positions = pd.Index(source)
    if not positions.is_unique:
        return np.full(len(target), -1)
    return np.asarray(positions.get_indexer(target))


def _nearest(source: np.ndarray, target: np.ndarray) -> np.ndarray:
    steps = np.abs(np.diff(np.sort(target)))
    steps = steps[steps > 0]
    tol = TOLERANCE * (steps.min() if steps.size else max(1.0, float(np.abs(target).max(initial=0.0))))
    order = np.argsort(source, kind="stable")
    ordered = source[order]
    right = np.clip(np.searchsorted(ordered, target), 0, len(ordered) - 1)
    left = np.clip(right - 1, 0, len(ordered) - 1)
    pick = np.where(np.abs(ordered[left] - target) <= np.abs(ordered[right] - target), left, right)
    found = np.abs(ordered[pick] - target) <= tol
    return np.where(found, order[pick], -1)


def _shown(value) -> str:
    return f"{value:g}" if isinstance(value, (float, np.floating, int, np.integer)) else str(value)


def _span(values: np.ndarray) -> str:
    if len(values) == 0:
        return "none"
    if values.dtype.kind in "iuf":
        return f"{len(values)} values, {_shown(values[0])} to {_shown(values[-1])}"
    return f"{len(values)} values, {values[0]} to {values[-1]}"
