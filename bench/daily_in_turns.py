"""The daily call against the parse-only floor, timed in turns.

    python bench/daily_in_turns.py

The same calls as bench_daily.py (a daily-mean and an hourly day, seed-layer
values as arrays and as floats, positional and keyword calls), but each
round times every call once, one after the other, and each keeps its best
round: on a machine whose speed drifts, a slow spell then falls on the
call and its floor alike. Needs ./bench/floor installed.
"""

import os
import sys
import tempfile
import timeit
from pathlib import Path

import mz
import mzfloor

sys.path.insert(0, str(Path(__file__).resolve().parent))
import bench_daily  # noqa: E402
from hostargs import NAMES, HostArgs, copy_sample_inputs  # noqa: E402

ROUNDS, CALLS = 60, 2000


def day_calls(h, day):
    """The four calls of one day: mz and the floor, positional and keyword."""
    args = h.call_args(2, day=bench_daily.DAYS[day], leafno=bench_daily.LEAFNO)
    kwargs = dict(zip(NAMES, args))
    istage, sumdtt = h.istage, h.sumdtt

    def call(fn, keyword):
        def one_day():
            istage[()] = 1
            sumdtt[()] = 0.0
            fn(**kwargs) if keyword else fn(*args)
        return one_day

    return [call(mz.mz_phenol, False), call(mzfloor.parse, False), call(mz.mz_phenol, True),
            call(mzfloor.parse, True)]


def main():
    os.chdir(copy_sample_inputs(Path(tempfile.mkdtemp())))
    print(f"{'seed layer':10} {'day':10} {'positional: mz / floor':>30} {'keyword: mz / floor':>30}")
    for kind in ("arrays", "floats"):
        h = HostArgs(kind)
        mz.mz_phenol(*h.call_args(1))
        for day in ("daily mean", "hourly"):
            calls = day_calls(h, day)
            best = [float("inf")] * len(calls)
            for _ in range(ROUNDS):
                for i, f in enumerate(calls):
                    best[i] = min(best[i], timeit.timeit(f, number=CALLS) / CALLS)
            ns = [b * 1e9 for b in best]
            print(f"{kind:10} {day:10} {ns[0]:8.0f} / {ns[1]:5.0f} ns = {ns[0] / ns[1]:4.2f}x (<= 1.00)"
                  f" {ns[2]:8.0f} / {ns[3]:5.0f} ns = {ns[2] / ns[3]:4.2f}x (<= 1.03)")


if __name__ == "__main__":
    main()
