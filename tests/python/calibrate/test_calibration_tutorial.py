import pytest

from markdown_code import run_page

pytest.importorskip("scipy")
pytest.importorskip("SALib")
pytest.importorskip("matplotlib")
pytest.importorskip("pandas")


def test_tutorial_code_runs(tmp_path, monkeypatch, capsys):
    monkeypatch.chdir(tmp_path)
    namespace = run_page("calibration.md")
    out = capsys.readouterr().out
    assert "row 1, column 'silking': silking on 2019-04-30 is before the sowing date" in out
    assert "cultivar.p1: lower bound 0 is outside the field's valid range" in out
    fit, sens = namespace["fit"], namespace["sens"]
    assert fit.rmse <= 1.5 and abs(fit.values["cultivar.p1"] - 220) <= 12
    assert (tmp_path / "fit.png").stat().st_size > 0 and (tmp_path / "sensitivity.png").stat().st_size > 0
    assert namespace["checked"].cv is not None and len(sens.table) == 12
    assert [line.split(":")[0] for line in namespace["loose"].warnings] == ["cultivar.p5"]
