"""The season runner: one season of a run directory's crop over a weather
table.

Two engines give the same result, bit for bit: ``engine="native"`` (the
default) runs the whole season in one call of :func:`mzkit.native.run_many`
and writes nothing; ``engine="daily"`` is the reference, a loop with one call
of the module's daily routine ``mz.mz_phenol`` per day, run inside the run
directory (where a crop failure adds its line to ``fort.20``, as for any host
of ``mz``).

What the runner supplies beyond the weather:

==========  ===================================================================
input       value
==========  ===================================================================
seed layer  one soil layer (``nlayr`` 1) reaching 10 cm below the sowing
            depth, with the day's ``sw`` and ``ll`` of the weather table (or
            the constants of ``run_season(sw=, ll=)``, or the defaults of
            :mod:`mzkit.weather` when the table has no such columns)
leafno      the weather's ``leafno`` column when it has one, else the leaf
            rule below
others      0 (``sump``, ``xn`` and the inputs the phenology does not read)
==========  ===================================================================

Leaf number rule (used when the weather table has no ``leafno`` column):
0 until emergence; from the day after emergence, 1 plus the number of whole
``phint`` intervals of thermal time summed since emergence (the thermal time
carried past emergence included), at most 1000: one definition,
:func:`mzkit.native.leaf_number`, for both engines. The engine only asks
whether the leaf number is above 10, which selects air- rather than
soil-temperature methods for the day's thermal time.
"""

from __future__ import annotations

from pathlib import Path
from typing import Any

import numpy as np

from ..core.types import DateLike, PathLike
from ..core.errors import ArgumentError, SeasonError
from ..core.interpret import SeasonEnds, interpret
from ..core.names import both_given
from ..core.stages import ENDS, WEATHER_ENDED
from ..inputs.loading import run_directory_set
from ..results.season import DEFAULT_FROST, SeasonResult, season_result, soil_water_origins, thermal_time_since_sowing
from ..weather.read import Weather, read_weather
from ..weather.window import reached_gap, usable_end
from ..core.dates import parse_date
from ..core.daily import run_daily
from ..core.engine import Seasons, WeatherTable, run_many

# The seed layer reaches this far below the seed: the soil water of the
# weather table is then the water around the seed.
LAYER_BELOW_SEED = 10.0
ENGINES = ("native", "daily")


def seed_layer_thickness(sdepth: float) -> float:
    """Thickness (cm) of the one soil layer passed to the engine."""
    return float(sdepth) + LAYER_BELOW_SEED


def run_season(inputs: PathLike, weather: Any, *, fileid: int = 1, sowing: DateLike | None = None,
               stop: DateLike | None = None, lat: float | None = None, sw: float | None = None,
               ll: float | None = None, frost: float | None = DEFAULT_FROST, engine: str = "native",
               sow: DateLike | None = None, end_at_frost: bool = False, max_days: int | None = None,
               harvest_by: DateLike | None = None) -> SeasonResult:
    """Run one season of the crop whose inputs are in the run directory
    ``inputs``.

    The inputs are checked first (:func:`mzkit.check_run`), so a bad file
    raises :class:`InputFileError` instead of ending the process. The
    season runs until maturity, the date ``stop`` (inclusive) or the end of
    the table, whichever comes first. A weather file is read with
    ``require="window"``: its values left missing are refused only when they
    fall between sowing and the stop date, or when the season reaches them
    (see :mod:`mzkit.weather.window`).

    Season ends a modeller chooses (none by default): ``end_at_frost`` ends
    the season on its killing frost (end "killed by frost", nothing after
    that day); ``max_days`` simulates at most that many days, the sowing day
    included, and ``harvest_by`` no day after that date (a season that
    reaches either before maturity ends in "season limit"). The daily table
    ends on the season's last day.

    Parameters
    ----------
    inputs : str or path
        The run directory holding the run-input, crop and ecotype files.
    weather : Weather, str, path or table
        A :class:`Weather`, or anything :func:`mzkit.read_weather` takes.
    fileid : int, default 1
        The run identifier that names the run-input file (``TALVO 1.INP``).
    sowing : date, str or int, optional
        The sowing day: a date, ``"2021-04-25"`` or yyyyddd (``2021115``);
        default the first day of the table.
    stop : date, str or int, optional
        The last day to simulate (inclusive).
    lat : float, optional
        Latitude in degrees north, for tables without day lengths.
    sw, ll : float, optional
        Seed-layer soil water and its lower limit (volume fractions) for
        tables without such columns; a daily column wins.
    frost : float or None, default -2.0
        Killing-frost threshold of tmin in degC; None turns the frost rule
        off (see :mod:`mzkit.core.interpret`).
    engine : {"native", "daily"}, default "native"
        The native season loop, or the reference loop of daily calls.
    sow : date, str or int, optional
        The older spelling of ``sowing``.
    end_at_frost : bool, default False
        End the season on its killing frost (needs ``frost``).
    max_days : int, optional
        The most days to simulate, the sowing day included (at least 1).
    harvest_by : date, str or int, optional
        The latest harvest: the last day simulated, a date, ``"2021-10-15"``
        or yyyyddd; not before sowing.

    Returns
    -------
    SeasonResult
        The daily table, the stage dates and how the season ended.

    Raises
    ------
    InputFileError
        For an input file the engine's loading would stop at.
    SeasonError
        For dates outside the table or out of order (a ``harvest_by``
        before sowing), a bad ``frost``, ``max_days`` or ``end_at_frost``,
        both ``sowing`` and ``sow``, or a leaf rule without a positive
        ``phint``.
    WeatherError
        For a weather table that cannot be used.
    ValueError
        For an unknown ``engine``.

    Notes
    -----
    The native engine loads a run's parameters again only when one of its
    three files holds other bytes (:mod:`mzkit.core.cache`), changes no
    directory and prints nothing. The daily engine runs inside ``inputs``
    (the working directory is restored afterwards) and keeps what the engine
    writes to standard output: a crop failure's message is in the result's
    ``failure``. It creates the detail output fort.20 in the working
    directory of the process's first crop failure, so in the run directory
    of the first failing season, and adds later failures of the process to
    that file; it keeps one crop state per process: one season at a time per
    process.
    """
    rundir = _path_text(inputs)
    spelling = "sowing"
    if sow is not None:
        if sowing is not None:
            raise SeasonError(both_given("sowing", "sow"))
        sowing, spelling = sow, "sow"
    if engine not in ENGINES:
        raise ArgumentError(f"engine must be 'native' or 'daily', not {engine!r}")
    frost = _frost_threshold(frost)
    ends = SeasonEnds.checked(end_at_frost, max_days, harvest_by, frost)
    fileid = int(fileid)
    loaded, params = run_directory_set(rundir, fileid)
    w = read_weather(weather, lat=lat, sw=sw, ll=ll, require="window")
    start = w.index(_date(spelling, sowing), "sowing") if sowing is not None else 0
    end = w.index(_date("stop", stop), "stop") + 1 if stop is not None else None
    if end is not None and end <= start:
        raise SeasonError(f"the stop date {stop} is before the sowing date {w.dates[start].isoformat()}")
    end = usable_end(w, start, end)
    end, limited = ends.stop(w.yrdoy, start, end)
    check_leaf_rule(loaded.phint, loaded.run_input, w.leafno is not None)
    table = WeatherTable.from_weather(w)  # the Weather's own arrays: the season is rows start to end - 1
    res = _engine_season(params, table, start, end, engine)
    facts = interpret(res, [table], (0,), (start,), stop is not None, frost, limited=limited,
                      end_at_frost=ends.end_at_frost, state_on=_state_on(res, start) if ends.end_at_frost else None)
    n = facts.values()["days"]  # a frost end comes before the engine's last day
    result = season_result(res, table.yrdoy[start:start + n], facts, fileid, rundir, frost=frost,
                           filled=w.filled, notes=w.notes, **_soil_water(w))
    if result.end == ENDS[WEATHER_ENDED] and (gap := reached_gap(w, end)) is not None:
        raise gap  # the season would run into days without weather
    return result


def _path_text(inputs) -> str:
    """The run directory as the text of its path (as ``str(Path(inputs))``
    gives it: no repeated, trailing or "." parts), without making a Path
    for a text already written so."""
    if isinstance(inputs, Path):
        return str(inputs)  # a Path's text is written so (and kept by the Path)
    if type(inputs) is str and inputs and "//" not in inputs and "/./" not in inputs and not (
            inputs.endswith(("/", "/.")) or inputs.startswith("./")):
        return inputs
    return str(Path(inputs))


def _state_on(res, start: int):
    """The interpreter's ``state_on`` from the daily arrays of the one
    season of ``res`` (sown on row ``start`` of its table)."""
    def state_on(which, rows):
        tt = thermal_time_since_sowing(res.daily_dtt[0, :int(res.days[0])])
        return [res.daily_istage[0, r - start] for r in rows], [tt[r - start] for r in rows]

    return state_on


def check_leaf_rule(phint: float, where: "str | Path", has_leafno: bool) -> None:
    """Refuse a leaf-number rule without a positive ``phint`` (SeasonError
    naming the phint and ``where`` it was read, a run-input file: its name,
    or its path, named by its last part)."""
    if not has_leafno and not phint > 0.0:
        where = getattr(where, "name", where)
        raise SeasonError(f"phint is {phint:g} in {where}: the leaf-number rule needs a positive phint (or give "
                          "the weather a leafno column)")


# --- the engine call -------------------------------------------------------------

_FIRST = np.zeros(1, np.int32)  # int32 indices are taken as they are, without conversion
_FIRST.flags.writeable = False


def _engine_season(params, table, start: int, end: int, engine: str):
    """One season over rows ``start`` to ``end - 1`` of ``table`` by
    :func:`mzkit.native.run_many` on ``engine``, with its daily arrays."""
    sow, stop = np.array([start], np.int32), np.array([end], np.int32)
    if engine == "daily":
        # The set's files were found to hold its bytes by this call's lookup
        # of the run directory: the daily loop need not look at them again.
        return Seasons(run_daily([params], [table], _FIRST, _FIRST, sow, stop, True, checked=(params,)))
    return run_many([params], [table], _FIRST, _FIRST, sow, stop, threads=1, daily=True)


def _date(name: str, value):
    try:
        return parse_date(value)
    except (ValueError, TypeError):
        raise SeasonError(f"{name} {value!r} is not a date (use 2024-04-25 or 2024116)") from None


def _frost_threshold(frost):
    if frost is None:
        return None
    try:
        value = float(frost)
    except (TypeError, ValueError):
        raise SeasonError(f"frost {frost!r} is not a temperature in degC (or None for no frost rule)") from None
    if not -60.0 <= value <= 60.0:
        raise SeasonError(f"frost threshold {value:g} degC is outside -60 to 60")
    return value


def _soil_water(w: Weather) -> dict:
    """Where the seed layer's water came from ("table", "default", "given"
    or per column, "sw table, ll default"), and the constants used for the
    columns the table did not have."""
    source = w.soil_water
    how = soil_water_origins(source)
    out = {"soil_water": source}
    if how.get("sw") != "table" and w.sw:
        out["seed_sw"] = w.sw[0]
    if how.get("ll") != "table" and w.ll:
        out["seed_ll"] = w.ll[0]
    return out


__all__ = ["run_season", "check_leaf_rule", "seed_layer_thickness", "SeasonResult", "ENGINES"]
