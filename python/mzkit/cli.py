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
import os
import sys
import warnings

from .errors import MzkitError, error_line

PROG = "mzkit"


def build_parser() -> argparse.ArgumentParser:
    from . import __version__
    from .weather import DEFAULT_LL, DEFAULT_SW

    parser = argparse.ArgumentParser(prog=PROG, description="Run and check maize phenology seasons with mz.")
    parser.add_argument("--version", action="version", version=f"{PROG} {__version__}")
    sub = parser.add_subparsers(dest="command", metavar="COMMAND")
    sub.required = True

    run = sub.add_parser("run", help="run one season and print its stage dates",
                         description="Run one season and print its stage dates (days and thermal time since "
                                     "sowing), where the seed layer's water came from and how the season "
                                     "ended.")
    run.add_argument("rundir", metavar="RUNDIR", help="directory holding the run's input files")
    run.add_argument("--weather", required=True, metavar="FILE",
                     help="daily weather table with at least date, tmax, tmin and srad")
    run.add_argument("--lat", type=float, metavar="DEG", help="site latitude, for tables without day lengths")
    run.add_argument("--sw", type=float, metavar="X",
                     help=f"seed-layer soil water (cm3/cm3) for tables without an sw column "
                          f"(default {DEFAULT_SW:g})")
    run.add_argument("--ll", type=float, metavar="Y",
                     help=f"its lower limit (cm3/cm3) for tables without an ll column (default {DEFAULT_LL:g}; "
                          "the seed waits for water while sw <= ll)")
    run.add_argument("--fill-gaps", type=int, default=0, metavar="N",
                     help="fill runs of up to N days without a value by linear interpolation (default 0: refuse "
                          "a gap); the summary notes what was filled")
    run.add_argument("--fileid", type=int, default=1, metavar="N", help="run identifier (default 1)")
    run.add_argument("--sow", type=_date_option, metavar="DATE",
                     help="sowing date, 2024-04-25 or 2024116 (default: first day of the weather)")
    run.add_argument("--stop", type=_date_option, metavar="DATE",
                     help="last day to simulate, 2024-10-31 or 2024305 (default: until maturity or the end of "
                          "the weather)")
    run.add_argument("--frost", type=_frost_option, default=-2.0, metavar="DEG|off",
                     help="killing frost: a minimum temperature at or below DEG degC after emergence "
                          "(default -2; off: no frost rule)")
    run.add_argument("--csv", metavar="OUT", help="write the daily table as CSV")
    run.add_argument("--json", metavar="OUT", help="write the whole result as JSON")
    run.add_argument("--plot", metavar="OUT.png",
                     help="write the phenology plot; the extension picks the format (png, pdf, svg, ...; "
                          "needs matplotlib)")
    run.set_defaults(func=_run)

    check = sub.add_parser("check", help="check a run's input files")
    check.add_argument("rundir", metavar="RUNDIR")
    check.add_argument("--fileid", type=int, default=1, metavar="N", help="run identifier (default 1)")
    check.set_defaults(func=_check)

    example = sub.add_parser("example", help="write the sample inputs and weather",
                             description="Write the sample run inputs and a season of weather (date, tmax, "
                                         "tmin, srad) into a new or empty folder.")
    example.add_argument("dir", metavar="DIR", help="folder to write into")
    example.add_argument("--force", action="store_true", help="write into DIR even when it is not empty")
    example.set_defaults(func=_example)

    from .batch.cli import add_parser as add_batch_parser
    add_batch_parser(sub)
    from .calibrate.cli import add_parsers
    add_parsers(sub)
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
        with warnings.catch_warnings():
            warnings.showwarning = _show_warning
            return args.func(args) or 0
    except Exception as exc:  # every error ends as one line and status 1
        print(f"{PROG}: error: {error_line(exc)}", file=sys.stderr)
        return 1


def add_progress_options(parser, what: str = "progress bar") -> None:
    """--progress / --quiet: show progress off a terminal too, or never
    (default: when standard error is a terminal)."""
    shown = f"the {what}" if what.endswith("bar") else what
    bar = parser.add_mutually_exclusive_group()
    bar.add_argument("--progress", dest="progress", action="store_true", default=None,
                     help=f"show {shown} even when standard error is not a terminal")
    bar.add_argument("--quiet", "-q", dest="progress", action="store_false", help=f"no {what}")


DATE_FORMS = "2024-04-25 or 2024116 (year and day of year)"


def _date_option(text: str):
    from .weather import parse_date

    try:
        return parse_date(text)
    except (ValueError, TypeError):
        raise argparse.ArgumentTypeError(f"{text!r} is not a date: use {DATE_FORMS}") from None


def _frost_option(text: str):
    if text.strip().lower() in ("off", "none", "no"):
        return None
    try:
        return float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is neither a temperature in degC nor 'off'") from None


def _show_warning(message, category, filename, lineno, file=None, line=None):
    """A warning as one line on standard error, like the errors."""
    text = str(message).splitlines()[0] if str(message) else category.__name__
    print(f"{PROG}: warning: {text}", file=sys.stderr)


def _run(args) -> int:
    from .checker import check_run
    from .runner import run_season
    from .weather import read_weather

    outputs = [("--csv", args.csv), ("--json", args.json), ("--plot", args.plot)]
    for option, path in outputs:
        if path:
            _check_output(option, path)
            _check_suffix(option, path)
    if args.plot:
        from .plot import plot_format

        plot_format(args.plot)
    check_run(args.rundir, args.fileid)  # the inputs' faults first, as run_season reports them
    weather = read_weather(args.weather, lat=args.lat, sw=args.sw, ll=args.ll, fill_gaps=args.fill_gaps)
    result = run_season(args.rundir, weather, fileid=args.fileid, sow=args.sow, stop=args.stop, frost=args.frost)
    print(format_stages(result))
    _write("--csv", args.csv, result.to_csv)
    _write("--json", args.json, result.to_json)
    if args.plot:
        from .plot import plot_season

        _write("--plot", args.plot, lambda path: plot_season(result, path))
    return 0


def _check_output(option: str, path: str):
    """Refuse an output file whose folder does not exist before the run."""
    folder = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(folder):
        raise MzkitError(f"{option} {path}: the folder {os.path.dirname(path) or '.'} does not exist")
    if os.path.isdir(path):
        raise MzkitError(f"{option} {path}: is a folder, not a file name")


# What --csv and --json write, by the suffixes they take (none: a device or
# pipe such as /dev/stdout); --plot takes what matplotlib writes.
TEXT_OUTPUTS = {"--csv": ("the daily table", ".csv"), "--json": ("the result", ".json")}


def _check_suffix(option: str, path: str):
    if option not in TEXT_OUTPUTS:
        return
    what, suffix = TEXT_OUTPUTS[option]
    given = os.path.splitext(path)[1].lower()
    if given not in ("", suffix):
        raise MzkitError(f"{option} {path}: extension {given}; {what} is written as {suffix}")


def _write(option: str, path, write):
    if not path:
        return
    try:
        write(path)
    except OSError as exc:
        raise MzkitError(f"{option} {path}: cannot write: {exc.strerror or exc}") from None


def format_stages(result) -> str:
    """The printed summary: one line per stage event (date, days and thermal
    time since sowing; tt is 0 at sowing), the seed layer's water, what the
    weather reader did beyond reading (filled gaps, dropped lines) and how
    the season ended."""
    from .stages import EVENT_LABELS

    lines = [f"{'event':<34}{'date':<12}{'days':>5}{'thermal time':>14}", "-" * 65]
    for row in result.stages:
        tt = "" if row["tt"] is None else f"{row['tt']:.1f}"
        label = EVENT_LABELS[row["event"]]
        if row["event"] == "maturity" and not result.matured:
            label = "end of season (engine's maturity)"
        elif row["event"] == "maturity" and result.frost_killed:
            label = "maturity, after killing frost"
        lines.append(f"{label:<34}{row['date'].isoformat():<12}{row['das']:>5}{tt:>14}")
    lines.append("-" * 65)
    lines.append("days since sowing; thermal time since sowing in degC.d (0 on the sowing day)")
    if result.soil_water and result.soil_water != "table":
        lines.append(f"seed-layer soil water: {_soil_water_text(result)}")
    for note in result.notes:
        if "seed-layer soil water:" not in note:  # said on the line above
            lines.append(f"note: {note}")
    lines.append(result.describe_end())
    return "\n".join(lines)


def _soil_water_text(result) -> str:
    from .result import soil_water_origins

    how = soil_water_origins(result.soil_water)
    parts = []
    for name, value in (("sw", result.seed_sw), ("ll", result.seed_ll)):
        origin = how.get(name, result.soil_water)
        parts.append(f"{name} from the table" if value is None else f"{name} {value:g} ({origin})")
    return ", ".join(parts)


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

    from .example import EXAMPLE_COLUMNS, LATITUDE

    run_input, weather = write_example(args.dir, force=args.force, columns=EXAMPLE_COLUMNS)
    print(f"wrote {run_input.parent}: run inputs and {weather.name} (date, tmax, tmin, srad)")
    print(f"next: {PROG} run {args.dir} --weather {weather} --lat {LATITUDE:g} --plot {args.dir}/season.png")
    return 0


if __name__ == "__main__":  # pragma: no cover
    sys.exit(main())
