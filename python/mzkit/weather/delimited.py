"""Delimited text tables: comma, tab or semicolon separated, a header line
of column names, one row a day."""

from __future__ import annotations

import csv
import io

from ..core.errors import WeatherError
from .raw import RawTable

DELIMITERS = {",": "comma", "\t": "tab", ";": "semicolon"}


def sniff_delimiter(header_line: str) -> str:
    """Tab if the header line holds one, else semicolon if it holds one,
    else comma."""
    for delimiter in ("\t", ";"):
        if delimiter in header_line:
            return delimiter
    return ","


def csv_rows(text: str, source: str, delimiter: str, first_line: int = 1):
    """(header, [(line number, cells), ...]) of a delimited text whose first
    line is line ``first_line`` of the file; blank lines are skipped."""
    reader = csv.reader(io.StringIO(text), delimiter=delimiter)
    offset = first_line - 1
    header = None
    rows = []
    try:
        for cells in reader:
            if not cells or all(not c.strip() for c in cells):
                continue  # blank line
            if header is None:
                header = [c.strip() for c in cells]
            else:
                rows.append((reader.line_num + offset, cells))
    except csv.Error as exc:
        raise WeatherError(f"not a CSV table: {exc}", reader.line_num + offset, source=source) from None
    if header is None:
        raise WeatherError("the weather table is empty", source=source)
    return header, rows


def read_table(text: str, source: str, delimiter=None, decimal: str = ".") -> RawTable:
    """A delimited table; ``delimiter`` None: from the header line."""
    if delimiter is None:
        first = next((line for line in text.splitlines() if line.strip()), "")
        delimiter = sniff_delimiter(first)
    if delimiter not in DELIMITERS:
        raise WeatherError(f"delimiter {delimiter!r}: use ',', '\\t' or ';'", source=source)
    if decimal not in (".", ","):
        raise WeatherError(f"decimal {decimal!r}: use '.' or ','", source=source)
    if decimal == delimiter:
        raise WeatherError(f"the decimal sign and the delimiter are both {decimal!r}", source=source)
    header, rows = csv_rows(text, source, delimiter)
    return RawTable(source=source, names=header, rows=rows, decimal=decimal)
