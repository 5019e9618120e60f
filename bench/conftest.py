"""Benchmarks of mz.mz_phenol against floors, with the ratios printed at the end.

    .venv-examples/bin/pip install ./bench/floor
    .venv-examples/bin/python -m pytest bench --benchmark-only

A benchmark marks itself as a floor with extra_info["floor"] = <label>; every
other benchmark of its group is reported as a multiple of each floor, by
median and by minimum time.
"""

from __future__ import annotations


def pytest_configure(config):
    config.addinivalue_line("python_files", "bench_*.py")
    config.addinivalue_line("python_functions", "bench_*")


def pytest_terminal_summary(terminalreporter, config):
    session = getattr(config, "_benchmarksession", None)
    if session is None or not session.benchmarks:
        return
    groups: dict[str, list] = {}
    for bench in session.benchmarks:
        if bench:
            groups.setdefault(bench.group or "", []).append(bench)
    lines = []
    for group, benches in sorted(groups.items()):
        floors = [b for b in benches if "floor" in b.extra_info]
        subjects = [b for b in benches if "floor" not in b.extra_info]
        for s in subjects:
            for f in floors:
                lines.append(
                    f"{group}: {s.name} / {f.extra_info['floor']}:"
                    f" median {s.stats.median / f.stats.median:.2f}x,"
                    f" min {s.stats.min / f.stats.min:.2f}x"
                    f"  ({s.stats.median * 1e6:.3f} us vs {f.stats.median * 1e6:.3f} us)"
                )
    if lines:
        terminalreporter.write_sep("-", "ratios to the floors")
        for line in lines:
            terminalreporter.write_line(line)
