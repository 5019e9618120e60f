import pytest

import make_climate
from markdown_code import run_page

pytest.importorskip("mz")
pytest.importorskip("matplotlib")
pytest.importorskip("distributed")

def test_tutorial_code_runs(tmp_path, monkeypatch, capsys):
    monkeypatch.chdir(tmp_path)
    make_climate.main(["climate.nc"])
    namespace = run_page("grid.md")
    out = capsys.readouterr().out
    assert out.rstrip().endswith("True")             # the Dask run wrote the local run's values
    assert "K W m-2" in out
    for png in ("maturity.png", "shift.png"):
        assert (tmp_path / png).stat().st_size > 10_000
    assert set(namespace["both"].cultivar.values) == {"early", "late"}
