"""Phenology plot: thermal time since sowing over the season, the stages
as coloured bands and the stage dates marked; a crop failure and a killing
frost are marked in red, and a maturity after a killing frost is labelled as
killed by frost. Needs matplotlib.

:func:`plot_season` returns its Figure and writes a file only when given a
path (see :mod:`mzkit.plots.figure`).
"""

from __future__ import annotations

import datetime as _dt

from ..core.stages import EVENT_LABELS, SEASON_ORDER, STAGES
from .figure import axes_for, finish, matplotlib_needed, plot_format
from ..core.errors import ArgumentError

# One colour per stage, from the green of early growth to the brown of a
# ripe crop.
STAGE_COLOURS = {
    8: "#d9ead3", 9: "#b6d7a8", 1: "#93c47d", 2: "#6aa84f", 3: "#f1c232",
    4: "#f6b26b", 5: "#e69138", 6: "#b45f06", 10: "#cccccc",
}


FAILED_COLOUR = "#c9c9c9"
FROST_COLOUR = "#1565c0"


def plot_season(result, path=None, *, ax=None, title: str | None = None, dpi: int = 120):
    """The phenology plot of a SeasonResult: thermal time since sowing, the
    stages as bands and the events marked. Returns the matplotlib Figure;
    with ``path``, also writes it in the format of the extension (.png,
    .pdf, .svg, ...). ``ax``: an axes to draw into (the legend then goes
    below it). Raises ValueError for an extension matplotlib does not
    write (before drawing), ImportError without matplotlib."""
    matplotlib_needed()
    fmt = plot_format(path) if path is not None else None
    import matplotlib.dates as mdates

    daily = result.daily
    dates = daily["date"].to_numpy().astype("datetime64[D]").astype(object).tolist()
    if not dates:
        raise ArgumentError("the season has no days to plot")
    tt = daily["tt"].to_numpy()
    # Day i spans [date, date + 1 day); tt[i] is the sum at its end, and the
    # crop spends it in the stage it entered the day with.
    day_ends = [d + _dt.timedelta(days=1) for d in dates]
    entry = [7] + daily["istage"].tolist()[:-1]

    fig, ax, own = axes_for(ax, (10.5, 5.6), (0.085, 0.27, 0.89, 0.62), dpi)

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
    # the bottom where it is high. A label that would touch the one before it,
    # or the axis at the start, moves to the right of its line.
    row_of = {d: i for i, d in enumerate(dates)}
    span_days = max((day_ends[-1] - dates[0]).days, 1)
    label_days = span_days * 0.012  # about the width of an upright label
    last_x = {True: None, False: None}
    for row in result.stages.to_dict("records"):
        row["date"] = row["date"].date()
        day = row_of.get(row["date"])
        if day is None or row["event"] == "sowing":
            continue
        x = day_ends[day]
        ax.axvline(x, color="#333333", lw=0.8, ls=(0, (3, 3)), zorder=2)
        ax.plot([x], [tt[day]], "o", color="#1f3a60", ms=5, zorder=4, clip_on=False)  # whole at the edges too
        at_top = tt[day] < top * 0.5
        prev = last_x[at_top]
        crowded = (x - dates[0]).days < 1.3 * label_days or (
            prev is not None and (x - prev).days < 1.3 * label_days)
        right = crowded and (day_ends[-1] - x).days > 1.5 * label_days
        last_x[at_top] = x
        text = EVENT_LABELS[row["event"]]
        if row["event"] == "maturity" and failed is not None:
            text = "end of season"
        elif row["event"] == "maturity" and result.frost_killed:
            text = "engine's maturity, after the frost"
        ax.annotate(f"{text}  {row['date']:%d %b}", (x, top if at_top else 0.0),
                    xytext=(3 if right else -3, -4 if at_top else 4), textcoords="offset points",
                    rotation=90, ha="left" if right else "right", va="top" if at_top else "bottom",
                    fontsize=7.5, color="#222222", zorder=5)
    if failed is not None and failed in row_of:
        x = day_ends[row_of[failed]]
        ax.axvline(x, color="#990000", lw=1.2, zorder=2)
        ax.text(0.99, 0.97, f"{result.failure} ({failed:%d %b %Y})", transform=ax.transAxes, ha="right",
                va="top", fontsize=9, color="#990000", bbox={"boxstyle": "round", "fc": "white", "ec": "#990000"})

    frost = result.frost_date
    if frost is not None and frost in row_of:
        x = day_ends[row_of[frost]]
        ax.axvline(x, color=FROST_COLOUR, lw=1.4, zorder=2)
        ax.annotate(f"killing frost  {frost:%d %b}", (x, top * 0.5), xytext=(-3, 0), textcoords="offset points",
                    rotation=90, ha="right", va="center", fontsize=8, color=FROST_COLOUR, zorder=5)
        if result.frost_killed:
            ax.axvspan(x, day_ends[-1], facecolor="none", edgecolor=FROST_COLOUR, hatch="//", lw=0, alpha=0.5,
                       zorder=1, label="after the killing frost")
            # In the title row, where no label or curve runs.
            ax.text(1.0, 1.03, f"killed by frost on {frost:%d %b %Y} (tmin at or below {result.frost:g} \u00b0C)",
                    transform=ax.transAxes, ha="right", va="bottom", fontsize=9, color=FROST_COLOUR,
                    bbox={"boxstyle": "round", "fc": "white", "ec": FROST_COLOUR})
    if result.end in ("stopped", "weather ended", "season limit"):
        why = "season limit reached" if result.end == "season limit" else result.end
        ax.text(1.0, 1.03, f"not mature: {why} on {result.end_date:%d %b %Y} ({result.last_stage})",
                transform=ax.transAxes, ha="right", va="bottom", fontsize=9, color="#333333",
                bbox={"boxstyle": "round", "fc": "white", "ec": "#777777"})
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
    handles, labels = [handles[j] for j in order], [labels[j] for j in order]
    if own:
        fig.legend(handles, labels, loc="lower center", ncol=4, fontsize=8, frameon=False,
                   bbox_to_anchor=(0.52, 0.0))
    else:
        ax.legend(handles, labels, loc="upper center", bbox_to_anchor=(0.5, -0.1), fontsize=7, ncol=3,
                  frameon=False)
    return finish(fig, path, fmt)


def _legend_rank(label: str) -> int:
    names = [STAGES[c][0] for c in SEASON_ORDER]
    if label in names:
        return names.index(label)
    return len(names) if label in ("after crop failure", "after the killing frost") else -1
