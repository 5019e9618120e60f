"""The ``mzkit`` command line.

    mzkit run RUNDIR --weather FILE [--lat DEG] [--sw X --ll Y] [--fill-gaps N] [--sow DATE] [--stop DATE]
              [--frost DEG|off] [--csv OUT] [--json OUT] [--plot OUT.png|.pdf|.svg]
    mzkit check RUNDIR
    mzkit example DIR [--force]
    mzkit batch FILE [--jobs N] [--dask ADDRESS | --scheduler-file FILE] [--shard I/N] [--out FILE] [--resume]
    mzkit calibrate OBS.csv --inputs DIR --fit cultivar.p1=100:400 [--out DIR] [--plot FILE] [--cv]
    mzkit sensitivity SITES.csv --inputs DIR --range cultivar.p1=150:300 [--method sobol|morris]
    mzkit grid CLIMATE.nc --inputs DIR --sowing 05-01 --out RESULT.nc [--plot MAP.png]
    mzkit outlook WEATHER --inputs DIR --sowing DATE --today DATE [--history FILE] [--years 1991-2020] [--plot OUT.png]
                  [--csv OUT] [--table sowings=05-01:06-30:7 p5=600:900:50]
    mzkit serve DIR [--port N]

Every command follows one policy of exit statuses, implemented once in
:func:`main` (with :func:`mzkit.commands.common.exit_status`) and shown at
the end of each command's ``--help``:

    0    success
    1    a failure while running, with a one-line message on standard error
    2    refused before the run started: a malformed command line, an input
         file that is missing or cannot be used, an output that would
         replace an input (nothing is written)
    130  interrupted (Ctrl-C)
    141  standard output closed by its reader (``mzkit batch ... | head``):
         the command stops quietly

A command does its checks and reads its inputs inside
:func:`~mzkit.commands.common.before_run`, so that what fails there is a
refusal; an output that would replace an input is refused by
:func:`~mzkit.commands.common.refuse_inputs_as_outputs`.
"""

from __future__ import annotations

import argparse
import importlib
import textwrap
import warnings

from ..core._version import __version__
from .common import EXIT_POLICY, PROG, add_verbose_option, exit_status, logging_to_stderr, show_warning

# The commands, in the order of the help: each module adds its parsers
# (``add_parser(sub)``) and sets each one's ``func``.
COMMANDS = ("run", "check", "example", "batch", "calibrate", "grid", "outlook", "serve")
HELP_WIDTH = 88


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog=PROG, description="Run and check maize phenology seasons with mz.",
                                     formatter_class=argparse.RawDescriptionHelpFormatter, epilog=EXIT_POLICY)
    parser.add_argument("--version", action="version", version=f"{PROG} {__version__}")
    add_verbose_option(parser, top=True)
    sub = parser.add_subparsers(dest="command", metavar="COMMAND")
    sub.required = True
    for name in COMMANDS:
        importlib.import_module(f".{name}", __name__).add_parser(sub)
    for command in sub.choices.values():
        add_verbose_option(command)
        with_exit_policy(command)
    return parser


def with_exit_policy(parser: argparse.ArgumentParser) -> None:
    """The exit statuses at the end of a command's --help (kept as laid
    out, the command's own text wrapped as argparse would)."""
    formatter = parser.formatter_class
    if not (isinstance(formatter, type) and issubclass(formatter, argparse.RawDescriptionHelpFormatter)):
        for name in ("description", "epilog"):
            text = getattr(parser, name)
            if text:
                setattr(parser, name, textwrap.fill(" ".join(text.split()), HELP_WIDTH))
        parser.formatter_class = argparse.RawDescriptionHelpFormatter
    parser.epilog = f"{parser.epilog}\n\n{EXIT_POLICY}" if parser.epilog else EXIT_POLICY


def main(argv=None) -> int:
    parser = build_parser()
    try:
        args = parser.parse_args(argv)
    except SystemExit as exc:  # usage errors (2) and --help (0)
        return int(exc.code or 0)
    return run_parsed(args)


def run_parsed(args) -> int:
    """A parsed command run under the one exit-status policy; warnings
    shown as one line each, and with -v the log on standard error."""
    def call():
        with warnings.catch_warnings(), logging_to_stderr(getattr(args, "verbose", 0)):
            warnings.showwarning = show_warning
            return args.func(args)

    return exit_status(getattr(args, "prog", PROG), call)


__all__ = ["main", "build_parser", "run_parsed", "COMMANDS"]
