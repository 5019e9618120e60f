"""The reading options of :func:`mzkit.read_weather` given as text: one
table for the command line's flags (``--columns tmax=Tmax,srad=Rg``) and a
batch file's ``weather.<option>`` columns.

============  ==========================  =====================================
option        text                        value passed to read_weather
============  ==========================  =====================================
format        table, power or cabo        the same text
columns       tmax=Tmax,srad=Rg,sw=       {"tmax": "Tmax", "srad": "Rg",
                                          "sw": None} (blank: ignore it)
units         srad=kJ/m2/d,tmax=degF      {"srad": "kJ/m2/d", "tmax": "degF"}
names         date,tmax,tmin,srad         a list of names
date_format   %d.%m.%Y                    the same text
delimiter     ; or | or tab or space      one character (space: blanks)
decimal       . or ,                      the same text
duplicates    error, first or last        the same text
missing       NA,-88.8                    a list of markers
srad          estimate                    the same text
fill_gaps     3                           a whole number
============  ==========================  =====================================

Pairs and lists are separated by commas or semicolons (a batch CSV cell
holding commas is quoted).
"""

from __future__ import annotations

import re

from ..core.errors import WeatherError


def _text(text: str):
    return text


def _pairs(text: str) -> dict:
    pairs = {}
    for item in filter(None, (p.strip() for p in re.split(r"[,;]", text))):
        name, sep, value = item.partition("=")
        if not sep or not name.strip():
            raise ValueError(f"{item!r} is not NAME=VALUE")
        pairs[name.strip()] = value.strip() or None
    return pairs


def _list(text: str) -> list:
    return [p.strip() for p in re.split(r"[,;]", text) if p.strip()]


def _delimiter(text: str) -> str:
    named = {"tab": "\t", "\\t": "\t", "space": " ", "blank": " ", "blanks": " ", "comma": ",", "semicolon": ";"}
    return named.get(text.lower(), text) if text.strip() else " "


def _whole(text: str) -> int:
    return int(text)


# option -> (parser of its text, the text's form, what it sets)
READ_OPTIONS = {
    "format": (_text, "FORMAT", "the file's format: table, power or cabo (default: recognised from the content)"),
    "columns": (_pairs, "NAME=COLUMN,...", "the file's names of the table's columns, tmax=Tmax,srad=Rg (sw=: "
                                           "ignore the file's sw)"),
    "units": (_pairs, "NAME=UNIT,...", "units of tmax, tmin and srad: degC, K, degF; MJ/m2/d, kJ/m2/d, J/m2/d, "
                                       "W/m2, kWh/m2/d"),
    "names": (_list, "NAME,...", "column names of a table without a header line"),
    "date_format": (_text, "CODES", "strptime codes of the date column, such as %%d.%%m.%%Y (default: ISO, "
                                    "year-and-day and unambiguous common layouts)"),
    "delimiter": (_delimiter, "CHAR", "cell delimiter: one character, tab or space (blanks of any length); "
                                      "default: from the first line"),
    "decimal": (_text, "CHAR", "decimal sign, . or , (default .)"),
    "duplicates": (_text, "RULE", "a date on two rows with other values: error (default), first or last"),
    "missing": (_list, "MARKER,...", "more missing-value markers, such as NA,-88.8"),
    "srad": (_text, "estimate", "estimate radiation from tmax - tmin and the latitude (Hargreaves-Samani) for "
                                "a file without it"),
    "fill_gaps": (_whole, "N", "fill runs of up to N days without a value by linear interpolation"),
}


def parse_option(name: str, text, spelled: str | None = None):
    """The value of option ``name`` from its text (values that are not
    text pass as they are). ``spelled``: how the caller names the option
    in errors (--columns, the column weather.columns)."""
    if not isinstance(text, str):
        return text
    parse = READ_OPTIONS[name][0]
    try:
        return parse(text.strip() if name != "delimiter" else text)
    except ValueError as exc:
        raise WeatherError(f"{spelled or name} {text!r}: {exc}") from None


def flag(name: str) -> str:
    """The command-line flag of an option: date_format -> --date-format."""
    return "--" + name.replace("_", "-")


_ARGUMENT = re.compile(r"\b(" + "|".join(sorted(READ_OPTIONS, key=len, reverse=True)) + r"|lat|sw|ll)=(\S?)")


def as_flags(message: str) -> str:
    """A reader's message with the Python arguments it names (columns=,
    srad='estimate') spelled as the command line's flags (--columns,
    --srad 'estimate')."""
    def spelled(m):
        after = m.group(2)
        return flag(m.group(1)) + ("" if after in ("", ";", ",", ")", ".") else " ") + after

    return _ARGUMENT.sub(spelled, message)


def option_text(value) -> str:
    """The text of an option's value, as :func:`parse_option` reads it back."""
    if isinstance(value, dict):
        return ";".join(f"{k}={'' if v is None else v}" for k, v in value.items())
    if isinstance(value, (list, tuple)):
        return ";".join(map(str, value))
    return {"\t": "tab", " ": "space"}.get(value, str(value))
