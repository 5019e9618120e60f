"""``mzkit batch FILE [--jobs N] [--dask ADDRESS | --scheduler-file FILE] [--shard I/N] [--out FILE] [--resume]
[--frost DEG|off] [--end-at-frost] [--max-days N] [--harvest-by DATE]``

Runs every row of a batch file and writes the results table (CSV on
standard output without --out), one row per run in the order of the batch
file. A one-line summary goes to standard error. Exit status: 0 when every
run finished without an error (crop failures are results), 1 when a run
reported an input error or another error, did not finish, or the output
could not be written (run again with --resume), 2 for a batch that cannot
start (a bad batch file, another batch writing the same --out, an output
that is one of its inputs).
"""

from __future__ import annotations

import argparse
import errno
import os
import sys

from .common import (Interrupted, Refused, add_progress_options, add_season_end_options, before_run, dask_target,
                     refuse_inputs_as_outputs, rundir_files)
from .run import add_reading_flags, reading_options

PROG = "mzkit batch"

EPILOG = """\
batch file columns:
  run_id, inputs (a directory of input files; rundir is its older spelling), weather,
  lat, sowing, stop, fileid,
  sw and ll (seed-layer soil water for weather without such columns), end_at_frost
  (true/false), max_days and harvest_by (the row's season ends, in place of the
  options'); record.field columns (planting.pltpop, cultivar.p1, ...) override
  single input values; weather.columns, weather.units, weather.format,
  weather.date_format, ... give the row's weather reading options (as the flags
  below: tmax=Tmax;srad=Rg); any other
  column is an identifier, copied into the results as text. Relative paths are taken
  from the batch file's directory.

results columns (one row per run, in batch order):
  status        ok, crop failure, input error or error (--resume runs errors again)
  end           matured, crop failure, stopped (the row's stop date came first),
                weather ended (the weather table ran out first), killed by frost
                (--end-at-frost) or season limit (--max-days or --harvest-by came first)
  sowing        the sowing date
  E, E_das, E_tt  for each event E (germination, emergence, end_juvenile,
                floral_induction, silking, grain_fill_start, grain_fill_end, maturity):
                its date, days after sowing and degC.d since sowing; blank when not
                reached (a failed crop has no maturity and no event after its failure)
  end_date, last_stage (for a crop failure, the stage it failed in), failure, failure_date
  frost_date    the first day after emergence with tmin at or below --frost (blank: none)
  frost_killed  True when the maturity came after that frost (the engine's dates are kept),
                or the season ended on it (--end-at-frost)
  days          days simulated, the sowing day included, whatever ended the season
  thermal_time  degC.d since sowing at the last day (the sowing day's own not counted)

A run that reports an error or does not finish, or an --out that cannot be written,
makes the exit status 1: run the same command again with --resume to continue. Crop
failures are results (status 0).

On a cluster: --dask ADDRESS or --scheduler-file FILE for a Dask cluster; without Dask,
one --shard I/N per task of an array job (I from 1 to N), each with an --out of its own
(docs/batch.md shows how to join the shard files).
"""


def add_parser(subparsers):
    from .common import add_dask_options, frost_option
    from ..results.season import DEFAULT_FROST

    p = subparsers.add_parser(
        "batch", help="run the seasons of a batch file on worker processes or a Dask cluster",
        description="Run the seasons of a batch file (CSV, one row per run) and gather one results row "
                    "per run.",
        formatter_class=argparse.RawDescriptionHelpFormatter,
        epilog=EPILOG)
    p.add_argument("file", metavar="FILE", help="batch file (CSV, one row per run)")
    p.add_argument("--jobs", "-j", type=int, metavar="N",
                   help="local worker processes, each running its seasons on its share of the cores (default: "
                        "none on the native engine, which runs the batch in this process on every core; one per "
                        "core on the daily engine)")
    p.add_argument("--threads", type=int, metavar="N",
                   help="engine threads of the batch, or of each worker with --jobs (default: every core, shared "
                        "out among the workers)")
    p.add_argument("--engine", choices=("native", "daily"), default="native",
                   help="native: seasons in groups in C++ (default); daily: one season at a time through the "
                        "daily call, the reference")
    add_dask_options(p)
    p.add_argument("--shard", metavar="I/N",
                   help="run only the I-th of N shares of the batch (rows I, I+N, I+2N, ..., I from 1 to N), "
                        "for the tasks of an array job; --out then holds that share's rows")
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
    add_season_end_options(p)
    p.add_argument("--workdir", metavar="DIR",
                   help="where the runs' working directories go (default: /dev/shm when writable, else the "
                        "temporary directory)")
    add_progress_options(p)
    add_reading_flags(p)
    p.set_defaults(func=run, prog=PROG)
    return p


def _with_reading(runs: list, reading: dict) -> list:
    """The runs with the weather reading flags given where a row gives no
    weather.<option> of its own."""
    for run in runs:
        run.reading = {**reading, **run.reading}
    return runs


def run(args) -> int:
    from ..core.errors import BatchError, MzkitError
    from ..results.batch import OutputError
    from ..capabilities.batch.runner import run_batch
    from ..capabilities.batch.workers import WorkerStartError

    with before_run():
        runs = _with_reading(_start(args), reading_options(args))
    try:
        report = run_batch(runs, jobs=args.jobs, dask=dask_target(args), out=args.out or sys.stdout,
                           resume=args.resume, daily=args.daily, progress=args.progress, keep=False,
                           work_root=args.workdir, sw=args.sw, ll=args.ll, engine=args.engine,
                           threads=args.threads, frost=args.frost, end_at_frost=args.end_at_frost,
                           max_days=args.max_days, harvest_by=args.harvest_by, shard=_shard(args))
    except (BatchError, WorkerStartError, ImportError) as exc:  # the batch cannot start
        raise Refused(str(exc)) from None
    except OutputError as exc:
        if exc.errno == errno.EPIPE or not args.out:
            raise  # standard output: its reader's business, no resume to offer
        raise MzkitError(f"{exc.path}: cannot write the results ({exc.reason}); the rows written so far are "
                         "kept: run the same command again with --resume to continue") from None
    except KeyboardInterrupt:
        raise Interrupted(f"the finished runs are in {args.out}, run again with --resume" if args.out else "") \
            from None
    print(f"{PROG}: {report.summary()}", file=sys.stderr)
    for run_id, reason in list(report.unfinished.items())[:10]:
        print(f"{PROG}: unfinished {run_id}: {reason}", file=sys.stderr)
    if len(report.unfinished) > 10:
        print(f"{PROG}: ... and {len(report.unfinished) - 10} more unfinished", file=sys.stderr)
    return 0 if report.ok else 1


def _start(args) -> list:
    """The options checked, the batch file read and the outputs checked
    against its inputs (those of the --shard alone); returns every run."""
    from ..capabilities.batch.table import read_batch
    from ..capabilities.batch.shards import shard_runs

    if args.jobs is not None and args.jobs < 1:
        raise Refused("--jobs must be at least 1")
    if args.threads is not None and args.threads < 1:
        raise Refused("--threads must be at least 1")
    if args.jobs is not None and dask_target(args) is not None:
        raise Refused(f"give --jobs or {'--dask' if args.dask else '--scheduler-file'}, not both")
    if args.resume and not args.out:
        raise Refused("--resume needs --out")
    shard = _shard(args)
    runs = read_batch(args.file)
    mine = runs if shard is None else shard_runs(runs, shard)
    refuse_inputs_as_outputs(_outputs(args, mine), _inputs(args, mine))
    return runs


def _shard(args):
    """--shard as (i, n), or None; Refused for any other text."""
    from ..capabilities.batch.shards import parse_shard
    from ..core.errors import BatchError

    if args.shard is None:
        return None
    try:
        return parse_shard(args.shard)
    except BatchError as exc:
        raise Refused(f"--shard: {exc}") from None


def _outputs(args, runs) -> list:
    """(option, path) of every file the batch writes: the results file (and
    its journal), and with --daily each run's daily table."""
    from ..results.batch import JOURNAL_SUFFIX, safe_name

    out = []
    if args.out:
        out.append(("--out", args.out))
        if os.path.splitext(args.out)[1].lower() in (".parquet", ".pq"):
            out.append(("--out", args.out + JOURNAL_SUFFIX))
    if args.daily:
        out += [("--daily", os.path.join(args.daily, f"{safe_name(run.run_id)}.csv")) for run in runs]
    return out


def _inputs(args, runs) -> list:
    """(what, path) of every file the batch reads."""
    read = [("the batch file", args.file)]
    weathers, rundirs = {}, {}  # each file once, however many runs read it
    for run in runs:
        if isinstance(run.weather, (str, os.PathLike)):
            weathers[run.weather] = None
        if run.rundir is not None:
            rundirs[(os.fspath(run.rundir), run.fileid)] = None
    read += [("a weather file of the batch", weather) for weather in weathers]
    for rundir, fileid in rundirs:
        read += rundir_files(rundir, fileid)
    return read


def main(argv=None) -> int:
    """Stand-alone entry (``python -m mzkit.batch``), the same as ``mzkit batch``."""
    from . import run_parsed, with_exit_policy

    parser = argparse.ArgumentParser(prog="mzkit")
    sub = parser.add_subparsers(dest="command", required=True)
    with_exit_policy(add_parser(sub))
    try:
        args = parser.parse_args(argv)
    except SystemExit as exc:
        return int(exc.code or 0)
    return run_parsed(args)
