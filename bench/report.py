"""The table every benchmark prints: one measure a line, its figure, its target."""

from __future__ import annotations


def print_table(rows, heading: str = "measure", digits: int = 2) -> None:
    """Print ``rows`` of (measure, figure, target) under a header line,
    figures with ``digits`` decimals."""
    width = max(len(row[0]) for row in rows)
    print(f"{heading:<{width}}  {'figure':>9}  target")
    for name, value, target in rows:
        print(f"{name:<{width}}  {value:9.{digits}f}  {target}")
