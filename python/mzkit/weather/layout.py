"""Which cell of a row holds which column of the table, in which unit."""

from __future__ import annotations

from dataclasses import dataclass, field

from ..core.errors import WeatherError
from .raw import Markers, RawTable
from ..core.units import TABLE_UNITS, converter, is_identity

DATE_PARTS = ("date", "year", "doy", "month", "day")
REQUIRED = ("tmax", "tmin", "srad")
OPTIONAL = ("snow", "dayl", "twilen", "sw", "ll", "leafno")
VALUES = REQUIRED + OPTIONAL
INDEX = "index"  # the label of a DataFrame's index used as the date


@dataclass
class Column:
    position: int
    label: str  # the name the file gives the column, for messages
    convert: object = None
    unit: str | None = None  # the file's unit when ``convert`` takes it to the table's


@dataclass
class Layout:
    """``date`` holds the columns of the date: one (date), two (year, doy)
    or three (year, month, day); ``values`` the value columns present."""

    date: tuple
    values: dict
    markers: Markers
    date_positions: frozenset = field(default_factory=frozenset)
    date_format: str | None = None  # strptime codes of a single date column; None: ISO or year and day

    @property
    def date_label(self) -> str:
        return self.date[0].label


def resolve(raw: RawTable, columns=None, units=None, missing=None, optional=()) -> Layout:
    """The layout of ``raw`` with the user's ``columns`` (table name -> file
    column name, or None to ignore a column), ``units`` (table name -> unit)
    and extra ``missing`` markers over the format's own; ``optional``: the
    required columns that may be absent (srad when it is estimated)."""
    columns = dict(columns or {})
    unknown = [k for k in columns if k not in DATE_PARTS + VALUES]
    if unknown:
        raise WeatherError(f"columns= names {', '.join(map(repr, unknown))}, not a column of the table (known: "
                           f"{', '.join(DATE_PARTS + VALUES)})", source=raw.source)
    positions = {}
    for i, name in enumerate(raw.names):
        positions.setdefault(str(name).strip().lower(), []).append(i)

    def find(key):
        if key in columns:
            wanted = columns[key]
            if wanted is None:
                return None
            found = _position(positions, wanted, raw)
            if found is None:
                raise WeatherError(f"columns= maps {key} to {wanted!r}, which the table does not have (its columns: "
                                   f"{', '.join(map(str, raw.names))})", source=raw.source)
            return found
        for name in (raw.defaults.get(key), key):
            if name is not None:
                found = _position(positions, name, raw)
                if found is not None:
                    return found
        return None

    found = {key: find(key) for key in DATE_PARTS + VALUES}
    date = _date_columns(found, raw)
    missing_required = [k for k in REQUIRED if found[k] is None and k not in optional]
    if date is None:
        missing_required.insert(0, "date")
    if missing_required:
        raise WeatherError(f"missing column(s): {', '.join(missing_required)} (the table needs date (or year and "
                           "doy, or year, month and day), tmax, tmin and srad; give other names with columns="
                           f"{'; or srad=estimate to estimate radiation' if 'srad' in missing_required else ''})",
                           source=raw.source)
    if (found["dayl"] is None) != (found["twilen"] is None):
        raise WeatherError("give both dayl and twilen, or neither (then they are computed from the latitude)",
                           source=raw.source)
    values = {k: found[k] for k in VALUES if found[k] is not None}
    all_units = dict(raw.units)
    all_units.update(units or {})
    for key, unit in all_units.items():
        convert = converter(key, unit, raw.source)
        if key in values and not is_identity(convert):
            values[key].convert = convert
            values[key].unit = unit
    markers = Markers(list(raw.markers) + _as_list(missing))
    return Layout(date, values, markers, frozenset(c.position for c in date))


def conversions(layout: Layout, source: str) -> list:
    """Notes naming each column converted to the table's unit."""
    return [f"{source}: {name} converted from {column.unit} to {TABLE_UNITS[name]}"
            for name, column in layout.values.items() if column.unit is not None]


def _position(positions, name, raw):
    hits = positions.get(str(name).strip().lower(), [])
    if len(hits) > 1:
        raise WeatherError(f"column {str(name).strip()!r} appears twice", source=raw.source)
    if not hits:
        return None
    return Column(hits[0], str(raw.names[hits[0]]).strip())


def _date_columns(found, raw):
    if found["date"] is not None:
        return (found["date"],)
    if found["year"] is not None and found["doy"] is not None:
        return (found["year"], found["doy"])
    if found["year"] is not None and found["month"] is not None and found["day"] is not None:
        return (found["year"], found["month"], found["day"])
    if raw.index_date == "dates" or (raw.index_date and found["year"] is None):
        return (Column(len(raw.names), INDEX),)
    return None


def _as_list(missing):
    if missing is None:
        return []
    if isinstance(missing, (str, int, float)):
        return [missing]
    return list(missing)
