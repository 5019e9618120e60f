"""The code of a documentation page, run as a reader runs it: its python
blocks one after another in one namespace, in the current folder."""

from __future__ import annotations

import re
from pathlib import Path

DOCS = Path(__file__).resolve().parents[2] / "docs"


def python_blocks(page: str | Path, after: str | None = None) -> list[str]:
    """The python blocks of docs/``page`` (or of the file ``page`` is a Path
    to), those after the heading ``after`` when given."""
    text = (page if isinstance(page, Path) else DOCS / page).read_text()
    if after is not None:
        text = text[text.index(after):]
    return re.findall(r"```python\n(.*?)```", text, flags=re.S)


def run_page(page: str, after: str | None = None, blocks: list[str] | None = None) -> dict:
    """Run the python blocks of docs/``page`` (or ``blocks`` of it) and return their namespace."""
    namespace = {"__name__": "tutorial"}
    for block in python_blocks(page, after) if blocks is None else blocks:
        exec(compile(block, f"docs/{page}", "exec"), namespace)
    return namespace
