"""The outlook of a season, as :func:`mzkit.outlook` returns it."""

from __future__ import annotations

import datetime as _dt
import html
from functools import cached_property

import numpy as np
import pandas as pd

from ...core.stages import EVENT_LABELS
from .summary import event_table, frost_percentiles, mature_before_frost, not_mature, share_of_years, shares

# The events the summary names, in season order.
SUMMARY_EVENTS = ("emergence", "silking", "maturity")


class Outlook:
    """Where this season is heading: every analog year's season and what
    they say together. Its tables are made when first read.

    Attributes
    ----------
    seasons : pandas.DataFrame
        One row per cultivar x analog year: ``cultivar``, ``year`` and the
        columns of :func:`mzkit.run_seasons` (dates on this season's
        calendar).
    events : pandas.DataFrame
        One row per cultivar x event: ``p10`` .. ``p90`` (datetime64),
        ``das_p10`` .. (days after sowing), ``tt_p10`` .. (degC.d),
        ``reached`` (share of years), ``observed`` (the event came on or
        before ``today``: the same date in every year).
    shares : pandas.DataFrame
        One row per cultivar: ``median_maturity``, ``p_mature_before_frost``,
        ``p_not_mature`` and ``years``.
    thermal_time : pandas.DataFrame
        By date (index): thermal time since sowing (degC.d) ``observed``
        this season, and the ``mean``, ``p10`` and ``p90`` of the history
        years' own seasons sown on the same calendar day, and ``years``
        growing on that date (the first cultivar's).
    frost : pandas.DataFrame
        Per analog year: ``last_spring`` and ``first_autumn`` killing frost
        (its own dates), the same on this season's calendar (``_day``), and
        whether the history holds that half of the year (``_known``).
    years : list of int
        The analog years.
    sowing, today, season_end : datetime.date
        This season's sowing, its last observed day (None for none), the
        last day any season may run to.
    frost_threshold : float or None
        The killing-frost threshold, degC.
    source : str or None
        The history's file.
    """

    def __init__(self, *, runs, envelope: pd.DataFrame, frost: pd.DataFrame, years: list, sowing: _dt.date,
                 today: _dt.date | None, season_end: _dt.date, frost_threshold: float | None,
                 source: str | None = None):
        # ``envelope`` and ``frost`` may be kept for other outlooks: each is copied when first read.
        self._runs, self._envelope, self._frost = runs, envelope, frost
        self.years, self.sowing, self.today, self.season_end = years, sowing, today, season_end
        self.frost_threshold, self.source = frost_threshold, source

    @cached_property
    def seasons(self) -> pd.DataFrame:
        return self._runs.frame

    @cached_property
    def events(self) -> pd.DataFrame:
        return event_table(self._runs.arrays, ["cultivar"], len(self.years), self.today)

    @cached_property
    def shares(self) -> pd.DataFrame:
        return shares(self._runs.outcomes, ["cultivar"], len(self.years))

    @cached_property
    def thermal_time(self) -> pd.DataFrame:
        return self._envelope.copy()

    @cached_property
    def frost(self) -> pd.DataFrame:
        return self._frost.copy()

    @property
    def cultivars(self) -> list:
        return list(self._runs.names)

    def _per_cultivar(self, flags: np.ndarray, column: str):
        if len(self._runs.names) == 1:
            return float(share_of_years(flags, len(self.years))[0])
        return self.shares.set_index("cultivar")[column].astype(float)

    @property
    def p_mature_before_frost(self):
        """Share of analog years that matured before their first killing
        frost: a float for one cultivar, a Series by cultivar for several."""
        return self._per_cultivar(mature_before_frost(self._runs.outcomes), "p_mature_before_frost")

    @property
    def p_not_mature(self):
        """Share of analog years with no maturity by the season's end: a
        float for one cultivar, a Series by cultivar for several."""
        return self._per_cultivar(not_mature(self._runs.outcomes), "p_not_mature")

    def frost_percentiles(self) -> pd.DataFrame:
        """Percentiles of the last spring and first autumn killing frost on
        this season's calendar (see
        :func:`mzkit.capabilities.outlook.summary.frost_percentiles`)."""
        return frost_percentiles(self.frost)

    def to_frame(self) -> pd.DataFrame:
        """The per-year table (a copy of :attr:`seasons`)."""
        return self.seasons.copy()

    def to_csv(self, path_or_buffer=None, **kwargs):
        """Write the per-year table as CSV (``DataFrame.to_csv``: the text
        when no path or buffer is given)."""
        return self.seasons.to_csv(path_or_buffer, index=False, **kwargs)

    def summary(self) -> str:
        """What the command prints: per cultivar the median and 10-90 %
        range of emergence, silking and maturity, the probabilities, the
        frost climatology and the years used."""
        head = (f"Outlook for a sowing on {self.sowing}"
                + (f", observed to {self.today}" if self.today is not None else "")
                + f"; {len(self.years)} analog years ({_years_text(self.years)})"
                + (f", {self.source}" if self.source else ""))
        lines = [head]
        events = {(row["cultivar"], row["event"]): row for row in self.events.to_dict("records")}
        shares = {row["cultivar"]: row for row in self.shares.to_dict("records")}
        for cultivar in self.cultivars:
            lines.append(f"{cultivar}:")
            for event in SUMMARY_EVENTS:
                lines.append("  " + _event_line(EVENT_LABELS[event] or event, events[cultivar, event]))
            share = shares[cultivar]
            frost = ("no frost rule" if self.frost_threshold is None
                     else f"tmin <= {self.frost_threshold:g} degC")
            lines.append(f"  mature before the first killing frost ({frost}): "
                         f"{share['p_mature_before_frost']:.0%} of years; not mature by {self.season_end}: "
                         f"{share['p_not_mature']:.0%}")
        lines.append(_frost_line(self.frost_percentiles()))
        return "\n".join(lines)

    def __repr__(self) -> str:
        p = share_of_years(mature_before_frost(self._runs.outcomes), len(self.years))
        probability = ", ".join(f"{c} {v:.0%}" for c, v in zip(self.cultivars, p))
        return (f"<Outlook: sowing {self.sowing}, today {self.today}, {len(self.years)} years, "
                f"P(mature before frost) {probability}>")

    def _repr_html_(self) -> str:
        return f"<pre>{html.escape(self.summary())}</pre>"


def _date(value) -> str:
    return "n/a" if pd.isna(value) else pd.Timestamp(value).strftime("%d %b")


def _event_line(label: str, row) -> str:
    if row["observed"]:
        return f"{label}: {_date(row['p50'])} (observed)"
    if pd.isna(row["p50"]):
        return f"{label}: not reached in {1 - row['reached']:.0%} of years"
    late = "not reached" if pd.isna(row["p90"]) else _date(row["p90"])
    reached = "" if row["reached"] == 1 else f"; reached in {row['reached']:.0%} of years"
    return f"{label}: median {_date(row['p50'])}, 10-90 % {_date(row['p10'])} to {late}{reached}"


def _frost_line(q: pd.DataFrame) -> str:
    spring, autumn = q.loc["last_spring"], q.loc["first_autumn"]
    return (f"killing frost: last in spring median {_date(spring['p50'])} (90 % of years by "
            f"{_date(spring['p90'])}); first in autumn median {_date(autumn['p50'])} (10 % of years by "
            f"{_date(autumn['p10'])})")


def _years_text(years) -> str:
    years = sorted(years)
    if years and years == list(range(years[0], years[-1] + 1)):
        return f"{years[0]}-{years[-1]}" if len(years) > 1 else str(years[0])
    return ", ".join(map(str, years))

