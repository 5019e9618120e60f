import re
import shlex

import pandas as pd
import pytest

from markdown_code import DOCS, run_page
from mzkit.commands import main


def test_outlook_tutorial_runs(tmp_path, monkeypatch, capsys):
    pytest.importorskip("matplotlib")
    text = (DOCS / "outlook.md").read_text()
    monkeypatch.chdir(tmp_path)
    namespace = run_page("outlook.md")
    outlook, table = namespace["outlook"], namespace["table"]
    assert outlook.years == list(range(1991, 2021))
    assert 0 < outlook.p_mature_before_frost < 1
    assert list(namespace["both"].p_mature_before_frost.index) == ["early", "late"]
    assert len(table.frame) == 7 * 5
    for name in ("outlook.png", "table.png"):
        assert (tmp_path / name).stat().st_size > 0
    (command,) = re.findall(r"```sh\n(.*?)```", text, flags=re.S)
    argv = shlex.split(command)
    assert argv[0] == "mzkit"
    assert main(argv[1:]) == 0
    out = capsys.readouterr().out
    assert "30 analog years (1991-2020)" in out and "Decision table: 7 sowings x 5 values" in out
    assert len(pd.read_csv(tmp_path / "seasons.csv")) == 30 and len(pd.read_csv(tmp_path / "table.csv")) == 35
