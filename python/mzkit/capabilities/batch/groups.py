"""Runs of a batch in groups on the native engine (:mod:`mzkit.native`).

The batch's process (a block of runs), a worker process or a Dask task
takes a group of runs as columns (:mod:`mzkit.batch.columns`), loads each
distinct input set and weather table once, and runs the whole group in one
call of :func:`mzkit.native.run_many` on its threads; the rows are made
column by column. Nothing is written to a working directory for a season
and no run changes the process's state, so groups need no lock.

How a run's inputs become a parameter set:

| the run gives | its parameter set |
|---|---|
| a run directory | loaded from it (checked first, as ``mzkit run`` checks it) |
| a run directory and overrides of engine values (``cultivar.p1``, ``ecotype.tbase``, ``seed.dsgt``, ...) | the directory's set with those values replaced |
| a run directory and other overrides (codes, names, ``planting.yremrg``) | loaded from a copy of its files with the fields written in (:mod:`mzkit.batch.rundir`) |
| run inputs (objects), with or without overrides | loaded from the files the records write |

Every override is first checked as the records check its field, so a value
is refused (an "input error" row) exactly when the file path refuses it.
The rows are those of the season run through :func:`mzkit.run_season`
(:func:`mzkit.batch.workers.season_run`), value for value.
"""

from __future__ import annotations

import os
from dataclasses import dataclass
from typing import Any

import numpy as np
import pandas as pd

from ...core.errors import InputFileError, InputValueError, SeasonError, WeatherError
from ...core.engine import ENGINE_FIELDS, WeatherTable, run_many
from ...core.cache import MEMORY
from ...core.interpret import engine_state_on, interpret
from ...inputs.records import run_input_name
from ...core.stages import CROP_FAILURE, MATURED
from ...results.season import build_result
from ...core.errors import BatchError
from .description import apply_overrides
from ...results.batch import SEASON_COLUMNS, RowBlock, batch_rows, cell, csv_block, failed_row, season_codes
from ..season import check_leaf_rule
from ...inputs.loading import files_set, inputs_set, run_directory_set
from ...inputs.rundir import LayoutError, field_text, laid_out, patched
from ...weather.kept import weather_tables
from ...weather.window import reached_gap, usable_end
from . import columns, loading

_INPUT_FAULTS = (InputFileError, InputValueError, WeatherError, SeasonError, BatchError, LayoutError)


# --- parameter sets --------------------------------------------------------

def _check_overrides(overrides: dict) -> None:
    """Refuse an override value as the records refuse it (InputValueError)."""
    for key, value in overrides.items():
        try:
            MEMORY.get(("override", key, type(value), value), lambda: field_text(key, value))
        except TypeError:  # an unhashable value: checked, not remembered
            field_text(key, value)


def _split(overrides: dict):
    engine = {ENGINE_FIELDS[k]: v for k, v in overrides.items() if k in ENGINE_FIELDS}
    return engine, len(engine) == len(overrides)


def run_params(run, options, memo: dict):
    """The run's parameter set (see the module's table). ``memo`` keeps the
    sets of one group: base sets by the identity of their inputs, sets of
    patched files by their directory and overrides."""
    engine, only_engine = _split(run.overrides)
    if run.overrides:
        _check_overrides(run.overrides)
    if only_engine:
        key: tuple = (run.rundir, id(run.inputs), run.fileid)
        base = memo.get(key)
        if base is None:
            base = memo[key] = _base_params(run, options)
        if not engine:
            return base
        # Runs of a group share a variant (a few cultivars over many sowings):
        # made once, and one set for the engine's call.
        try:
            variant = ("variant", key, tuple(sorted(engine.items())))
            hash(variant)
        except TypeError:  # an unhashable value: a variant of its own
            return base.replace(**_engine_values(engine))
        params = memo.get(variant)
        if params is None:
            params = memo[variant] = base.replace(**_engine_values(engine))
        return params
    if run.rundir is not None:
        key = ("patched", run.rundir, run.fileid, tuple(sorted((k, repr(v)) for k, v in run.overrides.items())))
        params = memo.get(key)
        if params is None:
            files = laid_out(run.rundir, run.fileid)
            params = memo[key] = files_set(patched(files, run.overrides), files.home, run.fileid,
                                           loading._work_root(options), files.dirs)
        return params
    return inputs_set(apply_overrides(run.inputs, run.overrides), run.fileid)


def _base_params(run, options):
    """The parameter set of the run's inputs without overrides."""
    if run.rundir is not None:
        laid_out(run.rundir, run.fileid)  # a directory a batch cannot lay out is refused on every engine
        return run_directory_set(run.rundir, run.fileid)[1]
    return inputs_set(run.inputs, run.fileid)


def _engine_values(engine: dict) -> dict:
    # The loading reads cday as an integer and every other value as a real.
    return {k: (int(v) if k == "cday" else float(v)) for k, v in engine.items()}


# --- weather ------------------------------------------------------------------

def run_weather(run, options, memo: dict):
    """(Weather, WeatherTable, {yrdoy: date}) of the run, each made once;
    ``memo`` keeps those of one group."""
    sw, ll = loading._given(run.sw, options.sw), loading._given(run.ll, options.ll)
    key = (run.weather if isinstance(run.weather, (str, os.PathLike)) else id(run.weather), run.lat, sw, ll,
           repr(sorted(run.reading.items())))
    entry = memo.get(key)
    if entry is not None:
        return entry
    if isinstance(run.weather, (str, os.PathLike)):
        entry = weather_tables(run.weather, run.lat, sw, ll, **{"require": "window", **run.reading})
    else:
        w = loading._weather(run.weather, run.lat, sw, ll, run.reading)
        entry = w, WeatherTable.from_weather(w), dict(zip(w.yrdoy, w.dates))
    memo[key] = entry
    return entry


# --- one group ------------------------------------------------------------------

class _Season:
    __slots__ = ("index", "run", "params", "weather", "table", "days_of", "sow", "stop", "limited", "at_frost")
    index: int
    run: Any
    params: Any
    weather: Any
    table: Any
    days_of: Any
    sow: int
    stop: Any
    limited: Any
    at_frost: bool


def _prepare(index, run, options, memo) -> _Season:
    s = _Season()
    s.index, s.run = index, run
    s.params = run_params(run, options, memo)
    s.weather, s.table, s.days_of = run_weather(run, options, memo)
    w = s.weather
    s.sow = w.index(run.sowing, "sowing") if run.sowing is not None else 0
    s.stop = w.index(run.stop, "stop") + 1 if run.stop is not None else None
    if s.stop is not None and s.stop <= s.sow:
        raise SeasonError(f"the stop date {run.stop} is before the sowing date {w.dates[s.sow].isoformat()}")
    s.stop = usable_end(w, s.sow, s.stop)
    key = ("ends", run.end_at_frost, run.max_days, run.harvest_by)  # most runs give none of their own
    ends = memo.get(key)
    if ends is None:
        ends = memo[key] = loading.season_ends(run, options)
    s.stop, s.limited = ends.stop(s.table.yrdoy, s.sow, s.stop)
    s.at_frost = ends.end_at_frost
    check_leaf_rule(s.params["phint"], run_input_name(run.fileid), w.leafno is not None)
    return s


def run_group(items, options) -> list:
    """Run ``(index, run)`` items as one native call: ``[(index, row), ...]``
    in the order given; a run that cannot run gets its error row."""
    index = np.array([i for i, _ in items], dtype=np.int64)
    return _row_pairs(items, *_run(index, columns.Columns([run for _, run in items]), options))


def _row_pairs(items, failed, patches, group, facts) -> list:
    rows = dict(failed)
    if facts is not None:
        for index, row in zip(group.index.tolist(), batch_rows(facts)):
            if index not in rows:
                rows[index] = {**row, **patches.get(index, {})}
    return [(index, rows[index]) for index, _ in items]


def group_block(items, options) -> RowBlock:
    """Run ``(index, run)`` items as :func:`run_group` does, their rows as one
    :class:`~mzkit.results.batch.RowBlock`: the lines made column by column
    (the values too, with ``options.text`` off)."""
    return runs_block(np.array([index for index, _ in items], dtype=np.int64), [run for _, run in items], options)


def runs_block(index: np.ndarray, runs: list, options) -> RowBlock:
    """:func:`group_block` of the runs ``runs`` at the batch positions ``index``."""
    cols = columns.Columns(runs)
    ran = _run(index, cols, options)
    failed, patches, group, facts = ran
    n = len(runs)
    ids = [(np.arange(n), cols["run_id"].tolist())]
    for name in options.id_columns:
        codes, texts = pd.factorize(np.array([cell(run.ids.get(name)) for run in runs], dtype=object))
        ids.append((codes, texts))
    seasons = _season_cells(n, group, facts)
    if failed or patches:
        at = {i: k for k, i in enumerate(index.tolist())}
        _put(seasons, failed, at, blank=True)
        _put(seasons, patches, at, blank=False)
    seasons = [(codes, np.asarray(texts + extra, dtype=object)) for codes, texts, extra in seasons]
    text, ends = csv_block([*ids, *seasons])
    values = None
    if not options.text:
        items = list(zip(index.tolist(), runs))
        values = [tuple(row.get(c) for c in SEASON_COLUMNS) for _, row in _row_pairs(items, *ran)]
    return RowBlock(np.asarray(index, dtype=np.int64), text, ends, _counts(*seasons[0]), values)


def _season_cells(n: int, group, facts) -> list:
    """[codes, texts, extra texts] of each season column, every row blank
    but those of the seasons run."""
    cells = []
    coded = season_codes(facts) if facts is not None else [(None, np.empty(0, dtype=object))] * len(SEASON_COLUMNS)
    for codes, texts in coded:
        full = np.full(n, -1, dtype=np.int64)
        if codes is not None:
            full[group.at] = codes
        cells.append([full, list(texts), []])
    return cells


def _put(cells: list, rows: dict, at: dict, blank: bool) -> None:
    """Write the values of ``rows`` (batch index -> {column: text}) into
    their rows of ``cells``, the rest of each row blank with ``blank``."""
    column = {name: c for c, name in enumerate(SEASON_COLUMNS)}
    for index, row in rows.items():
        k = at[index]
        if blank:
            for codes, _, _ in cells:
                codes[k] = -1
        for name, value in row.items():
            codes, texts, extra = cells[column[name]]
            codes[k] = len(texts) + len(extra)
            extra.append(value)


def _counts(codes, texts) -> dict:
    """Rows by status, from the status column's codes."""
    counts: dict = {}
    found, number = np.unique(codes, return_counts=True)
    for code, count in zip(found.tolist(), number.tolist()):
        status = texts[code] if code >= 0 else ""
        counts[status] = counts.get(status, 0) + count
    return counts


@dataclass
class _Group:
    """The seasons of a group that run, as arrays in the order of the
    group's items: ``at`` their positions among the items, ``index`` their
    batch positions, and the native call's index arrays."""

    at: np.ndarray
    index: np.ndarray
    param: np.ndarray
    table: np.ndarray
    sow: np.ndarray
    stop: np.ndarray
    limited: np.ndarray
    at_frost: np.ndarray
    stop_given: np.ndarray

    def __len__(self) -> int:
        return len(self.at)


def _fault_row(exc) -> dict:
    """The row of a run that cannot run, from what was raised."""
    if isinstance(exc, _INPUT_FAULTS):
        return failed_row("input error", str(exc))
    return failed_row("error", f"{type(exc).__name__}: {exc}")


def _loaded(groups_of, firsts, load, live) -> tuple[np.ndarray, dict]:
    """(each run's object position, -1 where it failed; the fault row of
    each failed group): ``load(first run)`` once per group with a live run."""
    position = np.full(len(firsts), -1, dtype=np.int64)
    faults = {}
    wanted = np.bincount(groups_of[live], minlength=len(firsts)) > 0
    for g, i in enumerate(firsts.tolist()):
        if not wanted[g]:
            continue
        try:
            position[g] = load(i)
        except Exception as exc:  # the group's fault, in each of its runs' rows
            faults[g] = _fault_row(exc)
    return position[groups_of], {g: row for g, row in faults.items()}


def _run(index: np.ndarray, cols, options):
    """Run the group of the runs of ``cols`` (at the batch positions
    ``index``): (the rows of runs that did not run, by index; the status and
    message that replace a season's, by index; the seasons run (a
    :class:`_Group`); their facts, or None when none ran)."""
    rows: dict = {}
    patches: dict = {}
    memo: dict = {}
    runs = cols.runs
    params, tables = _Unique(), _Unique()
    weathers: dict = {}  # table position -> its Weather

    def load_params(i):
        return params.add(run_params(runs[i], options, memo))

    def load_weather(i):
        w, table, _ = run_weather(runs[i], options, memo)
        t = tables.add(table)
        weathers[t] = w
        return t

    live = np.ones(len(runs), dtype=bool)
    groups_of, firsts = columns.input_groups(cols)
    param, faults = _loaded(groups_of, firsts, load_params, live)
    _fail(rows, index, param < 0, groups_of, faults)
    live &= param >= 0
    groups_of, firsts = columns.weather_groups(cols)
    table, faults = _loaded(groups_of, firsts, load_weather, live)
    _fail(rows, index, live & (table < 0), groups_of, faults)
    live &= table >= 0
    group = _settle(index, cols, options, memo, np.flatnonzero(live), param, table, params, tables, weathers, rows)
    if not len(group):
        return rows, patches, group, None
    res = run_many(params.items, tables.items, group.param, group.table, group.sow, group.stop,
                   threads=options.threads, daily=options.daily is not None)
    facts = interpret(res, tables.items, group.table, group.sow, group.stop_given, options.frost,
                      limited=group.limited, end_at_frost=group.at_frost,
                      state_on=engine_state_on(run_many, params.items, tables.items, group.param, group.table,
                                               group.sow, threads=options.threads))
    _check_gaps(group, res, weathers, rows)
    if options.daily is not None:
        _write_dailies(group, res, facts, weathers, runs, options, patches)
    return rows, patches, group, facts


def _fail(rows: dict, index, failed, groups_of, faults) -> None:
    for k in np.flatnonzero(failed).tolist():
        rows[int(index[k])] = faults[int(groups_of[k])]


def _settle(index, cols, options, memo, live, param, table, params, tables, weathers, rows) -> _Group:
    """The seasons of the ``live`` runs: their rows found in bulk, and each
    run the bulk path cannot settle prepared on its own."""
    weather_list = [weathers[t] for t in range(len(tables.items))]
    no_phint = np.array([not p["phint"] > 0.0 for p in params.items], dtype=bool)
    no_leafno = np.array([w.leafno is None for w in weather_list], dtype=bool)
    param, table = param[live], table[live]
    if not len(live):
        return _Group(at=live, index=live, param=live, table=live, sow=live, stop=live, limited=live,
                      at_frost=live, stop_given=live)
    alone = no_phint[param] & no_leafno[table]
    mine = cols.take(live)
    sow, stop, limited, at_frost = columns.season_rows(mine, tables.items, weather_list, table, options, alone)
    at_frost = np.full(len(live), at_frost, dtype=bool)
    ran = ~alone
    for j in np.flatnonzero(alone).tolist():
        i, run = int(index[live[j]]), mine.runs[j]
        try:
            s = _prepare(i, run, options, memo)
        except Exception as exc:  # a fault of this run only
            rows[i] = _fault_row(exc)
            continue
        ran[j] = True
        param[j], table[j] = params.add(s.params), tables.add(s.table)
        weathers.setdefault(int(table[j]), s.weather)
        sow[j], stop[j], limited[j], at_frost[j] = s.sow, s.stop, s.limited, s.at_frost
    given = mine["stop"] != None  # noqa: E711
    return _Group(at=live[ran], index=index[live[ran]], param=param[ran].astype(np.int32),
                  table=table[ran].astype(np.int32), sow=sow[ran].astype(np.int32),
                  stop=stop[ran].astype(np.int32), limited=limited[ran], at_frost=at_frost[ran],
                  stop_given=given[ran])


def _check_gaps(group: _Group, res, weathers: dict, rows: dict) -> None:
    """Error rows for the seasons without a stop date that ran up to days
    without weather."""
    gapped = np.array([bool(getattr(weathers[t], "missing", None)) for t in range(len(weathers))], dtype=bool)
    for i in np.flatnonzero(gapped[group.table] & ~group.stop_given).tolist():
        w = weathers[int(group.table[i])]
        if int(res.status[i]) in (MATURED, CROP_FAILURE) or int(group.sow[i]) + int(res.days[i]) != int(group.stop[i]):
            continue
        gap = reached_gap(w, int(group.stop[i]))
        if gap is not None:
            rows[int(group.index[i])] = failed_row("input error", str(gap))


def _write_dailies(group: _Group, res, facts, weathers: dict, runs: list, options, patches: dict) -> None:
    for i in range(len(group)):
        run = runs[int(group.at[i])]
        w = weathers[int(group.table[i])]
        result = _daily_result(w, int(group.sow[i]), run.fileid, res, facts, i, options)
        problem = loading.write_daily(result, options.daily, run.run_id)
        if problem is not None:
            # The season's columns stay: only the side file is missing.
            patches[int(group.index[i])] = {"status": "error", "failure": problem}


class _Unique:
    """Objects by identity, each once, with their positions."""

    def __init__(self):
        self.items, self._at = [], {}

    def add(self, obj) -> int:
        at = self._at.get(id(obj))
        if at is None:
            at = self._at[id(obj)] = len(self.items)
            self.items.append(obj)
        return at


def _daily_result(w, sow: int, fileid: int, res, facts, i: int, options):
    """The season's daily table, as the season runner builds it."""
    days = int(facts.days[i])  # a frost end comes before the engine's last day
    end = sow + days
    return build_result(w.yrdoy[sow:end], res.daily_istage[i, :days], res.daily_leafno[i, :days],
                        res.daily_dtt[i, :days], res.daily_sumdtt[i, :days], res.daily_cumdtt[i, :days],
                        res.stgdoy[i].tolist(), facts, fileid, None, index=i, frost=options.frost)


__all__ = ["run_group", "group_block", "run_params", "run_weather", "ENGINE_FIELDS"]
