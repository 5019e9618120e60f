"""Maps of a gridded result: days from sowing to silking or maturity, or
their change between two periods or two data sets. Needs matplotlib.

    plot_map(result, "maturity.png")                                  # mean over all seasons
    plot_map(future, "change.png", period="2071-2100", baseline=past)  # future minus past
    plot_map(result, "shift.png", period="2011-2020", baseline_period="2001-2010")

Cells without a value (the sea, seasons that did not mature) are drawn in
grey; the colour bar carries the unit, the title the crop, the variable, the
period and what was sown.
"""

from __future__ import annotations

import math
import os

import numpy as np

from ..core.errors import GridError, missing_extra
from .figure import axes_for, finish, plot_format

LABELS = {"maty-day": "days from sowing to maturity", "anth-day": "days from sowing to silking"}
# The colour bar names the quantity and its unit apart.
QUANTITIES = {"maty-day": "time from sowing to maturity", "anth-day": "time from sowing to silking"}
MONTHS = ("January", "February", "March", "April", "May", "June", "July", "August", "September", "October",
          "November", "December")
NO_DATA = "#d9d9d9"


def plot_map(result, path=None, *, ax=None, variable: str = "maty-day", period=None, baseline=None,
             baseline_period=None, select: dict | None = None, title: str | None = None, dpi: int = 120):
    """Draw ``variable`` of ``result`` (a result Dataset or its NetCDF file),
    averaged over the seasons of ``period`` ("1991-2020", a (first, last)
    pair, or None for all); return the matplotlib Figure, also written to
    ``path`` when one is given (format by extension). ``ax``: an axes to
    draw into (the colour bar is set beside it).

    With ``baseline`` (another result) or ``baseline_period``, the map shows
    the change: the mean of ``period`` minus the baseline's mean over
    ``baseline_period`` (default: all its seasons). ``select`` picks one
    sowing date or cultivar where the result has several (``{"cultivar":
    "early"}``). Raises GridError for an unknown variable, an empty period
    or dimensions left to choose.
    """
    try:
        from matplotlib.colors import TwoSlopeNorm
    except ImportError:
        raise missing_extra("plot_map", "plot") from None
    if variable not in LABELS:
        raise GridError(f"plot_map: variable must be one of {', '.join(LABELS)}, not {variable!r}")
    ds = _open(result)
    field, span = _mean(ds, variable, period, select)
    change = baseline is not None or baseline_period is not None
    base_span = None
    if change:
        base = _open(baseline) if baseline is not None else ds
        base_field, base_span = _mean(base, variable, baseline_period, select)
        field = field - base_field
    field = field.load()

    lat_name, lon_name = _axes(ds)
    fig, ax, own = axes_for(ax, _size(ds[lat_name].values, ds[lon_name].values), dpi=dpi, layout="constrained")
    ax.set_facecolor(NO_DATA)
    values = np.ma.masked_invalid(np.asarray(field.values, dtype=np.float64))
    finite = values.compressed()
    if finite.size == 0:
        raise GridError(f"plot_map: {variable} has no value in {span or 'the result'} (no season reached it)")
    # The colours span the 2nd to 98th percentiles, so that a few extreme
    # cells (a late-maturing edge) do not wash out the rest; the colour bar
    # shows arrows where values go beyond.
    if change:
        bound = max(1.0, float(np.percentile(np.abs(finite), 98)))
        cmap, norm = "RdBu_r", TwoSlopeNorm(0.0, -bound, bound)
        label = f"change in {QUANTITIES[variable]} (days)"
        extend = _extend(finite, -bound, bound)
    else:
        lo, hi = (float(v) for v in np.percentile(finite, [2, 98]))
        if hi - lo < 1.0:
            lo, hi = lo - 0.5, hi + 0.5
        cmap, norm = "viridis", None
        label = f"{QUANTITIES[variable]} (days)"
        extend = _extend(finite, lo, hi)
    kwargs = dict(cmap=cmap, norm=norm) if norm is not None else dict(cmap=cmap, vmin=lo, vmax=hi)
    if field.ndim == 2:
        field = field.transpose(lat_name, lon_name) if lat_name in field.dims else field
        lon = np.asarray(ds[lon_name].values, dtype=np.float64)
        lat = np.asarray(ds[lat_name].values, dtype=np.float64)
        mesh = ax.pcolormesh(_edges(lon), _edges(lat), np.ma.masked_invalid(field.values), shading="flat",
                             **kwargs)
        ax.set_xlim(_edges(lon).min(), _edges(lon).max())
        ax.set_ylim(_edges(lat).min(), _edges(lat).max())
    else:  # sites
        lon = np.asarray(ds[lon_name].values, dtype=np.float64)
        lat = np.asarray(ds[lat_name].values, dtype=np.float64)
        ax.set_facecolor("white")
        mesh = ax.scatter(lon, lat, c=np.ma.masked_invalid(field.values), s=40, edgecolors="0.3",
                          linewidths=0.4, plotnonfinite=True, **kwargs)
        mesh.cmap.set_bad(NO_DATA)
    ax.set_aspect(1.0 / max(0.1, math.cos(math.radians(float(np.nanmean(lat))))))
    ax.set_xlabel("longitude (degrees east)")
    ax.set_ylabel("latitude (degrees north)")
    bar = fig.colorbar(mesh, ax=ax, shrink=0.85, pad=0.03, extend=extend)
    bar.set_label(label)
    heading = title or _title(ds, variable, span, base_span, change, baseline is not None, select)
    if own:
        fig.suptitle(heading, fontsize=11, x=0.02, ha="left")
    else:
        ax.set_title(heading, fontsize=9, loc="left")
    ax.annotate("means over the seasons that reached the stage; grey: none did, or the sea", (0.0, -0.1),
                xycoords="axes fraction", fontsize=8, color="0.35", va="top")
    return finish(fig, path, plot_format(path) if path is not None else None)


def _extend(values, lo, hi) -> str:
    below, above = bool((values < lo).any()), bool((values > hi).any())
    return {(False, False): "neither", (True, False): "min", (False, True): "max"}.get((below, above), "both")


def _size(lat, lon) -> tuple:
    """A figure size that fits the map's shape (degrees of longitude shrink
    with the cosine of the latitude) beside its colour bar and title."""
    lat, lon = np.asarray(lat, dtype=np.float64), np.asarray(lon, dtype=np.float64)
    height = max(float(np.ptp(lat)), 1e-6)
    width = max(float(np.ptp(lon)) * math.cos(math.radians(float(np.nanmean(lat)))), 1e-6)
    shape = min(max(height / width, 0.35), 2.0)
    return 8.5, min(9.0, max(4.4, 5.4 * shape + 1.8))


def _open(result):
    if isinstance(result, (str, os.PathLike)):
        import xarray as xr

        try:
            # The stage dates are not drawn; left as numbers, they load in
            # every calendar (xarray cannot decode missing dates in cftime ones).
            with xr.open_dataset(os.fspath(result), decode_times=False) as ds:
                return ds.load()
        except (OSError, ValueError) as exc:
            raise GridError(f"{os.fspath(result)}: cannot read the result: {exc}") from None
    return result


def _years(period):
    if period is None:
        return None
    if isinstance(period, str):
        from ..core.dates import parse_years

        years = parse_years(period)
        return min(years), max(years)
    first, last = period
    return int(first), int(last)


def _mean(ds, variable, period, select):
    da = ds[variable]
    if select:
        da = da.sel(select)
    left = [d for d in ("sowing", "cultivar") if d in da.dims]
    if left:
        choices = ", ".join(f"{d}: {', '.join(map(str, da[d].values))}" for d in left)
        raise GridError(f"plot_map: the result has several {' and '.join(left)} values; pick one with "
                        f"select={{...}} ({choices})")
    years = _years(period)
    if "season" in da.dims:
        if years is not None:
            da = da.sel(season=slice(*years))
            if da.sizes["season"] == 0:
                raise GridError(f"plot_map: no season in {years[0]}-{years[1]}")
        seasons = np.asarray(da["season"].values)
        lo, hi = int(seasons.min()), int(seasons.max())
        span = f"{lo}-{hi}" if hi > lo else str(lo)
        da = da.mean("season", skipna=True)
    else:
        span = str(int(da["season"].values)) if "season" in da.coords else ""
    return da, span


def _axes(ds):
    lat = next((c for c in ds.coords if c in ("lat", "latitude")
                or ds[c].attrs.get("standard_name") == "latitude"), None)
    lon = next((c for c in ds.coords if c in ("lon", "longitude")
                or ds[c].attrs.get("standard_name") == "longitude"), None)
    if lat is None or lon is None:
        raise GridError("plot_map: the result has no latitude and longitude coordinates")
    return lat, lon


def _edges(centres):
    """Cell edges from cell centres (the grid's spacing at both ends)."""
    c = np.asarray(centres, dtype=np.float64)
    if c.size == 1:
        return np.array([c[0] - 0.5, c[0] + 0.5])
    mid = (c[:-1] + c[1:]) / 2.0
    return np.concatenate([[c[0] - (mid[0] - c[0])], mid, [c[-1] + (c[-1] - mid[-1])]])


def _sown_text(labels: str) -> str:
    """'05-01, 05-15' as '1 May, 15 May'; day-of-year and map labels as they are."""
    out = []
    for label in labels.split(", "):
        month, sep, day = label.partition("-")
        if sep and month.isdigit() and day.isdigit() and 1 <= int(month) <= 12:
            out.append(f"{int(day)} {MONTHS[int(month) - 1]}")
        else:
            out.append(label)
    return ", ".join(out)


def _title(ds, variable, span, base_span, change, other, select):
    what = LABELS[variable]
    sown = ds.attrs.get("sowing", "")
    if select and "sowing" in select:
        sown = str(select["sowing"])
    cultivar = (select or {}).get("cultivar") or ds.attrs.get("cultivars", "")
    detail = ", ".join(p for p in (f"sown {_sown_text(sown)}" if sown else "", f"cultivar {cultivar}" if cultivar else "") if p)
    if change:
        against = f"{base_span} of the baseline data" if other else base_span
        head = f"Maize: change in {what}\nmean of {span} minus mean of {against}"
    else:
        head = f"Maize: {what}\nmean of {span}" if "-" in span else f"Maize: {what}\n{span}"
    return f"{head}, {detail}" if detail else head
