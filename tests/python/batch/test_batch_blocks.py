"""Rows of native groups as blocks of text, and their way to the file in
batch order."""

import csv
import datetime as dt

import numpy as np
import pytest

from mzkit.batch import BatchRun
from mzkit.capabilities.batch.groups import group_block
from mzkit.capabilities.batch.runner import _InOrder
from mzkit.capabilities.batch.workers import RunOptions
from mzkit.results.batch import SEASON_COLUMNS, csv_lines, row_cells, rows_block

pytest.importorskip("mz")


def test_a_group_block_holds_the_lines_the_row_writer_writes(sample, inputs, tmp_path):
    """Matured, late, stopped, refused, unreadable and failed runs, quoted
    identifiers: the block's text, made column by column, is the text of
    its values written row by row."""
    w = sample / "weather.csv"
    runs = [BatchRun(run_id="a,1", weather=w, inputs=inputs, ids={"site": 'x"y'}),
            BatchRun(run_id="late", weather=w, inputs=inputs, sowing=dt.date(2024, 9, 1), ids={"site": "s"}),
            BatchRun(run_id="bad", weather=w, inputs=inputs, overrides={"cultivar.p1": -5.0}),
            BatchRun(run_id="stop", weather=w, rundir=sample, sowing=dt.date(2024, 5, 1), stop=dt.date(2024, 6, 9)),
            BatchRun(run_id="nowx", weather=tmp_path / "none.csv", inputs=inputs),
            BatchRun(run_id="deep", weather=w, inputs=inputs, overrides={"planting.sdepth": 30.0})]
    items = list(zip([3, 4, 7, 8, 9, 10], runs))
    block = group_block(items, RunOptions(text=False, id_columns=("site",)))
    rows = [(run.run_id, run.ids.get("site"), *values) for run, values in zip(runs, block.values)]
    assert block.text == csv_lines([row_cells(values, 2) for values in rows])[0]
    assert block.piece(1, 3) == "".join(block.text.splitlines(keepends=True)[1:3])
    assert [v[0] for v in block.values] == ["ok", "ok", "input error", "ok", "input error", "crop failure"]
    assert block.counts == {"ok": 3, "input error": 2, "crop failure": 1}
    assert block.indices.tolist() == [3, 4, 7, 8, 9, 10]


def _block(indices):
    rows = [(f"r{i}", "ok", *[None] * (len(SEASON_COLUMNS) - 1)) for i in indices]
    return rows_block(indices, rows, 1, keep=False)


def _released(pieces):
    return [line.split(",")[0] for block, a, b in pieces for line in block.piece(a, b).splitlines()]


@pytest.mark.parametrize("arrivals, lost, order", [
    ([[4, 5], [0, 2], [6]], [], ["r0", "r2", "r4", "r5", "r6"]),
    # runs put back from a dead worker come with later runs in one block
    ([[5, 6, 0], [2, 4]], [], ["r0", "r2", "r4", "r5", "r6"]),
    ([[5, 6], [0], [4]], [2], ["r0", "r4", "r5", "r6"]),
], ids=["in-order", "split-block", "lost-run"])
def test_rows_leave_in_batch_order(arrivals, lost, order):
    # runs 1 and 3 were done before (a resume)
    in_order = _InOrder(np.array([0, 2, 4, 5, 6]))
    out = []
    for index in lost:
        out += in_order.drop(index)
    for indices in arrivals:
        out += in_order.add(_block(indices))
    assert _released(out) == order and in_order.rest() == []


def test_rows_held_when_the_batch_stops_come_in_batch_order():
    in_order = _InOrder(np.array([0, 1, 2, 3, 4]))
    assert in_order.add(_block([3, 4, 1])) == []
    assert _released(in_order.rest()) == ["r1", "r3", "r4"]


def test_packed_runs_come_back_equal_sharing_what_they_shared(inputs):
    from mzkit.capabilities.batch.description import pack_runs, unpack_runs

    runs = [BatchRun(run_id=f"r{k}", weather="w.csv", inputs=inputs, sowing=dt.date(2024, 5, 1 + k),
                     overrides={"cultivar.p1": 200.0 + k}, ids={"site": "s"}) for k in range(3)]
    back = unpack_runs(pack_runs(list(zip([4, 6, 9], runs))))
    assert [i for i, _ in back] == [4, 6, 9] and [run for _, run in back] == runs
    assert back[0][1].inputs is back[2][1].inputs and back[0][1].ids is not back[1][1].ids
    assert unpack_runs(pack_runs([])) == []


@pytest.mark.parametrize("texts", [
    ["plain", "2024-05-01", "12.5625"],
    ["a,b", 'say "hi"', "two\nlines", "carriage\rreturn"],
    ["Ávila", "São Paulo, BR", "naïve\"q"],
    ["", "", ""],
], ids=["plain", "quoted", "not-ascii", "blank"])
def test_a_block_of_coded_columns_is_what_the_row_writer_writes(texts):
    """Cells given as each column's distinct texts and the rows' codes (-1
    blank): the same text and line ends as the CSV writer row by row."""
    from mzkit.results.batch import csv_block

    codes = np.array([0, 2, -1, 1, 0, 2])
    columns = [(codes, texts), (codes[::-1].copy(), texts), (np.arange(6) % 2, ["x", texts[1]])]
    cells = [[t[c] if c >= 0 else "" for c in codes.tolist()] for codes, t in columns]
    rows = [list(row) for row in zip(*cells)]
    text, ends = csv_block(columns)
    expected, expected_ends = csv_lines(rows)
    assert text == expected and ends.tolist() == expected_ends.tolist()


def test_a_cell_holding_a_nul_is_written_as_the_row_writer_writes_it():
    from mzkit.results.batch import csv_block

    def written(write, cells):  # the text, or the error of a csv module that cannot write a NUL (3.10)
        try:
            return write(cells)[0]
        except csv.Error as exc:
            return str(exc)

    columns = [(np.array([0, 1]), ["a\0b", "c"]), (np.array([1, 0]), ["d", "e"])]
    assert written(csv_block, columns) == written(csv_lines, [["a\0b", "e"], ["c", "d"]])


def test_single_precision_texts_in_one_step_are_each_values_own():
    """Thermal times and values at the edges of NumPy's positional writing
    (exponents, tiny and huge values, infinities): the texts made in one
    step are those made value by value."""
    from mzkit.results.table import _real_text, single_texts

    rng = np.random.default_rng(7)
    values = np.concatenate([
        (rng.random(20000) * 6000).astype(np.float32), np.arange(0, 50, 0.0625, dtype=np.float32),
        rng.integers(0, 2**32, 20000, dtype=np.uint64).astype(np.uint32).view(np.float32),
        np.float32([0.0, -0.0, 1e-4, 9.999999e-05, 1e-45, 1e7, 16777216.0, 1e8, 3.4e38, np.inf, -np.inf])])
    values = values[~np.isnan(values)]
    assert single_texts(values).tolist() == [_real_text(v) for v in values]


@pytest.mark.parametrize("span", [3, 10**6], ids=["short-span", "long-span"])
def test_columns_coded_by_their_numbers_give_each_values_own_text(span):
    """Dates, integers (nullable or not) and categories (some never used)
    coded without hashing, or hashed where the span is long: each cell's
    text is the value's own, blank where it is missing."""
    import pandas as pd

    from mzkit.results.table import text_columns

    days = np.array([0, span, -1, span, 1]).astype("timedelta64[D]") + np.datetime64("2024-02-28")
    days[2] = np.datetime64("NaT")
    ints = np.array([-span, 0, 7, span, 7])
    frame = pd.DataFrame({
        "date": days, "int": ints, "nullable": pd.array([span, None, -2, 0, span], dtype="Int32"),
        "category": pd.Categorical(["late", None, "ok", "late", "ok"],
                                   categories=["a long category no row holds", "late", "ok"])})
    expected = {
        "date": ["" if np.isnat(d) else str(d) for d in days],
        "int": [str(v) for v in ints],
        "nullable": ["" if v is pd.NA else str(v) for v in frame["nullable"]],
        "category": ["late", "", "ok", "late", "ok"]}
    assert text_columns(frame).to_dict("list") == expected
