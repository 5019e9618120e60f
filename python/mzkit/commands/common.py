"""What every command shares: its options for progress, dates and frost,
the checks of output paths, and how warnings are shown."""

from __future__ import annotations

import argparse
import os
import sys

from ..core.errors import MzkitError

PROG = "mzkit"


def add_progress_options(parser, what: str = "progress bar") -> None:
    """--progress / --quiet: show progress off a terminal too, or never
    (default: when standard error is a terminal)."""
    shown = f"the {what}" if what.endswith("bar") else what
    bar = parser.add_mutually_exclusive_group()
    bar.add_argument("--progress", dest="progress", action="store_true", default=None,
                     help=f"show {shown} even when standard error is not a terminal")
    bar.add_argument("--quiet", "-q", dest="progress", action="store_false", help=f"no {what}")


DATE_FORMS = "2024-04-25 or 2024116 (year and day of year)"


def date_option(text: str):
    from ..core.dates import parse_date

    try:
        return parse_date(text)
    except (ValueError, TypeError):
        raise argparse.ArgumentTypeError(f"{text!r} is not a date: use {DATE_FORMS}") from None


def frost_option(text: str):
    if text.strip().lower() in ("off", "none", "no"):
        return None
    try:
        return float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is neither a temperature in degC nor 'off'") from None


def show_warning(message, category, filename, lineno, file=None, line=None):
    """A warning as one line on standard error, like the errors."""
    text = str(message).splitlines()[0] if str(message) else category.__name__
    print(f"{PROG}: warning: {text}", file=sys.stderr)


def check_output(option: str, path: str):
    """Refuse an output file whose folder does not exist before the run."""
    folder = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(folder):
        raise MzkitError(f"{option} {path}: the folder {os.path.dirname(path) or '.'} does not exist")
    if os.path.isdir(path):
        raise MzkitError(f"{option} {path}: is a folder, not a file name")
