"""``mzkit outlook WEATHER --inputs DIR --sowing DATE --today DATE``

Prints the in-season outlook: the median and 10-90 % range of emergence,
silking and maturity, the chance of maturity before the killing frost and
the years used; ``--plot`` draws the outlook chart, ``--csv`` writes every
analog year's season, ``--table sowings=05-01:06-30:7 p5=600:900:50`` adds
the decision table (``--table-csv``, ``--table-plot``). Exit statuses as
every command's: weather, inputs or dates the outlook cannot use (a today
outside the weather, no history year, a bad range) are refused (2).
"""

from __future__ import annotations

import os
import sys

from .common import (Refused, before_run, check_output, date_option, frost_option, refuse_inputs_as_outputs,
                     rundir_files)

PROG = "mzkit outlook"


def add_parser(subparsers):
    p = subparsers.add_parser(
        "outlook", help="when will this field silk and mature, and will it beat the frost: every history year "
                        "continues this season",
        description="The in-season outlook of a crop: this season's weather observed to TODAY, continued by "
                    "each year of the site's history from the next day on, through the phenology model. "
                    "Prints the dates to come as medians and 10-90 % ranges, the chance of maturity before "
                    "the first killing frost of the same year, and the years used.",
        epilog="WEATHER holds this season (and the history, without --history): a station file of any format "
               "read_weather reads. A TODAY before the sowing gives the site's climatology.")
    p.add_argument("weather", metavar="WEATHER", help="this season's weather file (or the whole record)")
    p.add_argument("--inputs", required=True, metavar="DIR", help="the crop's run directory")
    p.add_argument("--sowing", required=True, type=date_option, metavar="DATE", help="sowing date")
    p.add_argument("--today", required=True, type=date_option, metavar="DATE", help="the last observed day")
    p.add_argument("--history", metavar="FILE", help="the site's past years, when not in WEATHER")
    p.add_argument("--years", metavar="YEARS", help="analog years, e.g. 1991-2020 (default: every year held)")
    p.add_argument("--frost", type=frost_option, default=-2.0, metavar="DEG",
                   help="killing frost: tmin at or below DEG degC after emergence (default -2; 'off' for none)")
    p.add_argument("--lat", type=float, metavar="DEG", help="latitude, for weather without day lengths")
    p.add_argument("--plot", metavar="OUT.png", help="draw the outlook chart (needs matplotlib)")
    p.add_argument("--csv", metavar="OUT", help="write every analog year's season as CSV")
    p.add_argument("--table", nargs="+", metavar="NAME=RANGE",
                   help="a decision table: sowings=05-01:06-30:7 and optionally one field, p5=600:900:50")
    p.add_argument("--table-csv", metavar="OUT", help="write the decision table as CSV")
    p.add_argument("--table-plot", metavar="OUT.png", help="draw the decision table as a heat map")
    p.set_defaults(func=run, prog=PROG)
    return p


def run(args) -> int:
    from ..capabilities.outlook import outlook, outlook_grid
    from ..core.errors import OutlookError, SeasonError

    with before_run():
        table = _start(args)
    common = dict(history=args.history, years=args.years, frost=args.frost, lat=args.lat)
    try:
        result = outlook(args.weather, args.inputs, sowing=args.sowing, today=args.today, **common)
        grid = None
        if table is not None:
            sowings, field, values = table
            grid = outlook_grid(args.weather, args.inputs, sowings=sowings, today=args.today, field=field,
                                values=values, **common)
    except (OutlookError, SeasonError) as exc:  # dates and years the weather cannot give
        raise Refused(str(exc)) from None
    print(result.summary())
    if grid is not None:
        print(grid.summary())
    _write(args, result, grid)
    return 0


def _start(args):
    """The inputs checked, the outputs refused where they would replace an
    input, and the decision table's ranges read, before the run."""
    from ..capabilities.outlook.analogs import read_record
    from ..capabilities.outlook.ranges import parse_table
    from ..inputs.checker import check_run

    check_run(args.inputs)
    for source in (args.weather, args.history):  # read once here; the outlook finds them kept
        if source is not None:
            read_record(source, args.lat)
    outputs = [(o, p) for o, p in (("--plot", args.plot), ("--csv", args.csv), ("--table-csv", args.table_csv),
                                   ("--table-plot", args.table_plot)) if p]
    for option, path in outputs:
        check_output(option, path)
    if (args.table_csv or args.table_plot) and not args.table:
        raise Refused("--table-csv and --table-plot need --table")
    read = [("the weather file", args.weather), ("the history file", args.history)]
    refuse_inputs_as_outputs(outputs, [(w, p) for w, p in read if p and os.path.exists(p)]
                             + rundir_files(args.inputs))
    if args.plot or args.table_plot:
        from ..plots.figure import plot_format

        for path in (args.plot, args.table_plot):
            if path:
                plot_format(path)
    return parse_table(args.table, args.today.year) if args.table else None


def _write(args, result, grid) -> None:
    if args.csv:
        result.to_csv(args.csv)
        print(f"{PROG}: wrote {args.csv}", file=sys.stderr)
    if args.plot:
        from ..plots.outlook import plot_outlook

        plot_outlook(result, args.plot)
        print(f"{PROG}: wrote {args.plot}", file=sys.stderr)
    if grid is not None and args.table_csv:
        grid.to_csv(args.table_csv)
        print(f"{PROG}: wrote {args.table_csv}", file=sys.stderr)
    if grid is not None and args.table_plot:
        from ..plots.outlook import plot_decision_table

        plot_decision_table(grid, args.table_plot)
        print(f"{PROG}: wrote {args.table_plot}", file=sys.stderr)
