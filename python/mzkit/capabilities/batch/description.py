"""Batch descriptions: one row per season to run.

A row names where its inputs come from (a :class:`~mzkit.RunInputs` object
or a run directory of existing input files), its weather file and site
latitude, the sowing and stop dates, and overrides of single input values
(``"cultivar.p1"``, ``"planting.pltpop"``; also ``"ecotype.*"`` and
``"seed.*"``). Any other column is an identifier that is carried into the
results table unchanged (site, year, cultivar, ...).

The CSV form has one column per key: ``run_id``, ``inputs`` (the run
directory; ``rundir`` is its older spelling), ``weather``,
``lat``, ``sowing``, ``stop``, ``fileid``, ``sw`` and ``ll`` (seed-layer soil
water and its lower limit, cm3/cm3, for weather without such columns),
``end_at_frost`` (true/false), ``max_days`` and ``harvest_by`` (the
season ends of the row, in place of the batch's), the override columns,
``weather.<option>`` columns (the weather's reading options, as
:mod:`mzkit.weather.options` writes them: ``weather.columns``
``tmax=Tmax;srad=Rg``, ``weather.srad`` ``estimate``, ...) and the
identifier columns. Blank cells mean "not given".
Run ids and identifiers are text, carried into the results unchanged; they
cannot hold control characters (line breaks, tabs, ...). Relative paths are taken
from the batch file's directory. A row without ``rundir`` takes its inputs
from the ``inputs`` given to :func:`read_batch`, or, when there are none,
from its own override columns, which must then hold every required field.
"""

from __future__ import annotations

import csv
import dataclasses
import datetime as _dt
import itertools
import operator
import os
import unicodedata
from collections.abc import Iterable, Mapping
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any

from ...core.types import DateLike, PathLike
from ...core.errors import BatchError, WeatherError
from ...inputs.records import Cultivar, Ecotype, Planting, RunInputs, SeedLimits, _Record
from ...core.dates import parse_date
from ...core.errors import SeasonError
from ...core.interpret import SeasonEnds
from ...core.names import both_given
from ...results.season import OLD_NAMES, SEASON_COLUMNS
from ...weather.options import READ_OPTIONS, option_text, parse_option

RECORDS: dict[str, type[_Record]] = {"planting": Planting, "cultivar": Cultivar, "ecotype": Ecotype,
                                     "seed": SeedLimits}
RESERVED = ("run_id", "inputs", "rundir", "weather", "lat", "sowing", "stop", "fileid", "sw", "ll",
            "end_at_frost", "max_days", "harvest_by")
SEASON_ENDS = ("end_at_frost", "max_days", "harvest_by")
# Names of the results table's own columns (and their older spellings),
# which identifiers cannot take.
RESULT_NAMES = frozenset(("status", *SEASON_COLUMNS, *OLD_NAMES))


@dataclass
class BatchRun:
    """One season of a batch.

    Exactly one of ``inputs`` and ``rundir`` is set, except for a run whose
    ``overrides`` hold every required field of the four records.

    Parameters
    ----------
    run_id : str
        The run's identifier (plain text), unique in its batch.
    weather : str, path or table
        A path (or anything :func:`mzkit.read_weather` takes); relative
        paths are taken from the current directory when the run is made.
    lat : float, optional
        Latitude in degrees north, for weather without day lengths.
    inputs : RunInputs, optional
        The run's inputs as objects.
    rundir : str or path, optional
        A run directory holding the run's input files.
    sowing : date, optional
        The sowing day (default: the first day of the weather table).
    stop : date, optional
        The last day simulated (default: the end of the table); the season
        also ends at maturity.
    fileid : int, default 1
        The run identifier of the run-input file.
    overrides : dict
        ``"record.field" -> value``, in the field's unit.
    ids : dict
        Identifier columns of the results (``site``, ``year``, ...).
    sw, ll : float, optional
        Seed-layer soil water and its lower limit (cm3/cm3) for weather
        without such columns.
    reading : dict
        :func:`mzkit.read_weather`'s reading options for the weather
        (``{"columns": {...}, "units": {...}, "srad": "estimate", ...}``; in
        a batch file the columns ``weather.columns``, ``weather.units``,
        ...).
    end_at_frost : bool, optional
        End the season on its killing frost (as :func:`mzkit.run_season`
        takes it); None takes the batch's.
    max_days : int, optional
        The most days simulated, the sowing day included; None takes the
        batch's.
    harvest_by : date, optional
        The latest harvest: no day after it is simulated; None takes the
        batch's.

    Raises
    ------
    BatchError
        For a run id or identifier that is not plain text, both
        ``inputs`` and ``rundir``, or a season end that is not one.
    """

    run_id: str
    weather: object
    lat: float | None = None
    inputs: RunInputs | None = None
    rundir: str | os.PathLike[str] | None = None
    sowing: _dt.date | None = None
    stop: _dt.date | None = None
    fileid: int = 1
    overrides: dict = field(default_factory=dict)
    ids: dict = field(default_factory=dict)
    sw: float | None = None
    ll: float | None = None
    reading: dict = field(default_factory=dict)
    end_at_frost: bool | None = None
    max_days: int | None = None
    harvest_by: _dt.date | None = None

    def __post_init__(self):
        self.run_id = str(self.run_id)
        _plain_text(self.run_id, "the run id", None, "run_id")
        for name, value in self.ids.items():
            _plain_text(str(value), f"identifier {name!r}", self.run_id, name)
        if self.inputs is not None and self.rundir is not None:
            raise BatchError("give run inputs or a run directory, not both", row=self.run_id)
        if self.inputs is not None and not isinstance(self.inputs, RunInputs):
            raise BatchError(f"inputs must be RunInputs, not {type(self.inputs).__name__}", row=self.run_id)
        # Runs execute in their own working directories: paths are made absolute here.
        if self.rundir is not None:
            self.rundir = os.path.abspath(self.rundir)
        if isinstance(self.weather, (str, os.PathLike)):
            self.weather = os.path.abspath(self.weather)
        for key in self.overrides:
            _split_key(key, self.run_id)
        if self.inputs is None and self.rundir is None:
            missing = _missing_fields(self.overrides)
            if missing:
                raise BatchError("no run inputs, run directory or complete set of input columns "
                                 f"(missing {', '.join(missing)})", row=self.run_id)
        if self.sowing is not None:
            self.sowing = parse_date(self.sowing)
        if self.stop is not None:
            self.stop = parse_date(self.stop)
        for name in SEASON_ENDS:
            value = getattr(self, name)
            try:
                checked = SeasonEnds.checked(**{name: value}) if value is not None else None
            except SeasonError as exc:
                raise BatchError(str(exc), row=self.run_id, column=name) from None
            if checked is not None:
                setattr(self, name, getattr(checked, name))
        for name in self.ids:
            if name in RESERVED or name in RESULT_NAMES or "." in name:
                raise BatchError(f"{name!r} cannot be an identifier column", row=self.run_id)

    def __reduce__(self):
        # Pickled field by field: the default pickling reads the instance
        # dict, which makes CPython give every run sent to a worker a dict
        # of its own that stays with it (memory growing with the batch).
        return (_rebuild, _RUN_VALUES(self))


def _plain_text(text: str, what: str, row, column) -> None:
    """Refuse control characters: a results file could not carry them
    unchanged, and a resume could not find the run again."""
    bad = next((c for c in text if unicodedata.category(c) in ("Cc", "Zl", "Zp")), None)
    if bad is not None:
        raise BatchError(f"{what} {text!r} holds the control character {bad!r}", row=row, column=column)


def _rebuild(*values) -> BatchRun:
    run = object.__new__(BatchRun)
    for f, value in zip(_RUN_FIELDS, values):
        object.__setattr__(run, f.name, value)
    return run


_RUN_FIELDS = dataclasses.fields(BatchRun)
_RUN_VALUES = operator.attrgetter(*(f.name for f in _RUN_FIELDS))
_RUN_NAMES = tuple(f.name for f in _RUN_FIELDS)
_RUN_ID, _RUN_IDS = operator.attrgetter("run_id"), operator.attrgetter("ids")
_RUN_GETTERS = [operator.attrgetter(name) for name in _RUN_NAMES]


def pack_runs(items) -> tuple:
    """``(index, run)`` pairs as (the indices, the runs' values field by
    field), which pickles in a fraction of the time of the runs themselves:
    a field holding the same object in every run is sent once, as a
    1-tuple (the runs share it, as they do when the runs are pickled)."""
    runs = [run for _, run in items]
    fields = []
    for get in _RUN_GETTERS:
        values = list(map(get, runs))
        fields.append((values[0],) if len(set(map(id, values))) == 1 else values)
    return [index for index, _ in items], fields


def unpack_runs(packed) -> list:
    """The ``(index, run)`` pairs of :func:`pack_runs`."""
    indices, fields = packed
    if not indices:
        return []
    columns = [itertools.repeat(values[0]) if isinstance(values, tuple) else values for values in fields]
    return list(zip(indices, map(_unpacked, *columns)))


def _unpacked(*values) -> BatchRun:
    run = object.__new__(BatchRun)
    run.__dict__.update(zip(_RUN_NAMES, values))
    return run


def _split_key(key: str, row=None) -> tuple[str, str]:
    record, _, name = key.partition(".")
    cls = RECORDS.get(record)
    if cls is None or name not in cls.formats():
        raise BatchError(f"{key!r} is not an input field (record.field, record one of "
                         f"{', '.join(RECORDS)})", row=row, column=key)
    return record, name


def _required(cls) -> list[str]:
    return [f.name for f in dataclasses.fields(cls)
            if f.default is dataclasses.MISSING and f.default_factory is dataclasses.MISSING]


def _missing_fields(overrides: dict) -> list[str]:
    return [f"{rec}.{name}" for rec, cls in RECORDS.items() for name in _required(cls)
            if f"{rec}.{name}" not in overrides]


def apply_overrides(base: RunInputs | None, overrides: dict) -> RunInputs:
    """The run inputs with ``overrides`` ("record.field" -> value) applied;
    with no base, the records are made from the overrides alone. Values are
    checked as the records check them (InputValueError)."""
    by_record: dict[str, dict] = {name: {} for name in RECORDS}
    for key, value in overrides.items():
        record, name = _split_key(key)
        by_record[record][name] = value
    made: dict[str, Any] = {}
    for record, cls in RECORDS.items():
        current = getattr(base, record) if base is not None else None
        values = by_record[record]
        if current is None:
            made[record] = cls(**values)
        elif values:
            made[record] = dataclasses.replace(current, **values)
        else:
            made[record] = current
    if base is None:
        return RunInputs(**made)
    return dataclasses.replace(base, **made)


# --- conversion of table cells ---------------------------------------------

def _cell_value(key: str, text, row, source):
    """A CSV cell (text) or Python value for an override column, typed as its field."""
    if not isinstance(text, str):
        return text
    record, name = _split_key(key, row)
    kind = RECORDS[record].formats()[name].kind
    if kind == "A":
        return text
    try:
        return int(text) if kind == "I" else float(text)
    except ValueError:
        raise BatchError(f"{text!r} is not {'an integer' if kind == 'I' else 'a number'}",
                         source, row, key) from None


_TRUTH = {"true": True, "yes": True, "1": True, "false": False, "no": False, "0": False}


def _truth(value) -> bool:
    """A true/false cell (true, false, yes, no, 1, 0 in any case) or value."""
    if isinstance(value, str):
        if value.lower() not in _TRUTH:
            raise ValueError("not true or false (true, false, yes, no, 1, 0)")
        return _TRUTH[value.lower()]
    return value


def _blank(value) -> bool:
    return value is None or (isinstance(value, str) and value.strip() == "")


def run_from_mapping(values: dict, *, row=None, source=None, base_dir=None,
                     inputs: RunInputs | None = None) -> BatchRun:
    """A :class:`BatchRun` from one table row (CSV cells or Python values)."""
    def path(v):
        if isinstance(v, (str, os.PathLike)) and base_dir is not None and not os.path.isabs(v):
            return os.path.join(base_dir, v)
        return v

    kw: dict[str, Any] = {"overrides": {}, "ids": {}}
    given = {}
    for key, value in values.items():
        if key is None:
            raise BatchError("row has more cells than the header", source, row)
        # Reserved names are matched whatever their case and surrounding
        # blanks: "Sowing" is the sowing date, never an identifier.
        column = key
        if isinstance(key, str) and key.strip().lower() in (*RESERVED, "inputs", "overrides", "ids"):
            key = key.strip().lower()
            if key in given:
                raise BatchError(f"the columns {given[key]!r} and {column!r} both give {key}", source, row, column)
            given[key] = column
        if _blank(value):
            continue
        if isinstance(value, str):
            value = value.strip()
        try:
            if key == "run_id":
                kw["run_id"] = str(value)
            elif key in ("rundir", "weather"):
                kw[key] = path(value)
            elif key in ("lat", "sw", "ll"):
                kw[key] = float(value)
            elif key in ("sowing", "stop"):
                kw[key] = parse_date(value)
            elif key in ("max_days", "harvest_by"):
                kw[key] = value  # checked by the run, as every route checks them
            elif key == "end_at_frost":
                kw[key] = _truth(value)
            elif key == "fileid":
                kw["fileid"] = int(value)
            elif key == "overrides":
                kw["overrides"].update(value)
            elif key == "ids":
                kw["ids"].update(value)
            elif key == "inputs" and isinstance(value, (str, os.PathLike)):
                kw["rundir"] = path(value)  # a run directory, as in the CSV form
            elif key == "inputs":
                kw["inputs"] = value
            elif key == "reading":
                kw["reading"] = dict(value)
            elif key.startswith(WEATHER_PREFIX):
                kw.setdefault("reading", {})[_reading_option(key)] = parse_option(_reading_option(key), value, key)
            elif "." in key:
                kw["overrides"][key] = _cell_value(key, value, row, source)
            else:
                kw["ids"][key] = value
        except BatchError as exc:
            raise BatchError(exc.reason, source, row, exc.column or column) from None
        except WeatherError as exc:
            raise BatchError(exc.reason, source, row, column) from None
        except (ValueError, TypeError) as exc:
            raise BatchError(f"{value!r}: {exc}", source, row, column) from None
    if not _blank(values.get("rundir")) and not _blank(values.get("inputs")):
        raise BatchError(both_given("inputs", "rundir"), source, row, "rundir")
    if "weather" not in kw:
        raise BatchError("no weather file", source, row, "weather")
    if "inputs" not in kw and "rundir" not in kw and inputs is not None:
        kw["inputs"] = inputs
    kw.setdefault("run_id", str(row))
    try:
        return BatchRun(**kw)
    except BatchError as exc:
        raise BatchError(exc.reason, source, row, exc.column) from None


WEATHER_PREFIX = "weather."  # batch columns of the weather's reading options: weather.columns, ...


def _reading_option(key: str) -> str:
    name = key[len(WEATHER_PREFIX):]
    if name not in READ_OPTIONS:
        raise BatchError(f"{key!r}: not a weather reading option (known: "
                         f"{', '.join(WEATHER_PREFIX + n for n in READ_OPTIONS)})")
    return name


def read_rows(path: Path, inputs) -> list[BatchRun]:
    """The runs of a batch file read row by row; BatchError naming the
    file, row and column of the first fault."""
    try:
        with open(path, newline="", encoding="utf-8-sig") as f:
            reader = csv.DictReader(f)
            if not reader.fieldnames:
                raise BatchError("the file is empty", path)
            base_dir = os.fspath(path.parent)
            runs = [run_from_mapping(r, row=n, source=path, base_dir=base_dir, inputs=inputs)
                    for n, r in enumerate(reader, start=1)]
    except OSError as exc:
        raise BatchError(f"cannot read the batch file: {exc.strerror}", path) from None
    except csv.Error as exc:
        raise BatchError(f"not a readable CSV file: {exc}", path) from None
    except UnicodeDecodeError as exc:
        raise BatchError(f"not UTF-8 text: byte {exc.object[exc.start]:#04x} at offset {exc.start}", path) from None
    return runs


def as_runs(items: Any, *, inputs: RunInputs | None = None) -> list[BatchRun]:
    """A batch from a list of runs and dicts.

    Parameters
    ----------
    items : iterable of BatchRun or dict
        :class:`BatchRun` objects and/or dicts with the keys of the CSV form
        (``inputs``, ``overrides`` and ``ids`` also take Python objects).
    inputs : RunInputs, optional
        The inputs of runs that have no ``rundir``.

    Returns
    -------
    list of BatchRun

    Raises
    ------
    BatchError
        For an item that is not a run, naming its position.
    """
    items = list(items)
    if set(map(type, items)) <= {BatchRun}:  # runs already (the common case): no per-item work
        return check_batch(items)
    runs = []
    for n, item in enumerate(items, start=1):
        if isinstance(item, BatchRun):
            runs.append(item)
        elif isinstance(item, dict):
            runs.append(run_from_mapping(item, row=n, inputs=inputs))
        else:
            raise BatchError(f"a batch row must be a BatchRun or a dict, not {type(item).__name__}", row=n)
    return check_batch(runs)


def check_batch(runs: list[BatchRun], source=None) -> list[BatchRun]:
    if len(set(map(_RUN_ID, runs))) == len(runs):
        return runs
    seen = set()
    for run in runs:
        if run.run_id in seen:
            raise BatchError(f"run id {run.run_id!r} appears more than once", source, column="run_id")
        seen.add(run.run_id)
    return runs


def id_columns(runs) -> list[str]:
    """The identifier columns of a batch, in order of first appearance."""
    return list(dict.fromkeys(itertools.chain.from_iterable(map(_RUN_IDS, runs))))


# --- cross products -----------------------------------------------------------

@dataclass
class Site:
    """A site of a cross product (see :func:`expand`).

    Parameters
    ----------
    name : str
        The site's name, in the run ids and the ``site`` column.
    weather : str or path
        The weather file; it may hold ``{site}`` and ``{year}``
        placeholders, filled in for each run.
    lat : float, optional
        Latitude in degrees north.
    """

    name: str
    weather: object
    lat: float | None = None


def _sites(sites) -> list[Site]:
    out = []
    for s in sites:
        if isinstance(s, Site):
            out.append(s)
        elif isinstance(s, dict):
            out.append(Site(**s))
        else:
            raise BatchError(f"a site must be a Site or a dict, not {type(s).__name__}")
    return out


def _cultivars(cultivars) -> list[tuple[str, dict]]:
    """(label, cultivar overrides) for each cultivar of a cross product."""
    items = cultivars.items() if isinstance(cultivars, dict) else [(None, c) for c in cultivars]
    out = []
    for label, c in items:
        if isinstance(c, Cultivar):
            values = {f.name: getattr(c, f.name) for f in dataclasses.fields(c)}
        elif isinstance(c, dict):
            values = dict(c)
        else:
            raise BatchError(f"a cultivar must be a Cultivar or a dict of its fields, not {type(c).__name__}")
        if label is None:
            label = values.get("code") or values.get("name")
            if label is None:
                raise BatchError(f"cultivar {values!r} has no code or name to label its runs")
        out.append((str(label).strip(), {f"cultivar.{k}": v for k, v in values.items()}))
    return out


def _sowing_date(value, year):
    """A sowing date from "MM-DD", (month, day) or a day of year, in ``year``;
    full dates when there is no year."""
    if year is None:
        return parse_date(value), parse_date(value).isoformat()
    if isinstance(value, _dt.date):
        raise BatchError("with years, sowing dates are given without a year (\"04-25\", (4, 25) or a day of year)")
    if isinstance(value, int):
        day = _dt.date(year, 1, 1) + _dt.timedelta(days=value - 1)
        if day.year != year:
            raise BatchError(f"day of year {value} is not in {year}")
        return day, f"{value:03d}"
    if isinstance(value, str):
        try:
            month, day_of_month = (int(x) for x in value.split("-"))
        except ValueError:
            raise BatchError(f"sowing date {value!r} is not MM-DD") from None
    else:
        month, day_of_month = value
    try:
        return _dt.date(year, month, day_of_month), f"{month:02d}-{day_of_month:02d}"
    except ValueError as exc:
        raise BatchError(f"sowing date {value!r} in {year}: {exc}") from None


def _in_year(value, year):
    """A "MM-DD" (in ``year``) or full date, None for None."""
    if value is None:
        return None
    return _sowing_date(value, year)[0] if year is not None else parse_date(value)


def expand(*, sites: Iterable[Site | Mapping[str, Any]], years: Iterable[int] | None = None,
           cultivars: Any = None, sowing: Iterable[Any] | None = None, inputs: RunInputs | None = None,
           rundir: PathLike | None = None, overrides: dict | None = None, stop: DateLike | None = None,
           fileid: int = 1, end_at_frost: bool | None = None, max_days: int | None = None,
           harvest_by: DateLike | None = None) -> list[BatchRun]:
    """The cross product sites x years x cultivars x sowing dates, one run each.

    Omitted dimensions are left out of the product and of the identifiers.

    Parameters
    ----------
    sites : iterable of Site or dict
        :class:`Site` objects (or dicts of their fields).
    years : iterable of int, optional
        Filled into the sites' weather paths and into the sowing dates.
    cultivars : list or dict, optional
        :class:`~mzkit.Cultivar` objects or dicts of cultivar fields; a dict
        label -> cultivar names them, otherwise the code labels them.
    sowing : iterable, optional
        "MM-DD" texts, (month, day) pairs or days of year when years are
        given, full dates otherwise.
    inputs : RunInputs, optional
        The base inputs (or ``rundir``).
    rundir : str or path, optional
        A run directory holding the base inputs.
    overrides : dict, optional
        ``"record.field" -> value``, applied to every run.
    stop : str or date, optional
        "MM-DD" (in each run's year) or a full date: the last day simulated.
    fileid : int, default 1
        The run identifier of the base inputs' run-input file.
    end_at_frost : bool, optional
        End every run's season on its killing frost (None: the batch's).
    max_days : int, optional
        The most days simulated per season, the sowing day included (None:
        the batch's).
    harvest_by : str or date, optional
        The latest harvest, "MM-DD" (in each run's year) or a full date: no
        day after it is simulated (None: the batch's).

    Returns
    -------
    list of BatchRun

    Runs are ordered site by site, then year, cultivar and sowing date. The
    identifier columns are ``site``, ``year`` and ``cultivar`` (the results
    table has the sowing date); the run id joins them and the sowing date
    with "_" (``"ames_2021_TM0001_04-25"``).
    """
    site_list = _sites(sites)
    year_list = [None] if years is None else [int(y) for y in years]
    cult_list: list[tuple[str | None, dict]] = [(None, {})] if cultivars is None else [*_cultivars(cultivars)]
    sow_list = [None] if sowing is None else list(sowing)
    runs = []
    seen = set()
    for site in site_list:
        for year in year_list:
            fill = {"site": site.name, "year": "" if year is None else year}
            weather = site.weather.format(**fill) if isinstance(site.weather, str) else site.weather
            for label, cult in cult_list:
                for sow in sow_list:
                    ids: dict[str, Any] = {"site": site.name}
                    if year is not None:
                        ids["year"] = year
                    if label is not None:
                        ids["cultivar"] = label
                    day = None
                    parts = list(ids.values())
                    if sow is not None:
                        day, label_sow = _sowing_date(sow, year)
                        parts.append(label_sow)
                    stop_day, harvest_day = _in_year(stop, year), _in_year(harvest_by, year)
                    run_id = "_".join(str(v) for v in parts)
                    if run_id in seen:
                        raise BatchError(f"run id {run_id!r} appears more than once: labels of sites, "
                                         "cultivars or sowing dates repeat")
                    seen.add(run_id)
                    runs.append(BatchRun(run_id=run_id, weather=weather, lat=site.lat, inputs=inputs,
                                         rundir=rundir, sowing=day, stop=stop_day, fileid=fileid,
                                         overrides={**(overrides or {}), **cult}, ids=ids,
                                         end_at_frost=end_at_frost, max_days=max_days, harvest_by=harvest_day))
    return runs


def write_batch(runs: Iterable[BatchRun], path: PathLike) -> None:
    """Write a batch as CSV, one row per run.

    Parameters
    ----------
    runs : iterable of BatchRun
        Runs given by run directory or by complete input columns; runs
        holding RunInputs objects are written with every field of their
        records as columns.
    path : str or path
        The CSV file to write."""
    runs = list(runs)
    rows = []
    for run in runs:
        row = {"run_id": run.run_id, **{k: v for k, v in run.ids.items()}}
        if run.rundir is not None:
            row["rundir"] = run.rundir
        row["weather"] = os.fspath(run.weather) if isinstance(run.weather, (str, os.PathLike)) else None
        if row["weather"] is None:
            raise BatchError("only weather given as a file path can be written to a batch file", row=run.run_id)
        row.update({"lat": run.lat, "sowing": run.sowing, "stop": run.stop, "fileid": run.fileid})
        if run.sw is not None or run.ll is not None:
            row.update({"sw": run.sw, "ll": run.ll})
        row.update({WEATHER_PREFIX + name: option_text(value) for name, value in run.reading.items()})
        row.update({name: getattr(run, name) for name in SEASON_ENDS if getattr(run, name) is not None})
        if run.inputs is not None:
            for record in RECORDS:
                rec = getattr(run.inputs, record)
                for f in dataclasses.fields(rec):
                    row[f"{record}.{f.name}"] = getattr(rec, f.name)
        row.update(run.overrides)
        rows.append(row)
    header: dict[str, None] = {}
    for row in rows:
        for k in row:
            header.setdefault(k, None)
    with open(path, "w", newline="", encoding="utf-8") as out:
        w = csv.DictWriter(out, fieldnames=list(header), lineterminator="\n")
        w.writeheader()
        for row in rows:
            w.writerow({k: "" if v is None else (v.isoformat() if isinstance(v, _dt.date) else v)
                        for k, v in row.items()})


__all__ = ["BatchRun", "BatchError", "Site", "as_runs", "expand", "write_batch",
           "apply_overrides", "id_columns"]
