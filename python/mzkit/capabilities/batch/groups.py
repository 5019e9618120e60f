"""Runs of a batch in groups on the native engine (:mod:`mzkit.native`).

A worker process (or a Dask task) takes a group of runs, loads each input
set and weather table once, and runs the whole group in one call of
:func:`mzkit.native.run_many` on its threads. Nothing is written to a
working directory for a season and no run changes the process's state, so
groups need no lock.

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

import collections
import os
from typing import Any

import numpy as np

from ...core.errors import InputFileError, InputValueError, SeasonError, WeatherError
from ...core.engine import ENGINE_FIELDS, WeatherTable, run_many
from ...core.cache import MEMORY
from ...core.interpret import engine_state_on, interpret
from ...inputs.records import run_input_name
from ...core.stages import CROP_FAILURE, MATURED
from ...results.season import build_result
from ...core.errors import BatchError
from .description import apply_overrides
from ...results.batch import SEASON_COLUMNS, RowBlock, batch_rows, cell, csv_lines, failed_row, season_texts
from ..season import check_leaf_rule
from ...inputs.loading import files_set, inputs_set, run_directory_set
from ...inputs.rundir import LayoutError, field_text, laid_out, patched
from ...weather.kept import weather_tables
from ...weather.window import reached_gap, usable_end
from . import loading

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
    return _row_pairs(items, *_run(items, options))


def _row_pairs(items, failed, patches, seasons, facts) -> list:
    rows = dict(failed)
    if facts is not None:
        for s, row in zip(seasons, batch_rows(facts)):
            if s.index not in rows:
                rows[s.index] = {**row, **patches.get(s.index, {})}
    return [(index, rows[index]) for index, _ in items]


def group_block(items, options) -> RowBlock:
    """Run ``(index, run)`` items as :func:`run_group` does, their rows as one
    :class:`~mzkit.results.batch.RowBlock`: the lines made column by column
    (the values too, with ``options.text`` off)."""
    ran = _run(items, options)
    failed, patches, seasons, facts = ran
    at = {index: k for k, (index, _) in enumerate(items)}
    column = {name: c for c, name in enumerate(SEASON_COLUMNS)}
    cells = np.full((len(items), len(SEASON_COLUMNS)), "", dtype=object)
    if facts is not None:
        cells[[at[s.index] for s in seasons]] = season_texts(facts)
    for index, row in failed.items():
        cells[at[index]] = ""
    for index, row in (*failed.items(), *patches.items()):
        for name, value in row.items():
            cells[at[index], column[name]] = value
    ids = [[cell(run.run_id), *(cell(run.ids.get(c)) for c in options.id_columns)] for _, run in items]
    text, ends = csv_lines(np.concatenate([np.array(ids, dtype=object).reshape(len(items), -1), cells], axis=1).tolist())
    values = None
    if not options.text:
        values = [tuple(row.get(c) for c in SEASON_COLUMNS) for _, row in _row_pairs(items, *ran)]
    return RowBlock(np.array([index for index, _ in items], dtype=np.int64), text, ends,
                    dict(collections.Counter(cells[:, 0].tolist())), values)


def _run(items, options):
    """Run the group: (the rows of runs that did not run, by index; the
    status and message that replace a season's, by index; the seasons run;
    their facts, or None when none ran)."""
    rows: dict = {}
    patches: dict = {}
    seasons = []
    memo: dict = {}
    for index, run in items:
        try:
            seasons.append(_prepare(index, run, options, memo))
        except _INPUT_FAULTS as exc:
            rows[index] = failed_row("input error", str(exc))
        except Exception as exc:  # a fault of this run only
            rows[index] = failed_row("error", f"{type(exc).__name__}: {exc}")
    if not seasons:
        return rows, patches, seasons, None
    params, tables = _Unique(), _Unique()
    param = [params.add(s.params) for s in seasons]
    table = [tables.add(s.table) for s in seasons]
    sow = [s.sow for s in seasons]
    res = run_many(params.items, tables.items, param, table, sow, [s.stop for s in seasons],
                   threads=options.threads, daily=options.daily is not None)
    facts = interpret(res, tables.items, table, sow, [s.run.stop is not None for s in seasons], options.frost,
                      limited=[s.limited for s in seasons], end_at_frost=[s.at_frost for s in seasons],
                      state_on=engine_state_on(run_many, params.items, tables.items, param, table, sow,
                                               threads=options.threads))
    for i, s in enumerate(seasons):
        gap = _reached_gap(s, res, i)
        if gap is not None:  # the season ran up to days without weather
            rows[s.index] = failed_row("input error", str(gap))
            continue
        if options.daily is not None:
            problem = loading.write_daily(_daily_result(s, res, facts, i, options), options.daily, s.run.run_id)
            if problem is not None:
                # The season's columns stay: only the side file is missing.
                patches[s.index] = {"status": "error", "failure": problem}
    return rows, patches, seasons, facts


def _reached_gap(s: _Season, res, i: int):
    """The missing weather a season without a stop date ran into, or None."""
    if s.run.stop is not None or int(res.status[i]) in (MATURED, CROP_FAILURE) or s.sow + int(res.days[i]) != s.stop:
        return None
    return reached_gap(s.weather, s.stop)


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


def _daily_result(s: _Season, res, facts, i: int, options):
    """The season's daily table, as the season runner builds it."""
    w = s.weather
    days = int(facts.days[i])  # a frost end comes before the engine's last day
    end = s.sow + days
    return build_result(w.yrdoy[s.sow:end], res.daily_istage[i, :days], res.daily_leafno[i, :days],
                        res.daily_dtt[i, :days], res.daily_sumdtt[i, :days], res.daily_cumdtt[i, :days],
                        res.stgdoy[i].tolist(), facts, s.run.fileid, None, index=i, frost=options.frost)


__all__ = ["run_group", "group_block", "run_params", "run_weather", "ENGINE_FIELDS"]
