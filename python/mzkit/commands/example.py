"""``mzkit example``: the sample inputs and weather written to a folder."""

from __future__ import annotations

from .common import PROG, Refused


def add_parser(sub) -> None:
    example = sub.add_parser("example", help="write the sample inputs and weather",
                             description="Write the sample run inputs and a season of weather (date, tmax, "
                                         "tmin, srad) into a new or empty folder.")
    example.add_argument("dir", metavar="DIR", help="folder to write into")
    example.add_argument("--force", action="store_true", help="write into DIR even when it is not empty")
    example.set_defaults(func=_example)


def _example(args) -> int:
    from ..inputs.example import write_example

    from ..inputs.example import EXAMPLE_COLUMNS, LATITUDE

    try:
        run_input, weather = write_example(args.dir, force=args.force, columns=EXAMPLE_COLUMNS)
    except FileExistsError as exc:  # a folder that would lose files: nothing written
        raise Refused(str(exc)) from None
    print(f"wrote {run_input.parent}: run inputs and {weather.name} (date, tmax, tmin, srad)")
    print(f"next: {PROG} run {args.dir} --weather {weather} --lat {LATITUDE:g} --plot {args.dir}/season.png")
    return 0
