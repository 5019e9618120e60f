"""The installed distribution: one version everywhere, its licence and its
typing marker."""

import importlib.metadata
import re
from pathlib import Path

import mz
import mzkit
from mzkit.core import _native
from mzkit.commands import main

ROOT = Path(__file__).resolve().parents[3]


def source_version():
    """The version in the project() line of CMakeLists.txt, where it is written."""
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(mz VERSION ([0-9.]+)", text).group(1)


def test_every_route_reports_the_version_of_the_source(capsys):
    assert main(["--version"]) == 0
    command = capsys.readouterr().out.split()
    reported = {
        "distribution": importlib.metadata.version("mzkit"),
        "mzkit": mzkit.__version__,
        "mz": mz.__version__,
        "mzkit.core._native": _native.__version__,
        "mzkit --version": command[1],
    }
    assert command[0] == "mzkit"
    assert reported == dict.fromkeys(reported, source_version())


def test_changelog_starts_with_this_version():
    headings = re.findall(r"^## (\S+)", (ROOT / "CHANGELOG.md").read_text(), re.M)
    assert headings and headings[0] == mzkit.__version__


def test_metadata_licence_and_typing_marker():
    meta = importlib.metadata.metadata("mzkit")
    assert meta["License-Expression"] == "Apache-2.0"
    files = {str(f) for f in importlib.metadata.files("mzkit")}
    assert "mzkit/py.typed" in files
    assert any(f.endswith("licenses/LICENSE") for f in files)
