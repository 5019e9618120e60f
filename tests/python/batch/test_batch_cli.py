import csv
import io
from pathlib import Path

import pytest

from mzkit.commands.batch import main

pytest.importorskip("mz")


@pytest.fixture
def batch_file(tmp_path, sample):
    path = tmp_path / "batch.csv"
    path.write_text(
        "run_id,site,rundir,weather,sowing,cultivar.p1\n"
        f"a,s,{sample},{sample / 'weather.csv'},2024-04-25,\n"
        f"b,s,{sample},{sample / 'weather.csv'},2024-05-10,260\n"
        f"c,s,{sample},{sample / 'weather.csv'},,300\n")
    return path


def read(text):
    return list(csv.DictReader(io.StringIO(text)))


def test_results_to_a_file_and_resume(batch_file, tmp_path, capsys):
    out = tmp_path / "out.csv"
    assert main(["batch", str(batch_file), "--jobs", "2", "--out", str(out)]) == 0
    captured = capsys.readouterr()
    rows = read(out.read_text())
    assert sorted(r["run_id"] for r in rows) == ["a", "b", "c"]
    assert {r["status"] for r in rows} == {"ok"} and all(r["maturity"] for r in rows)
    assert captured.out == ""
    assert captured.err.startswith("mzkit batch: 3 runs finished, 3 ok;")

    assert main(["batch", str(batch_file), "--out", str(out), "--resume", "-q"]) == 0
    assert "0 runs finished; 3 already written" in capsys.readouterr().err
    assert len(read(out.read_text())) == 3


def test_results_to_standard_output_and_exit_status_for_bad_runs(batch_file, tmp_path, capsys):
    text = batch_file.read_text() + f"d,s,{tmp_path / 'nowhere'},{tmp_path / 'w.csv'},,\n"
    batch_file.write_text(text)
    assert main(["batch", str(batch_file), "-j", "1"]) == 1
    captured = capsys.readouterr()
    rows = {r["run_id"]: r for r in read(captured.out)}
    assert set(rows) == {"a", "b", "c", "d"}
    assert rows["d"]["status"] == "input error" and "does not exist" in rows["d"]["failure"]
    assert "3 ok, 1 input error" in captured.err


def test_frost_option(batch_file, capsys):
    for option, killed in (("12", {"True"}), ("off", {"False"})):
        assert main(["batch", str(batch_file), "-j", "1", "-q", "--frost", option]) == 0
        rows = read(capsys.readouterr().out)
        assert {r["frost_killed"] for r in rows} == killed and all(r["frost_date"] for r in rows) == (option == "12")


@pytest.mark.parametrize("args, message", [
    (["{missing}"], "cannot read the batch file"),
    (["{bad}"], "'cultivar.p7' is not an input field"),
    (["{good}", "--resume"], "--resume needs --out"),
    (["{good}", "--jobs", "0"], "--jobs must be at least 1"),
    (["{good}", "--threads", "0"], "--threads must be at least 1"),
    (["{good}", "--out", "{xlsx}"], "r.xlsx: extension .xlsx; results are written as .csv or .parquet (.pq)"),
    (["{good}", "--shard", "0/3"], "--shard: shard 0/3: the share must be from 1 to 3"),
    (["{good}", "--shard", "4/3"], "--shard: shard 4/3: the share must be from 1 to 3"),
    (["{good}", "--shard", "1/0"], "the number of shards must be at least 1"),
    (["{good}", "--shard", "2"], "--shard: shard '2' is not I/N"),
    (["{good}", "--shard", "one/two"], "--shard: shard 'one/two' is not I/N"),
    (["{good}", "--jobs", "2", "--scheduler-file", "{missing}"], "give --jobs or --scheduler-file, not both"),
])
def test_a_batch_that_cannot_start_exits_2_with_one_line(tmp_path, batch_file, capsys, args, message):
    bad = tmp_path / "bad.csv"
    bad.write_text("weather,rundir,cultivar.p7\nw.csv,r,1\n")
    names = {"missing": tmp_path / "none.csv", "bad": bad, "good": batch_file, "xlsx": tmp_path / "r.xlsx"}
    argv = ["batch", *(a.format(**names) for a in args)]
    assert main(argv) == 2
    err = capsys.readouterr().err
    assert err.startswith("mzkit batch: error: ") and message in err and err.count("\n") == 1
    assert not (tmp_path / "r.xlsx").exists()


def test_the_readme_batch_file_runs(tmp_path, monkeypatch, capsys):
    from mzkit.commands import main as mzkit_main

    readme = (Path(__file__).resolve().parents[3] / "README.md").read_text()
    lines = readme[readme.index("    run_id,inputs,"):].splitlines()
    rows = [line[4:] for line in lines[:next(k for k, line in enumerate(lines) if not line.strip())]]
    monkeypatch.chdir(tmp_path)
    assert mzkit_main(["example", "demo"]) == 0
    Path("runs.csv").write_text("\n".join(rows) + "\n")
    assert mzkit_main(["batch", "runs.csv", "--jobs", "2", "--out", "results.csv", "-q"]) == 0
    got = read(Path("results.csv").read_text())
    assert [r["run_id"] for r in got] == [r.split(",")[0] for r in rows[1:]]
    assert {r["status"] for r in got} == {"ok"} and all(r["maturity"] for r in got)
