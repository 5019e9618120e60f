"""``mzkit check``: a run's input files checked (a fault found: exit status 1)."""

from __future__ import annotations


def add_parser(sub) -> None:
    check = sub.add_parser("check", help="check a run's input files",
                           description="Check a run's input files as the run initialisation loads them; a "
                                       "fault found is reported on one line (exit status 1).")
    check.add_argument("rundir", metavar="RUNDIR")
    check.add_argument("--fileid", type=int, default=1, metavar="N", help="run identifier (default 1)")
    check.set_defaults(func=_check)


def _check(args) -> int:
    from ..inputs.checker import check_run

    loaded = check_run(args.rundir, args.fileid)
    print(f"ok: {loaded.run_input}, {loaded.crop_file}, {loaded.ecotype_file}")
    print(f"cultivar {loaded.varno.strip()} ({loaded.vrname.strip()}), ecotype {loaded.econo.strip()}: "
          f"p1 {loaded.p1:g}, p2 {loaded.p2:g}, p5 {loaded.p5:g}, phint {loaded.phint:g}; "
          f"tbase {loaded.tbase:g}, topt {loaded.topt:g}; population {loaded.pltpop:g}, depth {loaded.sdepth:g}")
    return 0
