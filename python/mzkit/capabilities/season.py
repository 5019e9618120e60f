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

from ..inputs.checker import check_run
from ..inputs.loading import run_directory_set
from ..core.daily_season import FAILURE_MESSAGES, daily_season
from ..core.errors import SeasonError
from ..results.season import DEFAULT_FROST, SeasonResult, build_result, soil_water_origins
from ..weather.read import Weather, read_weather
from ..core.dates import parse_date

# The seed layer reaches this far below the seed: the soil water of the
# weather table is then the water around the seed.
LAYER_BELOW_SEED = 10.0
ENGINES = ("native", "daily")


def seed_layer_thickness(sdepth: float) -> float:
    """Thickness (cm) of the one soil layer passed to the engine."""
    return float(sdepth) + LAYER_BELOW_SEED


def run_season(rundir, weather, *, fileid: int = 1, stop=None, lat=None, sow=None, sw=None, ll=None,
               frost=DEFAULT_FROST, engine: str = "native") -> SeasonResult:
    """Run one season of the crop whose inputs are in ``rundir``.

    The inputs are checked first (:func:`mzkit.check_run`), so a bad file
    raises :class:`InputFileError` instead of ending the process. ``weather``
    is a :class:`Weather` or anything :func:`mzkit.read_weather` takes (with
    ``lat`` for tables without day lengths, ``sw`` and ``ll`` for the seed
    layer's water when the table has no such columns; a daily column wins).
    The season is sown on ``sow`` (default: the first day of the table) and
    runs until maturity, the date ``stop`` (inclusive) or the end of the
    table, whichever comes first. ``frost`` is the killing-frost threshold
    in degC (None: no frost rule); see :mod:`mzkit.result`. ``engine``:
    "native" (default) or "daily" (the reference loop), see above.

    Returns a :class:`SeasonResult`. Raises :class:`SeasonError` for dates
    outside the table or out of order, a bad ``frost`` or a leaf rule without
    a positive ``phint``; :class:`WeatherError` for a bad table; ValueError
    for an unknown ``engine``.

    The native engine loads a run's parameters again only when one of its
    three files holds other bytes (:mod:`mzkit.core.cache`), changes no
    directory and prints nothing. The daily engine runs inside ``rundir``
    (the working directory is restored afterwards) and keeps what the engine
    writes to standard output: a crop failure's message is in the result's
    ``failure``. It creates the detail output fort.20 in the working
    directory of the process's first crop failure, so in the ``rundir`` of
    the first failing season, and adds later failures of the process to that
    file; it keeps one crop state per process: one season at a time per
    process.
    """
    rundir = Path(rundir)
    if engine not in ENGINES:
        raise ValueError(f"engine must be 'native' or 'daily', not {engine!r}")
    frost = _frost_threshold(frost)
    loaded = check_run(rundir, fileid)
    w = read_weather(weather, lat=lat, sw=sw, ll=ll)
    start = w.index(_date("sow", sow)) if sow is not None else 0
    end = w.index(_date("stop", stop)) + 1 if stop is not None else len(w)
    if end <= start:
        raise SeasonError(f"the stop date {stop} is before the sowing date {w.dates[start].isoformat()}")
    if w.leafno is None and not loaded.phint > 0.0:
        raise SeasonError(f"phint is {loaded.phint:g} in {loaded.run_input.name}: the leaf-number rule needs a "
                          "positive phint (or give the weather a leafno column)")
    if engine == "native":
        days, failure, stgdoy = _native_season(rundir, int(fileid), loaded, w, start, end)
    else:
        days, failure, stgdoy = daily_season(rundir, int(fileid), w, loaded.phint,
                                             seed_layer_thickness(loaded.sdepth), start, end)
    n = len(days["istage"])
    return build_result(w.dates[start:start + n], w.yrdoy[start:start + n], days["istage"], days["leafno"],
                        days["dtt"], days["sumdtt"], days["cumdtt"], stgdoy, failure, int(fileid), str(rundir),
                        stop_requested=stop is not None, tmin=w.tmin[start:start + n], frost=frost,
                        filled=w.filled, notes=w.notes, **_soil_water(w))


# --- the native engine -----------------------------------------------------------

def _native_season(rundir: Path, fileid: int, loaded, w: Weather, start: int, end: int):
    """One season by :func:`mzkit.native.run_many`: (daily columns, failure
    or None, stgdoy), as the daily loop gives them."""
    from ..core.engine import FAILED, run_many

    res = run_many([run_directory_set(rundir, fileid)[1]], [_season_table(w, start, end)], [0], [0], [0],
                   [end - start], threads=1, daily=True)
    n = int(res.days[0])
    days = {name: res.__dict__["daily_" + name][0, :n].tolist()
            for name in ("istage", "leafno", "dtt", "sumdtt", "cumdtt")}
    failure = None
    if res.status[0] == FAILED:
        kind = int(res.failure[0])
        failure = (FAILURE_MESSAGES[kind - 1], w.dates[start + int(res.failure_day[0])], 8 if kind == 1 else 9)
    return days, failure, res.stgdoy[0].tolist()


def _season_table(w: Weather, start: int, end: int):
    """The season's days of ``w`` as a WeatherTable (only those are
    converted to arrays)."""
    from ..core.engine import WeatherTable

    if start == 0 and end == len(w):
        return WeatherTable.from_weather(w)
    cut = slice(start, end)
    return WeatherTable(w.yrdoy[cut], w.tmax[cut], w.tmin[cut], w.srad[cut], w.dayl[cut], w.twilen[cut],
                        w.sw[cut], w.ll[cut], snow=w.snow[cut],
                        leafno=w.leafno[cut] if w.leafno is not None else None)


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


__all__ = ["run_season", "seed_layer_thickness", "SeasonResult", "ENGINES"]
