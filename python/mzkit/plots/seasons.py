"""Stage dates of many seasons: one row per event, a box of the seasons'
dates (median, quartiles, whiskers to 1.5 times the quartile range) with
each season as a point over it, side by side for each group of ``by`` (a
cultivar, a sowing date, a site). Made from a :func:`mzkit.run_seasons`
frame or a batch's :func:`mzkit.batch.read_results`. Needs matplotlib.

``value="date"`` places each event on the calendar, counted from 1 January
of its season's sowing year (a season sown in November and maturing in
March reads as March of the next year, not as an early date); ``"das"``
shows days after sowing. Seasons that did not reach an event are left out
of its box and counted at the right.
"""

from __future__ import annotations

import numpy as np
import pandas as pd

from ..core.stages import EVENT_KEYS, EVENT_LABELS
from .figure import axes_for, finish, matplotlib_needed, plot_format
from ..core.errors import ArgumentError

GROUP_COLOURS = ("#3d85c6", "#e69138", "#6aa84f", "#a64d79", "#45818e", "#cc4125", "#8e7cc3", "#7f6000")
# Month starts of a common year, as days since 1 January, for the calendar axis.
_MONTH_STARTS = np.cumsum([0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31] * 2)[:-1]
_MONTHS = ("Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec")


def plot_seasons(frame, path=None, *, ax=None, by: str | None = None, events=None, value: str = "date",
                 title: str | None = None, dpi: int = 120):
    """Box and strip plots of the stage dates of many seasons (see the
    module's text). ``frame``: one row per season with the season columns;
    ``by``: a column whose values are drawn side by side; ``events``: event
    keys (default: every event some season reached, sowing included when
    the sowing dates differ); ``value``: "date" or "das". Returns the
    matplotlib Figure, also written to ``path`` when given; ``ax``: an axes
    to draw into. ValueError for an unknown column, event or value."""
    matplotlib_needed()
    fmt = plot_format(path) if path is not None else None
    if value not in ("date", "das"):
        raise ArgumentError(f"value must be 'date' or 'das', not {value!r}")
    if by is not None and by not in frame.columns:
        raise ArgumentError(f"by: {by!r} is not a column of the frame ({', '.join(map(str, frame.columns))})")
    events = _events(frame, events, value)
    groups = [(None, frame)] if by is None else list(frame.groupby(by, sort=True, observed=True))
    height = 1.2 + 0.55 * len(events) * max(1.0, 0.5 * len(groups))
    fig, ax, own = axes_for(ax, (9.5, height), (0.25, 0.65 / height, 0.58, 1 - 1.1 / height), dpi)
    width = 0.8 / len(groups)
    for g, (name, part) in enumerate(groups):
        colour = GROUP_COLOURS[g % len(GROUP_COLOURS)]
        offset = (g - (len(groups) - 1) / 2) * width
        for row, event in enumerate(events):
            x = _values(part, event, value)
            y = row + offset
            shown = x[~np.isnan(x)]
            if shown.size:
                _box(ax, shown, y, width * 0.8, colour)
                jitter = np.random.default_rng(row * 31 + g).uniform(-0.3, 0.3, shown.size) * width
                ax.scatter(shown, y + jitter, s=9, color=colour, alpha=0.6, lw=0, zorder=3,
                           label=str(name) if row == 0 and name is not None else None)
            if shown.size < len(x):
                ax.annotate(f"{len(x) - shown.size} of {len(x)} not reached", (1.0, y), xycoords=("axes fraction",
                            "data"), xytext=(4, 0), textcoords="offset points", va="center", fontsize=7.5,
                            color="#990000")
    ax.set_yticks(np.arange(len(events)))
    ax.set_yticklabels([EVENT_LABELS.get(e, e) for e in events])
    ax.set_ylim(len(events) - 0.5, -0.5)
    _x_axis(ax, value)
    ax.grid(axis="x", color="#e6e6e6", lw=0.7)
    ax.set_axisbelow(True)
    for side in ("top", "right"):
        ax.spines[side].set_visible(False)
    if by is not None:
        ax.legend(title=by, loc="upper left", bbox_to_anchor=(1.0, 1.0), fontsize=8, title_fontsize=8,
                  markerscale=2, frameon=False)
    ax.set_title(title or f"Stage dates of {len(frame)} seasons" + (f" by {by}" if by else ""), loc="left",
                 fontsize=11)
    return finish(fig, path, fmt)


def _box(ax, values, y, width, colour) -> None:
    """One horizontal box (median, quartiles, whiskers to 1.5 quartile ranges)."""
    style = dict(positions=[y], widths=width, whis=1.5, showfliers=False, patch_artist=True, manage_ticks=False,
                 boxprops={"facecolor": colour, "alpha": 0.3, "edgecolor": colour},
                 medianprops={"color": colour, "lw": 2}, whiskerprops={"color": colour}, capprops={"color": colour})
    try:
        ax.boxplot(values, orientation="horizontal", **style)
    except TypeError:  # matplotlib before 3.10
        ax.boxplot(values, vert=False, **style)


def _events(frame, events, value) -> list:
    if events is None:
        keys = [e for e in EVENT_KEYS[1:] if e in frame.columns and frame[e].notna().any()]
        varies = "sowing" in frame.columns and frame["sowing"].nunique() > 1
        return (["sowing"] if varies and value == "date" else []) + keys
    events = list(events)
    for event in events:
        if event not in EVENT_KEYS or event not in frame.columns:
            raise ArgumentError(f"events: {event!r} is not an event column of the frame (one of "
                             f"{', '.join(EVENT_KEYS)})")
    return events


def _values(part, event, value) -> np.ndarray:
    """Days since 1 January of the sowing year, or days after sowing; NaN
    where the season did not reach the event."""
    dates = pd.to_datetime(part[event])
    sowing = pd.to_datetime(part["sowing"])
    if value == "das":
        days = (dates - sowing).dt.days
    else:
        new_year = pd.to_datetime(sowing.dt.year.astype("Int64").astype(str) + "-01-01", errors="coerce")
        days = (dates - new_year).dt.days
    return days.to_numpy(dtype=float, na_value=np.nan)


def _x_axis(ax, value) -> None:
    if value == "das":
        ax.set_xlabel("days after sowing")
        return
    lo, hi = ax.get_xlim()
    ticks = [d for d in _MONTH_STARTS if lo <= d <= hi]
    ax.set_xticks(ticks)
    ax.set_xticklabels([f"1 {_MONTHS[k % 12]}" + ("\n(+1 yr)" if k >= 12 and k % 12 == 0 else "")
                        for k, d in enumerate(_MONTH_STARTS) if lo <= d <= hi], fontsize=8)
    ax.set_xlabel("date (from 1 January of the sowing year)")


__all__ = ["plot_seasons"]
