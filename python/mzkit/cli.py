"""The ``mzkit`` command line.

    mzkit run RUNDIR --weather FILE [--lat DEG] [--csv OUT] [--json OUT] [--plot OUT.png]
    mzkit check RUNDIR
    mzkit example DIR
    mzkit batch FILE [--jobs N] [--dask ADDRESS] [--out FILE] [--resume]

Exit status 0 on success; 1 with a one-line message on standard error for
any error (2 for a malformed command line).
"""

from __future__ import annotations

import argparse
import sys

from .errors import MzkitError

PROG = "mzkit"


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog=PROG, description="Run and check maize phenology seasons with mz.")
    sub = parser.add_subparsers(dest="command", metavar="COMMAND")
    sub.required = True

    run = sub.add_parser("run", help="run one season and print its stage dates")
    run.add_argument("rundir", metavar="RUNDIR", help="directory holding the run's input files")
    run.add_argument("--weather", required=True, metavar="FILE", help="daily weather table (CSV)")
    run.add_argument("--lat", type=float, metavar="DEG", help="site latitude, for tables without day lengths")
    run.add_argument("--fileid", type=int, default=1, metavar="N", help="run identifier (default 1)")
    run.add_argument("--sow", metavar="DATE", help="sowing date (default: first day of the weather)")
    run.add_argument("--stop", metavar="DATE", help="last day to simulate (default: until maturity)")
    run.add_argument("--csv", metavar="OUT", help="write the daily table as CSV")
    run.add_argument("--json", metavar="OUT", help="write the whole result as JSON")
    run.add_argument("--plot", metavar="OUT.png", help="write the phenology plot (needs matplotlib)")
    run.set_defaults(func=_run)

    check = sub.add_parser("check", help="check a run's input files")
    check.add_argument("rundir", metavar="RUNDIR")
    check.add_argument("--fileid", type=int, default=1, metavar="N", help="run identifier (default 1)")
    check.set_defaults(func=_check)

    example = sub.add_parser("example", help="write the sample inputs and weather")
    example.add_argument("dir", metavar="DIR")
    example.set_defaults(func=_example)

    from .batch.cli import add_parser as add_batch_parser
    add_batch_parser(sub)
    from .grid.cli import add_parser as add_grid_parser
    add_grid_parser(sub)
    return parser


def main(argv=None) -> int:
    parser = build_parser()
    try:
        args = parser.parse_args(argv)
    except SystemExit as exc:  # usage errors (2) and --help (0)
        return int(exc.code or 0)
    try:
        return args.func(args) or 0
    except Exception as exc:  # every error ends as one line and status 1
        text = str(exc).splitlines()[0] if str(exc) else ""
        if not isinstance(exc, (MzkitError, OSError, ValueError, ImportError)):
            text = f"{type(exc).__name__}: {text}" if text else type(exc).__name__
        print(f"{PROG}: error: {text}", file=sys.stderr)
        return 1


def _run(args) -> int:
    from .runner import run_season
    from .weather import read_weather

    weather = read_weather(args.weather, lat=args.lat)
    result = run_season(args.rundir, weather, fileid=args.fileid, sow=args.sow, stop=args.stop)
    print(format_stages(result))
    if args.csv:
        result.to_csv(args.csv)
    if args.json:
        result.to_json(args.json)
    if args.plot:
        from .plot import plot_season

        plot_season(result, args.plot)
    return 0


def format_stages(result) -> str:
    from .stages import EVENT_LABELS

    lines = [f"{'event':<34}{'date':<12}{'days':>5}{'thermal time':>14}", "-" * 65]
    for row in result.stages:
        tt = "" if row["tt"] is None else f"{row['tt']:.1f}"
        lines.append(f"{EVENT_LABELS[row['event']]:<34}{row['date'].isoformat():<12}{row['das']:>5}{tt:>14}")
    daily = result.daily
    last = daily["date"][-1]
    if result.failure:
        lines.append(f"crop failure on {result.failure_date.isoformat()}: {result.failure}")
    if result.matured and result.failure:
        # A failed crop is sent to the end of its season; nothing matured.
        lines.append(f"season ended on {last.isoformat()}, {(last - result.sowing).days} days after sowing")
    elif result.matured:
        lines.append(f"mature on {last.isoformat()}, {(last - result.sowing).days} days and "
                     f"{daily['tt'][-1]:.1f} degC.d after sowing")
    else:
        lines.append(f"not mature by {last.isoformat()}, {(last - result.sowing).days} days after sowing "
                     f"(stage: {daily['stage'][-1]})")
    return "\n".join(lines)


def _check(args) -> int:
    from .checker import check_run

    loaded = check_run(args.rundir, args.fileid)
    print(f"ok: {loaded.run_input}, {loaded.crop_file}, {loaded.ecotype_file}")
    print(f"cultivar {loaded.varno.strip()} ({loaded.vrname.strip()}), ecotype {loaded.econo.strip()}: "
          f"p1 {loaded.p1:g}, p2 {loaded.p2:g}, p5 {loaded.p5:g}, phint {loaded.phint:g}; "
          f"tbase {loaded.tbase:g}, topt {loaded.topt:g}; population {loaded.pltpop:g}, depth {loaded.sdepth:g}")
    return 0


def _example(args) -> int:
    from .example import write_example

    run_input, weather = write_example(args.dir)
    print(f"wrote {run_input.parent}: run inputs and {weather.name}")
    print(f"next: {PROG} run {args.dir} --weather {weather} --plot {args.dir}/season.png")
    return 0


if __name__ == "__main__":  # pragma: no cover
    sys.exit(main())
