"""Batches as cluster jobs: shards of an array job, and a Dask cluster
reached through its scheduler file."""

import csv
import re

import pytest

from mzkit.batch import BatchError, run_batch
from mzkit.capabilities import cluster
from mzkit.commands.batch import main

pytest.importorskip("mz")


@pytest.fixture
def batch_file(tmp_path, sample):
    """Seven runs (a shard count that does not divide them), one a crop failure."""
    weather = sample / "weather.csv"
    lines = ["run_id,rundir,weather,sowing,cultivar.p1,planting.sdepth"]
    lines += [f"r{k},{sample},{weather},2024-05-{k + 1:02d},{180 + 20 * k},{30 if k == 4 else ''}" for k in range(7)]
    path = tmp_path / "runs.csv"
    path.write_text("\n".join(lines) + "\n")
    return path


def rows(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def test_shards_together_are_the_whole_batch_in_order(batch_file, tmp_path):
    whole = rows_of_run(batch_file, tmp_path / "whole.csv")
    shards = [rows_of_run(batch_file, tmp_path / f"shard{i}.csv", shard=(i, 3)) for i in (1, 2, 3)]
    assert [[r["run_id"] for r in s] for s in shards] == [["r0", "r3", "r6"], ["r1", "r4"], ["r2", "r5"]]
    joined = sorted((r for s in shards for r in s), key=lambda r: int(r["run_id"][1:]))
    assert joined == whole
    assert {r["status"] for r in whole} == {"ok", "crop failure"}


def rows_of_run(batch_file, out, **kw):
    report = run_batch(str(batch_file), jobs=1, out=out, progress=False, **kw)
    assert report.ok and report.total == len(rows(out))
    return rows(out)


def test_the_command_runs_its_shard_and_resumes_it(batch_file, tmp_path, capsys):
    out = tmp_path / "shard2.csv"
    assert main(["batch", str(batch_file), "--shard", "2/3", "--out", str(out), "-q"]) == 0
    assert [r["run_id"] for r in rows(out)] == ["r1", "r4"]
    assert main(["batch", str(batch_file), "--shard", "2/3", "--out", str(out), "--resume", "-q"]) == 0
    assert "0 runs finished; 2 already written" in capsys.readouterr().err
    assert [r["run_id"] for r in rows(out)] == ["r1", "r4"]


@pytest.mark.parametrize("shard, message", [
    ((0, 2), "the share must be from 1 to 2"),
    ((3, 2), "the share must be from 1 to 2"),
    ((1, 0), "the number of shards must be at least 1"),
    ((1.5, 2), "not a pair (i, n) of whole numbers"),
    ("1/2", "not a pair (i, n) of whole numbers"),
], ids=["zero", "past-n", "no-shards", "fraction", "text"])
def test_run_batch_refuses_a_bad_shard(batch_file, shard, message):
    with pytest.raises(BatchError, match=re.escape(message)):
        run_batch(str(batch_file), shard=shard)


@pytest.fixture(scope="module")
def scheduler_file(tmp_path_factory):
    """A LocalCluster whose scheduler writes its address to a scheduler file."""
    distributed = pytest.importorskip("distributed")
    path = tmp_path_factory.mktemp("cluster") / "scheduler.json"
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0",
                                  host="127.0.0.1", scheduler_kwargs={"scheduler_file": str(path)}):
        yield path


def test_a_scheduler_file_gives_the_local_rows(batch_file, tmp_path, scheduler_file, capsys):
    whole = rows_of_run(batch_file, tmp_path / "whole.csv")
    report = run_batch(str(batch_file), dask=str(scheduler_file), out=tmp_path / "api.csv", chunk=2)
    assert report.ok and rows(tmp_path / "api.csv") == whole
    out = tmp_path / "cli.csv"
    assert main(["batch", str(batch_file), "--scheduler-file", str(scheduler_file), "--shard", "1/2",
                 "--out", str(out), "-q"]) == 0
    assert rows(out) == whole[0::2]


@pytest.mark.parametrize("content, message", [
    (None, "no such scheduler file (waited 0 s"),
    ("{not json", "not a Dask scheduler file"),
    ('{"id": "x"}', "not a Dask scheduler file (it has no scheduler address)"),
], ids=["missing", "not-json", "no-address"])
def test_a_scheduler_file_that_cannot_be_used_is_refused(batch_file, tmp_path, monkeypatch, capsys, content,
                                                         message):
    pytest.importorskip("distributed")
    monkeypatch.setattr(cluster, "SCHEDULER_FILE_WAIT", 0.0)
    path = tmp_path / "scheduler.json"
    if content is not None:
        path.write_text(content)
    assert main(["batch", str(batch_file), "--scheduler-file", str(path), "-q"]) == 2
    err = capsys.readouterr().err
    assert err.startswith(f"mzkit batch: error: {path}: ") and message in err and err.count("\n") == 1


def test_the_documented_join_gives_the_whole_batch(batch_file, tmp_path, monkeypatch, capsys):
    from pathlib import Path

    from mzkit.batch import read_results

    doc = (Path(__file__).resolve().parents[3] / "docs" / "batch.md").read_text()
    recipe = doc[doc.index("## Joining the shard files"):].split("```python\n")[1].split("```")[0]
    monkeypatch.chdir(batch_file.parent)
    for i in (1, 2, 3):
        assert main(["batch", "runs.csv", "--shard", f"{i}/3", "--out", f"results-{i}.csv", "-q"]) == 0
    assert main(["batch", "runs.csv", "--out", "whole.csv", "-q"]) == 0
    exec(compile(recipe, "docs/batch.md", "exec"), {})
    assert "7 runs joined; 0 without a row" in capsys.readouterr().out
    joined, whole = read_results("results.csv"), read_results("whole.csv")
    assert list(joined["run_id"]) == [f"r{k}" for k in range(7)]
    assert joined.astype(str).equals(whole.astype(str))
