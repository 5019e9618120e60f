"""Plots of a fit and of a sensitivity analysis (needs matplotlib).

``plot_fit``: observed against simulated days after sowing, one colour per
event, the 1:1 line, each event's RMSE and n in the legend; observed events
that the season did not reach are drawn as crosses on the top edge.
``plot_sensitivity``: one panel per event, a pair of bars per field (Sobol
S1 and ST, or Morris mu* and sigma) with the confidence intervals.
"""

from __future__ import annotations

import os

import numpy as np

from ..stages import EVENT_LABELS

# One colour per event, from early to late in the season.
EVENT_COLOURS = {
    "germination": "#8c6d31", "emergence": "#6aa84f", "end_juvenile": "#38761d", "floral_induction": "#45818e",
    "silking": "#e69138", "grain_fill_start": "#cc4125", "grain_fill_end": "#a61c00", "maturity": "#5b3a9e",
}


def _figure(size):
    try:
        from matplotlib.backends.backend_agg import FigureCanvasAgg
        from matplotlib.figure import Figure
    except ImportError:
        raise ImportError('plots need matplotlib: pip install ".[plot]"') from None
    fig = Figure(figsize=size, dpi=120)
    FigureCanvasAgg(fig)
    return fig


def plot_fit(result, path, *, title: str | None = None, comparison=None):
    """Write the observed-against-simulated plot of a CalibrationResult to
    ``path`` (PNG); ``comparison`` another table of the same form (the
    cross-validation's predictions)."""
    table = comparison if comparison is not None else result.comparison
    fig = _figure((6.4, 6.4))
    ax = fig.add_axes((0.12, 0.1, 0.83, 0.8))
    obs = np.array(table["observed_days"], dtype=float)
    sim = np.array([np.nan if v is None else v for v in table["simulated_days"]], dtype=float)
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
        label = f"{EVENT_LABELS[event]}: RMSE {np.sqrt(np.mean(e**2)):.1f} d, n {mine.sum()}"
        # Whole days overlap: a small horizontal jitter shows how many points share one.
        x = obs[mine & reached] + rng.uniform(-0.25, 0.25, (mine & reached).sum())
        ax.scatter(x, sim[mine & reached], s=26, color=colour, alpha=0.8, edgecolors="white", linewidths=0.5,
                   zorder=3, label=label)
        gone = mine & ~reached
        if gone.any():
            ax.scatter(obs[gone], np.full(gone.sum(), hi), marker="x", s=40, color=colour, clip_on=False, zorder=4,
                       label=f"{EVENT_LABELS[event]}: not reached ({gone.sum()})")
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
    fig.suptitle(heading, x=0.03, ha="left", fontsize=11)
    # Points lie along the diagonal: the corners above and below it are free.
    ax.legend(loc="upper left", fontsize=8.5, frameon=True, framealpha=0.9, edgecolor="#cccccc")
    values = "\n".join(f"{k} = {v:g}" for k, v in result.values.items())
    ax.text(0.97, 0.03, f"fitted\n{values}", transform=ax.transAxes, fontsize=8.5, va="bottom", ha="right",
            family="monospace", bbox={"boxstyle": "round", "fc": "white", "ec": "#cccccc"})
    fig.savefig(os.fspath(path), format="png")
    return path


def plot_sensitivity(result, path, *, title: str | None = None):
    """Write the bars of a SensitivityResult's indices to ``path`` (PNG)."""
    table = result.table
    events = [e for e in result.events if e in set(table["event"])]
    if not events:
        raise ValueError("no event varies in the sample: nothing to plot")
    names = [p.key for p in result.parameters]
    sobol = result.method == "sobol"
    first, second = ("S1", "ST") if sobol else ("mu_star", "sigma")
    ncols = min(3, len(events))
    nrows = -(-len(events) // ncols)
    panel_h = 0.75 + 0.5 * len(names)
    width, height = 1.5 + 3.1 * ncols, 1.0 + panel_h * nrows
    fig = _figure((width, height))
    axes = fig.subplots(nrows, ncols, sharex=True, sharey=True, squeeze=False).ravel()
    fig.subplots_adjust(left=1.35 / width, right=1 - 0.2 / width, top=1 - 0.75 / height, bottom=0.45 / height,
                        wspace=0.1, hspace=0.45 * 1.0 / panel_h + 0.25)
    y = np.arange(len(names))
    h = 0.38
    top = 0.0
    for ax, event in zip(axes, events):
        rows = {r["parameter"]: r for r in table if r["event"] == event}
        a = np.array([rows[n][first] for n in names])
        b = np.array([rows[n][second] for n in names])
        a_conf = np.array([rows[n][f"{first}_conf"] for n in names])
        b_conf = np.array([rows[n]["ST_conf"] for n in names]) if sobol else None
        ax.barh(y - h / 2, a, h, xerr=a_conf, color="#3d85c6", ecolor="#1c4587", capsize=2,
                label="first order (S1)" if sobol else "\u03bc* (days over the field's range)")
        ax.barh(y + h / 2, b, h, xerr=b_conf, color="#e69138", ecolor="#783f04", capsize=2,
                label="total (ST)" if sobol else "\u03c3 (days over the field's range)")
        top = max(top, float(np.nanmax(a + a_conf)), float(np.nanmax(b if b_conf is None else b + b_conf)))
        ax.set_title(EVENT_LABELS[event], fontsize=9.5, loc="left")
        ax.axvline(0.0, color="#444444", lw=0.8)
        ax.grid(axis="x", color="#e6e6e6", lw=0.7)
        ax.set_axisbelow(True)
        for side in ("top", "right"):
            ax.spines[side].set_visible(False)
        ax.tick_params(labelsize=8.5)
    for ax in axes[len(events):]:
        ax.set_visible(False)
    # Sobol indices are shares of variance: one scale from 0 to 1 for every panel.
    axes[0].set_xlim((-0.05, max(1.05, top + 0.02)) if sobol else (0.0, top * 1.08 or 1.0))
    axes[0].set_yticks(y)
    axes[0].set_yticklabels(names)
    axes[0].invert_yaxis()
    handles, labels = axes[0].get_legend_handles_labels()
    fig.legend(handles, labels, loc="upper right", ncol=2, fontsize=8.5, frameon=False,
               bbox_to_anchor=(1 - 0.2 / width, 1 - 0.08 / height))
    fig.text(0.5 + 0.6 / width, 0.08 / height, "share of the variance of the days" if sobol else
             "days over the field's range", ha="center", va="bottom", fontsize=8.5, color="#444444")
    what = "Sobol indices" if sobol else "Morris screening"
    conf = f"{result.conf_level:.0%} intervals"
    fig.suptitle(title or f"{what} of days from sowing\n{result.samples} parameter sets, {conf}",
                 x=0.2 / width, y=1 - 0.08 / height, ha="left", va="top", fontsize=10)
    fig.savefig(os.fspath(path), format="png")
    return path
