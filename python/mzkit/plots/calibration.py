"""Plots of a fit and of a sensitivity analysis (needs matplotlib).

``plot_fit``: observed against simulated days after sowing, one colour per
event, the 1:1 line, each event's RMSE and n in the legend; observed events
that the season did not reach are drawn as crosses on the top edge (their
penalised errors are in the RMSE).
``plot_sensitivity``: one panel per event, a pair of bars per field (Sobol
S1 and ST, or Morris mu* and sigma) with the confidence intervals.
"""

from __future__ import annotations


import numpy as np
import pandas as pd

from .figure import axes_for, finish, new_figure, plot_format
from ..core.stages import EVENT_LABELS
from ..core.errors import ArgumentError

# One colour per event, from early to late in the season.
EVENT_COLOURS = {
    "germination": "#8c6d31", "emergence": "#6aa84f", "end_juvenile": "#38761d", "floral_induction": "#45818e",
    "silking": "#e69138", "grain_fill_start": "#cc4125", "grain_fill_end": "#a61c00", "maturity": "#5b3a9e",
}


def plot_fit(result, path=None, *, ax=None, title: str | None = None, comparison=None):
    """The observed-against-simulated plot of a CalibrationResult, as a
    matplotlib Figure; with ``path``, also written there (the extension
    picks the format: .png, .pdf, .svg, ...). ``ax``: an axes to draw into;
    ``comparison`` another table of the same form (the cross-validation's
    predictions). ValueError for an extension matplotlib does not write."""
    fmt = plot_format(path) if path is not None else None
    table = comparison if comparison is not None else result.comparison
    fig, ax, own = axes_for(ax, (6.4, 6.4), (0.12, 0.1, 0.83, 0.8))
    obs = np.array(table["observed_days"], dtype=float)
    sim = pd.Series(table["simulated_days"]).astype("Float64").to_numpy(dtype=float, na_value=np.nan)
    reached = ~np.isnan(sim)
    lo = float(min(obs.min(), np.nanmin(sim) if reached.any() else obs.min()))
    hi = float(max(obs.max(), np.nanmax(sim) if reached.any() else obs.max()))
    pad = max(3.0, 0.04 * (hi - lo))
    lo, hi = max(0.0, lo - pad), hi + pad
    ax.plot([lo, hi], [lo, hi], color="#555555", lw=1.0, zorder=1, label="1:1")
    events = list(dict.fromkeys(table["event"]))
    kinds = np.array(table["event"])
    err = np.array(table["error"], dtype=float)
    rng = np.random.default_rng(0)
    for event in events:
        mine = kinds == event
        colour = EVENT_COLOURS.get(event, "#333333")
        e = err[mine]
        gone = mine & ~reached
        label = f"{EVENT_LABELS[event]}: RMSE {np.sqrt(np.mean(e**2)):.1f} d, n {mine.sum()}"
        if gone.any():
            label += f", {gone.sum()} not reached"
        # Whole days overlap: a small horizontal jitter shows how many points share one.
        x = obs[mine & reached] + rng.uniform(-0.25, 0.25, (mine & reached).sum())
        ax.scatter(x, sim[mine & reached], s=26, color=colour, alpha=0.8, edgecolors="white", linewidths=0.5,
                   zorder=3, label=label)
        if gone.any():
            ax.scatter(obs[gone], np.full(gone.sum(), hi), marker="x", s=40, color=colour, clip_on=False, zorder=4)
    if not reached.all():
        ax.scatter([], [], marker="x", s=40, color="#555555", label="not reached (on the top edge, penalised)")
    ax.set_xlim(lo, hi)
    ax.set_ylim(lo, hi)
    ax.set_aspect("equal")
    ax.set_xlabel("observed days after sowing")
    ax.set_ylabel("simulated days after sowing")
    ax.grid(color="#e6e6e6", lw=0.7)
    ax.set_axisbelow(True)
    for side in ("top", "right"):
        ax.spines[side].set_visible(False)
    overall = np.sqrt(np.mean(err**2)) if err.size else float("nan")
    heading = title or (f"Observed against simulated, RMSE {result.rmse:.2f} d over {result.n} dates"
                        if comparison is None else f"Cross-validated predictions, RMSE {overall:.2f} d")
    if own:
        fig.suptitle(heading, x=0.03, ha="left", fontsize=11)
    else:
        ax.set_title(heading, loc="left", fontsize=10)
    # Points lie along the diagonal: the corners above and below it are free.
    ax.legend(loc="upper left", fontsize=8.5, frameon=True, framealpha=0.9, edgecolor="#cccccc")
    if comparison is None:  # each prediction of a cross-validation has the values of its own fold
        values = "\n".join(f"{k} = {v:g}" for k, v in result.values.items())
        ax.text(0.97, 0.03, f"fitted\n{values}", transform=ax.transAxes, fontsize=8.5, va="bottom", ha="right",
                family="monospace", bbox={"boxstyle": "round", "fc": "white", "ec": "#cccccc"})
    return finish(fig, path, fmt)


def plot_sensitivity(result, path=None, *, title: str | None = None):
    """The bars of a SensitivityResult's indices, one panel per event, as a
    matplotlib Figure; with ``path``, also written there (format by
    extension, as :func:`plot_fit`)."""
    fmt = plot_format(path) if path is not None else None
    table = result.table
    events = [e for e in result.events if e in set(table["event"])]
    if not events:
        raise ArgumentError("no event varies in the sample: nothing to plot")
    names = [p.key for p in result.parameters]
    sobol = result.method == "sobol"
    ncols = min(3, len(events))
    nrows = -(-len(events) // ncols)
    box = _PanelGrid(nrows, ncols, len(names), max(len(n) for n in names))
    fig = new_figure(box.size)
    axes = fig.subplots(nrows, ncols, sharex=True, sharey=True, squeeze=False)
    fig.subplots_adjust(**box.adjust())
    top = 0.0
    for ax, event in zip(axes.ravel(), events):
        rows = table[table["event"] == event].to_dict("records")
        top = max(top, _index_bars(ax, {r["parameter"]: r for r in rows}, names, sobol))
        ax.set_title(EVENT_LABELS[event], fontsize=9.5, loc="left")
    _hide_unused(axes, len(events))
    first = axes[0, 0]
    # Sobol indices are shares of variance: one scale from 0 to 1 for every panel.
    first.set_xlim((-0.05, max(1.05, top + 0.02)) if sobol else (0.0, top * 1.08 or 1.0))
    first.set_yticks(np.arange(len(names)))
    first.set_yticklabels(names)
    first.invert_yaxis()
    width, height = box.size
    what = "Sobol indices" if sobol else "Morris screening"
    fig.suptitle(title or f"{what} of days from sowing: {result.samples} parameter sets, "
                 f"{result.conf_level:.0%} intervals", x=0.15 / width, y=1 - 0.12 / height, ha="left", va="top",
                 fontsize=10.5)
    handles, labels = first.get_legend_handles_labels()
    fig.legend(handles, labels, loc="upper left", ncol=2, fontsize=8.5, frameon=False,
               bbox_to_anchor=(0.15 / width - 0.01, 1 - 0.42 / height))
    left, right = box.left / width, 1 - box.right / width
    fig.text((left + right) / 2, 0.1 / height, "share of the variance of the days" if sobol else
             "days over the field's range", ha="center", va="bottom", fontsize=9, color="#333333")
    return finish(fig, path, fmt)


class _PanelGrid:
    """Sizes in inches of a grid of bar panels: room for the field names on
    the left, a title and legend above, each panel's title and tick labels
    between the rows."""

    panel_w, gap_w, right = 3.0, 0.3, 0.3
    top, gap_h, bottom = 1.05, 0.8, 0.55

    def __init__(self, nrows: int, ncols: int, nbars: int, longest_name: int):
        self.nrows, self.ncols = nrows, ncols
        self.left = max(0.9, 0.075 * longest_name + 0.3)
        self.panel_h = 0.3 + 0.42 * nbars
        self.panel_w = max(self.panel_w, (5.2 - self.left - self.right) / ncols)  # the title and legend fit
        width = self.left + ncols * self.panel_w + (ncols - 1) * self.gap_w + self.right
        height = self.top + nrows * self.panel_h + (nrows - 1) * self.gap_h + self.bottom
        self.size = (width, height)

    def adjust(self) -> dict:
        width, height = self.size
        return {"left": self.left / width, "right": 1 - self.right / width, "top": 1 - self.top / height,
                "bottom": self.bottom / height, "wspace": self.gap_w / self.panel_w,
                "hspace": self.gap_h / self.panel_h}


def _index_bars(ax, rows: dict, names: list, sobol: bool) -> float:
    """A pair of bars per field (S1 and ST, or mu* and sigma) with their
    intervals; returns the right end of the longest."""
    first, second = ("S1", "ST") if sobol else ("mu_star", "sigma")
    y, h = np.arange(len(names)), 0.38
    a = np.array([rows[n][first] for n in names])
    b = np.array([rows[n][second] for n in names])
    a_conf = np.array([rows[n][f"{first}_conf"] for n in names])
    b_conf = np.array([rows[n]["ST_conf"] for n in names]) if sobol else None
    ax.barh(y - h / 2, a, h, xerr=a_conf, color="#3d85c6", ecolor="#1c4587", capsize=2,
            label="first order (S1)" if sobol else "\u03bc*: mean absolute effect")
    ax.barh(y + h / 2, b, h, xerr=b_conf, color="#e69138", ecolor="#783f04", capsize=2,
            label="total (ST)" if sobol else "\u03c3: spread of the effects")
    ax.axvline(0.0, color="#444444", lw=0.8)
    ax.grid(axis="x", color="#e6e6e6", lw=0.7)
    ax.set_axisbelow(True)
    for side in ("top", "right"):
        ax.spines[side].set_visible(False)
    ax.tick_params(labelsize=8.5)
    return max(float(np.nanmax(a + a_conf)), float(np.nanmax(b if b_conf is None else b + b_conf)))


def _hide_unused(axes, used: int):
    """Hide the panels after the last event; the panel above a hidden one
    shows the scale that the hidden one would have shown."""
    nrows, ncols = axes.shape
    for k in range(used, nrows * ncols):
        axes.flat[k].set_visible(False)
        above = k - ncols
        if above >= 0:
            axes.flat[above].xaxis.set_tick_params(labelbottom=True)
