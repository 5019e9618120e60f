"""Benchmarks of mz.mz_phenol against floors, with the ratios printed at the end.

    .venv-examples/bin/pip install ./bench/floor
    .venv-examples/bin/python -m pytest bench --benchmark-only

A benchmark marks itself as a floor with extra_info["floor"] = <label>; every
other benchmark of its group is reported as a multiple of each floor, by
median and by minimum time. A benchmark that states its call form
(extra_info["call"]) is only set against floors called the same way (or
stating none), and extra_info["targets"] = {<floor label>: ratio} puts a
target beside the figure.
"""

from __future__ import annotations


def pytest_configure(config):
    config.addinivalue_line("python_files", "bench_*.py")
    config.addinivalue_line("python_functions", "bench_*")


def _comparable(subject, floor) -> bool:
    a, b = subject.extra_info.get("call"), floor.extra_info.get("call")
    return a is None or b is None or a == b


def _ratio_rows(benches) -> list[tuple[str, ...]]:
    floors = [b for b in benches if "floor" in b.extra_info]
    subjects = [b for b in benches if "floor" not in b.extra_info]
    rows = []
    for s in subjects:
        targets = s.extra_info.get("targets", {})
        for f in floors:
            if not _comparable(s, f):
                continue
            label = f.extra_info["floor"]
            median = s.stats.median / f.stats.median
            target = targets.get(label)
            verdict = "" if target is None else ("ok" if median <= target else "MISSED")
            rows.append((
                s.name, label, f"{median:.2f}x", f"{s.stats.min / f.stats.min:.2f}x",
                f"{s.stats.median * 1e6:.3f} / {f.stats.median * 1e6:.3f}",
                "" if target is None else f"<= {target:.2f}x", verdict,
            ))
    return rows


def pytest_terminal_summary(terminalreporter, config):
    session = getattr(config, "_benchmarksession", None)
    if session is None or not session.benchmarks:
        return
    groups: dict[str, list] = {}
    for bench in session.benchmarks:
        if bench:
            groups.setdefault(bench.group or "", []).append(bench)
    header = ("benchmark", "floor", "median", "min", "us (median)", "target", "")
    for group, benches in sorted(groups.items()):
        rows = _ratio_rows(benches)
        if not rows:
            continue
        widths = [max(len(r[i]) for r in [header, *rows]) for i in range(len(header))]
        terminalreporter.write_sep("-", f"ratios to the floors: {group}")
        for row in [header, *rows]:
            terminalreporter.write_line("  ".join(c.ljust(w) for c, w in zip(row, widths)).rstrip())
