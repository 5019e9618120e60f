"""``mzkit calibrate`` and ``mzkit sensitivity``.

    mzkit calibrate OBS.csv --inputs DIR --fit cultivar.p1=100:400 --fit cultivar.p5=500:1000
                    [--out DIR] [--plot FILE] [--cv]
    mzkit sensitivity SITES.csv --inputs DIR --range cultivar.p1=150:300 [--range ...]
                      [--method sobol|morris] [-n N] [--out FILE.csv] [--plot FILE]

Results go to standard output; a progress bar to standard error on a
terminal. Exit statuses as every command's (an observation file, bound,
input or output that cannot start: 2, before any season runs).
"""

from __future__ import annotations

import os
from functools import partial

from ..core.errors import MzkitError
from ..results.table import write_csv
from .common import add_progress_options, before_run, refuse_inputs_as_outputs, rundir_files


def add_parser(subparsers):
    _calibrate_parser(subparsers)
    _sensitivity_parser(subparsers)


def _common(p, bounds_flag: str, bounds_help: str):
    p.add_argument("--inputs", required=True, metavar="DIR", help="run directory with the input files to start from")
    p.add_argument(bounds_flag, dest="bounds", action="append", required=True, metavar="FIELD=LO:HI",
                   help=bounds_help)
    p.add_argument("--fileid", type=int, default=1, metavar="N", help="run identifier of the inputs (default 1)")
    p.add_argument("--seed", type=int, metavar="N",
                   help="random seed (default: a new one each run, printed with the result)")
    p.add_argument("--threads", type=int, metavar="N", help="cores for the seasons (default: all)")
    p.add_argument("--engine", choices=("native", "season"), help="season engine (default: native when installed)")
    p.add_argument("--plot", metavar="FILE.png", help="write the plot; the extension picks the format (png, pdf, "
                                                      "svg, ...; needs matplotlib)")
    add_progress_options(p)


def _calibrate_parser(subparsers):
    p = subparsers.add_parser(
        "calibrate", help="fit input fields to observed stage dates",
        description="Fit input fields (cultivar coefficients, ecotype values, ...) to the stage dates observed in "
                    "field trials, minimising the RMSE in days with differential evolution.",
        epilog="OBS.csv: one row per site-year with the columns weather, lat (for weather without day lengths), "
               "sowing and observed dates (germination, emergence, end_juvenile, floral_induction, silking, "
               "grain_fill_start, grain_fill_end, maturity; blank = not observed); record.field columns set input "
               "values of one site-year; other columns are identifiers. An observed event a season does not "
               "reach counts as simulated on the day after its last day, at least --penalty days late. The "
               "fitted input files are copies of the --inputs files with the fitted fields written in.")
    p.add_argument("observations", metavar="OBS.csv", help="observed dates, one row per site-year")
    _common(p, "--fit", "a field and its bounds, e.g. cultivar.p1=100:400 (or LO:HI:STEP); repeat for each field")
    p.add_argument("--weight", action="append", default=[], metavar="EVENT=W",
                   help="weight of an event's errors (default 1), e.g. silking=2")
    p.add_argument("--penalty", type=float, default=30.0, metavar="DAYS",
                   help="least error of an observed event not reached (default 30)")
    p.add_argument("--maxiter", type=int, default=100, metavar="N", help="most generations (default 100)")
    p.add_argument("--popsize", type=int, default=15, metavar="N",
                   help="population per field (default 15)")
    p.add_argument("--cv", action="store_true", help="also run leave-one-site-year-out cross-validation")
    p.add_argument("--out", metavar="DIR",
                   help="write the fitted input files, comparison.csv (observed against simulated) and, with --cv, "
                        "cv.csv into DIR")
    p.set_defaults(func=run_calibrate, prog="mzkit calibrate")


def _sensitivity_parser(subparsers):
    p = subparsers.add_parser(
        "sensitivity", help="sensitivity indices of the stage dates to input fields",
        description="Global sensitivity of the days from sowing to each stage event (mean over the site-years) "
                    "to input fields: Sobol first-order and total indices or Morris mu*/sigma, with SALib.",
        epilog="SITES.csv: one row per site-year with weather, lat and sowing (as for mzkit calibrate; observed "
               "dates are not needed).")
    p.add_argument("sites", metavar="SITES.csv", help="site-years: weather, lat, sowing")
    _common(p, "--range", "a field and its range, e.g. cultivar.p1=150:300; repeat for each field")
    p.add_argument("--method", choices=("sobol", "morris"), default="sobol", help="method (default sobol)")
    p.add_argument("-n", type=int, default=1024, metavar="N",
                   help="base samples (Sobol, a power of 2) or trajectories (Morris); default 1024")
    p.add_argument("--levels", type=int, default=4, metavar="L", help="Morris grid levels (default 4)")
    p.add_argument("--events", metavar="E1,E2", help="events to analyse (default: all that vary)")
    p.add_argument("--out", metavar="FILE.csv", help="write the table of indices as CSV")
    p.set_defaults(func=run_sensitivity, prog="mzkit sensitivity")


def _bounds(texts):
    from ..capabilities.calibrate.parameters import parse_bounds

    out = {}
    for text in texts:
        key, bounds = parse_bounds(text)
        if key in out:
            raise ValueError(f"{key} is given twice")
        out[key] = bounds
    return out


def _weights(texts):
    out = {}
    for text in texts:
        event, sep, value = text.partition("=")
        try:
            out[event.strip()] = float(value)
        except ValueError:
            raise ValueError(f"--weight {text!r}: write EVENT=WEIGHT, e.g. silking=2") from None
        if not sep:
            raise ValueError(f"--weight {text!r}: write EVENT=WEIGHT, e.g. silking=2")
    return out


def run_calibrate(args) -> int:
    from ..capabilities.calibrate.fit import FitJob
    from ..core.progress import Progress

    def start():
        if args.maxiter < 1 or args.popsize < 1:
            raise ValueError("--maxiter and --popsize must be at least 1")
        _check_threads(args)
        _check_outputs(args, out_folder=True)
        job = FitJob(args.observations, args.inputs, _bounds(args.bounds), weights=_weights(args.weight),
                     penalty=args.penalty, fileid=args.fileid)
        job.check(seed=args.seed, cv=args.cv, threads=args.threads, engine=args.engine, options=_options(args))
        outputs = []
        if args.out:
            names = [*job.output_files(args.out), os.path.join(args.out, "comparison.csv")]
            if args.cv:
                names.append(os.path.join(args.out, "cv.csv"))
            outputs = [("--out", name) for name in names]
        _refuse_inputs(args, job, ("the observation file", args.observations), outputs)
        return job

    def run(job, bar):
        return job.run(seed=args.seed, cv=args.cv, threads=args.threads, engine=args.engine, progress=bar,
                       options=_options(args))

    def report(result):
        print(result.summary())
        if args.out:
            path = _write("--out", args.out, lambda out: result.write(out, args.fileid))
            _write("--out", path.parent / "comparison.csv", partial(write_csv, result.comparison))
            written = "fitted input files and comparison.csv"
            if result.cv is not None:
                _write("--out", path.parent / "cv.csv", partial(write_csv, result.cv.comparison))
                written += " and cv.csv"
            print(f"wrote {path.parent}: {written}")
        if args.plot:
            _write("--plot", args.plot, result.plot)
            print(f"wrote {args.plot}")

    return _command(Progress(desc="calibrate", unit="generation", enabled=args.progress), start, run, report)


def _options(args) -> dict:
    return {"maxiter": args.maxiter, "popsize": args.popsize}


def run_sensitivity(args) -> int:
    from ..capabilities.calibrate.indices import SensitivityJob
    from ..core.progress import Progress

    def start():
        events = [e.strip() for e in args.events.split(",")] if args.events else None
        _check_threads(args)
        _check_outputs(args, out_folder=False)
        job = SensitivityJob(args.inputs, _bounds(args.bounds), args.sites, method=args.method, n=args.n,
                             events=events, levels=args.levels, seed=args.seed, fileid=args.fileid)
        job.check(threads=args.threads, engine=args.engine)
        _refuse_inputs(args, job, ("the site-year file", args.sites), [("--out", args.out)] if args.out else [])
        return job

    def run(job, bar):
        return job.run(threads=args.threads, engine=args.engine, progress=bar)

    def report(result):
        print(result.summary())
        if args.out:
            _write("--out", args.out, partial(write_csv, result.table))
            print(f"wrote {args.out}")
        if args.plot:
            _write("--plot", args.plot, result.plot)
            print(f"wrote {args.plot}")

    return _command(Progress(desc=f"sensitivity ({args.method})", unit="set", enabled=args.progress), start, run,
                    report)


def _command(bar, start, run, report) -> int:
    """``start()`` checks everything and returns the job (what it refuses:
    exit status 2), ``run(job, bar)`` runs it and ``report(result)`` prints
    and writes (their faults: status 1); the progress bar is closed whatever
    happens."""
    try:
        with before_run():
            job = start()
        result = run(job, bar)
    finally:
        bar.close()
    report(result)
    return 0


def _refuse_inputs(args, job, table, outputs) -> None:
    """Outputs that would replace the observation (or site) file, a weather
    file it names or a file of the --inputs directory, refused."""
    if args.plot:
        outputs = [*outputs, ("--plot", args.plot)]
    inputs = [table]
    inputs += [("a weather file of the site-years", site.weather.source) for site in job.obs
               if isinstance(site.weather.source, str)]
    refuse_inputs_as_outputs(outputs, [*inputs, *rundir_files(args.inputs, args.fileid)])


class OutputError(MzkitError, OSError):
    """A result that could not be written after the run."""


def _write(option: str, path, write):
    """``write(path)``; an OSError or ValueError becomes one OutputError line naming the option and path."""
    try:
        return write(path)
    except (OSError, ValueError) as exc:
        reason = getattr(exc, "strerror", None) or str(exc).splitlines()[0]
        raise OutputError(f"{option} {path}: cannot write: {reason}") from None


def _check_outputs(args, *, out_folder: bool):
    """Refuse, before any season runs, outputs that cannot be written after
    it: a plot without matplotlib or whose folder does not exist, an --out
    folder that is a file (calibrate) or an --out file in no folder (sensitivity)."""
    from .common import Refused, check_output

    if args.plot:
        _need_matplotlib()
        from ..plots.season import plot_format

        plot_format(args.plot)
        check_output("--plot", args.plot)
    if not args.out:
        return
    if not out_folder:
        check_output("--out", args.out)
    elif os.path.exists(args.out) and not os.path.isdir(args.out):
        raise Refused(f"--out {args.out}: is a file, not a folder")


def _check_threads(args):
    if args.threads is not None and args.threads < 1:
        raise ValueError("--threads must be at least 1")


def _need_matplotlib():
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        raise ImportError('--plot needs matplotlib: pip install ".[plot]"') from None
