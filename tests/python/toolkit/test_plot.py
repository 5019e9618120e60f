import dataclasses
import sys

import pytest

import mzkit
from kit_helpers import replace
from kit_helpers import inputs, rundir, weather_csv  # noqa: F401  (fixtures)

pytest.importorskip("matplotlib")
pytest.importorskip("mz")


@pytest.mark.parametrize("kind", ["season", "crop failure", "killed by frost", "stopped"])
def test_plot_is_written(tmp_path, inputs, weather_csv, kind):
    weather = mzkit.read_weather(weather_csv)
    kwargs = {}
    if kind == "crop failure":
        weather = dataclasses.replace(weather, sw=weather.ll)
    elif kind == "killed by frost":
        inputs.cultivar = replace(inputs.cultivar, p1=330.0, p5=990.0)
        kwargs["frost"] = 4.0
    elif kind == "stopped":
        kwargs["stop"] = "2024-08-20"
    inputs.write(tmp_path / "run")
    result = mzkit.run_season(tmp_path / "run", weather, **kwargs)
    assert result.end == {"season": "matured", "killed by frost": "matured"}.get(kind, kind)
    assert result.frost_killed == (kind == "killed by frost")
    path = mzkit.plot_season(result, tmp_path / "season.png")
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and len(data) > 20000


def test_plot_format_comes_from_the_extension(tmp_path, rundir, weather_csv):
    result = mzkit.run_season(rundir, weather_csv)
    assert mzkit.plot_season(result, tmp_path / "s.pdf").read_bytes().startswith(b"%PDF")
    with pytest.raises(ValueError, match=r"s\.xlsx: extension \.xlsx; a plot is written as one of .*\.png"):
        mzkit.plot_season(result, tmp_path / "s.xlsx")
    assert not (tmp_path / "s.xlsx").exists()


def test_missing_matplotlib_names_the_install_from_a_checkout(monkeypatch, tmp_path):
    monkeypatch.setitem(sys.modules, "matplotlib", None)
    with pytest.raises(ImportError) as info:
        mzkit.plot_season(None, tmp_path / "s.png")
    assert 'pip install ".[plot]"' in str(info.value) and "mz[" not in str(info.value)
