"""The ``mzkit`` command line.

    mzkit run RUNDIR --weather FILE [--lat DEG] [--sw X --ll Y] [--fill-gaps N] [--sow DATE] [--stop DATE]
              [--frost DEG|off] [--csv OUT] [--json OUT] [--plot OUT.png|.pdf|.svg]
    mzkit check RUNDIR
    mzkit example DIR [--force]
    mzkit batch FILE [--jobs N] [--dask ADDRESS] [--out FILE] [--resume]
    mzkit calibrate OBS.csv --inputs DIR --fit cultivar.p1=100:400 [--out DIR] [--plot FILE] [--cv]
    mzkit sensitivity SITES.csv --inputs DIR --range cultivar.p1=150:300 [--method sobol|morris]

Exit status 0 on success; 1 with a one-line message on standard error for
any error (2 for a malformed command line).
"""

from __future__ import annotations

import argparse
import importlib
import sys
import warnings

from ..core.errors import error_line
from .common import PROG, show_warning

# The commands, in the order of the help: each module adds its parsers
# (``add_parser(sub)``) and sets each one's ``func``.
COMMANDS = ("run", "check", "example", "batch", "calibrate", "grid")


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog=PROG, description="Run and check maize phenology seasons with mz.")
    sub = parser.add_subparsers(dest="command", metavar="COMMAND")
    sub.required = True
    for name in COMMANDS:
        importlib.import_module(f".{name}", __name__).add_parser(sub)
    return parser


def main(argv=None) -> int:
    parser = build_parser()
    try:
        args = parser.parse_args(argv)
    except SystemExit as exc:  # usage errors (2) and --help (0)
        return int(exc.code or 0)
    try:
        with warnings.catch_warnings():
            warnings.showwarning = show_warning
            return args.func(args) or 0
    except Exception as exc:  # every error ends as one line and status 1
        print(f"{PROG}: error: {error_line(exc)}", file=sys.stderr)
        return 1


__all__ = ["main", "build_parser", "COMMANDS"]
