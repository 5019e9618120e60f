import runpy
import shutil
import sys
import warnings

import pytest

from kit_helpers import REPO
from markdown_code import python_blocks

pytest.importorskip("mz")


def test_tutorial_code_runs(tmp_path, monkeypatch, capsys):
    pytest.importorskip("matplotlib")
    pytest.importorskip("pandas")
    blocks = python_blocks("tutorial.md")
    assert len(blocks) >= 6
    monkeypatch.chdir(tmp_path)
    namespace = {"__name__": "tutorial"}
    warned = {}
    for block in blocks:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            exec(compile(block, "docs/tutorial.md", "exec"), namespace)
        ours = [str(w.message) for w in caught if w.category.__module__.startswith("mzkit")]
        if ours:
            warned[block.splitlines()[0]] = ours
    # The one warning of ours comes where the tutorial sows into a dry seed layer on purpose.
    ((first_line, ours),) = warned.items()
    assert first_line.startswith("# A seed layer at its lower limit, on purpose")
    assert len(ours) == 1 and "sw 0.12 is not above ll 0.12" in ours[0]
    out = capsys.readouterr().out
    assert "Cultivar.p1 = 0.3333333333333333: does not fit" in out
    assert "columns 26-30" in out and "A3" in out
    assert namespace["result"].matured and namespace["weather"].soil_water == "default"
    assert namespace["moist"].soil_water == "given"
    assert namespace["seedbed"].end == "crop failure" and namespace["short"].end == "stopped"
    assert namespace["chilly"].frost_killed
    assert (namespace["frosted"].end, namespace["capped"].end, namespace["harvested"].end) == \
        ("killed by frost", "season limit", "season limit")
    assert (tmp_path / "run1" / "season.png").stat().st_size > 0
    assert (tmp_path / "run1" / "chilly.pdf").read_bytes().startswith(b"%PDF")
    seasons = namespace["seasons"]
    assert len(seasons) == 22 and set(seasons["cultivar"]) == {"early", "late"}
    assert (tmp_path / "many.png").stat().st_size > 0


def test_one_sample_gives_one_answer(tmp_path, monkeypatch, capsys):
    # The README's host, examples/season.py and the toolkit (on the files of
    # examples/ and on what `mzkit example` writes) give the same stage dates.
    import mzkit
    from mzkit.inputs.example import EXAMPLE_COLUMNS, LATITUDE, write_example

    work = tmp_path / "examples"
    shutil.copytree(REPO / "examples", work)
    monkeypatch.chdir(work)
    readme_host = next(b for b in python_blocks(REPO / "README.md") if "mz.mz_phenol(" in b)
    namespace = {"__name__": "readme"}
    exec(compile(readme_host, "README.md", "exec"), namespace)
    readme_stgdoy = namespace["stgdoy"].tolist()

    monkeypatch.syspath_prepend(str(work))
    season = runpy.run_path(str(work / "season.py"))
    host_stgdoy = season["run_season"](season["read_weather"]("weather.csv")).stgdoy
    sys.modules.pop("season", None)

    toolkit = mzkit.run_season(work, work / "weather.csv")
    write_example(tmp_path / "full")
    full = mzkit.run_season(tmp_path / "full", tmp_path / "full" / "weather.csv")
    write_example(tmp_path / "demo", columns=EXAMPLE_COLUMNS)
    example = mzkit.run_season(tmp_path / "demo", tmp_path / "demo" / "weather.csv", lat=LATITUDE)
    assert readme_stgdoy == host_stgdoy == toolkit.stgdoy == full.stgdoy == example.stgdoy
    assert toolkit.soil_water != "table" and example.soil_water == "default"
    assert f"silking {readme_stgdoy[2]} maturity {readme_stgdoy[5]}" in capsys.readouterr().out
