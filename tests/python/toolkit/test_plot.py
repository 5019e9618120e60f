import dataclasses

import pytest

import mzkit
from kit_helpers import inputs, rundir, weather_csv  # noqa: F401  (fixtures)

pytest.importorskip("matplotlib")
pytest.importorskip("mz")


@pytest.mark.parametrize("dry", [False, True], ids=["season", "crop failure"])
def test_plot_is_written(tmp_path, rundir, weather_csv, dry):
    weather = mzkit.read_weather(weather_csv)
    if dry:
        weather = dataclasses.replace(weather, sw=weather.ll)
    result = mzkit.run_season(rundir, weather)
    assert (result.failure is not None) == dry
    path = mzkit.plot_season(result, tmp_path / "season.png")
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and len(data) > 20000
