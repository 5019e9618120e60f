"""End-to-end seasons from the sample files in examples/, run the way a host
runs them: a run initialisation in a working directory that holds the input
files, then one call per day with the same in/out arrays."""

from __future__ import annotations

import datetime as dt
import os
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

import numpy as np
import pytest

ROOT = Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples"
RUN_INPUT = "TALVO 1.INP"
INPUTS = (RUN_INPUT, "MAIZE.CRP", "MAIZE.ECO", "weather.csv")
NOT_ENDED = 9999999

GERMINATION_LINE = "Crop failure because of lack of germination within 15 days of sowing"
DEEP_PLANTING_LINE = " " * 10 + "Seed ran out of metabolite due to deep planting"

sys.path.insert(0, str(EXAMPLES))
import season  # noqa: E402  (examples/season.py, the host under test)


def copy_inputs(dest: Path) -> Path:
    for name in INPUTS:
        shutil.copy(EXAMPLES / name, dest / name)
    return dest


def edit_line(path: Path, prefix: str, start: int, text: str) -> None:
    """Overwrite columns start.. (1-based) of the line after the header `prefix`."""
    lines = path.read_text().splitlines()
    i = next(k for k, line in enumerate(lines) if line.startswith(prefix)) + 1
    line = lines[i].ljust(start - 1 + len(text))
    lines[i] = line[: start - 1] + text + line[start - 1 + len(text):]
    path.write_text("\n".join(lines) + "\n")


def date(yrdoy: int) -> dt.date:
    return season.yrdoy_to_date(yrdoy)


def f32(x) -> np.float32:
    return np.float32(x)


@pytest.fixture(scope="module")
def sample(tmp_path_factory):
    """The sample season, run once in this process."""
    workdir = copy_inputs(tmp_path_factory.mktemp("sample"))
    old = os.getcwd()
    os.chdir(workdir)
    try:
        weather = season.read_weather("weather.csv")
        result = season.run_season(weather)
    finally:
        os.chdir(old)
    assert not (workdir / "fort.20").exists()
    return weather, result


def run_season_py(workdir: Path, *args: str) -> subprocess.CompletedProcess:
    return subprocess.run(
        [sys.executable, str(EXAMPLES / "season.py"), "--inputs", str(workdir), *args],
        capture_output=True, text=True, timeout=120,
    )


def test_sample_season_stage_dates(sample):
    weather, result = sample
    stg = result.stgdoy
    sowing = date(weather[0]["yrdoy"])
    order = [stg[k - 1] for k in (7, 8, 9, 1, 2, 3, 4, 5, 6)]
    assert NOT_ENDED not in order
    assert order == sorted(set(order)), "one stage at most per day, in season order"
    assert stg[6] == weather[0]["yrdoy"]                     # sowing: the first daily call
    assert date(stg[7]) == sowing + dt.timedelta(days=1)     # moist seed layer
    assert 7 <= (date(stg[8]) - sowing).days <= 16           # emergence
    assert date(stg[2]).month == 7                           # silking
    assert date(stg[5]).month == 9                           # maturity
    assert stg[13] == result.yrsim
    assert all(stg[k] == NOT_ENDED for k in (*range(9, 13), *range(14, 20)))
    assert result.days[-1].istage == 10
    assert result.failure_date is None


# Stage code -> the sumdtt limit that ends it (cultivar and ecotype of the
# sample files: p1 220, dsgft 170, p5 780; p3 comes back from the run).
@pytest.mark.parametrize(
    "entry, limit",
    [(1, lambda r: f32(220.0)), (3, lambda r: f32(r.p3)),
     (4, lambda r: f32(170.0)), (5, lambda r: f32(0.95) * f32(780.0))],
    ids=["juvenile", "silking", "lag phase", "grain filling"],
)
def test_stage_ends_on_the_day_its_thermal_time_is_reached(sample, entry, limit):
    _, result = sample
    days = result.days
    end = next(i for i, d in enumerate(days) if d.yrdoy == result.stgdoy[entry - 1])
    before, on = days[end - 1], days[end]
    assert before.istage == entry and on.istage != entry
    assert f32(before.sumdtt) < limit(result)
    assert f32(before.sumdtt) + f32(on.dtt) >= limit(result)


def test_cumulative_thermal_time_is_carried_from_day_to_day(sample):
    _, result = sample
    days = result.days
    germ = next(i for i, d in enumerate(days) if d.yrdoy == result.stgdoy[7])
    mat = next(i for i, d in enumerate(days) if d.yrdoy == result.stgdoy[5])
    assert days[germ].cumdtt == 0.0 and days[mat].cumdtt == 0.0 and days[mat].dtt == 0.0
    total = f32(0.0)
    for d in days[germ + 1:mat]:
        total = total + f32(d.dtt)
        assert d.cumdtt == total
    assert total > 1500.0
    # After maturity each day only adds its thermal time.
    for prev, d in zip(days[mat:], days[mat + 1:]):
        assert d.istage == 10 and d.cumdtt == f32(prev.cumdtt) + f32(d.dtt)


def test_season_command_prints_the_stage_table(sample, tmp_path):
    _, result = sample
    run = run_season_py(copy_inputs(tmp_path))
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    for entry, name in season.STAGE_ENDS:
        row = next(line for line in lines if line.startswith(name))
        assert date(result.stgdoy[entry - 1]).isoformat() in row
    assert "stage code 10" in lines[-1]
    assert not (tmp_path / "fort.20").exists()


def _dry_weather(workdir: Path) -> None:
    path = workdir / "weather.csv"
    lines = path.read_text().splitlines()
    head = lines[0].split(",")
    sw = head.index("sw")
    rows = [line.split(",") for line in lines[1:]]
    for r in rows:
        r[sw] = "0.050"  # below the seed layer's lower limit (0.10)
    path.write_text("\n".join([lines[0], *(",".join(r) for r in rows)]) + "\n")


def _deep_sowing(workdir: Path) -> None:
    edit_line(workdir / RUN_INPUT, "*PLANT", 56, "25.00")  # 25 cm: too deep to emerge


@pytest.mark.parametrize(
    "make_failure, line, failed_stage, failure_after",
    [(_dry_weather, GERMINATION_LINE, "germination", 15),
     (_deep_sowing, DEEP_PLANTING_LINE, "emergence", None)],
    ids=["dry seed layer", "deep sowing"],
)
def test_crop_failure(tmp_path, make_failure, line, failed_stage, failure_after):
    workdir = copy_inputs(tmp_path)
    make_failure(workdir)
    (workdir / "fort.20").write_text("left over from an earlier process\n")
    run = run_season_py(workdir)
    assert run.returncode == 0, run.stderr
    out = run.stdout.splitlines()
    assert out.count(line) == 1
    assert (workdir / "fort.20").read_text() == line + "\n"
    rows = {r.split("  ")[0]: r for r in out}
    assert "not reached" in rows[failed_stage]
    assert "not reached" not in rows["physiological maturity"]
    failure = next(r for r in out if r.startswith("crop failure on "))
    if failure_after is not None:
        sowing = dt.date.fromisoformat(rows["sowing"].split()[1])
        assert failure == f"crop failure on {sowing + dt.timedelta(days=failure_after)}"
    assert "stage code 10" in out[-1]


@pytest.mark.parametrize(
    "files, change, code",
    [((), None, "A5"),
     ((RUN_INPUT, "MAIZE.ECO"), None, "A6"),
     ((RUN_INPUT, "MAIZE.CRP", "MAIZE.ECO"), ("*CULTI", 25, "TMP009"), "A3")],
    ids=["no run-input file", "no crop file", "no such ecotype"],
)
def test_error_exit_ends_the_process_with_status_1(tmp_path, files, change, code):
    for name in files:
        shutil.copy(EXAMPLES / name, tmp_path / name)
    if change:
        edit_line(tmp_path / RUN_INPUT, *change)
    script = textwrap.dedent(f"""
        import sys
        sys.path.insert(0, {str(EXAMPLES)!r})
        import season
        day = dict(yrdoy=2021115, tmax=20.0, tmin=8.0, srad=20.0, dayl=14.0,
                   twilen=15.0, snow=0.0, sw=0.25)
        print("before")
        try:
            season.Host(1, 40.0).call(1, day, 2021115, 0, 30.0)
        finally:
            print("finally")
        print("not reached")
    """)
    run = subprocess.run([sys.executable, "-c", script], cwd=tmp_path,
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 1, run.stderr
    assert run.stdout == f"before\n {code}\nfinally\n"
