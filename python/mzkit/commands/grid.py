"""``mzkit grid CLIMATE.nc [more files] --inputs DIR --sowing 05-01 --out RESULT.nc``

Runs maize phenology on every cell of the climate files and writes the
result as NetCDF; ``--plot`` adds a map. Progress goes to standard error on
a terminal (Dask's progress bar with ``--dask``). Exit statuses as every
command's: what the run refuses (options, files, variables, sowing plans,
an output that would replace an input) is 2, a run that gives no season in
any cell is 1 (and writes nothing).
"""

from __future__ import annotations

import os
import sys

from .common import (Refused, add_dask_options, add_progress_options, add_season_end_options, before_run,
                     check_output, dask_target, frost_option, refuse_inputs_as_outputs, rundir_files)

PROG = "mzkit grid"


def add_parser(subparsers):
    p = subparsers.add_parser(
        "grid", help="run every cell of a gridded daily climate data set (NetCDF) and map the result",
        description="Run maize phenology on every cell of gridded daily climate (NetCDF with CF attributes: "
                    "tmax, tmin and radiation on time, lat, lon) for each sowing year, sowing date and "
                    "cultivar, and write the stage dates and days to silking and maturity as NetCDF.",
        epilog="Errors are one line naming the file or variable; an interrupted run leaves no partial result, "
               "a run that gives no season in any cell exits 1 and writes nothing. Needs the grid extra (pip install \".[grid]\"); "
               "--dask, --scheduler-file and --chunks need the dask extra.")
    p.add_argument("climate", nargs="+", metavar="CLIMATE.nc", help="climate file(s), combined by their coordinates")
    p.add_argument("--inputs", action="append", required=True, metavar="[NAME=]DIR",
                   help="run directory of a cultivar; repeat for several (NAME= names them in the result)")
    p.add_argument("--sowing", action="append", required=True, metavar="DATE",
                   help="sowing date as MM-DD, a day of year, a climate variable holding a day-of-year map, "
                        "or FILE.nc:VAR; repeat for several")
    p.add_argument("--seasons", metavar="YEARS", help="sowing years, e.g. 1991-2020 (default: every whole year)")
    p.add_argument("--out", "-o", required=True, metavar="RESULT.nc", help="result file (NetCDF)")
    p.add_argument("--plot", metavar="MAP.png", help="also draw a map of the result (needs matplotlib)")
    p.add_argument("--plot-variable", default="maty-day", choices=("maty-day", "anth-day"),
                   help="what the map shows (default maty-day: days from sowing to maturity)")
    add_dask_options(p, "run on the Dask scheduler at ADDRESS ('local' starts a cluster on this machine)")
    p.add_argument("--chunks", metavar="DIM=N,...", help="Dask chunks, e.g. lat=50,lon=50 (default with --dask: "
                                                        "about 64 MiB of climate each)")
    p.add_argument("--var", action="append", default=[], metavar="NAME=VARIABLE",
                   help="which variable holds tmax, tmin or srad, e.g. --var tmax=tx")
    p.add_argument("--sw", metavar="VALUE|VARIABLE", help="seed-layer soil water, m3 m-3 (default 0.2)")
    p.add_argument("--ll", metavar="VALUE|VARIABLE", help="its lower limit, m3 m-3 (default 0.1)")
    p.add_argument("--max-days", type=int, default=365, metavar="N", help="longest season simulated (default 365)")
    add_season_end_options(p, harvest="each year", max_days=False)
    p.add_argument("--frost", type=frost_option, default=-2.0, metavar="DEG",
                   help="with --end-at-frost, the killing frost: a minimum temperature at or below DEG degC after "
                        "emergence (default -2)")
    p.add_argument("--fileid", type=int, default=1, metavar="N", help="run identifier of the inputs (default 1)")
    p.add_argument("--threads", type=int, metavar="N", help="engine threads (default: all cores; one per Dask task)")
    p.add_argument("--readers", type=int, metavar="N",
                   help="processes that decompress and decode a climate file beside the run, 0 for none (default: "
                        "the cores available less one, for a file of 192 MiB of weather or more; without --dask)")
    add_progress_options(p, "progress")
    p.set_defaults(func=run, prog=PROG)
    return p


def _pairs(values, what):
    out = {}
    for v in values:
        name, sep, value = v.partition("=")
        if not sep or not name.strip() or not value.strip():
            raise Refused(f"{what}: {v!r} is not NAME=VALUE")
        out[name.strip()] = value.strip()
    return out


def _number_or_name(text):
    if text is None:
        return None
    try:
        return float(text)
    except ValueError:
        return text


def _sowings(values):
    out = []
    for v in values:
        path, sep, var = v.rpartition(":")
        if sep and path and os.path.exists(path):
            import xarray as xr

            with xr.open_dataset(path) as ds:
                if var not in ds.data_vars:
                    from ..core.errors import GridError

                    raise GridError(f"{path}: no variable {var!r} (given as the sowing map)")
                out.append(ds[var].load())
        elif v.strip().isdigit():
            out.append(int(v))
        else:
            out.append(v)
    return out if len(out) > 1 else out[0]


def run(args) -> int:
    from ..core.errors import GridError, MzkitError

    with before_run():
        options = _start(args)
    client = None
    try:
        if dask_target(args) is not None:
            client = _client(dask_target(args))
        from ..capabilities.grid.dataset import compute, write_grid
        from ..capabilities.grid.run import run_grid

        try:
            result = run_grid(args.climate, options["inputs"], sowing=options["sowing"], seasons=args.seasons,
                              variables=options["variables"], sw=_number_or_name(args.sw),
                              ll=_number_or_name(args.ll), max_days=args.max_days, chunks=options["chunks"],
                              threads=args.threads, fileid=args.fileid, progress=args.progress,
                              end_at_frost=args.end_at_frost, frost=args.frost, harvest_by=args.harvest_by,
                              readers=args.readers)
        except GridError as exc:  # data, sowing plans or options the run does not start with
            raise Refused(str(exc)) from None
        result = compute(result, progress=args.progress)
        if not int((result["status"] >= 0).sum()):
            raise MzkitError(f"no season in any cell (none of the cells sown has weather on its sowing day); "
                             f"{args.out} is not written: check --sowing and --seasons against the data")
        write_grid(result, args.out, progress=args.progress)
        print(f"{PROG}: wrote {args.out}: {_summary(args.out)}", file=sys.stderr)
        if args.plot:
            from ..capabilities.grid import plot_map

            select = _first_choice(result)
            plot_map(args.out, args.plot, variable=args.plot_variable, select=select)
            shown = ", ".join(f"{k} {v}" for k, v in select.items())
            print(f"{PROG}: wrote {args.plot}" + (f" (the map shows {shown})" if shown else ""), file=sys.stderr)
    finally:
        if client is not None:
            client.close()
    return 0


def _start(args) -> dict:
    """The options parsed, the outputs checked against the inputs and the
    sowing files read, before the run."""
    variables = _pairs(args.var, "--var")
    inputs: dict | str | list
    if any("=" in v for v in args.inputs):
        inputs = _pairs(args.inputs, "--inputs")
    else:
        inputs = args.inputs if len(args.inputs) > 1 else args.inputs[0]
    chunks: dict | str | None
    if args.chunks:
        from ..capabilities.grid.run import parse_chunks

        chunks = parse_chunks(args.chunks)
    else:
        chunks = "auto" if dask_target(args) is not None else None
    for option, value in (("--threads", args.threads), ("--max-days", args.max_days)):
        if value is not None and value < 1:
            raise Refused(f"{option} must be at least 1 (got {value})")
    if args.readers is not None and args.readers < 0:
        raise Refused(f"--readers must be 0 or more (got {args.readers})")
    _check_outputs(args, inputs)
    _writable(args.out)
    if args.plot:
        _writable(args.plot)
    return {"variables": variables, "inputs": inputs, "chunks": chunks, "sowing": _sowings(args.sowing)}


# What matplotlib writes, by file name suffix.
PLOT_FORMATS = (".png", ".pdf", ".svg", ".jpg", ".jpeg", ".tif", ".tiff", ".webp", ".eps", ".ps")


def _check_outputs(args, inputs):
    """Usage errors for output paths that could only fail, or do harm, after the run."""
    from ..capabilities.grid.dataset import refuse_climate_file

    check_output("--out", args.out)
    refuse_climate_file(args.out, args.climate)
    outputs = [("--out", args.out)]
    if args.plot:
        if os.path.splitext(args.plot)[1].lower() not in PLOT_FORMATS:
            raise Refused(f"--plot {args.plot}: give a picture file ({', '.join(PLOT_FORMATS)})")
        check_output("--plot", args.plot)
        outputs.append(("--plot", args.plot))
    read = [("a climate file", path) for path in args.climate]
    read += [("a sowing file", s.rpartition(":")[0]) for s in args.sowing if s.rpartition(":")[0]]
    for rundir in (inputs.values() if isinstance(inputs, dict) else [inputs] if isinstance(inputs, str) else inputs):
        read += rundir_files(rundir, args.fileid)
    refuse_inputs_as_outputs(outputs, read)


def _writable(path):
    """OSError before a long run when ``path`` cannot be written after it."""
    folder = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(folder):
        raise Refused(f"{path}: the folder {folder} does not exist")
    if not os.access(folder, os.W_OK) or (os.path.exists(path) and not os.access(path, os.W_OK)):
        raise Refused(f"{path}: cannot write there")


def _first_choice(result) -> dict:
    """The first sowing date and cultivar where the result has several."""
    return {d: str(result[d].values[0]) for d in ("sowing", "cultivar") if d in result.dims}


def _client(target):
    """The client of the cluster that --dask or --scheduler-file names."""
    try:
        import distributed  # noqa: F401
    except ImportError:
        from ..core.errors import missing_extra

        raise missing_extra("--dask", "dask") from None
    from ..capabilities.cluster import connect

    return connect(target, error=Refused)[0]


def _summary(path) -> str:
    import xarray as xr

    with xr.open_dataset(path, decode_times=False) as ds:
        status = ds["status"].values
        seasons = int((status >= 0).sum())
        counts = {name: int((status == code).sum()) for code, name in
                  ((0, "matured"), (1, "crop failure"), (2, "not mature"), (3, "missing weather"),
                   (4, "killed by frost"))}
    parts = ", ".join(f"{n} {name}" for name, n in counts.items() if n)
    return f"{seasons} season{'' if seasons == 1 else 's'}" + (f" ({parts})" if parts else "")
