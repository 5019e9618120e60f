"""Phenology plot: thermal time since sowing over the season, the stages
as coloured bands and the stage dates marked. Needs matplotlib."""

from __future__ import annotations

import datetime as _dt
import os

from .stages import EVENT_LABELS, SEASON_ORDER, STAGES

# One colour per stage, from the green of early growth to the brown of a
# ripe crop.
STAGE_COLOURS = {
    8: "#d9ead3", 9: "#b6d7a8", 1: "#93c47d", 2: "#6aa84f", 3: "#f1c232",
    4: "#f6b26b", 5: "#e69138", 6: "#b45f06", 10: "#cccccc",
}


FAILED_COLOUR = "#c9c9c9"


def plot_season(result, path, *, title: str | None = None, dpi: int = 120):
    """Write the season's phenology plot to ``path`` (PNG) and return the
    path."""
    try:
        from matplotlib.backends.backend_agg import FigureCanvasAgg
        from matplotlib.figure import Figure
        import matplotlib.dates as mdates
    except ImportError as exc:  # pragma: no cover - depends on the environment
        raise ImportError("plot_season needs matplotlib: pip install 'mz[plot]'") from exc

    daily = result.daily
    dates = list(daily["date"])
    if not dates:
        raise ValueError("the season has no days to plot")
    tt = daily["tt"]
    # Day i spans [date, date + 1 day); tt[i] is the sum at its end, and the
    # crop spends it in the stage it entered the day with.
    day_ends = [d + _dt.timedelta(days=1) for d in dates]
    entry = [7] + list(daily["istage"][:-1])

    fig = Figure(figsize=(10.5, 5.6), dpi=dpi)
    FigureCanvasAgg(fig)
    ax = fig.add_axes((0.085, 0.27, 0.89, 0.62))

    bands = []
    first = 0
    for i in range(1, len(entry) + 1):
        if i == len(entry) or entry[i] != entry[first]:
            bands.append((entry[first], dates[first], day_ends[i - 1]))
            first = i
    seen = set()
    failed = result.failure_date
    for code, start, end in bands:
        if code == 7:  # the sowing day itself
            continue
        name, colour = STAGES[code][0] if code in STAGES else f"code {code}", STAGE_COLOURS.get(code, "#eeeeee")
        if failed is not None and code == 6 and start > failed:
            name, colour = "after crop failure", FAILED_COLOUR
        ax.axvspan(start, end, color=colour, alpha=0.85, lw=0, label=None if name in seen else name)
        seen.add(name)

    ax.plot([dates[0]] + day_ends, [0.0] + list(tt), color="#1f3a60", lw=2.2, zorder=3,
            label="thermal time since sowing")

    top = max(max(tt), 1.0) * 1.06
    ax.set_ylim(0, top)
    ax.set_xlim(dates[0], day_ends[-1])

    # Events: a dashed line at the end of the day, a dot on the curve and an
    # upright label beside the line, at the top where the curve is low and at
    # the bottom where it is high. A label that would touch the one before it
    # moves to the right of its line.
    row_of = {d: i for i, d in enumerate(dates)}
    span_days = max((day_ends[-1] - dates[0]).days, 1)
    label_days = span_days * 0.012  # about the width of an upright label
    last_x = {True: None, False: None}
    for row in result.stages:
        i = row_of.get(row["date"])
        if i is None or row["event"] == "sowing":
            continue
        x = day_ends[i]
        ax.axvline(x, color="#333333", lw=0.8, ls=(0, (3, 3)), zorder=2)
        ax.plot([x], [tt[i]], "o", color="#1f3a60", ms=5, zorder=4)
        at_top = tt[i] < top * 0.5
        prev = last_x[at_top]
        right = (prev is not None and (x - prev).days < 1.3 * label_days
                 and (day_ends[-1] - x).days > 1.5 * label_days)
        last_x[at_top] = x
        text = "end of season" if failed is not None and row["event"] == "maturity" else EVENT_LABELS[row["event"]]
        ax.annotate(f"{text}  {row['date']:%d %b}", (x, top if at_top else 0.0),
                    xytext=(3 if right else -3, -4 if at_top else 4), textcoords="offset points",
                    rotation=90, ha="left" if right else "right", va="top" if at_top else "bottom",
                    fontsize=7.5, color="#222222", zorder=5)
    if failed is not None and failed in row_of:
        x = day_ends[row_of[failed]]
        ax.axvline(x, color="#990000", lw=1.2, zorder=2)
        ax.text(0.99, 0.97, f"{result.failure} ({failed:%d %b %Y})", transform=ax.transAxes, ha="right",
                va="top", fontsize=9, color="#990000", bbox={"boxstyle": "round", "fc": "white", "ec": "#990000"})

    ax.set_ylabel("thermal time since sowing (\u00b0C\u00b7d)")
    ax.xaxis.set_major_locator(mdates.MonthLocator())
    ax.xaxis.set_major_formatter(mdates.DateFormatter("%b %Y"))
    ax.xaxis.set_minor_locator(mdates.WeekdayLocator(byweekday=0))
    ax.grid(axis="y", color="white", lw=0.8)
    ax.set_axisbelow(False)
    for side in ("top", "right"):
        ax.spines[side].set_visible(False)
    sowing = dates[0]
    ax.set_title(title or f"Maize phenology, sown {sowing:%d %B %Y}", fontsize=12, loc="left")
    handles, labels = ax.get_legend_handles_labels()
    order = sorted(range(len(labels)), key=lambda j: _legend_rank(labels[j]))
    fig.legend([handles[j] for j in order], [labels[j] for j in order], loc="lower center", ncol=4,
               fontsize=8, frameon=False, bbox_to_anchor=(0.52, 0.0))
    fig.savefig(os.fspath(path), format="png")
    return path


def _legend_rank(label: str) -> int:
    names = [STAGES[c][0] for c in SEASON_ORDER]
    if label in names:
        return names.index(label)
    return len(names) if label == "after crop failure" else -1
