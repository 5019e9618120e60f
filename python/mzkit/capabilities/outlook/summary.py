"""What the analog seasons say: the distribution of each event's date,
the probabilities of maturity before the killing frost and of no maturity,
and the site's frost climatology.

Percentiles (10, 25, 50, 75, 90) are over the analog years, by linear
interpolation between the two nearest years (numpy's default), dates
rounded to the nearest day (a half day up). A year that did not reach the
event counts as reaching it after every year that did: a percentile that
falls among those years (or between one of them and a year that reached
it) is NaT (NaN for days and thermal time), so a late percentile of an
event a share of the years never reach says so instead of hiding it.

Probabilities, as shares of the analog years:

- ``p_mature_before_frost``: the season matured (end "matured") on or before
  the first killing frost after emergence that the season interpreter finds
  (:func:`mzkit.core.interpret.first_cold` at the threshold given); a
  frost only after maturity does not count, as the crop is safe by then.
- ``p_not_mature``: no maturity by the season's end (the weather of the
  analog ends there, or a crop failure).
"""

from __future__ import annotations

import datetime as _dt
from typing import Any

import numpy as np
import pandas as pd

from ...core.dates import rows_of
from ...core.interpret import MISSING, first_cold
from ...core.stages import ENDS, EVENT_KEYS
from .analogs import analog_days, calendar_days, season_window

PERCENTILES = (10, 25, 50, 75, 90)
EVENTS = EVENT_KEYS[1:]  # sowing is given, not projected
_DAY = np.timedelta64(1, "D")
_MATURED = list(ENDS).index("matured")  # the code of the end "matured"


def percentiles(values: np.ndarray, reached: np.ndarray) -> np.ndarray:
    """PERCENTILES of each row of ``values`` (float, shape (G, Y)) where
    ``reached``, shape (G, 5); NaN where a percentile falls among the years
    not reached."""
    ordered = np.sort(np.where(reached, values, np.inf), axis=1)
    return _interpolated(ordered, ordered.shape[1], np.inf)


def present_percentiles(values: np.ndarray, q) -> np.ndarray:
    """The ``q`` percentiles (a sequence) of each column of ``values``
    (shape (Y, D)) over its values that are not NaN, shape (len(q), D); NaN
    for a column without one."""
    ordered = np.sort(values, axis=0).T  # NaN sorts last
    count = np.isfinite(ordered).sum(axis=1)
    return _interpolated(ordered, count, np.nan, q).T


def _interpolated(ordered, count, missing, q=PERCENTILES) -> np.ndarray:
    """Linear interpolation between the nearest of the first ``count``
    values of each sorted row, every percentile of ``q`` at once."""
    count = np.broadcast_to(np.asarray(count), ordered.shape[:1])
    if ordered.shape[1] == 0:
        return np.full((ordered.shape[0], len(q)), np.nan)
    h = np.maximum(count - 1, 0)[:, None] * np.asarray(q)[None, :] / 100.0  # (rows, percentiles)
    lo, hi = np.floor(h).astype(np.intp), np.ceil(h).astype(np.intp)
    rows = np.arange(ordered.shape[0])[:, None]
    a, b = ordered[rows, lo], ordered[rows, hi]
    with np.errstate(invalid="ignore"):
        value = a + (h - lo) * (b - a)
    ok = np.isfinite(b) & (count > 0)[:, None]
    return np.where(ok, value, np.nan)


def _days(column: pd.Series) -> np.ndarray:
    """Dates as float day numbers (NaN for NaT)."""
    return _day_numbers(column.to_numpy(dtype="datetime64[s]"))


def _day_numbers(values: np.ndarray) -> np.ndarray:
    days = values.astype("datetime64[D]")
    out = days.astype(np.int64).astype(np.float64)
    out[np.isnat(days)] = np.nan
    return out


def _as_dates(days: np.ndarray) -> np.ndarray:
    whole = np.floor(days + 0.5)
    out = np.where(np.isfinite(whole), whole, 0).astype(np.int64).astype("datetime64[D]")
    out[~np.isfinite(whole)] = np.datetime64("NaT", "D")
    return out.astype("datetime64[s]")


def event_table(seasons: dict, groups: list, years: int, today) -> pd.DataFrame:
    """One row per group x event: the percentiles of its date (p10 ..
    p90), of its days after sowing (das_p10 ..) and thermal time (tt_p10
    ..), ``reached`` (share of years) and ``observed`` (it came on or
    before ``today`` this season: every year then has the same date).
    ``seasons``: the season arrays (name -> array, as
    :func:`~mzkit.results.season.season_arrays` gives them, with the group
    columns ``groups``, e.g. cultivar) as blocks of ``years`` seasons in a
    row."""
    n_events = len(EVENTS)
    n_groups = len(seasons["end"]) // years if years else 0

    def by_event(suffix, kind):  # (events, seasons) -> (groups x events, years)
        values = np.stack([kind(seasons[f"{e}{suffix}"]) for e in EVENTS])
        return values.reshape(n_events, n_groups, years).transpose(1, 0, 2).reshape(-1, years)

    dates = by_event("", _day_numbers)
    reached = np.isfinite(dates)
    columns = {g: np.repeat(np.asarray(seasons[g])[::years], n_events) for g in groups}
    columns["event"] = np.tile(np.array(EVENTS, dtype=object), n_groups)
    spread = {"p": _as_dates(percentiles(dates, reached)),
              "das_p": percentiles(by_event("_das", _das_values), reached),
              "tt_p": percentiles(by_event("_tt", _float_values), reached)}
    for name, q in spread.items():
        columns.update({f"{name}{p}": q[:, k] for k, p in enumerate(PERCENTILES)})
    columns["reached"] = reached.mean(axis=1)
    limit = np.datetime64(today, "D").astype(np.int64) if today is not None else -np.inf
    columns["observed"] = reached[:, 0] & (dates[:, 0] <= limit)
    return pd.DataFrame(columns)


def _das_values(das: np.ndarray) -> np.ndarray:
    """Days after sowing as floats, NaN where not reached."""
    return np.where(das == MISSING, np.nan, das.astype(np.float64))


def _float_values(values: np.ndarray) -> np.ndarray:
    return values.astype(np.float64)


def mature_before_frost(seasons: dict) -> np.ndarray:
    """Per season: matured, and not after a killing frost."""
    return (seasons["end"] == _MATURED) & ~seasons["frost_killed"]


def not_mature(seasons: dict) -> np.ndarray:
    """Per season: no maturity by the season's end."""
    return np.isnat(seasons["maturity"])


def share_of_years(flags: np.ndarray, years: int) -> np.ndarray:
    """Per block of ``years`` seasons in a row: the share of them flagged."""
    return flags.reshape(-1, years).mean(axis=1)


def shares(seasons: dict, groups: list, years: int) -> pd.DataFrame:
    """Per group (blocks of ``years`` seasons, as :func:`event_table` takes
    them): ``median_maturity``, ``p_mature_before_frost``,
    ``p_not_mature`` and ``years``. ``seasons`` needs the group columns,
    ``maturity``, ``end`` and ``frost_killed``."""
    return pd.DataFrame(share_columns(seasons, groups, years))


def share_columns(seasons: dict, groups: list, years: int) -> dict:
    """The columns of :func:`shares`, as arrays."""
    columns = {g: np.asarray(seasons[g])[::years] for g in groups}
    maturity = _day_numbers(seasons["maturity"]).reshape(-1, years)
    columns["median_maturity"] = _as_dates(percentiles(maturity, np.isfinite(maturity))[:, 2])
    columns["p_mature_before_frost"] = share_of_years(mature_before_frost(seasons), years)
    columns["p_not_mature"] = (~np.isfinite(maturity)).mean(axis=1)
    columns["years"] = np.full(len(maturity), years, dtype=np.int32)
    return columns


def frost_years(analogs, threshold) -> pd.DataFrame:
    """Per analog year, in its growing-season year (see
    :func:`~mzkit.capabilities.outlook.analogs.season_window`): the last
    day at or below ``threshold`` in its first six months (``last_spring``)
    and the first one in the last six (``first_autumn``), as that year's own
    dates, and the same on this season's calendar (``last_spring_day``,
    ``first_autumn_day``). NaT where the half had none, or where the history
    does not hold the whole half (``spring_known``, ``autumn_known`` False);
    all NaT without a threshold."""
    first_day, last_day = season_window(analogs.days[0].astype(_dt.date))
    days = calendar_days(first_day, last_day)
    half = (_dt.date(first_day.year, 7, 1) if first_day.month == 1 else _dt.date(first_day.year + 1, 1, 1))
    spring = (half - first_day).days
    shift = analogs.days[0].astype(_dt.date).year - np.array(analogs.years, dtype=np.int64)
    rows = rows_of(analogs.history.days.astype(np.int64), analog_days(days, shift).astype(np.int64))
    n_years, n_days = rows.shape
    tmin = np.where(rows >= 0, analogs.history.table.tmin[np.maximum(rows, 0)], np.nan).astype(np.float32)
    known = ~np.isnan(tmin)
    out: dict[str, Any] = {"year": np.array(analogs.years, dtype=np.int32)}
    halves = (("last_spring", 0, spring, True), ("first_autumn", spring, n_days, False))
    for name, a, b, backwards in halves:
        whole = known[:, a:b].all(axis=1) & (threshold is not None)
        at = _cold_days(tmin, a, b, threshold, backwards) if threshold is not None else np.full(n_years, -1)
        at = np.where(whole, at, -1)
        hit = at >= 0
        own = analogs.history.days[rows[np.arange(n_years), np.maximum(at, 0)]]
        out[name] = np.where(hit, own, np.datetime64("NaT", "D")).astype("datetime64[s]")
        out[f"{name}_day"] = np.where(hit, days[np.maximum(at, 0)], np.datetime64("NaT", "D")).astype("datetime64[s]")
        out[f"{name.split('_')[1]}_known"] = whole
    return pd.DataFrame(out)


def picked_frost_years(analogs, threshold) -> pd.DataFrame:
    """:func:`frost_years` of the analog years, their rows of the table of
    every year of their window (made once per window and threshold)."""
    every = analogs.window.derived(("frost", threshold), lambda: frost_years(analogs.window, threshold))
    return every.iloc[analogs.picked].reset_index(drop=True)


def _cold_days(tmin: np.ndarray, a: int, b: int, threshold, backwards: bool) -> np.ndarray:
    """Per row of ``tmin`` (Y, D): the first (or, ``backwards``, the last)
    column from ``a`` to ``b - 1`` at or below ``threshold`` by the frost
    rule, -1 if none."""
    n_years, n_days = tmin.shape
    flat = (tmin[:, ::-1] if backwards else tmin).ravel()
    if backwards:
        a, b = n_days - b, n_days - a
    base = np.arange(n_years, dtype=np.int64) * n_days
    found = first_cold(flat, base + a, base + b - 1, threshold)
    at = np.where(found >= 0, found - base, -1)
    return np.where(at >= 0, n_days - 1 - at, -1) if backwards else at


def frost_percentiles(frost: pd.DataFrame) -> pd.DataFrame:
    """PERCENTILES of the last spring and first autumn frost, on this
    season's calendar (rows ``last_spring``, ``first_autumn``), over the
    years whose history holds that half of the year, with ``share``, the
    share of them that had one. A year without a spring frost counts as
    earlier than every spring frost, one without an autumn frost as later
    than every autumn frost (NaT where a percentile falls among them)."""
    names = ("last_spring", "first_autumn")
    dates, share = [], []
    for name in names:
        known = frost[f"{name.split('_')[1]}_known"].to_numpy()
        days = _days(frost[f"{name}_day"])[known]
        had = np.isfinite(days)
        if name == "last_spring":  # a spring without frost comes before every frost
            q = -percentiles(-days[None, :], had[None, :])[0][::-1]
        else:
            q = percentiles(days[None, :], had[None, :])[0]
        dates.append(_as_dates(q))
        share.append(float(had.mean()) if len(had) else np.nan)
    table = np.stack(dates)
    columns = {f"p{p}": table[:, k] for k, p in enumerate(PERCENTILES)}
    out = pd.DataFrame({**columns, "share": np.array(share)}, index=pd.Index(names, name="frost"))
    return out
