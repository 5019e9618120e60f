"""The season interpreter finds the same facts whatever the layout of the
weather table: consecutive days, days missing before the sowing day, or
days out of order before it."""

import dataclasses

import numpy as np
import pandas as pd
import pytest

import mzkit
from mzkit.core.interpret import interpret
from mzkit.inputs.example import sample_weather_rows, write_example
from mzkit.native import ParameterSet, WeatherTable, run_many

SOW = 30  # the sowing row of the full table


@pytest.fixture(scope="module")
def sample(tmp_path_factory):
    directory = tmp_path_factory.mktemp("sample")
    write_example(directory)
    rows = pd.DataFrame(sample_weather_rows())
    wet = WeatherTable.from_weather(mzkit.read_weather(rows))
    dry = WeatherTable.from_weather(mzkit.read_weather(rows.assign(sw=rows["ll"])))
    return ParameterSet.load(directory), wet, dry


def _rows(table, keep):
    return WeatherTable(**{f.name: None if getattr(table, f.name) is None else getattr(table, f.name)[keep]
                           for f in dataclasses.fields(table)})


LAYOUTS = {
    "consecutive days": (slice(None), SOW),
    "days missing before sowing": (np.r_[0:10, 20:220], SOW - 10),
    "out of order before sowing": (np.r_[SOW - 1:-1:-1, SOW:220], SOW),
}


def _facts(params, tables, sow, frost):
    res = run_many([params], tables, [0] * len(tables), range(len(tables)), [sow] * len(tables),
                   [len(t) for t in tables])
    return interpret(res, tables, range(len(tables)), [sow] * len(tables), False, frost)


@pytest.mark.parametrize("layout", LAYOUTS)
def test_the_layout_of_the_table_changes_no_fact(sample, layout):
    params, wet, dry = sample
    keep, sow = LAYOUTS[layout]
    # A frost threshold the sample reaches after emergence, and a dry bed's crop failure.
    want = _facts(params, [wet, dry], SOW, frost=8.0)
    got = _facts(params, [_rows(wet, keep), _rows(dry, keep)], sow, frost=8.0)
    assert (want.frost_day >= 0).any() and want.failure.tolist() == [0, 1]
    for name in ("end", "last_stage", "event_das", "failure", "frost_killed", "days"):
        assert np.array_equal(getattr(got, name), getattr(want, name)), name
    assert np.array_equal(got.event_tt, want.event_tt, equal_nan=True)
    for name in ("event_day", "failure_day", "frost_day", "end_day"):  # rows: the same days
        assert np.array_equal(got.dates(getattr(got, name)), want.dates(getattr(want, name))), name
