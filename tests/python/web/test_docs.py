"""The page's part of docs/outlook.md runs as it stands, in an empty folder."""

from __future__ import annotations

from markdown_code import python_blocks, run_page


def test_the_pages_tutorial_runs(tmp_path, monkeypatch, capsys):
    blocks = python_blocks("outlook.md", after="## 6. The page: `mzkit serve`")
    assert len(blocks) == 2
    monkeypatch.chdir(tmp_path)
    run_page("outlook.md", blocks=blocks)
    out = capsys.readouterr().out
    assert "'runs': [{'name': 'late', 'label': 'LATE GRAIN (TG0002, late)'}" in out
    assert "30 analog years (1991-2020), station.csv" in out
    assert "403 weather '../x.csv': leads outside the served folder" in out
