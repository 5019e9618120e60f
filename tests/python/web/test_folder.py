"""The served folder: what the form offers, and every name from a request
confined to the folder before anything is opened."""

from __future__ import annotations

import pytest

from mzkit.core.errors import RequestError
from mzkit.web.folder import Folder


def test_choices_offer_weather_and_run_directories_only(served):
    found = Folder(served).choices()
    # Not the notes, the run files or links out; a table with a bad value is
    # one the reader recognises (its fault is shown when it is run).
    assert found["weather"] == ["broken.csv", "site.csv"]
    assert [(run.name, run.cultivar) for run in found["runs"]] == [("early", "TG0001"), ("late", "TG0002")]
    assert found["runs"][1].label == "LATE GRAIN (TG0002, late)"


@pytest.mark.parametrize("name, status, words", [
    ("../outside/secret.csv", 403, "leads outside the served folder"),
    ("early/../../outside/secret.csv", 403, "leads outside the served folder"),
    ("{outside}/secret.csv", 403, "is an absolute path"),
    ("~/secret.csv", 403, "is an absolute path"),
    ("link.csv", 403, "through a link"),
    ("linked/secret.csv", 403, "through a link"),
    ("nosuch.csv", 404, "no such file in the served folder"),
    ("early", 404, "no such file"),
    ("", 400, "choose one"),
    ("site\0.csv", 400, "NUL"),
], ids=["parent", "parent-inside", "absolute", "home", "file-link", "folder-link", "missing", "a-folder", "empty",
        "nul"])
def test_names_outside_or_missing_are_refused(served, name, status, words):
    name = name.format(outside=served.parent / "outside")
    with pytest.raises(RequestError, match=words) as caught:
        Folder(served).path(name, "weather")
    assert caught.value.status == status
    assert str(caught.value).startswith("weather")


def test_a_name_inside_is_its_real_path(served):
    assert Folder(served).path("./site.csv", "weather") == str((served / "site.csv").resolve())


@pytest.mark.parametrize("name, status, words", [
    ("leaky", 403, "names the crop file .* outside the served folder"),
    ("linked/run", 403, "through a link"),
    ("site.csv", 404, "no such folder"),
    (".", 404, "no run directory"),
], ids=["crop-file-outside", "linked-run", "a-file", "no-run-input"])
def test_run_directories_are_confined_with_the_files_they_name(served, name, status, words):
    with pytest.raises(RequestError, match=words) as caught:
        Folder(served).run_directory(name, "inputs")
    assert caught.value.status == status


def test_messages_name_files_relative_to_the_folder(served):
    folder = Folder(served)
    assert folder.shown(f"{folder.root}/site.csv, line 3: not a number") == "site.csv, line 3: not a number"


def test_a_settled_file_is_read_once_for_the_lists_and_again_once_changed(tmp_path, monkeypatch):
    import datetime as dt

    from mzkit.core import cache
    from mzkit.inputs.example import sample_station
    from mzkit.web import folder as folder_module

    sample_station(dt.date(2020, 1, 1), dt.date(2020, 3, 31)).to_csv(tmp_path / "site.csv", index=False)
    (tmp_path / "notes.csv").write_text("not, a, table\n")
    monkeypatch.setattr(cache, "SETTLED_NS", 0)  # every file settled as soon as it is written
    read = []
    reads = folder_module.reads_as_weather
    monkeypatch.setattr(folder_module, "reads_as_weather", lambda path: read.append(path) or reads(path))
    served = Folder(tmp_path)
    assert served.choices()["weather"] == ["site.csv"]
    assert served.choices()["weather"] == ["site.csv"]
    assert len(read) == 2  # each file once, not on the second page load
    # Another length: another status however coarse the file clock.
    sample_station(dt.date(2020, 1, 1), dt.date(2020, 2, 29)).to_csv(tmp_path / "notes.csv", index=False)
    (tmp_path / "site.csv").write_text("date,tmax\n")
    assert served.choices()["weather"] == ["notes.csv"]
    assert len(read) == 4
