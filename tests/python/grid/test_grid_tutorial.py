import re
from pathlib import Path

import pytest

import make_climate

pytest.importorskip("mz")
pytest.importorskip("matplotlib")
pytest.importorskip("distributed")

DOC = Path(__file__).resolve().parents[3] / "docs" / "grid.md"


def test_tutorial_code_runs(tmp_path, monkeypatch, capsys):
    monkeypatch.chdir(tmp_path)
    make_climate.main(["climate.nc"])
    blocks = re.findall(r"```python\n(.*?)```", DOC.read_text(), flags=re.S)
    namespace = {"__name__": "tutorial"}
    for block in blocks:
        exec(compile(block, str(DOC), "exec"), namespace)
    out = capsys.readouterr().out
    assert out.rstrip().endswith("True")             # the Dask run wrote the local run's values
    assert "K W m-2" in out
    for png in ("maturity.png", "shift.png"):
        assert (tmp_path / png).stat().st_size > 10_000
    assert set(namespace["both"].cultivar.values) == {"early", "late"}
