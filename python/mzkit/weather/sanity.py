"""Checks of data that can drive a season but looks wrong; each finding is
one message for a :class:`mzkit.WeatherWarning`."""

from __future__ import annotations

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
    runs = list(_repeats(tmax, tmin))
    if runs:
        shown = "; ".join(f"tmax {tmax[i]:g} and tmin {tmin[i]:g} on {j - i} days, {where(i)} to {where(j - 1)}"
                          for i, j in runs[:SHOWN])
        more = f"; and {len(runs) - SHOWN} more such run(s)" if len(runs) > SHOWN else ""
        messages.append(f"{source}: the same tmax and tmin on {REPEATED_DAYS} or more days in a row: "
                        f"{shown}{more}")
    above = [i for i in range(len(dates)) if tmin[i] > tmax[i]]
    if above:
        shown = ", ".join(f"{where(i)}: tmin {tmin[i]:g} > tmax {tmax[i]:g}" for i in above[:SHOWN])
        more = f", and {len(above) - SHOWN} more" if len(above) > SHOWN else ""
        messages.append(f"{source}: tmin above tmax on {len(above)} day(s): {shown}{more}; used as they are")
    return messages


def _repeats(tmax, tmin):
    """(first, end) of each run of at least REPEATED_DAYS equal pairs."""
    start = 0
    for i in range(1, len(tmax) + 1):
        if i == len(tmax) or (tmax[i], tmin[i]) != (tmax[start], tmin[start]):
            if i - start >= REPEATED_DAYS:
                yield start, i
            start = i
