"""Weather tables of a block of cells made at once: the seasons of tables made one by one."""

import numpy as np
import pytest

from mzkit.core.engine import ParameterSet, WeatherTable, run_many
from mzkit.core.errors import ArgumentError, ArgumentTypeError

pytest.importorskip("mz")


@pytest.fixture
def block():
    """Three cells of two years of daily weather, as a block's buffers hold them."""
    days = 730
    doy = np.arange(days) % 365
    yrdoy = (2001 + np.arange(days) // 365) * 1000 + doy + 1
    season = np.sin((doy - 80) / 365 * 2 * np.pi).astype(np.float32)
    warm = np.arange(3, dtype=np.float32)[:, None]
    tmax = np.ascontiguousarray(22 + 10 * season + warm)
    return dict(yrdoy=yrdoy.astype(np.int32), tmax=tmax, tmin=tmax - np.float32(11),
                srad=np.full((3, days), 18.0, np.float32),
                dayl=[np.full(days, 13.5, np.float32)] * 3, twilen=[np.full(days, 14.25, np.float32)] * 3,
                sw=np.full(days, 0.2, np.float32), ll=np.full(days, 0.1, np.float32))


def one_by_one(columns, count):
    def row(value, i):
        return value[i] if isinstance(value, list) or np.ndim(value) == 2 else value
    return [WeatherTable(*(row(columns[n], i) for n in ("yrdoy", "tmax", "tmin", "srad", "dayl", "twilen", "sw",
                                                       "ll"))) for i in range(count)]


@pytest.mark.parametrize("change", [None, "float64 tmax", "strided srad"], ids=["as-they-are", "converted",
                                                                                  "strided"])
def test_tables_at_once_run_the_seasons_of_tables_one_by_one(tmp_path, block, change):
    from mzkit.inputs.example import sample_inputs

    if change == "float64 tmax":
        block["tmax"] = block["tmax"].astype(np.float64)
    elif change == "strided srad":
        block["srad"] = np.repeat(block["srad"], 2, axis=1)[:, ::2]
    params = [ParameterSet.load(sample_inputs().write(tmp_path / "crop").parent)]
    tables = WeatherTable.of_rows(3, **block)
    if change is None:  # the block's own memory, no copies
        assert all(np.shares_memory(t.tmax, block["tmax"]) and t.sw is block["sw"] for t in tables)
    seasons = [np.zeros(3, np.int32), np.arange(3, dtype=np.int32), np.full(3, 120, np.int32),
               np.full(3, 485, np.int32)]
    at_once, alone = (run_many(params, t, *seasons, threads=1) for t in (tables, one_by_one(block, 3)))
    for name in at_once.names:
        assert np.array_equal(getattr(at_once, name), getattr(alone, name), equal_nan=True), name


@pytest.mark.parametrize("name, value, error, match", [
    ("tmax", lambda b: b["tmax"][:2], ArgumentError, "tmax has 2 rows, not one for each of the 3 tables"),
    ("dayl", lambda b: b["dayl"][:2], ArgumentError, "dayl has 2 columns, not one for each of the 3 tables"),
    ("rain", lambda b: b["sw"], ArgumentTypeError, "no column rain"),
    ("srad", lambda b: None, ArgumentTypeError, r"give the column\(s\) srad"),
], ids=["rows", "sequence", "unknown", "missing"])
def test_tables_at_once_refuse_columns_that_do_not_fit(block, name, value, error, match):
    block[name] = value(block)
    with pytest.raises(error, match=match):
        WeatherTable.of_rows(3, **block)
