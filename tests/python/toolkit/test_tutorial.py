import re

import pytest

from kit_helpers import REPO

pytest.importorskip("mz")
pytest.importorskip("matplotlib")
pytest.importorskip("pandas")


def test_tutorial_code_runs(tmp_path, monkeypatch, capsys):
    text = (REPO / "docs" / "tutorial.md").read_text()
    blocks = re.findall(r"```python\n(.*?)```", text, flags=re.S)
    assert len(blocks) >= 5
    monkeypatch.chdir(tmp_path)
    namespace = {"__name__": "tutorial"}
    for block in blocks:
        exec(compile(block, "docs/tutorial.md", "exec"), namespace)
    out = capsys.readouterr().out
    assert "Cultivar.p1 = 0.3333333333333333: does not fit" in out
    assert "columns 26-30" in out and "A3" in out
    assert namespace["result"].matured
    assert (tmp_path / "run1" / "season.png").stat().st_size > 0
