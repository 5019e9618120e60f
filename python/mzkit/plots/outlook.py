"""Charts of the in-season outlook. Needs matplotlib.

- :func:`plot_outlook`: thermal time since sowing observed this season
  against the history's band (10-90 %) and mean while every history year
  still grows, the projected dates of silking and maturity as distributions
  (median and 10-90 % range, one row per cultivar), the killing frosts of
  the history years as weekly counts in a strip of its own below, sharing
  the date axis, the legend under it, and the chance of maturity before the
  frost in the title.
- :func:`plot_decision_table`: sowings by cultivar as a heat map of the
  chance of no maturity before the killing frost, each cell with its median
  maturity date; sowings before today hatched and labelled "(past)".
"""

from __future__ import annotations

import numpy as np
import pandas as pd

from ..core.stages import EVENT_LABELS
from .figure import axes_for, finish, plot_format

CULTIVAR_COLOURS = ("#1f5fa8", "#c8553d", "#4c956c", "#7d4e9e", "#b08900", "#2a9d8f")
EVENT_MARKERS = {"silking": "o", "maturity": "D"}
FROST_COLOUR = "#5b9bd5"
BAND_COLOUR = "#c9c9c9"


def plot_outlook(outlook, path=None, *, ax=None, title: str | None = None, dpi: int = 120):
    """Draw an :class:`mzkit.Outlook` (see the module's text); return the
    matplotlib Figure, written to ``path`` when one is given (format by
    extension). ``ax``: an axes to draw into (the frost strip and the
    legend are set below it)."""
    fmt = plot_format(path) if path is not None else None
    fig, ax, own = axes_for(ax, (10.0, 6.0), (0.08, 0.35, 0.9, 0.56), dpi)
    tt = outlook.thermal_time
    dates = tt.index.to_numpy()
    # The band and mean while every year still grows: past the first maturity the years left are the
    # slower ones, and their band would sink; it ends there instead.
    tt = tt.assign(**{c: tt[c].where(tt["years"] == len(outlook.years)) for c in ("mean", "p10", "p90")})
    top = float(np.nanmax([tt["p90"].max(), tt["observed"].max(), 1.0])) * 1.05
    ax.fill_between(dates, tt["p10"], tt["p90"], color=BAND_COLOUR, alpha=0.7, lw=0,
                    label=f"history 10-90 % ({len(outlook.years)} years, while all still grow)")
    ax.plot(dates, tt["mean"], color="#555555", ls="--", lw=1.2, label="history mean")
    if tt["observed"].notna().any():
        ax.plot(dates, tt["observed"], color="black", lw=2.2, label="this season")
    if outlook.today is not None:
        ax.axvline(np.datetime64(outlook.today), color="black", lw=0.8, ls=":")
        ax.annotate("today", (np.datetime64(outlook.today), top), xytext=(3, -12), textcoords="offset points",
                    fontsize=8)
    _events(ax, outlook, top)
    ax.set_ylim(0, top * 1.32)
    ax.set_ylabel("thermal time since sowing (°C·d)")
    _date_axis(ax, dates[0], _last_date(outlook, dates))
    strip = _frost_strip(ax, outlook)
    ax.tick_params(axis="x", labelbottom=False)
    handles, labels = ax.get_legend_handles_labels()
    more = strip.get_legend_handles_labels()
    ax.legend(handles + more[0], labels + more[1], loc="upper center", bbox_to_anchor=(0.5, -0.4), ncol=3,
              fontsize=8, frameon=False)
    ax.set_title(title or _title(outlook), fontsize=11)
    return finish(fig, path, fmt)


def _title(outlook) -> str:
    shares = outlook.shares
    if len(shares) == 1:
        chance = f"P(mature before frost) {shares['p_mature_before_frost'].iloc[0]:.0%}"
    else:
        chance = "P(mature before frost): " + ", ".join(
            f"{c} {p:.0%}" for c, p in zip(shares["cultivar"], shares["p_mature_before_frost"]))
    if outlook.today is None:
        today = ""
    elif outlook.today < outlook.sowing:
        today = f", climatology (today {outlook.today:%d %b}, before sowing)"
    else:
        today = f", observed to {outlook.today:%d %b %Y}"
    return f"Sown {outlook.sowing:%d %b %Y}{today}: {chance}"


def _events(ax, outlook, top) -> None:
    """Each cultivar's silking and maturity: the 10-90 % range as a bar
    (to the right edge when the late years never get there), the median
    as a marker, on a row of its own above the curves, named at its left
    when there are several cultivars."""
    events = outlook.events
    cultivars = list(dict.fromkeys(events["cultivar"]))
    edge = outlook.thermal_time.index[-1]
    for k, cultivar in enumerate(cultivars):
        colour = CULTIVAR_COLOURS[k % len(CULTIVAR_COLOURS)]
        y = top * (1.06 + 0.08 * k)
        if len(cultivars) > 1:
            ax.annotate(cultivar, (0.005, y), xycoords=("axes fraction", "data"), va="center", fontsize=8,
                        color=colour, fontweight="bold")
        for event, marker in EVENT_MARKERS.items():
            row = events[(events["cultivar"] == cultivar) & (events["event"] == event)].iloc[0]
            if pd.isna(row["p50"]):
                if pd.notna(row["p10"]):
                    ax.plot([row["p10"], edge], [y, y], color=colour, lw=3, alpha=0.35, solid_capstyle="butt")
                ax.annotate(f"{EVENT_LABELS[event]}: not reached in {1 - row['reached']:.0%} of years",
                            (0.995, y), xycoords=("axes fraction", "data"), xytext=(0, 5),
                            textcoords="offset points", ha="right", va="bottom", fontsize=7, color=colour)
                continue
            lo = row["p10"] if pd.notna(row["p10"]) else row["p50"]
            hi = row["p90"] if pd.notna(row["p90"]) else edge
            ax.plot([lo, hi], [y, y], color=colour, lw=3, alpha=0.55, solid_capstyle="butt")
            ax.plot([row["p50"]], [y], marker=marker, color=colour, ms=7, ls="none")
            seen = " (observed)" if row["observed"] else ""
            ax.annotate(f"{row['p50']:%d %b}{seen}", (row["p50"], y), xytext=(0, 5), textcoords="offset points",
                        ha="center", fontsize=7, color=colour)
    for event, marker in EVENT_MARKERS.items():  # the legend's keys to the rows
        ax.plot([], [], marker=marker, color="#444444", ls="-", lw=3, alpha=0.7,
                label=f"{EVENT_LABELS[event]}: median, 10-90 %")


def _frost_strip(ax, outlook):
    """The history's last spring and first autumn killing frosts, as weekly
    counts of years, in a strip of its own below ``ax`` (sharing its dates);
    the strip's axes."""
    from matplotlib.ticker import MaxNLocator

    strip = ax.inset_axes((0.0, -0.3, 1.0, 0.22), sharex=ax)
    strip.set_ylabel("frosts\n(years)", fontsize=7)
    strip.tick_params(axis="y", labelsize=7)
    strip.yaxis.set_major_locator(MaxNLocator(nbins=2, integer=True))
    strip.grid(axis="x", color="#e5e5e5", lw=0.6)
    frost = outlook.frost
    start, end = outlook.thermal_time.index[0], outlook.thermal_time.index[-1]
    days = pd.concat([frost["last_spring_day"], frost["first_autumn_day"]]).dropna()
    days = days[(days >= start) & (days <= end)]
    strip.set_ylim(0, 1)
    if days.empty:
        strip.annotate("no killing frost in the season's window", (0.5, 0.5), xycoords="axes fraction",
                       ha="center", va="center", fontsize=7, color="#777777")
        return strip
    weeks = pd.date_range(start, end + pd.Timedelta(days=7), freq="7D")
    counts, edges = np.histogram(days.to_numpy().astype("datetime64[D]").astype(np.int64),
                                 bins=weeks.to_numpy().astype("datetime64[D]").astype(np.int64))
    threshold = f" (tmin ≤ {outlook.frost_threshold:g} °C)" if outlook.frost_threshold is not None else ""
    strip.bar(edges[:-1].astype("datetime64[D]"), counts, width=np.timedelta64(7, "D"), align="edge",
              color=FROST_COLOUR, alpha=0.8, label=f"killing frosts of the history years{threshold}, per week")
    strip.set_ylim(0, max(int(counts.max()), 1) * 1.15)
    return strip


def _last_date(outlook, dates):
    """Two weeks past the latest of the late maturities and the autumn
    frosts drawn, within the season."""
    late = [outlook.events.loc[outlook.events["event"] == "maturity", "p90"].max(),
            outlook.frost["first_autumn_day"].max(), outlook.thermal_time["observed"].last_valid_index()]
    late = [pd.Timestamp(d) for d in late if pd.notna(d)]
    if not late:
        return dates[-1]
    return min(np.datetime64(max(late) + pd.Timedelta(days=14), "s"), dates[-1])


def _date_axis(ax, first, last) -> None:
    import matplotlib.dates as mdates

    ax.set_xlim(first, last)
    ax.xaxis.set_major_locator(mdates.MonthLocator())
    ax.xaxis.set_major_formatter(mdates.DateFormatter("%b"))
    ax.xaxis.set_minor_locator(mdates.MonthLocator(bymonthday=15))
    ax.grid(axis="x", color="#e5e5e5", lw=0.6)


def plot_decision_table(table, path=None, *, ax=None, title: str | None = None, dpi: int = 120):
    """Draw a :class:`mzkit.DecisionTable` as a heat map (see the module's
    text); return the matplotlib Figure, written to ``path`` when one is
    given. ``ax``: an axes to draw into (the colour bar is set beside it)."""
    from matplotlib.patches import Rectangle

    fmt = plot_format(path) if path is not None else None
    risk = 1.0 - table.pivot("p_mature_before_frost")
    median = table.pivot("median_maturity")
    n_rows, n_cols = risk.shape
    size = (max(6.0, 1.1 * n_cols + 3.0), max(3.5, 0.42 * n_rows + 1.8))
    fig, ax, own = axes_for(ax, size, (0.16, 0.1, 0.66, 0.74), dpi)
    image = ax.imshow(risk.to_numpy(dtype=float), cmap="RdYlGn_r", vmin=0.0, vmax=1.0, aspect="auto")
    past = _past_rows(table, risk.index)
    for i in range(n_rows):
        for j in range(n_cols):
            value, day = risk.iat[i, j], median.iat[i, j]
            text = "not mature" if pd.isna(day) else f"{pd.Timestamp(day):%d %b}"
            ink = "#333333" if past[i] else "white" if value < 0.15 or value > 0.85 else "black"
            ax.text(j, i, text, ha="center", va="center", fontsize=8, color=ink, zorder=3)
    ax.set_xticks(range(n_cols), [str(c) for c in risk.columns], rotation=30 if n_cols > 6 else 0,
                  ha="right" if n_cols > 6 else "center", fontsize=8)
    ax.set_yticks(range(n_rows), [f"{pd.Timestamp(s):%d %b}" + (" (past)" if p else "")
                                  for s, p in zip(risk.index, past)], fontsize=8)
    for row in np.flatnonzero(past):  # sowings before today: no longer open, drawn veiled and hatched
        ax.add_patch(Rectangle((-0.5, row - 0.5), n_cols, 1, facecolor="white", alpha=0.55, hatch="///",
                               edgecolor="#777777", lw=0))
        ax.get_yticklabels()[row].set_color("#777777")
    ax.set_xlabel(table.field or "cultivar")
    ax.set_ylabel("sowing")
    bar = fig.colorbar(image, ax=ax, fraction=0.05, pad=0.03)
    bar.set_label("P(not mature before the killing frost)")
    bar.ax.yaxis.set_major_formatter(_percent())
    note = f"\nhatched (past): sown before today, {table.today:%d %b}, no longer open" if past.any() else ""
    ax.set_title(title or f"Median maturity and frost risk, {len(table.years)} analog years{note}", fontsize=11)
    return finish(fig, path, fmt)


def _past_rows(table, sowings) -> np.ndarray:
    """Per sowing of the heat map's rows: before the table's today."""
    if table.today is None:
        return np.zeros(len(sowings), dtype=bool)
    return np.asarray(pd.DatetimeIndex(sowings) < pd.Timestamp(table.today))


def _percent():
    from matplotlib.ticker import PercentFormatter

    return PercentFormatter(1.0)
