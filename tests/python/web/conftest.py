"""A served folder: a station's weather (15 past years and this season to
15 July 2024), two run directories and the files a page must never offer
or read: a file outside the folder and links leading to it."""

from __future__ import annotations

import dataclasses
import datetime as _dt
import re
import subprocess
import sys
import threading

import pytest

from mzkit.inputs.example import sample_inputs, sample_station

LAST_OBSERVED = _dt.date(2024, 7, 15)
FIRST_YEAR = 2009


@pytest.fixture(scope="session")
def served(tmp_path_factory):
    """The folder a page serves (``site.csv``, ``early/``, ``late/``, a
    file that is not weather, a run directory naming a crop file outside,
    links leading out) beside ``outside/`` holding ``secret.csv``."""
    base = tmp_path_factory.mktemp("web")
    outside, root = base / "outside", base / "served"
    outside.mkdir()
    root.mkdir()
    station = sample_station(_dt.date(FIRST_YEAR, 1, 1), LAST_OBSERVED)
    station.to_csv(root / "site.csv", index=False)
    station.to_csv(outside / "secret.csv", index=False)
    (root / "notes.txt").write_text("sown after the rain\n")
    (root / "broken.csv").write_text("date,tmax,tmin,srad\n2024-01-01,12,3,9\n2024-01-02,warm,4,9\n")
    inputs = sample_inputs()
    inputs.write(root / "early")
    late = dataclasses.replace(inputs.cultivar, code="TG0002", name="LATE GRAIN", p5=900.0)
    dataclasses.replace(inputs, cultivar=late).write(root / "late")
    inputs.write(outside / "run")
    leaky = root / "leaky"
    inputs.write(leaky)
    run_input = leaky / "TALVO 1.INP"
    lines = run_input.read_text().splitlines(keepends=True)
    # The crop file's directory (line 7, from column 29): outside the folder.
    lines[6] = lines[6].rstrip("\n").ljust(28) + f"{outside / 'run'}/\n"
    run_input.write_text("".join(lines))
    (root / "link.csv").symlink_to(outside / "secret.csv")
    (root / "linked").symlink_to(outside)
    return root


@pytest.fixture(scope="session")
def start_serve():
    """``start_serve(folder)``: ``mzkit serve --port 0 folder`` started as a
    user starts it, and the URL it printed: (process, url)."""
    started = []

    def start(folder):
        process = subprocess.Popen([sys.executable, "-m", "mzkit", "serve", "--port", "0", str(folder)],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        started.append(process)
        lines = []
        reader = threading.Thread(target=lambda: lines.append(process.stdout.readline()), daemon=True)
        reader.start()
        reader.join(60)
        found = re.search(r"http://127\.0\.0\.1:\d+/", lines[0] if lines else "")
        if found is None:
            process.kill()
            pytest.fail(f"mzkit serve printed no URL: {lines} {process.communicate()[1]}")
        return process, found.group(0)

    yield start
    for process in started:
        if process.poll() is None:
            process.kill()
            process.communicate()
