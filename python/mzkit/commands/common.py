"""What every command shares: its options for progress, dates and frost,
the checks of output paths, how warnings are shown, and the one policy of
exit statuses (:func:`exit_status`)."""

from __future__ import annotations

import argparse
import contextlib
import errno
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


def days_option(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value < 1:
        raise argparse.ArgumentTypeError(f"{text!r} is not a whole number of days of at least 1")
    return value


def add_season_end_options(parser, *, harvest: bool = True, max_days: bool = True) -> None:
    """--end-at-frost, --max-days N and --harvest-by DATE: the season ends a
    modeller chooses (default: none)."""
    parser.add_argument("--end-at-frost", action="store_true",
                        help="end each season on its killing frost (end: killed by frost; nothing after that day)")
    if max_days:
        parser.add_argument("--max-days", type=days_option, metavar="N",
                            help="simulate at most N days, the sowing day included (end: season limit)")
    if harvest:
        parser.add_argument("--harvest-by", type=date_option, metavar="DATE",
                            help="the latest harvest, 2024-10-15 or 2024289: no day after it is simulated "
                                 "(end: season limit)")


def show_warning(message, category, filename, lineno, file=None, line=None):
    """A warning as one line on standard error, like the errors."""
    text = str(message).splitlines()[0] if str(message) else category.__name__
    print(f"{PROG}: warning: {text}", file=sys.stderr)


def check_output(option: str, path: str):
    """Refuse, before the run, an output file whose folder does not exist
    or that names a folder."""
    folder = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(folder):
        raise Refused(f"{option} {path}: the folder {os.path.dirname(path) or '.'} does not exist")
    if os.path.isdir(path):
        raise Refused(f"{option} {path}: is a folder, not a file name")


# --- what a command may write ---------------------------------------------------

def _identity(path):
    """What names one file: its device and inode when it exists, else its
    resolved absolute path."""
    try:
        st = os.stat(path)
    except OSError:
        return os.path.realpath(os.path.abspath(path))
    return (st.st_dev, st.st_ino)


def refuse_inputs_as_outputs(outputs, inputs) -> None:
    """Refuse (:class:`Refused`) an output that is an input of the run, or
    two outputs naming one file, before anything is written.

    ``outputs``: (option, path) pairs of the files the command would write;
    ``inputs``: (what, path) pairs of the files it reads ("the batch file",
    "a weather file", ...)."""
    read = {}
    for what, path in inputs:
        if path is not None:
            read.setdefault(_identity(path), what)
    written = {}
    for option, path in outputs:
        key = _identity(path)
        if key in read:
            raise Refused(f"{option} {path}: is {read[key]}, an input of this run; writing it would replace "
                          "the input: give another name")
        if key in written:
            raise Refused(f"{option} {path}: is the {written[key]} file too: give two names")
        written[key] = option


def rundir_files(rundir, fileid: int = 1) -> list:
    """The input files of a run directory as (what, path) pairs for
    :func:`refuse_inputs_as_outputs`: the three files it loads when they can
    be found, else the run-input file alone (its faults are reported where
    it is run)."""
    from ..inputs.checker import check_run
    from ..inputs.records import run_input_name

    what = f"a file of the run directory {rundir}"
    try:
        loaded = check_run(rundir, fileid)
    except (MzkitError, OSError, ValueError):  # the run itself reports what is wrong
        return [(what, os.path.join(rundir, run_input_name(fileid)))]
    return [(what, p) for p in (loaded.run_input, loaded.crop_file, loaded.ecotype_file)]


# --- the exit status of every command -------------------------------------------

EXIT_OK = 0
EXIT_FAILED = 1        # a failure while the run went on
EXIT_REFUSED = 2       # refused before a run starts: usage, unreadable inputs, outputs that replace inputs
EXIT_INTERRUPTED = 130  # Ctrl-C
EXIT_BROKEN_PIPE = 141  # standard output closed by its reader (``| head``): 128 + SIGPIPE, as the shell reports

EXIT_POLICY = """\
exit status:
  0    success
  1    a failure while running (a one-line message on standard error)
  2    refused before the run started: a malformed command line, an input file that is
       missing or cannot be used, an output that would replace an input
  130  interrupted (Ctrl-C)
  141  standard output closed by its reader (as in | head): nothing more is printed"""


class Refused(MzkitError, ValueError):
    """What a command refuses before its run starts (exit status 2)."""


class Interrupted(KeyboardInterrupt):
    """Ctrl-C, with what the command adds to "interrupted" (where the work done is)."""

    def __init__(self, note: str = ""):
        super().__init__(note)
        self.note = note


# Errors that, raised while a command checks its arguments and reads its
# inputs, mean the run cannot start.
START_ERRORS = (MzkitError, OSError, ValueError, ImportError)


@contextlib.contextmanager
def before_run():
    """Inside: the checks and readings before a run starts; their errors
    become :class:`Refused` (exit status 2)."""
    try:
        yield
    except Refused:
        raise
    except START_ERRORS as exc:
        from ..core.errors import error_line

        raise Refused(error_line(exc)) from exc


def _broken_pipe(exc: BaseException) -> bool:
    return isinstance(exc, BrokenPipeError) or (isinstance(exc, OSError) and exc.errno == errno.EPIPE)


def _quiet_stdout() -> None:
    """Point standard output at the null device, so that the interpreter's
    last flush at exit does not fail on the closed pipe again."""
    try:
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, sys.stdout.fileno())
        os.close(null)
    except (OSError, ValueError, AttributeError):
        pass  # not a file descriptor (tests capture it): nothing to flush at exit


def exit_status(prog: str, call) -> int:
    """``call()`` under the one exit-status policy of the commands (see
    EXIT_POLICY): its return value or 0, else one line on standard error."""
    try:
        return call() or EXIT_OK
    except KeyboardInterrupt as exc:
        note = getattr(exc, "note", "")
        print(f"{prog}: interrupted" + (f"; {note}" if note else ""), file=sys.stderr)
        return EXIT_INTERRUPTED
    except Refused as exc:
        print(f"{prog}: error: {_line(exc)}", file=sys.stderr)
        return EXIT_REFUSED
    except Exception as exc:  # noqa: BLE001 - every error ends as one line
        if _broken_pipe(exc):
            _quiet_stdout()
            return EXIT_BROKEN_PIPE
        from ..core.errors import error_line

        print(f"{prog}: error: {error_line(exc)}", file=sys.stderr)
        return EXIT_FAILED


def _line(exc) -> str:
    text = str(exc)
    return text.splitlines()[0] if text else type(exc).__name__
