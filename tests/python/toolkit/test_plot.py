import dataclasses
import sys

import pytest

import mzkit
from kit_helpers import replace
from kit_helpers import inputs, rundir, weather_csv  # noqa: F401  (fixtures)

pytest.importorskip("matplotlib")
from matplotlib.figure import Figure  # noqa: E402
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
    path = tmp_path / "season.png"
    assert isinstance(mzkit.plot_season(result, path), Figure)
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and len(data) > 20000


def test_plot_format_comes_from_the_extension(tmp_path, rundir, weather_csv):
    result = mzkit.run_season(rundir, weather_csv)
    mzkit.plot_season(result, tmp_path / "s.pdf")
    assert (tmp_path / "s.pdf").read_bytes().startswith(b"%PDF")
    with pytest.raises(ValueError, match=r"s\.xlsx: extension \.xlsx; a plot is written as one of .*\.png"):
        mzkit.plot_season(result, tmp_path / "s.xlsx")
    assert not (tmp_path / "s.xlsx").exists()


def test_missing_matplotlib_names_the_install_from_a_checkout(monkeypatch, tmp_path):
    monkeypatch.setitem(sys.modules, "matplotlib", None)
    with pytest.raises(ImportError) as info:
        mzkit.plot_season(None, tmp_path / "s.png")
    assert 'pip install ".[plot]"' in str(info.value) and "mz[" not in str(info.value)


@pytest.fixture
def many(rundir, weather_csv):
    import pandas as pd

    weather = mzkit.read_weather(weather_csv)
    runs = pd.DataFrame({"inputs": rundir, "weather": [weather] * 8, "cultivar": ["a", "b"] * 4,
                         "sowing": pd.date_range("2024-04-25", periods=8, freq="6D")})
    return mzkit.run_seasons(runs)


@pytest.mark.parametrize("draw", [
    lambda result, frame, **kw: mzkit.plot_season(result, **kw),
    lambda result, frame, **kw: mzkit.plot_seasons(frame, by="cultivar", **kw),
    lambda result, frame, **kw: mzkit.plot_seasons(frame, value="das", events=["silking", "maturity"], **kw),
], ids=["season", "seasons by cultivar", "seasons in days after sowing"])
def test_plots_return_their_figure_and_draw_into_a_given_axes(tmp_path, rundir, weather_csv, many, draw):
    result = mzkit.run_season(rundir, weather_csv)
    before = list(tmp_path.iterdir())
    fig = draw(result, many)
    assert isinstance(fig, Figure) and fig.axes and list(tmp_path.iterdir()) == before  # nothing written
    host = Figure()
    ax = host.add_subplot()
    assert draw(result, many, ax=ax) is host and (ax.lines or ax.collections or ax.patches)
    draw(result, many, path=tmp_path / "p.svg")
    assert (tmp_path / "p.svg").read_text().startswith("<?xml")


@pytest.mark.parametrize("kwargs, message", [
    ({"by": "site"}, "by: 'site' is not a column of the frame"),
    ({"events": ["flowering"]}, "events: 'flowering' is not an event column"),
    ({"value": "doy"}, "value must be 'date' or 'das', not 'doy'"),
], ids=["unknown-column", "unknown-event", "unknown-value"])
def test_a_many_season_plot_names_what_it_cannot_draw(many, kwargs, message):
    with pytest.raises(ValueError, match=message):
        mzkit.plot_seasons(many, **kwargs)
