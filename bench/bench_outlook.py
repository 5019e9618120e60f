"""The in-season outlook against the routes it is made of: an outlook over
30 years at one site beside one run_season, and a decision table of 20
sowings x 10 cultivars x 30 years beside run_many of the same 6,000
seasons.

    python bench/bench_outlook.py            # about a minute
    python bench/bench_outlook.py --quick    # fewer turns

Run with the project installed (``pip install .``). Each ratio is measured
side by side in this one run, the calls in turns, best of the turns, and
printed with its target. The station record is the sample site's, 1991 to
this season (mzkit.inputs.example.sample_station), read once from its file
(the outlook reads it again only when its bytes change). The files are left
to settle before the turns (a station file is not written in the two
seconds before an outlook, as a rule: the cache then trusts its status
instead of reading its bytes again; the row "a station file just written"
gives the other case).

A second outlook on the same station file pays only its seasons (its
analog seasons are kept): that is the figure against the target. Under
it: the same outlook with every table read (events, shares, the seasons'
frame and the summary, as the command prints them), an outlook sown on a
new day of the same season (the season's window kept, its years picked
again), the first outlook on the station, and one on a file just written.
"""

from __future__ import annotations

import argparse
import datetime as dt
import os
import tempfile
import time
from pathlib import Path

import numpy as np

import mzkit
from mzkit.inputs.example import LATITUDE, sample_station, write_example
from mzkit.capabilities.outlook.analogs import make_analogs, read_record
from mzkit.core.cache import OUTLOOK, SETTLED_NS
from mzkit.native import ParameterSet, run_many

from bench_native import best_in_turns  # turns of each timed call, the best kept
from report import print_table

SOWING, TODAY = dt.date(2021, 5, 10), dt.date(2021, 7, 15)


def site(directory):
    """(run directory, station file, this season's Weather)."""
    rundir = Path(directory) / "run"
    write_example(rundir)
    station = Path(directory) / "station.csv"
    sample_station(dt.date(1991, 1, 1), TODAY).to_csv(station, index=False)
    this_season = mzkit.read_weather(sample_station(dt.date(2021, 1, 1), dt.date(2021, 12, 31)), lat=LATITUDE)
    return rundir, station, this_season


def decision_plan():
    """20 sowings and 10 cultivars."""
    sowings = [dt.date(2021, 4, 20) + dt.timedelta(days=3 * k) for k in range(20)]
    cultivars = {f"p5={v}": {"cultivar.p5": v} for v in range(550, 1050, 50)}
    return sowings, cultivars


def same_seasons_native(station, rundir, sowings, cultivars):
    """run_many's arguments for the seasons of the decision table: the same
    analog tables and parameter sets, each season's sowing row and stop."""
    record = read_record(station, LATITUDE)
    end = dt.date(2021, 12, 31)
    analogs = make_analogs(record, record, sowings[0], end, TODAY, "1991-2020")
    base = ParameterSet.load(rundir)
    params = [base.replace(o) for o in cultivars.values()]
    n_sow, n_cult, n_years = len(sowings), len(cultivars), len(analogs.years)
    c, s, y = np.meshgrid(np.arange(n_cult), np.arange(n_sow), np.arange(n_years), indexing="ij")
    first = analogs.days[0].astype(dt.date)  # the tables hold the whole season's calendar
    rows = np.array([(d - first).days for d in sowings], dtype=np.int32)
    return (params, analogs.tables, c.ravel().astype(np.int32), y.ravel().astype(np.int32), rows[s.ravel()],
            np.full(c.size, len(analogs.days), np.int32))


def measure(rundir, station, this_season, rounds):
    sowings, cultivars = decision_plan()
    one = lambda: mzkit.run_season(rundir, this_season, sowing=SOWING)  # noqa: E731

    def look(sowing=SOWING, path=station):
        return mzkit.outlook(path, rundir, sowing=sowing, today=TODAY, years="1991-2020", lat=LATITUDE)

    grid = lambda: mzkit.outlook_grid(station, rundir, sowings=sowings, today=TODAY,  # noqa: E731
                                      cultivars=cultivars, years="1991-2020", lat=LATITUDE)
    table = grid()
    look()
    native = same_seasons_native(station, rundir, sowings, cultivars)
    # The floors: run_seasons alone on the outlook's own runs.
    runs = table.seasons[["cultivar", "year"]].assign(inputs=[native[0][k] for k in native[2]],
                                                       weather=[native[1][k] for k in native[3]],
                                                       sowing=table.seasons["sowing"])
    few = runs[(runs["cultivar"] == runs["cultivar"].iloc[0]) & (runs["sowing"] == runs["sowing"].iloc[0])]

    def read_all():  # every table the command prints
        seen = look()
        return seen.events, seen.shares, seen.seasons, seen.summary()

    # More sowing days than the outlook store keeps: each one's years are picked again.
    new_days = [dt.date(2021, 4, 1) + dt.timedelta(days=k) for k in range(100)]
    new_sowing = lambda: look(new_days[int(time.perf_counter_ns() // 1000) % len(new_days)])  # noqa: E731

    def afresh():  # the first outlook on a station: its window and analog seasons made again
        OUTLOOK.clear()
        look()

    written = station.with_name("written.csv")
    written.write_bytes(station.read_bytes())

    def just_written():  # a file changed within the last two seconds: its bytes read and hashed again
        os.utime(written)
        look(path=written)

    time.sleep(SETTLED_NS / 1e9 + 0.2)  # the files settle
    thirty = (native[0], native[1], *(a[:30] for a in native[2:]))  # the first cultivar and sowing: 30 years
    t_one, t_look, t_all, t_new, t_fresh, t_written, t_few, t_thirty = best_in_turns(
        rounds * 4, (one, 20), (look, 5), (read_all, 5), (new_sowing, 5), (afresh, 5), (just_written, 5),
        (lambda: mzkit.run_seasons(few), 5), (lambda: run_many(*thirty), 20))
    harvest = lambda: mzkit.run_seasons(runs, harvest_by=dt.date(2021, 10, 15))  # noqa: E731
    t_many, t_grid, t_runs, t_harvest = best_in_turns(rounds, (lambda: run_many(*native), 3), (grid, 1),
                                                      (lambda: mzkit.run_seasons(runs), 1), (harvest, 1))
    outlooks = {"kept": t_look, "read": t_all, "new sowing": t_new, "first": t_fresh, "written": t_written,
                "its 30 seasons in run_many": t_thirty}
    return t_one, outlooks, t_few, t_many, t_grid, t_runs, t_harvest, len(table.seasons)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="fewer turns")
    args = parser.parse_args(argv)
    rounds = 2 if args.quick else 5
    with tempfile.TemporaryDirectory() as tmp:
        rundir, station, this_season = site(tmp)
        t_one, looks, t_few, t_many, t_grid, t_runs, t_harvest, n = measure(rundir, station, this_season, rounds)
    rows = [
        ("outlook, 30 years at one site / one run_season", looks["kept"] / t_one, "<= 10"),
        ("  the same, every table read (events, shares, seasons, summary) / one run_season", looks["read"] / t_one,
         "-"),
        ("  a new sowing day on the station (its season's window kept) / one run_season", looks["new sowing"] / t_one,
         "-"),
        ("  the first outlook on the station (window and analogs made) / one run_season", looks["first"] / t_one,
         "-"),
        ("  on a station file just written (its bytes read again) / one run_season", looks["written"] / t_one, "-"),
        ("  floor: run_seasons of its 30 seasons / one run_season", t_few / t_one, "-"),
        (f"decision table, 20 sowings x 10 cultivars x 30 years ({n} seasons) / run_many", t_grid / t_many, "<= 3"),
        (f"  floor: run_seasons of its {n} seasons / run_many", t_runs / t_many, "-"),
        (f"run_seasons of {n} with harvest_by / without", t_harvest / t_runs, "-"),
    ]
    print_table(rows)
    ms = {name: f"{t * 1e3:.2f} ms" for name, t in looks.items()}
    beyond = looks["kept"] - looks["its 30 seasons in run_many"]
    print(f"\nrun_season {t_one * 1e3:.3f} ms; outlook {ms['kept']}, of which its 30 seasons in run_many "
          f"{ms['its 30 seasons in run_many']} (the rest: {beyond * 1e3:.2f} ms); every table read {ms['read']}, "
          f"new sowing day {ms['new sowing']}, first {ms['first']}, file just written {ms['written']}; "
          f"run_seasons of 30 {t_few * 1e3:.2f} ms")
    print(f"run_many {n} seasons {t_many * 1e3:.2f} ms, decision table {t_grid * 1e3:.2f} ms, run_seasons of {n} "
          f"{t_runs * 1e3:.2f} ms")


if __name__ == "__main__":
    main()
