"""One progress line, and one meaning of ``progress`` on every long route."""

import io

import pytest

import mzkit
from mzkit.core.errors import ArgumentTypeError
from mzkit.core.progress import Progress, progress_line
from mzkit.inputs.example import write_example


@pytest.fixture(scope="module")
def sample(tmp_path_factory):
    directory = tmp_path_factory.mktemp("sample")
    write_example(directory)
    return directory


def _batch(sample, progress):
    from mzkit.batch import BatchRun, run_batch

    runs = [BatchRun(run_id=f"r{k}", weather=sample / "weather.csv", rundir=sample, sowing=f"2024-05-0{k + 1}")
            for k in range(3)]
    run_batch(runs, jobs=1, progress=progress)


def _sites(sample):
    weather = mzkit.read_weather(sample / "weather.csv", lat=45.0)
    return [{"site": "a", "weather": weather, "sowing": "2024-05-01", "silking": "2024-07-20"}]


def _calibrate(sample, progress):
    mzkit.calibrate(_sites(sample), sample, {"cultivar.p1": (150, 250)}, seed=1, progress=progress,
                    options={"maxiter": 3, "popsize": 2})


def _sensitivity(sample, progress):
    mzkit.sensitivity(sample, {"cultivar.p1": (150, 250)}, _sites(sample), method="morris", n=2, seed=1,
                      progress=progress)


@pytest.mark.parametrize("route, total, note", [
    (_batch, 3, "failed 0"),
    (_calibrate, 3, "best RMSE"),
    (_sensitivity, 4, ""),
], ids=["batch", "calibrate", "sensitivity"])
def test_a_callable_sees_each_step_and_nothing_is_drawn(sample, capsys, route, total, note):
    calls = []
    route(sample, lambda done, of, text: calls.append((done, of, text)))
    assert calls and calls[-1][:2] == (total, total)
    assert all(isinstance(text, str) and note in text for _, _, text in calls)
    assert capsys.readouterr().err == ""


def test_the_plain_line_counts_steps_failures_and_starts_again_for_a_new_bar(monkeypatch):
    monkeypatch.setattr("mzkit.core.progress._tqdm", lambda: None)
    stream = io.StringIO()
    bar = Progress(desc="calibrate", unit="generation", enabled=True, stream=stream)
    bar.show(2, 2, "best RMSE 3.00 d")
    bar.show(1, 2, "fold 2/2, best RMSE 4.00 d")
    bar.close()
    bar.show(2, 2)  # after close: nothing more
    lines = stream.getvalue().split("\r")
    assert lines[1].startswith("calibrate: 2/2 generations, best RMSE 3.00 d, ")
    assert lines[2].startswith("calibrate: 1/2 generations, fold 2/2, best RMSE 4.00 d, ")
    assert stream.getvalue().endswith("\n") and len(lines) == 3


def test_a_progress_of_another_kind_is_refused():
    with pytest.raises(ArgumentTypeError, match="progress must be None, True, False or a callable, not str"):
        progress_line("yes", desc="batch", unit="run")
