"""What every plot shares: a figure of its own or the caller's axes, and a
file written only when a path is given.

Each plot function returns its matplotlib Figure. ``path=None`` writes
nothing (show the figure in a notebook, or save it yourself); a path writes
the file in the format of its extension (.png, .pdf, .svg, ...: any that
matplotlib writes; others are refused before anything is drawn). Plots made
of one axes take ``ax=``, an axes to draw into (its figure is returned).
"""

from __future__ import annotations

import os

from ..core.errors import ArgumentError


def matplotlib_needed():
    try:
        import matplotlib  # noqa: F401
    except ImportError as exc:  # pragma: no cover - depends on the environment
        from ..core.errors import MissingExtraError, install_hint

        raise MissingExtraError(f"plotting needs matplotlib: {install_hint('plot')}") from exc


def plot_format(path) -> str:
    """The format matplotlib writes for ``path``'s extension; ValueError
    naming the file and the formats when there is none."""
    matplotlib_needed()
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    supported = FigureCanvasAgg(Figure()).get_supported_filetypes()
    ext = os.path.splitext(os.fspath(path))[1].lower().lstrip(".")
    if ext not in supported:
        given = f"extension .{ext}" if ext else "no extension"
        raise ArgumentError(f"{os.fspath(path)}: {given}; a plot is written as one of "
                            f"{', '.join('.' + e for e in sorted(supported))}")
    return ext


def new_figure(size, dpi: int = 120, **kwargs):
    """A Figure drawn by the Agg canvas (no window, no pyplot state)."""
    matplotlib_needed()
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    fig = Figure(figsize=size, dpi=dpi, **kwargs)
    FigureCanvasAgg(fig)
    return fig


def axes_for(ax, size, rect=None, dpi: int = 120, **kwargs):
    """(figure, axes, own): the caller's ``ax`` and its figure, or a new
    figure of ``size`` inches with one axes at ``rect`` (a subplot when
    None); ``own`` says whether the figure is ours to lay out."""
    if ax is not None:
        return ax.figure, ax, False
    fig = new_figure(size, dpi, **kwargs)
    return fig, (fig.add_axes(rect) if rect is not None else fig.add_subplot()), True


def finish(fig, path, fmt=None):
    """Write ``fig`` to ``path`` when one is given; return the figure."""
    if path is not None:
        fig.savefig(os.fspath(path), format=fmt or plot_format(path))
    return fig


__all__ = ["plot_format", "new_figure", "axes_for", "finish", "matplotlib_needed"]
