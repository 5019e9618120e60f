"""``mzkit run``: one season, its stage dates and how it ended."""

from __future__ import annotations

import argparse
import os

from ..core.names import both_given
from ..weather.options import as_flags
from .common import Refused, add_season_end_options, before_run, check_output, date_option, frost_option, \
    refuse_inputs_as_outputs, rundir_files


def add_parser(sub) -> None:
    from ..weather.read import DEFAULT_LL, DEFAULT_SW

    run = sub.add_parser("run", help="run one season and print its stage dates",
                         description="Run one season and print its stage dates (days and thermal time since "
                                     "sowing), where the seed layer's water came from and how the season "
                                     "ended.")
    run.add_argument("rundir", metavar="RUNDIR", help="directory holding the run's input files")
    run.add_argument("--weather", required=True, metavar="FILE", action="append",
                     help="daily weather table with at least date, tmax, tmin and srad; given again, or as a "
                          "quoted pattern such as 'NL1.*', the files of one station are read as one record")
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
    add_reading_flags(run)
    run.add_argument("--fileid", type=int, default=1, metavar="N", help="run identifier (default 1)")
    run.add_argument("--sowing", type=date_option, metavar="DATE", action=_Sowing,
                     help="sowing date, 2024-04-25 or 2024116 (default: first day of the weather; --sow is its "
                          "older spelling)")
    run.add_argument("--sow", dest="sowing", type=date_option, metavar="DATE", action=_Sowing, help=argparse.SUPPRESS)
    run.add_argument("--stop", type=date_option, metavar="DATE",
                     help="last day to simulate, 2024-10-31 or 2024305 (default: until maturity or the end of "
                          "the weather)")
    run.add_argument("--frost", type=frost_option, default=-2.0, metavar="DEG|off",
                     help="killing frost: a minimum temperature at or below DEG degC after emergence "
                          "(default -2; off: no frost rule)")
    add_season_end_options(run)
    run.add_argument("--csv", metavar="OUT", help="write the daily table as CSV")
    run.add_argument("--json", metavar="OUT", help="write the whole result as JSON")
    run.add_argument("--plot", metavar="OUT.png",
                     help="write the phenology plot; the extension picks the format (png, pdf, svg, ...; "
                          "needs matplotlib)")
    run.set_defaults(func=_run)


class _Sowing(argparse.Action):
    """--sowing, or its older spelling --sow; not both."""

    def __call__(self, parser, namespace, values, option_string=None):
        given = getattr(namespace, "_sowing_option", option_string)
        if given != option_string:
            parser.error(both_given("--sowing", "--sow"))
        namespace._sowing_option = option_string
        setattr(namespace, self.dest, values)


def _run(args) -> int:
    from ..capabilities.season import run_season
    from ..core.errors import SeasonError, WeatherError

    with before_run():
        weather = _start(args)
    try:
        result = run_season(args.rundir, weather, fileid=args.fileid, sowing=args.sowing, stop=args.stop,
                            frost=args.frost, end_at_frost=args.end_at_frost, max_days=args.max_days,
                            harvest_by=args.harvest_by)
    except (SeasonError, WeatherError) as exc:  # dates or options the season is not started with
        raise Refused(as_flags(str(exc))) from None
    print(format_stages(result))
    _write("--csv", args.csv, result.to_csv)
    _write("--json", args.json, result.to_json)
    if args.plot:
        from ..plots.season import plot_season

        _write("--plot", args.plot, lambda path: plot_season(result, path))
    return 0


def _start(args):
    """The outputs checked, the inputs' faults found and the weather read,
    before the season runs; returns the weather."""
    from ..core.errors import WeatherError
    from ..inputs.checker import check_run
    from ..weather.read import read_weather

    outputs = [(option, path) for option, path in (("--csv", args.csv), ("--json", args.json),
                                                    ("--plot", args.plot)) if path]
    refuse_inputs_as_outputs(outputs, [*rundir_files(args.rundir, args.fileid),
                                       *(("the weather file", path) for path in args.weather)])
    for option, path in outputs:
        check_output(option, path)
        _check_suffix(option, path)
    if args.plot:
        from ..plots.season import plot_format

        plot_format(args.plot)
    check_run(args.rundir, args.fileid)  # the inputs' faults first, as run_season reports them
    source = args.weather[0] if len(args.weather) == 1 else args.weather
    try:
        return read_weather(source, lat=args.lat, sw=args.sw, ll=args.ll, fill_gaps=args.fill_gaps,
                            require="window", **reading_options(args))
    except WeatherError as exc:
        raise WeatherError(as_flags(str(exc))) from None


def add_reading_flags(parser) -> None:
    """The weather reader's options as flags (--columns, --units, ...), one
    per entry of its table; --fill-gaps is the command's own."""
    from ..weather.options import READ_OPTIONS, flag

    for name, (_, form, help_text) in READ_OPTIONS.items():
        if name != "fill_gaps":
            parser.add_argument(flag(name), dest=f"read_{name}", metavar=form if name != "srad" else "estimate",
                                help=help_text)


def reading_options(args, spelled=None) -> dict:
    """read_weather's keyword arguments from the flags given."""
    from ..weather.options import READ_OPTIONS, flag, parse_option

    given = {}
    for name in READ_OPTIONS:
        text = getattr(args, f"read_{name}", None)
        if text is not None:
            given[name] = parse_option(name, text, flag(name))
    return given


# What --csv and --json write, by the suffixes they take (none: a device or
# pipe such as /dev/stdout); --plot takes what matplotlib writes.
TEXT_OUTPUTS = {"--csv": ("the daily table", ".csv"), "--json": ("the result", ".json")}


def _check_suffix(option: str, path: str):
    if option not in TEXT_OUTPUTS:
        return
    what, suffix = TEXT_OUTPUTS[option]
    given = os.path.splitext(path)[1].lower()
    if given not in ("", suffix):
        raise Refused(f"{option} {path}: extension {given}; {what} is written as {suffix}")


def _write(option: str, path, write):
    from ..core.errors import MzkitError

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
    import pandas as pd

    from ..core.stages import EVENT_LABELS

    lines = [f"{'event':<34}{'date':<12}{'days':>5}{'thermal time':>14}", "-" * 65]
    for row in result.stages.to_dict("records"):
        tt = "" if pd.isna(row["tt"]) else f"{row['tt']:.1f}"
        label = EVENT_LABELS[row["event"]]
        if row["event"] == "maturity" and result.frost_killed:
            label = "maturity, after killing frost"
        lines.append(f"{label:<34}{row['date'].date().isoformat():<12}{row['das']:>5}{tt:>14}")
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
    from ..results.season import soil_water_origins

    how = soil_water_origins(result.soil_water)
    parts = []
    for name, value in (("sw", result.seed_sw), ("ll", result.seed_ll)):
        origin = how.get(name, result.soil_water)
        parts.append(f"{name} from the table" if value is None else f"{name} {value:g} ({origin})")
    return ", ".join(parts)
