"""The log of what the toolkit does quietly: silent by default, records
under the "mzkit" logger, one line each on standard error with -v."""

import logging
import subprocess
import sys

import pytest

from mzkit.commands import main
from mzkit.core.cache import Recent, made_from
from mzkit.inputs.example import write_example

pytest.importorskip("mz")


@pytest.fixture(scope="module")
def sample(tmp_path_factory):
    """A run directory with the sample inputs and its weather file."""
    directory = tmp_path_factory.mktemp("sample")
    write_example(directory)
    return directory


def test_a_cache_hit_and_a_reload_after_an_edit(tmp_path, caplog):
    path = tmp_path / "weather.csv"
    path.write_text("one")
    store = Recent(4, name="weather")

    def load():
        return made_from([str(path)], path.read_text)

    with caplog.at_level(logging.DEBUG, logger="mzkit.cache"):
        assert store.get_from_files(("weather", str(path)), load) == "one"
        assert store.get_from_files(("weather", str(path)), load) == "one"
        path.write_text("two")
        assert store.get_from_files(("weather", str(path)), load) == "two"
    records = [(r.name, r.levelname, r.getMessage()) for r in caplog.records]
    assert records == [
        ("mzkit.cache", "DEBUG", f"weather: weather {path} made"),
        ("mzkit.cache", "DEBUG", f"weather: weather {path} given again (its files hold the same bytes)"),
        ("mzkit.cache", "INFO", f"weather: weather {path} made again: {path} changed since it was made"),
        ("mzkit.cache", "DEBUG", f"weather: weather {path} made"),
    ]


def test_worker_starts_and_a_resume_are_logged(sample, tmp_path, caplog):
    from mzkit.batch import BatchRun, run_batch

    runs = [BatchRun(run_id=f"r{k}", weather=sample / "weather.csv", rundir=sample, sowing=f"2024-05-0{k + 1}")
            for k in range(3)]
    out = tmp_path / "out.csv"
    with caplog.at_level(logging.INFO, logger="mzkit"):
        run_batch(runs, jobs=2, out=out, progress=False)
        run_batch(runs, jobs=2, out=out, progress=False, resume=True)
    batch = [r.getMessage() for r in caplog.records if r.name == "mzkit.batch"]
    started = [m for m in batch if m.startswith("worker process started (pid ")]
    assert len(started) == 2 and started[1].endswith("2 of 2)")
    assert f"resume: 3 of 3 runs already in {out}, skipped" in batch


@pytest.mark.parametrize("flags, shown, hidden", [
    ([], [], ["INFO", "DEBUG"]),
    (["-v"], ["mzkit.weather INFO: ", "seed-layer soil water"], ["DEBUG"]),
    (["--verbose", "--verbose"], ["mzkit.weather DEBUG: ", "days read", "mzkit.cache DEBUG: "], []),
], ids=["silent", "info", "debug"])
def test_verbose_logs_one_line_per_record_on_stderr(sample, tmp_path, capsys, flags, shown, hidden):
    # A file not read before (its notes are made, not taken from the cache),
    # without soil water: the reading notes the defaults it used.
    weather = tmp_path / "weather.csv"
    lines = (sample / "weather.csv").read_text().splitlines()
    weather.write_text("".join(",".join(line.split(",")[:4]) + "\n" for line in lines))
    assert main([*flags, "run", str(sample), "--weather", str(weather), "--lat", "45"]) == 0
    err = capsys.readouterr().err
    assert all(text in err for text in shown) and not any(level in err for level in hidden)
    assert all(line.count(" mzkit.") == 1 for line in err.splitlines())
    logger = logging.getLogger("mzkit")
    assert [type(h) for h in logger.handlers] == [logging.NullHandler] and logger.level == logging.NOTSET


def test_verbose_after_the_command_name(sample, capsys):
    assert main(["check", str(sample), "-v"]) == 0
    assert main(["check", str(sample), "-vv"]) == 0
    assert "mzkit.cache DEBUG: inputs: checked" in capsys.readouterr().err


def test_the_toolkit_is_silent_without_a_handler_of_the_application():
    # A fresh interpreter: no test framework's handlers, Python's last resort armed.
    code = ("import logging, mzkit; from mzkit.core.cache import log; "
            "log.warning('should not show'); log.info('nor this')")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert done.stderr == "" and done.stdout == ""
