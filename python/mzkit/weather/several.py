"""Several files of one station read as one record: a list of paths, or a
glob pattern such as ``"NL1.*"``.

Each file is read as it would be alone (same options); the files are put
in the order of their first dates (NL1.999 before NL1.000), and must
neither overlap nor leave days between them: two that overlap are refused,
naming both, and so are days missing between two files, unless the table
is read with ``require="window"`` (the missing days then are a run of
``Weather.missing``, refused only when a season would simulate them).
``fill_gaps`` fills within each file: a run at the end of one file is not
filled from the next.
"""

from __future__ import annotations

import datetime as _dt
import glob
import os
from dataclasses import replace

from ..core.dates import to_yrdoy
from ..core.errors import WeatherError

GLOB_CHARS = "*?["


def several_sources(source) -> list | None:
    """The files of a list of paths or of a glob pattern; None for one source."""
    if isinstance(source, (list, tuple)):
        if not source:
            raise WeatherError("an empty list of weather files")
        return list(source)
    if isinstance(source, (str, os.PathLike)):
        text = os.fspath(source)
        if any(c in text for c in GLOB_CHARS) and not os.path.exists(text):
            found = sorted(glob.glob(text))
            if not found:
                raise WeatherError("no file matches the pattern", source=text)
            return found
    return None


def join(weathers: list, keep_missing: bool, tolerance: float):
    """One Weather of ``weathers`` (each of one file), in date order."""
    weathers = sorted(weathers, key=lambda w: w.dates[0])
    first = weathers[0]
    _same_site(weathers, tolerance)
    if len({w.leafno is None for w in weathers}) > 1:
        raise WeatherError("some files have a leafno column and others not", source=_name(weathers))
    columns = {name: [] for name in ("dates", "yrdoy", "tmax", "tmin", "srad", "sw", "ll", "snow", "dayl", "twilen")}
    leafno = None if first.leafno is None else []
    filled, notes, missing = [], [], []
    previous = None
    for w in weathers:
        if previous is not None:
            _between(previous, w, columns, leafno, missing, keep_missing)
        for name, values in columns.items():
            values.extend(getattr(w, name))
        if leafno is not None:
            leafno.extend(w.leafno)
        filled += w.filled
        notes += w.notes
        missing += w.missing
        previous = w
    notes.append(f"{_name(weathers)}: {len(weathers)} files read as one record, {columns['dates'][0]} to "
                 f"{columns['dates'][-1]}")
    origins = sorted({w.soil_water for w in weathers})
    return replace(first, **columns, leafno=leafno, filled=filled, notes=notes,
                   missing=sorted(missing, key=lambda run: run[0]), source=_name(weathers),
                   soil_water=origins[0] if len(origins) == 1 else "; ".join(origins))


def _name(weathers) -> str:
    return f"{weathers[0].source} to {weathers[-1].source}" if len(weathers) > 1 else weathers[0].source


def _same_site(weathers, tolerance):
    lats = [(w.lat, w.source) for w in weathers if w.lat is not None]
    for lat, source in lats[1:]:
        if abs(lat - lats[0][0]) > tolerance:
            raise WeatherError(f"latitude {lat:g}, where {lats[0][1]} gives {lats[0][0]:g}: files of two sites",
                               source=source)


def _between(a, b, columns, leafno, missing, keep_missing):
    """Check the days between file ``a`` and the next one, ``b``."""
    last, start = a.dates[-1], b.dates[0]
    if start <= last:
        raise WeatherError(f"starts on {start.isoformat()}, but {a.source} runs to {last.isoformat()}: the files "
                           "overlap", source=b.source)
    days = (start - last).days - 1
    if days == 0:
        return
    error = WeatherError(f"{days} day(s) missing, {(last + _dt.timedelta(days=1)).isoformat()} to "
                         f"{(start - _dt.timedelta(days=1)).isoformat()}, between {a.source} and this file",
                         source=b.source)
    if not keep_missing:
        raise error
    nan = float("nan")
    gap_days = [last + _dt.timedelta(days=k) for k in range(1, days + 1)]
    for name, values in columns.items():
        values.extend(gap_days if name == "dates" else [to_yrdoy(d) for d in gap_days] if name == "yrdoy" else
                      [nan] * days)
    if leafno is not None:
        leafno.extend([0] * days)
    missing.append((last + _dt.timedelta(days=1), start - _dt.timedelta(days=1), "every column", error))
