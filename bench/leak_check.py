"""Memory check of the module mz: a million mixed calls, good and failing,
then the growth of the resident set, of the Python heap (tracemalloc) and of
the reference counts of the objects passed.

    python bench/leak_check.py [calls]

Prints one line per measure and exits 1 when anything grew beyond noise."""

from __future__ import annotations

import gc
import os
import sys
import tempfile
import tracemalloc

import numpy as np

import mz


def rss_kib() -> int:
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") // 1024


def day_args():
    return dict(
        fileid=1, dynamic=2, dayl=13.5, dlayr=np.array([10.0], np.float32), leafno=12,
        ll=np.array([0.1], np.float32), nlayr=1, snow=0.0, srad=20.0, sump=0.0, sw=0.25,
        tmax=25.0, tmin=12.0, twilen=14.5, xn=0.0, yrdoy=2021200, yrsim=2021115,
        cumdtt=np.array(0.0, np.float32), dtt=np.array(0.0, np.float32), ears=0.0, gpp=0.0,
        isdate=0, istage=np.array(10, np.int32), mdate=-99, stgdoy=np.full(20, 9999999, np.int32),
        sumdtt=np.array(0.0, np.float32), xnti=0.0, tlno=30.0, xstage=0.1,
        yremrg=np.array(-99, np.int32), rue=4.2, kcan=0.85, kep=0.0, p3=np.array(0.0, np.float32),
        tsen=6.0, cday=np.array(20, np.int32), seedfrac=0.0, vegfrac=0.0,
    )


def main() -> int:
    calls = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    good = day_args()
    # Arguments that take the slower paths: temporaries, substitutes, texts.
    slow = {**day_args(), "dlayr": [10.0], "ll": np.array([0.1]), "sw": (0.25,), "leafno": [12, 1],
            "tmax": np.array([25.0]), "snow": "0.0", "kcan": 0.85 + 1j}
    failing = [
        ("vegfrac", "x"),                       # ValueError at the last argument
        ("sw", [0.5, 0.6]),                      # array error with a cause
        ("stgdoy", [0] * 20),                    # not an array
        ("stgdoy", np.zeros(20)),                # wrong element type
        ("dynamic", 2**40),                      # OverflowError
        ("p3", self_ref := []),                  # RecursionError through substitutes
    ]
    self_ref.append(self_ref)
    texts = [("*SEED", None), ("x" * 300, "abc"), ("\u00e9", "\u00e9")]
    watched = [good[k] for k in good if isinstance(good[k], np.ndarray)]
    watched += [slow[k] for k in slow if not isinstance(slow[k], (int, float))]
    watched += [value for _, value in failing] + [t for pair in texts for t in pair if t is not None]

    def one_round(i: int) -> None:
        mz.mz_phenol(**good)
        mz.mz_phenol(**slow)
        name, value = failing[i % len(failing)]
        try:
            mz.mz_phenol(**{**good, name: value})
        except (ValueError, TypeError, OverflowError, RecursionError):
            pass
        name_text, line = texts[i % len(texts)]
        try:
            mz.find(21, name_text, 0, 0)
            mz.ignore(16, 0, 0, line)
            mz.upcase(name_text)
        except ValueError:
            pass

    os.chdir(tempfile.mkdtemp())
    rounds = calls // 8  # each round makes eight calls
    warm = min(rounds // 10, 10_000)
    for i in range(warm):
        one_round(i)
    gc.collect()
    counts = [sys.getrefcount(o) for o in watched]
    rss0 = rss_kib()
    tracemalloc.start()
    heap0 = tracemalloc.get_traced_memory()[0]
    for i in range(rounds):
        one_round(i)
    gc.collect()
    heap1 = tracemalloc.get_traced_memory()[0]
    tracemalloc.stop()
    rss1 = rss_kib()
    counts1 = [sys.getrefcount(o) for o in watched]

    print(f"calls: {rounds * 8} ({rounds} rounds after {warm} warm-up rounds)")
    print(f"RSS growth: {rss1 - rss0} KiB")
    print(f"traced Python heap growth: {heap1 - heap0} bytes")
    changed = [(c0, c1) for c0, c1 in zip(counts, counts1) if c0 != c1]
    print(f"objects passed whose reference count changed: {len(changed)} of {len(watched)}")
    ok = rss1 - rss0 < 2048 and heap1 - heap0 < 64 * 1024 and not changed
    print("ok" if ok else "GROWTH")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
