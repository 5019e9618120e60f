"""The decision table: sowings x cultivars (or one field over values), each
cell the median maturity and the chances over the analog years, from one
run of every cell and year (the seasons :func:`mzkit.run_seasons` gives).
"""

from __future__ import annotations

import datetime as _dt
import html
from dataclasses import dataclass
from functools import cached_property
from typing import Any

import numpy as np
import pandas as pd

from ...core.errors import OutlookError
from ...core.interpret import DEFAULT_FROST
from .analogs import as_date, kept_analogs, read_record, season_window
from .ranges import parse_sowings
from .run import cultivar_sets, run_analogs
from .summary import share_columns

TABLE_COLUMNS = ("sowing", "cultivar", "median_maturity", "p_mature_before_frost", "p_not_mature", "years",
                 "before_today")


@dataclass(eq=False, repr=False)
class DecisionTable:
    """What each sowing and cultivar gives over the analog years.

    Attributes
    ----------
    frame : pandas.DataFrame
        One row per sowing x cultivar: ``sowing`` and ``median_maturity``
        (datetime64), ``cultivar``, ``value`` (with ``field``: the field's
        value), ``p_mature_before_frost``, ``p_not_mature``, ``years`` and
        ``before_today`` (True for a sowing before ``today``, which can no
        longer be planted this season: its row says what that sowing
        would have given, on this season's weather to today).
    seasons : pandas.DataFrame
        Every season: ``cultivar``, ``year`` and the season columns.
    field : str or None
        The field varied (``cultivar.p5``), None for named cultivars.
    years : list of int
        The analog years.
    today, season_end : datetime.date
        The last observed day (None: climatology) and the last day a season
        may run.
    """

    frame: pd.DataFrame
    _runs: Any  # the AnalogRuns the seasons' frame is made from when first read
    field: str | None
    years: list
    today: _dt.date | None
    season_end: _dt.date
    frost_threshold: float | None
    source: str | None = None

    @cached_property
    def seasons(self) -> pd.DataFrame:
        return self._runs.frame

    def to_csv(self, path_or_buffer=None, **kwargs):
        """Write :attr:`frame` as CSV (the text when no path or buffer is given)."""
        return self.frame.to_csv(path_or_buffer, index=False, **kwargs)

    def pivot(self, column: str = "p_mature_before_frost") -> pd.DataFrame:
        """``column`` as a table of sowings (rows) by cultivar (columns)."""
        return self.frame.pivot(index="sowing", columns="cultivar", values=column).reindex(
            columns=list(dict.fromkeys(self.frame["cultivar"])))

    def summary(self) -> str:
        """Per sowing and cultivar: median maturity and the chance of
        maturity before the killing frost."""
        frame = self.frame
        head = (f"Decision table: {frame['sowing'].nunique()} sowings x {frame['cultivar'].nunique()} "
                f"{'values of ' + self.field if self.field else 'cultivars'}, {len(self.years)} analog years")
        lines = [head]
        if frame["before_today"].any():
            lines.append(f"  (past: sowings before today, {self.today:%d %b}, can no longer be planted)")
        for row in frame.itertuples(index=False):
            median = "not mature" if pd.isna(row.median_maturity) else f"{row.median_maturity:%d %b}"
            past = "  past" if row.before_today else ""
            lines.append(f"  {row.sowing:%d %b}  {row.cultivar:<20} maturity {median:>10}  "
                         f"before frost {row.p_mature_before_frost:4.0%}  not mature {row.p_not_mature:4.0%}{past}")
        return "\n".join(lines)

    def __repr__(self) -> str:
        frame = self.frame
        what = f"values of {self.field}" if self.field else "cultivars"
        return (f"<DecisionTable: {frame['sowing'].nunique()} sowings x {frame['cultivar'].nunique()} {what}, "
                f"{len(self.years)} years>")

    def _repr_html_(self) -> str:
        return f"<pre>{html.escape(self.summary())}</pre>"


def outlook_grid(weather: Any, inputs: Any, *, sowings: Any, today: Any = None, cultivars: Any = None,
                 field: str | None = None, values: Any = None, history: Any = None, years: Any = None,
                 frost: float | None = DEFAULT_FROST, lat: float | None = None,
                 season_end: Any = None) -> DecisionTable:
    """The decision table over ``sowings`` x cultivars.

    Parameters
    ----------
    weather, inputs, history, years, frost, lat
        As :func:`mzkit.outlook` takes them.
    sowings : list of dates, or str
        The sowing dates, or a range "05-01:06-30:7" (1 May to 30 June every
        7 days, in the year of ``today``, else the year after the
        weather's last day).
    today : date, optional
        The last observed day; None for the site's climatology (every year
        from each sowing on). Sowings before it stay in the table, marked
        ``before_today``: they can no longer be planted.
    cultivars : mapping, optional
        Name -> overrides, as :func:`mzkit.outlook` takes them.
    field : str, optional
        One field varied over ``values`` instead (``"cultivar.p5"``): a
        maturity scale; each value is a column ``cultivar`` "p5=650".
    values : iterable of numbers
        The values of ``field``.
    season_end : date, optional
        The last day a season may run (default: the end of the growing
        season's year of the first sowing).

    Returns
    -------
    DecisionTable

    Raises
    ------
    OutlookError
        For sowings that are not dates, no usable history year, or a field
        without values (or with cultivars as well).
    OutsideWeatherError
        For a today (or, with today, a sowing before it) the weather lacks.
    """
    season = read_record(weather, lat)
    record = season if history is None else read_record(history, lat)
    today = as_date(today, "today") if today is not None else None
    if today is not None:
        season.row(today, "today")
    year = today.year if today is not None else season.last.year + 1
    sowing_days = _sowings(sowings, year)
    first = sowing_days[0]
    end = as_date(season_end, "season_end") if season_end is not None else season_window(first)[1]
    if sowing_days[-1] > end:
        raise OutlookError(f"sowings: {sowing_days[-1]} is after the season's end {end}")
    sets = cultivar_sets(inputs, _cultivars(cultivars, field, values))
    analogs = kept_analogs(season, record, first, end, today, years)
    runs = run_analogs(analogs, sets, sowing_days, frost)
    columns = share_columns(by_sowing(runs.outcomes, len(sets), len(sowing_days), len(analogs.years)),
                            ["sowing", "cultivar"], len(analogs.years))
    if field is not None:
        value = dict(zip(sets, values))
        columns = _inserted(columns, 2, "value", np.array([value[c] for c in columns["cultivar"]]))
    columns["before_today"] = (columns["sowing"] < np.datetime64(today, "s") if today is not None
                               else np.zeros(len(columns["sowing"]), dtype=bool))
    frame = pd.DataFrame(columns)
    return DecisionTable(frame=frame, _runs=runs, field=field, years=analogs.years, today=today,
                         season_end=end, frost_threshold=frost, source=record.source)


def _inserted(columns: dict, at: int, name: str, values) -> dict:
    items = list(columns.items())
    return dict(items[:at] + [(name, values)] + items[at:])


def by_sowing(columns: dict, n_cultivars: int, n_sowings: int, n_years: int) -> dict:
    """The season columns of :func:`~.run.run_analogs` (cultivar x sowing x
    year) as sowing x cultivar x year: the table's rows by sowing, the
    cultivars in their order."""
    order = np.arange(n_cultivars * n_sowings * n_years).reshape(n_cultivars, n_sowings, n_years)
    order = order.transpose(1, 0, 2).ravel()
    return {name: values[order] for name, values in columns.items()}


def _sowings(sowings, year: int) -> list:
    if isinstance(sowings, str):
        days = parse_sowings(sowings, year)
    else:
        days = [as_date(s, "sowings") for s in sowings]
    if not days:
        raise OutlookError("sowings: no sowing date given")
    return sorted(dict.fromkeys(days))


def _cultivars(cultivars, field, values):
    if field is None:
        return cultivars
    if cultivars is not None:
        raise OutlookError("give cultivars or a field with values, not both")
    if values is None:
        raise OutlookError(f"field {field!r}: give its values (values=range(600, 901, 50))")
    values = list(values)
    if not values:
        raise OutlookError(f"field {field!r}: no values given")
    short = field.split(".")[-1]
    return {f"{short}={v:g}": {field: v} for v in values}
