"""Result frames as text: CSV and JSON records of pandas DataFrames, column
by column.

==================  ==========================================================
column dtype        written as
==================  ==========================================================
datetime64          ISO date (2024-04-25), blank for NaT
float32             the shortest text that reads back as the same
                    single-precision value (0.1, 12.5625), blank for NaN
float64             the same when the value is a single-precision one, else
                    the double's shortest text
integer, Int32      the number, blank for NA
bool                True or False
text, categorical   as is, blank for None/NA
==================  ==========================================================

``formats`` maps a column name to a function of one value that writes it
instead (for example :func:`mzkit.core.text.single_text`). Each distinct
value of a column is formatted once.
"""

from __future__ import annotations

import io
import json
import os

import numpy as np
import pandas as pd

from ..core.text import single_text


def text_columns(frame: pd.DataFrame, formats: dict | None = None) -> pd.DataFrame:
    """``frame`` with every column as its CSV texts (see the module's table)."""
    formats = formats or {}
    return pd.DataFrame({name: _texts(frame[name], formats.get(name)) for name in frame.columns},
                        index=frame.index, dtype=object)


def write_csv(frame: pd.DataFrame, path_or_file=None, formats: dict | None = None) -> str | None:
    """Write ``frame`` as CSV with a header line and ``\\n`` line ends; with no
    path or stream, return the text."""
    text = text_columns(frame, formats).to_csv(index=False, lineterminator="\n")
    if path_or_file is None:
        return text
    if hasattr(path_or_file, "write"):
        path_or_file.write(text)
    else:
        with open(os.fspath(path_or_file), "w", encoding="utf-8", newline="") as f:
            f.write(text)
    return None


def records(frame: pd.DataFrame) -> list[dict]:
    """Rows as dicts of JSON-ready values: dates as ISO texts, reals as the
    floats of their texts above, None where a value is missing."""
    columns = {name: _plain(frame[name]) for name in frame.columns}
    return [dict(zip(columns, values)) for values in zip(*columns.values())]


def plain_values(column: pd.Series) -> list:
    """A column as plain Python values: dates as :class:`datetime.date`,
    float32 values as the floats of their shortest texts, None where a value
    is missing (NaT, NA, NaN)."""
    missing = column.isna().to_numpy()
    if pd.api.types.is_datetime64_any_dtype(column.dtype):
        out = column.to_numpy().astype("datetime64[D]").astype(object)
    elif column.dtype == np.float32:
        out = np.array(single(column.to_numpy()), dtype=object)
    else:
        out = column.astype(object).to_numpy(copy=True)
    out[missing] = None
    return out.tolist()


def plain_rows(frame: pd.DataFrame) -> list[dict]:
    """Rows as dicts of :func:`plain_values`."""
    columns = {name: plain_values(frame[name]) for name in frame.columns}
    return [dict(zip(columns, values)) for values in zip(*columns.values())]


def single(values) -> list:
    """Doubles as the floats of their single-precision values' shortest
    texts (NaN as None)."""
    return [None if v != v else float(str(v)) for v in np.asarray(values, dtype=np.float32)]


def to_json(frame: pd.DataFrame) -> str:
    return json.dumps(records(frame))


def coded_texts(frame: pd.DataFrame, formats: dict | None = None) -> dict:
    """Each column of ``frame`` as ``(codes, texts)``: the distinct CSV
    texts of :func:`text_columns` (an object array) and each row's position
    in them (int64; -1 for a blank cell)."""
    formats = formats or {}
    return {name: _coded(frame[name], formats.get(name)) for name in frame.columns}


def _texts(column: pd.Series, fmt) -> np.ndarray:
    codes, texts = _coded(column, fmt)
    return np.append(texts, "").astype(object)[codes]


def _coded(column: pd.Series, fmt) -> tuple[np.ndarray, np.ndarray]:
    """(codes, texts) of one column (see :func:`coded_texts`)."""
    if fmt is None:
        quick = _counted_codes(column)
        if quick is not None:
            return quick
    missing = column.isna().to_numpy()
    if fmt is None and pd.api.types.is_datetime64_any_dtype(column.dtype):
        days = column.to_numpy().astype("datetime64[D]")
        codes, uniques = pd.factorize(days.view(np.int64))
        texts = np.datetime_as_string(uniques.astype("datetime64[D]")).astype(object)
    elif fmt is None and pd.api.types.is_bool_dtype(column.dtype) and not missing.any():
        codes, texts = column.to_numpy().astype(np.int64), np.array(["False", "True"], dtype=object)
    else:
        codes, uniques = pd.factorize(column[~missing])
        if fmt is None and column.dtype == np.float32:
            texts = single_texts(np.asarray(uniques, dtype=np.float32))
        else:
            fmt = fmt or (_real_text if pd.api.types.is_float_dtype(column.dtype) else str)
            texts = np.array([fmt(v) for v in uniques] + [""], dtype=object)[:-1]
        codes = _spread(codes, missing)
    codes = np.asarray(codes, dtype=np.int64)
    codes[missing] = -1
    return codes, texts


def _counted_codes(column: pd.Series):
    """(codes, texts) of a column of categories, or of dates or integers over
    a short span, without hashing a value: a category is its own code, a day
    or an integer its distance from the smallest. None for other columns,
    and where the span is long beside the column."""
    dtype = column.dtype
    if isinstance(dtype, pd.CategoricalDtype):
        texts = np.array([*map(str, dtype.categories), ""], dtype=object)[:-1]
        return _used(column.cat.codes.to_numpy().astype(np.int64), texts)
    if dtype.kind == "M":
        days = column.to_numpy().astype("datetime64[D]")
        return _spanned(days.view(np.int64), np.isnat(days),
                        lambda lo, hi: np.datetime_as_string(np.arange(lo, hi + 1).astype("datetime64[D]")))
    if pd.api.types.is_integer_dtype(dtype) and not pd.api.types.is_bool_dtype(dtype):
        missing = column.isna().to_numpy()
        return _spanned(column.to_numpy(dtype=np.int64, na_value=0), missing,
                        lambda lo, hi: np.arange(lo, hi + 1).astype(str))
    return None


def _spanned(numbers: np.ndarray, missing: np.ndarray, texts_of):
    """(codes, texts) of integers from their smallest one, ``texts_of(lo,
    hi)`` the texts of lo to hi; None when that span is long."""
    present = numbers[~missing]
    if not len(present):
        return np.full(len(numbers), -1, dtype=np.int64), np.empty(0, dtype=object)
    lo, hi = int(present.min()), int(present.max())
    if hi - lo >= max(2 * len(numbers), 256):
        return None
    codes = numbers - lo
    codes[missing] = -1
    return _used(codes, texts_of(lo, hi).astype(object))


def _used(codes: np.ndarray, texts: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """The codes and texts with the texts no row has left out (so that a
    long text no row holds does not widen the column)."""
    used = np.bincount(codes[codes >= 0], minlength=len(texts)) > 0
    if used.all():
        return codes, texts
    renumbered = np.append(np.cumsum(used) - 1, -1)
    return renumbered[codes], texts[used]


def _spread(codes: np.ndarray, missing: np.ndarray) -> np.ndarray:
    """Codes of the present values put back at their rows (-1 elsewhere)."""
    out = np.full(len(missing), -1, dtype=np.int64)
    out[~missing] = codes
    return out


def _plain(column: pd.Series) -> list:
    missing = column.isna().to_numpy()
    if pd.api.types.is_datetime64_any_dtype(column.dtype):
        out = np.datetime_as_string(column.to_numpy().astype("datetime64[D]")).astype(object)
    elif pd.api.types.is_float_dtype(column.dtype):
        out = _each_distinct(column, missing, lambda v: float(_real_text(v)))
    else:
        out = column.astype(object).to_numpy(copy=True)
    out[missing] = None
    return out.tolist()


def _each_distinct(column: pd.Series, missing: np.ndarray, fmt) -> np.ndarray:
    """``fmt`` of each value, computed once for each distinct value."""
    out = np.empty(len(column), dtype=object)
    present = column[~missing]
    if len(present):
        codes, uniques = pd.factorize(present)
        out[~missing] = np.array([fmt(v) for v in uniques], dtype=object)[codes]
    return out


def single_texts(values: np.ndarray) -> np.ndarray:
    """:func:`_real_text` of each single-precision value (an object array),
    in one step for the values NumPy writes as the same positional text
    (its shortest digits; finite, 0 or at least 1e-4 in size, no
    exponent), one at a time for the others."""
    written = values.astype(str)
    slow = ~np.isfinite(values) | ((np.abs(values) < 1e-4) & (values != 0)) | (np.char.find(written, "e") >= 0)
    texts = written.astype(object)
    texts[slow] = [_real_text(v) for v in values[slow]]
    return texts


def _real_text(v) -> str:
    """A real as the shortest text of its single-precision value when it is
    one (12.5625 and 0.1, not 0.10000000149011612), else of the double."""
    f = np.float32(v)
    if float(f) == float(v) and np.isfinite(f):
        return repr(float(single_text(f)))
    return repr(float(v))


__all__ = ["text_columns", "coded_texts", "single_texts", "write_csv", "records", "plain_values", "plain_rows", "single", "to_json"]
