"""The page's part of docs/outlook.md runs as it stands, in an empty folder."""

from __future__ import annotations

import re
from pathlib import Path

DOC = Path(__file__).resolve().parents[3] / "docs" / "outlook.md"


def test_the_pages_tutorial_runs(tmp_path, monkeypatch, capsys):
    text = DOC.read_text()
    page = text[text.index("## 6. The page: `mzkit serve`"):]
    blocks = re.findall(r"```python\n(.*?)```", page, flags=re.S)
    assert len(blocks) == 2
    monkeypatch.chdir(tmp_path)
    namespace = {"__name__": "tutorial"}
    for block in blocks:
        exec(compile(block, "docs/outlook.md", "exec"), namespace)
    out = capsys.readouterr().out
    assert "'runs': [{'name': 'late', 'label': 'LATE GRAIN (TG0002, late)'}" in out
    assert "30 analog years (1991-2020), station.csv" in out
    assert "403 weather '../x.csv': leads outside the served folder" in out
