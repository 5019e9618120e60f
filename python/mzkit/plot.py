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
    codes = daily["istage"]
    # Each plotted day spans [date, date + 1): the value is the end-of-day sum.
    day_ends = [d + _dt.timedelta(days=1) for d in dates]

    fig = Figure(figsize=(10.5, 5.6), dpi=dpi)
    FigureCanvasAgg(fig)
    ax = fig.add_axes((0.075, 0.27, 0.9, 0.6))

    # Bands: runs of days with the same stage code (the stage the crop is in
    # at the end of the day).
    bands = []
    first = 0
    for i in range(1, len(codes) + 1):
        if i == len(codes) or codes[i] != codes[first]:
            bands.append((codes[first], dates[first], day_ends[i - 1]))
            first = i
    seen = set()
    for code, start, end in bands:
        label = STAGES[code][0] if code in STAGES and code not in seen else None
        seen.add(code)
        ax.axvspan(start, end, color=STAGE_COLOURS.get(code, "#eeeeee"), alpha=0.85, lw=0, label=label)

    ax.plot([dates[0]] + day_ends, [0.0] + list(tt), color="#1f3a60", lw=2.2, zorder=3,
            label="thermal time since sowing")

    top = max(max(tt), 1.0) * 1.12
    ax.set_ylim(0, top)
    ax.set_xlim(dates[0], day_ends[-1])
    row_of = {d: i for i, d in enumerate(dates)}
    for k, row in enumerate(result.stages):
        i = row_of.get(row["date"])
        if i is None or row["event"] == "sowing":
            continue
        x = day_ends[i]
        ax.axvline(x, color="#333333", lw=0.8, ls=(0, (3, 3)), zorder=2)
        ax.plot([x], [tt[i]], "o", color="#1f3a60", ms=5, zorder=4)
        ax.annotate(f"{EVENT_LABELS[row['event']]}\n{row['date']:%d %b}", (x, tt[i]),
                    xytext=(-4, 10 + 14 * (k % 2)), textcoords="offset points", ha="right", va="bottom",
                    fontsize=7.5, color="#222222", zorder=5,
                    bbox={"boxstyle": "round,pad=0.2", "fc": "white", "ec": "none", "alpha": 0.8})
    if result.failure:
        ax.text(0.01, 0.97, f"Crop failure on {result.failure_date:%d %b %Y}: {result.failure}",
                transform=ax.transAxes, va="top", fontsize=9, color="#990000",
                bbox={"boxstyle": "round", "fc": "white", "ec": "#990000"})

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
    return names.index(label) if label in names else -1
