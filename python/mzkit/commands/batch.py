"""``mzkit batch FILE [--jobs N] [--dask ADDRESS] [--out FILE] [--resume] [--frost DEG|off]``

Runs every row of a batch file and writes the results table (CSV on
standard output without --out), one row per run in the order of the batch
file. A one-line summary goes to standard error. Exit status: 0 when every
run finished without an error (crop failures are results), 1 when a run
reported an input error or another error, did not finish, or the output
could not be written (run again with --resume), 2 for a batch that cannot
start (a bad batch file, or another batch writing the same --out).
"""

from __future__ import annotations

import argparse
import sys

from .common import add_progress_options
from .run import add_reading_flags, reading_options

PROG = "mzkit batch"

EPILOG = """\
batch file columns:
  run_id, rundir (a directory of input files), weather, lat, sowing, stop, fileid,
  sw and ll (seed-layer soil water for weather without such columns); record.field
  columns (planting.pltpop, cultivar.p1, ...) override single input values;
  weather.columns, weather.units, weather.format, weather.date_format, ... give the
  row's weather reading options (as the flags below: tmax=Tmax;srad=Rg); any other
  column is an identifier, copied into the results as text. Relative paths are taken
  from the batch file's directory.

results columns (one row per run, in batch order):
  status        ok, crop failure, input error or error (--resume runs errors again)
  end           matured, crop failure, stopped (the row's stop date came first) or
                weather ended (the weather table ran out first)
  end_date, last_stage, failure, failure_date
  sowing ... maturity   the date of each stage event (a failed crop has no maturity)
  season_days   days from sowing to maturity; blank when the crop did not mature
  days          days simulated, the sowing day included, whatever ended the season
  thermal_time  degC.d since sowing at the last day (the sowing day's own not counted)
  frost_date    the first day after emergence with tmin at or below --frost (blank: none)
  frost_killed  True when the maturity came after that frost (the engine's dates are kept)

exit status:
  0 every run finished without an error (crop failures are results)
  1 a run reported an error or did not finish, or --out could not be written:
    run the same command again with --resume to continue
  2 the batch cannot start
"""


def add_parser(subparsers):
    from .common import frost_option
    from ..results.season import DEFAULT_FROST

    p = subparsers.add_parser(
        "batch", help="run the seasons of a batch file on worker processes or a Dask cluster",
        description="Run the seasons of a batch file (CSV, one row per run) and gather one results row "
                    "per run.",
        formatter_class=argparse.RawDescriptionHelpFormatter,
        epilog=EPILOG)
    p.add_argument("file", metavar="FILE", help="batch file (CSV, one row per run)")
    p.add_argument("--jobs", "-j", type=int, metavar="N",
                   help="local worker processes (default: 4, each running its seasons on its share of the cores)")
    p.add_argument("--threads", type=int, metavar="N",
                   help="threads of each worker's seasons (default: the cores shared out among the workers)")
    p.add_argument("--engine", choices=("native", "daily"), default="native",
                   help="native: seasons in groups in C++ (default); daily: one season at a time through the "
                        "daily call, the reference")
    p.add_argument("--dask", metavar="ADDRESS", help="run on the Dask scheduler at ADDRESS instead")
    p.add_argument("--out", "-o", metavar="FILE",
                   help="results file, .csv or .parquet (default: CSV on standard output)")
    p.add_argument("--resume", action="store_true",
                   help="continue a batch: keep the rows already in --out, run again the runs whose row is an "
                        "error, and add the others")
    p.add_argument("--daily", metavar="DIR", help="write each run's daily table to DIR/<run id>.csv")
    p.add_argument("--sw", type=float, metavar="CM3/CM3",
                   help="seed-layer soil water for weather files without an sw column (and rows without sw)")
    p.add_argument("--ll", type=float, metavar="CM3/CM3",
                   help="its lower limit, for weather files without an ll column (and rows without ll)")
    p.add_argument("--frost", type=frost_option, default=DEFAULT_FROST, metavar="DEG|off",
                   help="killing frost: a minimum temperature at or below DEG degC after emergence (default "
                        "-2; off: no frost rule)")
    p.add_argument("--workdir", metavar="DIR",
                   help="where the runs' working directories go (default: /dev/shm when writable, else the "
                        "temporary directory)")
    add_progress_options(p)
    add_reading_flags(p)
    p.set_defaults(func=run)
    return p


def _with_reading(path, reading: dict):
    """The batch file, or its runs with the weather reading flags given
    where a row gives no weather.<option> of its own."""
    if not reading:
        return path
    from ..capabilities.batch.description import read_batch

    runs = read_batch(path)
    for run in runs:
        run.reading = {**reading, **run.reading}
    return runs


def run(args) -> int:
    from ..core.errors import MzkitError
    from ..core.errors import BatchError
    from ..results.batch import OutputError
    from ..capabilities.batch.runner import run_batch
    from ..capabilities.batch.workers import WorkerStartError

    if args.jobs is not None and args.jobs < 1:
        return _fail("--jobs must be at least 1")
    if args.threads is not None and args.threads < 1:
        return _fail("--threads must be at least 1")
    if args.jobs is not None and args.dask:
        return _fail("give --jobs or --dask, not both")
    if args.resume and not args.out:
        return _fail("--resume needs --out")
    try:
        batch = _with_reading(args.file, reading_options(args))
        report = run_batch(batch, jobs=args.jobs, dask=args.dask, out=args.out or sys.stdout,
                           resume=args.resume, daily=args.daily, progress=args.progress, keep=False,
                           work_root=args.workdir, sw=args.sw, ll=args.ll, engine=args.engine,
                           threads=args.threads, frost=args.frost)
    except OutputError as exc:
        print(f"{PROG}: error: {exc.path}: cannot write the results ({exc.reason}); the rows written so far "
              "are kept: run the same command again with --resume to continue", file=sys.stderr)
        return 1
    except (BatchError, MzkitError, WorkerStartError, OSError, ImportError) as exc:
        return _fail(str(exc))
    except KeyboardInterrupt:
        where = f"; the finished runs are in {args.out}, run again with --resume" if args.out else ""
        print(f"{PROG}: interrupted{where}", file=sys.stderr)
        return 130
    print(f"{PROG}: {report.summary()}", file=sys.stderr)
    for run_id, reason in list(report.unfinished.items())[:10]:
        print(f"{PROG}: unfinished {run_id}: {reason}", file=sys.stderr)
    if len(report.unfinished) > 10:
        print(f"{PROG}: ... and {len(report.unfinished) - 10} more unfinished", file=sys.stderr)
    return 0 if report.ok else 1


def _fail(message: str) -> int:
    line = message.splitlines()[0] if message else "error"
    print(f"{PROG}: error: {line}", file=sys.stderr)
    return 2


def main(argv=None) -> int:
    """Stand-alone entry (``python -m mzkit.batch``), the same as ``mzkit batch``."""
    parser = argparse.ArgumentParser(prog="mzkit")
    sub = parser.add_subparsers(dest="command", required=True)
    add_parser(sub)
    try:
        args = parser.parse_args(argv)
    except SystemExit as exc:
        return int(exc.code or 0)
    return args.func(args)
