"""Checks of data that can drive a season but looks wrong; each finding is
one message for a :class:`mzkit.WeatherWarning`."""

from __future__ import annotations

import numpy as np

# The same tmax and tmin on this many days in a row or more is reported: a
# stuck logger, or a value copied over a gap.
REPEATED_DAYS = 7
SHOWN = 5  # days or runs named in one message


def suspect(dates, rows, tmax, tmin, source, row_kind) -> list:
    """Messages for runs of a repeated (tmax, tmin) pair and for days with
    tmin above tmax."""
    def where(i):
        day = dates[i].isoformat()
        return f"{row_kind} {rows[i]} ({day})" if rows[i] is not None else day

    messages = []
    high, low = _values(tmax), _values(tmin)
    runs = _repeats(high, low)
    if runs:
        shown = "; ".join(f"tmax {tmax[i]:g} and tmin {tmin[i]:g} on {j - i} days, {where(i)} to {where(j - 1)}"
                          for i, j in runs[:SHOWN])
        more = f"; and {len(runs) - SHOWN} more such run(s)" if len(runs) > SHOWN else ""
        messages.append(f"{source}: the same tmax and tmin on {REPEATED_DAYS} or more days in a row: "
                        f"{shown}{more}")
    above = np.flatnonzero(low > high).tolist()
    if above:
        shown = ", ".join(f"{where(i)}: tmin {tmin[i]:g} > tmax {tmax[i]:g}" for i in above[:SHOWN])
        more = f", and {len(above) - SHOWN} more" if len(above) > SHOWN else ""
        messages.append(f"{source}: tmin above tmax on {len(above)} day(s): {shown}{more}; used as they are")
    return messages


def _values(column) -> np.ndarray:
    """A column as a float64 array (a Weather column keeps one)."""
    return np.asarray(column, dtype=np.float64)


def _repeats(tmax: np.ndarray, tmin: np.ndarray) -> list:
    """(first, end) of each run of at least REPEATED_DAYS equal pairs (two
    missing values, NaN, count as equal)."""
    n = len(tmax)
    if n < REPEATED_DAYS:
        return []
    same = _equal(tmax[1:], tmax[:-1]) & _equal(tmin[1:], tmin[:-1])
    starts = np.flatnonzero(np.concatenate(([True], ~same)))
    ends = np.append(starts[1:], n)
    long = (ends - starts) >= REPEATED_DAYS
    return list(zip(starts[long].tolist(), ends[long].tolist()))


def _equal(a: np.ndarray, b: np.ndarray) -> np.ndarray:
    return (a == b) | (np.isnan(a) & np.isnan(b))
