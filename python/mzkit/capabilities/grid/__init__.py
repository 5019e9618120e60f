"""Gridded runs: maize phenology on every cell of a daily climate data set::

    result = run_grid("climate.nc", "run1", sowing="05-01", seasons=range(1991, 2021))
    write_grid(result, "phenology.nc")
    plot_map(result, "maturity.png", variable="maty-day")

=================  ===============================================================
module             what it holds
=================  ===============================================================
``climate``        opening the data, finding tmax/tmin/srad, their units
``sowing``         the time axis, sowing dates and maps, season years
``engine``         one block of cells through the engine (arrays in, arrays out)
``run``            :func:`run_grid`: local blocks or lazy Dask chunks
``dataset``        the result Dataset (variables, units) and :func:`write_grid`
``maps``           sowing-day and soil-water maps put on the climate's cells
=================  ===============================================================

:func:`plot_map` is drawn by :mod:`mzkit.plots.grid` (needs matplotlib), and
the command ``mzkit grid`` lives in :mod:`mzkit.commands.grid`.

Needs xarray and a NetCDF engine: ``pip install ".[grid]"`` (and ``".[dask]"``
for runs in chunks or on a cluster).
"""

from typing import Any

from ...core.types import PathLike
from .dataset import compute, write_grid
from ...core.errors import GridError
from .run import run_grid


def plot_map(result: Any, path: PathLike, **kwargs: Any) -> Any:
    """Write a map of a gridded result to a PNG file (needs matplotlib).

    Parameters
    ----------
    result : xarray.Dataset, str or path
        A result Dataset or its NetCDF file.
    path : str or path
        The PNG file to write.
    **kwargs
        ``variable`` (default "maty-day"), ``period``, ``baseline``,
        ``baseline_period``, ``select``, ``title``, ``dpi``: see
        :func:`mzkit.plots.grid.plot_map`.

    Returns
    -------
    str
        The path written.
    """
    from ...plots.grid import plot_map as _plot

    return _plot(result, path, **kwargs)


__all__ = ["run_grid", "write_grid", "compute", "plot_map", "GridError"]
