"""mzkit: a season toolkit for Python hosts of the phenology module ``mz``.

Inputs as objects (:class:`Planting`, :class:`Cultivar`, :class:`Ecotype`,
:class:`SeedLimits`, written by :class:`RunInputs`), a checker for input
files (:func:`check_run`), daily weather (:func:`read_weather`), a season
runner (:func:`run_season`), many seasons at once on every core
(:func:`run_seasons`, and :mod:`mzkit.native` for arrays), a phenology
plot (:func:`plot_season`), and fits to observed stage dates
(:func:`calibrate`) and sensitivity indices (:func:`sensitivity`), loaded on
first use, phenology maps from gridded daily climate (:func:`run_grid`), and
the in-season outlook (:func:`outlook`, :func:`outlook_grid`: this season
continued by every past year of the site, with :func:`plot_outlook` and
:func:`plot_decision_table`).
"""

import logging as _logging

from .core._version import __version__
from typing import TYPE_CHECKING, Any

from .core.types import PathLike
from .inputs.checker import LoadedRun, check_run
from .core.daylength import day_length, day_lengths
from .core.errors import (InputFileError, InputValueError, MzkitError, OutlookError, OutsideWeatherError,
                          SeasonError, WeatherError, WeatherWarning)
from .inputs.records import Cultivar, Ecotype, Planting, RunInputs, SeedLimits, run_input_name
from .results.season import SeasonResult
from .capabilities.season import run_season
from .weather.read import Weather, read_weather

# Silent unless the application asks: the log of what the toolkit does
# quietly goes to the handlers an application attaches to "mzkit".
_logging.getLogger("mzkit").addHandler(_logging.NullHandler())


def plot_season(result: SeasonResult, path: PathLike | None = None, **kwargs: Any) -> Any:
    """The phenology plot of a season (needs matplotlib).

    Parameters
    ----------
    result : SeasonResult
        The season to draw.
    path : str or path, optional
        A file to write the figure to, in the format of its extension (.png, .pdf,
        .svg, ...).
    **kwargs
        ``ax``, ``title`` and ``dpi``: see
        :func:`mzkit.plots.season.plot_season`.

    Returns
    -------
    matplotlib.figure.Figure
        The figure drawn.

    Raises
    ------
    ValueError
        For an extension matplotlib does not write.
    ImportError
        Without matplotlib.
    """
    from .plots.season import plot_season as _plot

    return _plot(result, path, **kwargs)


def plot_seasons(frame: Any, path: PathLike | None = None, **kwargs: Any) -> Any:
    """Stage dates of many seasons as box and strip plots per event (needs
    matplotlib).

    Parameters
    ----------
    frame : pandas.DataFrame
        One row per season with the season columns (a :func:`run_seasons`
        frame).
    path : str or path, optional
        A file to write the figure to, in the format of its extension (.png, .pdf,
        .svg, ...).
    **kwargs
        ``ax``, ``by``, ``events``, ``value``, ``title`` and ``dpi``: see
        :func:`mzkit.plots.seasons.plot_seasons`.

    Returns
    -------
    matplotlib.figure.Figure
        The figure drawn.

    Raises
    ------
    ValueError
        For an unknown column, event or value, or an extension matplotlib
        does not write.
    ImportError
        Without matplotlib.
    """
    from .plots.seasons import plot_seasons as _plot

    return _plot(frame, path, **kwargs)


def run_grid(climate: Any, inputs: PathLike, **kwargs: Any) -> Any:
    """Run every cell of a gridded climate data set (needs xarray).

    Parameters
    ----------
    climate : xarray.Dataset, str, path or list of paths
        The daily climate.
    inputs : str, path, RunInputs, ParameterSet, dict or list
        The crop's inputs.
    **kwargs
        ``sowing`` (required), ``seasons``, ``variables``, ``sw``, ``ll``,
        ``max_days``, ``chunks``, ``threads``, ``fileid``, ``progress``,
        ``end_at_frost``, ``frost``, ``harvest_by``, ``dask``.

    Returns
    -------
    xarray.Dataset

    See Also
    --------
    mzkit.grid.run_grid : the parameters in full, what it returns and raises.
    """
    from .capabilities.grid import run_grid as _run_grid

    return _run_grid(climate, inputs, **kwargs)


_CALIBRATION = ("calibrate", "sensitivity", "read_observations")
_OUTLOOK = ("outlook", "outlook_grid", "Outlook", "DecisionTable")


def plot_outlook(outlook: Any, path: PathLike | None = None, **kwargs: Any) -> Any:
    """The outlook chart of an :class:`Outlook` (needs matplotlib): thermal
    time against the history's band, the projected event dates, the frost
    strip and the chance of maturity before frost in the title.

    Parameters
    ----------
    outlook : Outlook
        What :func:`outlook` returned.
    path : str or path, optional
        A file to write too, in the format of its extension.
    **kwargs
        ``ax``, ``title`` and ``dpi``: see :func:`mzkit.plots.outlook.plot_outlook`.

    Returns
    -------
    matplotlib.figure.Figure
    """
    from .plots.outlook import plot_outlook as _plot

    return _plot(outlook, path, **kwargs)


def plot_decision_table(table: Any, path: PathLike | None = None, **kwargs: Any) -> Any:
    """The heat map of a :class:`DecisionTable` (needs matplotlib): the
    chance of no maturity before the killing frost by sowing and cultivar,
    the median maturity date in each cell.

    Parameters
    ----------
    table : DecisionTable
        What :func:`outlook_grid` returned.
    path : str or path, optional
        A file to write too, in the format of its extension.
    **kwargs
        ``ax``, ``title`` and ``dpi``: see
        :func:`mzkit.plots.outlook.plot_decision_table`.

    Returns
    -------
    matplotlib.figure.Figure
    """
    from .plots.outlook import plot_decision_table as _plot

    return _plot(table, path, **kwargs)


if TYPE_CHECKING:  # the names that load on first use, as type checkers see them
    from .capabilities.calibrate import calibrate, read_observations, sensitivity
    from .capabilities.seasons import run_seasons
    from .capabilities.outlook import DecisionTable, Outlook, outlook, outlook_grid


def __getattr__(name):
    # The bulk path loads the compiled engine only when it is asked for.
    if name == "run_seasons":
        from .capabilities.seasons import run_seasons

        return run_seasons
    # The outlook runs seasons in bulk: loaded with the engine.
    if name in _OUTLOOK:
        from .capabilities import outlook as _outlook_package

        return getattr(_outlook_package, name)
    # The calibration package loads on first use (it imports SciPy or SALib
    # only when a fit or an analysis runs).
    if name in _CALIBRATION:
        import importlib

        package = importlib.import_module(".calibrate", __name__)
        return package if name == "calibrate" else getattr(package, name)
    raise AttributeError(f"module 'mzkit' has no attribute {name!r}")


__all__ = [
    "Planting", "Cultivar", "Ecotype", "SeedLimits", "RunInputs", "run_input_name",
    "check_run", "LoadedRun", "read_weather", "Weather", "day_length", "day_lengths",
    "run_season", "run_seasons", "SeasonResult", "plot_season", "plot_seasons", "run_grid", *_CALIBRATION,
    "MzkitError", "InputValueError", "InputFileError", "WeatherError", "WeatherWarning", "SeasonError",
    "OutsideWeatherError", "OutlookError", *_OUTLOOK, "plot_outlook", "plot_decision_table",
]
