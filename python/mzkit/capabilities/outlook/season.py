"""The outlook of one sowing: :func:`outlook`."""

from __future__ import annotations

from typing import Any

from ...core.errors import OutlookError
from ...core.interpret import DEFAULT_FROST
from .analogs import as_date, kept_analogs, read_record, season_window
from .result import Outlook
from .run import cultivar_sets, run_analogs, thermal_envelope
from .summary import picked_frost_years


def outlook(weather: Any, inputs: Any, *, sowing: Any, today: Any, history: Any = None, years: Any = None,
            cultivars: Any = None, frost: float | None = DEFAULT_FROST, lat: float | None = None,
            season_end: Any = None) -> Outlook:
    """The in-season outlook of a crop sown on ``sowing``, observed to
    ``today``: every history year continues this season from the day after
    ``today``, through the engine (see :mod:`mzkit.capabilities.outlook`).

    Parameters
    ----------
    weather : str, path, list of paths, DataFrame or Weather
        This season's weather, observed up to at least ``today`` (anything
        :func:`mzkit.read_weather` takes); with ``history`` None, a whole
        record that holds the history years as well.
    inputs : str, path or ParameterSet
        The crop's run directory.
    sowing : date, str or datetime64
        This season's sowing date.
    today : date, str or datetime64
        The last observed day. Before ``sowing``, the outlook is the
        site's climatology: every year from sowing on.
    history : same kinds as ``weather``, optional
        The site's past years (default: ``weather`` itself).
    years : str, range or list of int, optional
        The analog years ("1991-2020"); default every year the history holds
        from its sowing to the season's end. Each one given must be held.
    cultivars : mapping, optional
        Name -> overrides ({"early": {"cultivar.p5": 650}}); default the
        inputs' own cultivar.
    frost : float or None, default -2.0
        Killing-frost threshold of tmin, degC (None: no frost rule).
    lat : float, optional
        Latitude, degrees north, for weather without day lengths.
    season_end : date, optional
        The last day a season may run (default: the end of the growing
        season's year, 31 December, or 30 June for a sowing in July to
        December).

    Returns
    -------
    Outlook

    Raises
    ------
    OutsideWeatherError
        For a sowing or today the season's weather does not hold (naming
        the file and the date).
    OutlookError
        When no history year can be used, a year asked for lacks days, or
        ``season_end`` is before ``sowing``.
    WeatherError, InputFileError
        For weather or inputs that do not read.
    """
    sowing, today = as_date(sowing, "sowing"), as_date(today, "today")
    season = read_record(weather, lat)
    record = season if history is None else read_record(history, lat)
    season.row(today, "today")
    end = as_date(season_end, "season_end") if season_end is not None else season_window(sowing)[1]
    if end < sowing:
        raise OutlookError(f"season_end {end} is before the sowing {sowing}: a season runs from its sowing to its "
                           "end")
    analogs = kept_analogs(season, record, sowing, end, today, years)
    sets = cultivar_sets(inputs, cultivars)
    runs = run_analogs(analogs, sets, [sowing], frost)
    params = next(iter(sets.values()))
    # The envelope and the frost table hang on the weather alone (and the crop): made once per analogs.
    envelope = analogs.derived(("envelope", id(params), params, sowing),
                               lambda: thermal_envelope(analogs, params, sowing))
    frost_table = analogs.derived(("frost", frost), lambda: picked_frost_years(analogs, frost))
    return Outlook(runs=runs, envelope=envelope, frost=frost_table, years=analogs.years, sowing=sowing,
                   today=today, season_end=end, frost_threshold=frost, source=record.source)
