"""Delimited text tables, one row a day: cells separated by one character
(comma, tab, semicolon, ``|``, ...) or by blanks of any length
(``delimiter=" "``), a header line of column names unless ``names=`` gives
them.

Without ``delimiter=`` it is found from the first line: a tab if it holds
one, else a semicolon, else a comma, else blanks when it holds more than
one field separated by them. Cells may be quoted ("...") except in
blank-separated tables. ``decimal=","`` reads a decimal comma (not with a
comma delimiter).
"""

from __future__ import annotations

import csv
import io

from ..core.errors import WeatherError
from .raw import RawTable
from .source import Body, Format, Options, Source

DELIMITERS = {",": "comma", "\t": "tab", ";": "semicolon", " ": "blanks"}
BLANKS = " "


def sniff_delimiter(header_line: str) -> str:
    """Tab, semicolon or comma, the first the line holds; else blanks when
    it holds two fields or more, else comma."""
    for delimiter in ("\t", ";", ","):
        if delimiter in header_line:
            return delimiter
    return BLANKS if len(header_line.split()) > 1 else ","


def csv_rows(text: str, source: str, delimiter: str, first_line: int = 1, header: list | None = None):
    """(header, [(line number, cells), ...]) of a delimited text whose first
    line is line ``first_line`` of the file; blank lines are skipped. With
    ``header`` given, every line is a row."""
    if delimiter == BLANKS:
        return _blank_rows(text, source, first_line, header)
    reader = csv.reader(io.StringIO(text), delimiter=delimiter)
    offset = first_line - 1
    rows = []
    try:
        for cells in reader:
            if not cells or not "".join(cells).strip():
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


def _blank_rows(text, source, first_line, header):
    rows = []
    for number, line in enumerate(text.split("\n"), first_line):
        cells = line.split()
        if not cells:
            continue
        if header is None:
            header = cells
        else:
            rows.append((number, cells))
    if header is None:
        raise WeatherError("the weather table is empty", source=source)
    return header, rows


def read_table(src: Source, options: Options = Options()) -> RawTable:
    """A delimited table; ``options.delimiter`` None: from the first line."""
    delimiter, decimal = _cutting(src, options)
    names = None if options.names is None else [str(n).strip() for n in options.names]
    assert src.text is not None, "a delimited table is read from text"
    header, rows = csv_rows(src.text, src.name, delimiter, header=names)
    return RawTable(source=src.name, names=header, rows=rows, decimal=decimal)


def table_body(src: Source, options: Options = Options()) -> Body | None:
    """The :class:`Body` of a table without quotes, cut by one character,
    with a decimal point; None for any other."""
    delimiter, decimal = _cutting(src, options)
    if delimiter == BLANKS or decimal != "." or '"' in (src.text or ""):
        return None
    names = None if options.names is None else [str(n).strip() for n in options.names]
    return text_body(RawTable(source=src.name, names=[], rows=[]), src, 0, delimiter, names)


def text_body(raw: RawTable, src: Source, first: int, delimiter: str, names: list | None = None) -> Body | None:
    """The :class:`Body` of the table that starts on line ``first + 1`` of
    ``src`` (its header line the first line that is not blank, unless
    ``names`` are given); None for a table without rows."""
    numbered = ((i, offset, line) for i, (offset, line) in enumerate(src.leading_lines()) if i >= first)
    found = next(((i, offset, line) for i, offset, line in numbered if line.strip()), None)
    if found is None:
        return None
    start, offset, line = found
    if names is None:
        names = [c.strip() for c in next(csv.reader([line], delimiter=delimiter))]
        start, offset = start + 1, offset + len(line) + 1
    raw.names = names
    return Body(raw, (src.text or "")[offset:], start + 1, delimiter)


def _cutting(src: Source, options: Options) -> tuple:
    """The (delimiter, decimal sign) of a table, checked."""
    source, decimal, delimiter = src.name, options.decimal, options.delimiter
    if delimiter is None:
        delimiter = sniff_delimiter(src.first_line)
    if not isinstance(delimiter, str) or len(delimiter) != 1 or delimiter in "\n\r\"":
        raise WeatherError(f"delimiter {delimiter!r}: give one character (',', '\\t', ';', '|', ...; ' ' for blanks)",
                           source=source)
    if decimal not in (".", ","):
        raise WeatherError(f"decimal {decimal!r}: use '.' or ','", source=source)
    if decimal == delimiter:
        raise WeatherError(f"the decimal sign and the delimiter are both {decimal!r}", source=source)
    return delimiter, decimal


FORMAT = Format("table", lambda source: True, read_table, body=table_body)
