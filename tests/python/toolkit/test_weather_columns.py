"""A Weather read at once makes the lists of its columns only when they are
first used: each behaves as the plain list the row-by-row reading gives,
whatever is asked of it first."""

import copy
import json
import pickle

import numpy as np
import pandas as pd
import pytest

from mzkit import read_weather
from mzkit.native import WeatherTable
from mzkit.weather import read as reading
from mzkit.weather.columns import Column

TEXT = "date,tmax,tmin,srad\n" + "".join(
    f"2023-12-{d:02d},{10 + d * 0.5},{d * 0.25 - 3},{d % 7 + 1.5}\n" for d in range(27, 32)) + "2024-01-01,9.5,-2.0,4.0\n"


def fresh(path, careful=False, monkeypatch=None):
    if careful:
        monkeypatch.setattr(reading, "read_columns", lambda *args: None)
    return read_weather(path, lat=45.0)


@pytest.fixture
def path(tmp_path):
    p = tmp_path / "station.csv"
    p.write_text(TEXT)
    return p


@pytest.fixture
def plain(path, monkeypatch):
    """The columns as the row-by-row reading gives them (plain lists)."""
    with monkeypatch.context() as m:
        w = fresh(path, careful=True, monkeypatch=m)
        return {name: list(getattr(w, name)) for name in ("dates", "yrdoy", "tmax", "dayl")}


USES = {
    "equal": lambda c: (c == PLAIN[0], PLAIN[0] == c, c != PLAIN[0], c < PLAIN[0] + [0]),
    "index and slice": lambda c: (c[1], c[-1], c[1:4], c[::-2]),
    "len, iteration": lambda c: (len(c), bool(c), list(c), list(reversed(c)), tuple(c), [*c]),
    "search": lambda c: (c[2] in c, c.count(c[0]), c.index(c[3])),
    "arithmetic": lambda c: (c + [1], [1] + c, c * 2, 2 * c),
    "shown": lambda c: (repr(c), str(c), f"{c}"),
    "copied": lambda c: (pickle.loads(pickle.dumps(c)), copy.copy(c), copy.deepcopy(c), c.copy()),
    "libraries": lambda c: (np.array(c).tolist(), pd.Series(c).tolist(), sorted(c), max(c)),
    "json": lambda c: json.dumps(c, default=str),
    "changed": lambda c: (c.append(c[0]), c.pop(0), c.sort(reverse=True), c),
}
PLAIN = [None]  # the plain list of the case running, for the uses that compare with it


@pytest.mark.parametrize("name", ["dates", "yrdoy", "tmax", "dayl"])
@pytest.mark.parametrize("use", USES.values(), ids=USES)
def test_a_column_made_at_first_use_behaves_as_its_list(path, plain, name, use):
    column = getattr(fresh(path), name)
    assert type(column) not in (list, Column)  # read at once: the list is still to be made
    PLAIN[0] = plain[name]
    expected = use(list(plain[name]))
    assert use(column) == expected
    assert column == expected[-1] if use is USES["changed"] else column == plain[name]


def test_two_unmade_columns_compare_and_join_by_their_values(path, plain):
    one, other = fresh(path), fresh(path)
    assert one.tmax == other.tmax and not one.tmax != other.tmax and one.dates == other.dates
    one, other = fresh(path), fresh(path)
    assert one.tmax + other.tmax == plain["tmax"] * 2
    assert fresh(path) == fresh(path)


def test_the_engine_table_needs_no_list_and_follows_a_change(path):
    w = fresh(path)
    table = WeatherTable.from_weather(w)
    assert type(w.tmax) not in (list, Column) and table.tmax.dtype == np.float32
    w.tmax[0] = 40.0
    assert WeatherTable.from_weather(w).tmax[0] == np.float32(40.0) and table.tmax[0] != 40.0
