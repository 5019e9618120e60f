import csv
import gc
import datetime as dt
import importlib
import io

import numpy as np
import pytest

import mzkit
from mzkit.batch import BatchError, BatchRun, Site, expand, run_batch
from mzkit.capabilities.batch.description import apply_overrides
from mzkit.core.progress import Progress
from mzkit.results.batch import cell, safe_name
from mzkit.capabilities.batch.workers import RunOptions, season_run
from mzkit.core.stages import EVENT_KEYS

import batch_standins

pytest.importorskip("mz")


@pytest.fixture
def batch(sample, inputs):
    """Two cultivars by three sowing dates, a deep sowing that fails, a run
    straight from a run directory and a late sowing that the weather ends."""
    runs = expand(sites=[Site("s", str(sample / "weather.csv"), lat=45.0)],
                  cultivars=[{"code": "EARLY1", "p1": 200.0}, {"code": "LATE01", "p1": 280.0}],
                  sowing=["2024-04-25", "2024-05-10", "2024-05-25"], inputs=inputs)
    runs.append(BatchRun(run_id="deep", weather=sample / "weather.csv", inputs=inputs,
                         overrides={"planting.sdepth": 30.0}, ids={"site": "s"}))
    runs.append(BatchRun(run_id="dir", weather=sample / "weather.csv", rundir=sample,
                         sowing=dt.date(2024, 5, 1), stop=dt.date(2024, 8, 1), ids={"site": "s"}))
    runs.append(BatchRun(run_id="late", weather=sample / "weather.csv", rundir=sample,
                         sowing=dt.date(2024, 8, 1), ids={"site": "s"}))
    return runs


def sequential(runs, tmp_path):
    """The same seasons, one after another in this process through run_season."""
    expected = {}
    for k, run in enumerate(runs):
        rundir = run.rundir
        if rundir is None:
            rundir = tmp_path / f"seq{k}"
            apply_overrides(run.inputs, run.overrides).write(rundir)
        result = mzkit.run_season(rundir, run.weather, sow=run.sowing, stop=run.stop, lat=run.lat)
        row = {"run_id": run.run_id, **run.ids, "status": "crop failure" if result.failure else "ok",
               "failure": result.failure, "failure_date": result.failure_date,
               **{key: result.stage_dates.get(key) for key in EVENT_KEYS},
               "days": len(result.daily), "thermal_time": np.float32(after_sowing(result.daily["dtt"])),
               "frost_date": result.frost_date, "frost_killed": result.frost_killed}
        if result.failure:
            # A failed crop's row does not read as matured.
            row.update({key: None for key, day in result.stage_dates.items() if day > result.failure_date},
                       end="crop failure", maturity=None)
        else:
            row["end"] = "matured" if result.matured else "stopped" if run.stop else "weather ended"
        maturity = row["maturity"]
        row["maturity_das"] = (maturity - result.sowing).days if maturity else None
        expected[run.run_id] = (row, result)
    return expected


def after_sowing(dtt) -> float:
    """Thermal time since sowing: the dtt of the days after the sowing day,
    summed in order in double precision."""
    tt = 0.0
    for d in dtt[1:]:
        tt += d
    return tt


def rows_of(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def as_text(row):
    return {k: str(np.float32(v)) if isinstance(v, (float, np.float32)) else cell(v) for k, v in row.items()}


def check_rows(got, expected):
    """Rows (dicts of values or of CSV texts) against the sequential results."""
    got = {r["run_id"]: r for r in got}
    assert set(got) == set(expected)
    for run_id, (want, _) in expected.items():
        row = got[run_id]
        if isinstance(row["days"], str):
            assert {k: row[k] for k in want} == as_text(want), run_id
        else:
            assert {k: row[k] for k in want if k != "thermal_time"} == \
                {k: v for k, v in want.items() if k != "thermal_time"}, run_id
            assert np.float32(row["thermal_time"]) == want["thermal_time"]


@pytest.mark.parametrize("engine", ["native", "daily"])
def test_local_workers_give_the_sequential_results(batch, tmp_path, engine):
    expected = sequential(batch, tmp_path)
    assert {r[0]["status"] for r in expected.values()} == {"ok", "crop failure"}
    assert {r[0]["end"] for r in expected.values()} == {"matured", "crop failure", "stopped", "weather ended"}
    report = run_batch(batch, jobs=2, chunk=3, out=tmp_path / "out.csv", daily=tmp_path / "daily", engine=engine)
    assert report.ok and report.finished == len(batch) and not report.unfinished
    assert [r["run_id"] for r in report.table] == [r.run_id for r in batch]  # table in batch order
    check_rows(report.table, expected)
    check_rows(rows_of(tmp_path / "out.csv"), expected)
    # Daily tables on request, one file per run.
    for run_id, (_, result) in expected.items():
        assert (tmp_path / "daily" / f"{safe_name(run_id)}.csv").read_text() == result.to_csv(None)


def test_the_daily_engine_runs_each_season_through_the_daily_call(batch, tmp_path, monkeypatch):
    def native_run(*args):
        raise AssertionError("the native engine ran")

    monkeypatch.setattr(importlib.import_module("mzkit.core._native"), "run", native_run)
    (tmp_path / "work").mkdir()
    row = season_run(batch[0], tmp_path / "work", RunOptions())
    assert row["status"] == "ok" and row["maturity"] is not None


def test_dask_cluster_gives_the_sequential_results(batch, tmp_path):
    distributed = pytest.importorskip("distributed")
    expected = sequential(batch, tmp_path)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=":0", host="127.0.0.1") as cluster:
        with distributed.Client(cluster) as client:
            report = run_batch(batch, dask=client, chunk=2, out=tmp_path / "out.csv")
            assert len(client.nthreads()) == 2
        # A scheduler address works as well as a client.
        again = run_batch(batch[:2], dask=cluster.scheduler_address)
    assert report.ok and report.finished == len(batch)
    check_rows(report.table, expected)
    check_rows(rows_of(tmp_path / "out.csv"), expected)
    check_rows(again.table, {k: expected[k] for k in (batch[0].run_id, batch[1].run_id)})


def test_bad_runs_are_reported_and_the_others_finish(sample, inputs, tmp_path):
    bad = tmp_path / "bad"
    inputs.write(bad)
    text = (bad / "TALVO 1.INP").read_text().replace(" 220.", " abc.")
    (bad / "TALVO 1.INP").write_text(text)
    with pytest.raises(mzkit.InputFileError) as checked:
        mzkit.check_run(bad)
    weather = sample / "weather.csv"
    runs = [BatchRun(run_id="good", weather=weather, inputs=inputs),
            BatchRun(run_id="bad-file", weather=weather, rundir=bad),
            BatchRun(run_id="bad-value", weather=weather, inputs=inputs, overrides={"planting.sdepth": -1.0}),
            BatchRun(run_id="no-weather", weather=tmp_path / "missing.csv", inputs=inputs),
            BatchRun(run_id="late-sowing", weather=weather, inputs=inputs, sowing="2025-01-01"),
            BatchRun(run_id="good2", weather=weather, rundir=sample)]
    report = run_batch(runs, jobs=2, chunk=3, out=tmp_path / "out.csv")  # faults and seasons share groups
    rows = {r["run_id"]: r for r in rows_of(tmp_path / "out.csv")}
    assert set(rows) == {r.run_id for r in runs}
    assert rows["good"]["status"] == rows["good2"]["status"] == "ok"
    assert rows["good"]["maturity"] and rows["good"]["maturity"] == rows["good2"]["maturity"]
    assert rows["bad-file"]["status"] == "input error"
    assert rows["bad-file"]["failure"] == str(checked.value)  # the checker's own message
    assert "[loading code A5]" in rows["bad-file"]["failure"]
    assert rows["bad-value"]["failure"].startswith("Planting.sdepth = -1.0:")
    assert "cannot read the weather file" in rows["no-weather"]["failure"]
    assert rows["late-sowing"]["failure"].endswith("the sowing date 2025-01-01 is outside the weather "
                                                   "(2024-04-25 to 2024-11-30)")
    assert all(rows[k]["maturity"] == "" for k in ("bad-file", "bad-value", "no-weather"))
    assert report.counts == {"ok": 2, "input error": 4} and not report.ok


def test_faults_of_the_run_function_and_fresh_working_directories(tmp_path):
    runs = [BatchRun(run_id=f"r{k}", weather="w.csv", rundir="r", ids={"fault": f}, sowing=dt.date(2024, 5, k + 1))
            for k, f in enumerate(["", "raise", "cwd", "cwd", "", "exit", "", "cwd"])]
    report = run_batch(runs, jobs=2, chunk=2, run_fn=batch_standins.quick_run, work_root=tmp_path / "work")
    rows = {r["run_id"]: r for r in report.table}
    assert rows["r1"]["status"] == "error" and rows["r1"]["failure"] == "RuntimeError: model blew up"
    assert [rows[k]["status"] for k in ("r0", "r2", "r3", "r4", "r6", "r7")] == ["ok"] * 6
    assert report.unfinished == {"r5": "the worker process died (exit status 3)"}
    # The runs queued behind the lost one went on in a new worker.
    assert len({rows[k]["days"] for k in rows}) >= 3
    assert list((tmp_path / "work").iterdir()) == []  # working directories removed


@pytest.mark.parametrize("suffix", [".csv", ".parquet"])
def test_a_killed_worker_is_reported_and_the_batch_resumes(batch, tmp_path, suffix):
    if suffix == ".parquet":
        pytest.importorskip("pyarrow")
    batch[2].ids["fault"] = "kill"
    victim = batch[2].run_id
    expected = sequential(batch, tmp_path)
    out = tmp_path / f"out{suffix}"
    report = run_batch(batch, jobs=2, chunk=3, out=out, run_fn=batch_standins.killing_run)
    assert report.unfinished == {victim: "the worker process died (killed by SIGKILL)"}
    assert report.finished == len(batch) - 1 and not report.ok

    resumed = run_batch(batch, jobs=2, out=out, resume=True)  # the season run kills nothing
    assert resumed.skipped == len(batch) - 1 and [r["run_id"] for r in resumed.table] == [victim]
    assert resumed.ok
    if suffix == ".csv":
        rows = rows_of(out)
    else:
        import pyarrow.parquet as pq

        table = pq.read_table(out)
        assert str(table.schema.field("maturity").type) == "date32[day]"
        rows = [as_text(r) for r in table.to_pylist()]
        assert not out.with_name(out.name + ".journal.csv").exists()
    assert len(rows) == len(batch)
    check_rows(rows, expected)


def test_resume_drops_a_cut_off_last_line_and_checks_the_columns(tmp_path):
    runs = [BatchRun(run_id=f"r{k}", weather="w.csv", rundir="r", overrides={"cultivar.p1": 100.0 + k})
            for k in range(6)]
    out = tmp_path / "out.csv"
    first = run_batch(runs[:3], jobs=1, out=out, run_fn=batch_standins.quick_run)
    assert first.ok
    with open(out, "a") as f:
        f.write("r3,ok,,2024-0")  # a write cut off when the batch was killed
    report = run_batch(runs, jobs=2, out=out, resume=True, run_fn=batch_standins.quick_run)
    assert report.skipped == 3 and report.finished == 3
    rows = rows_of(out)
    assert sorted(r["run_id"] for r in rows) == [f"r{k}" for k in range(6)]
    assert {r["run_id"]: r["thermal_time"] for r in rows} == {f"r{k}": str(100.0 + k) for k in range(6)}

    other = [BatchRun(run_id="x", weather="w.csv", rundir="r", ids={"site": "s"})]
    with pytest.raises(BatchError, match="cannot resume: the file's columns"):
        run_batch(other, out=out, resume=True, run_fn=batch_standins.quick_run)


@pytest.mark.parametrize("suffix", [".csv", ".parquet"])
@pytest.mark.parametrize("keep", [1, 12, -1], ids=["first-byte", "inside", "all-but-the-line-end"])
def test_resume_starts_over_a_file_cut_inside_its_header(tmp_path, suffix, keep):
    if suffix == ".parquet":
        pytest.importorskip("pyarrow")
    runs = [BatchRun(run_id=f"r{k}", weather="w.csv", rundir="r", overrides={"cultivar.p1": 100.0 + k})
            for k in range(3)]
    out = tmp_path / f"out{suffix}"
    cut = out if suffix == ".csv" else out.with_name(out.name + ".journal.csv")
    header = ",".join(mzkit.results.batch.result_columns([])) + "\n"
    cut.write_text(header[:keep])
    with pytest.warns(UserWarning, match="ends inside its header line.*starts over"):
        report = run_batch(runs, jobs=1, out=out, resume=True, run_fn=batch_standins.quick_run)
    assert report.ok and report.finished == 3 and report.skipped == 0
    from mzkit.results.batch import read_results

    assert list(read_results(out)["run_id"]) == ["r0", "r1", "r2"]


@pytest.mark.parametrize("enabled, shown", [(None, False), (False, False), (True, True)])
def test_progress_is_quiet_off_a_terminal(enabled, shown):
    stream = io.StringIO()
    bar = Progress(3, desc="batch", unit="run", failures=True, enabled=enabled, stream=stream)
    bar.update(2, 1)
    bar.update()
    bar.close()
    text = stream.getvalue()
    assert bool(text) == shown
    if shown:
        assert "3/3" in text and "failed 1" in text


@pytest.mark.parametrize("engine", ["native", "daily"])
def test_frost_threshold_as_run_season_takes_it(sample, engine):
    weather = sample / "weather.csv"
    runs = [BatchRun(run_id="r", weather=weather, rundir=sample)]
    # A (much too) tender crop is killed; off, and the default -2 degC, find no frost in the sample.
    for frost, killed in ((12.0, True), (None, False), (-2.0, False)):
        (row,) = run_batch(runs, jobs=1, engine=engine, frost=frost).table
        result = mzkit.run_season(sample, weather, frost=frost)
        assert (row["frost_date"], row["frost_killed"]) == (result.frost_date, killed), frost
        assert row["maturity"] == result.stage_dates["maturity"]
    with pytest.raises(BatchError, match="frost threshold 99 degC is outside -60 to 60"):
        run_batch(runs, jobs=1, engine=engine, frost=99.0)


def test_runs_the_bulk_path_settles_and_those_it_leaves_give_the_reference_file(sample, inputs, tmp_path):
    """One block mixing runs the columns settle (shared inputs, cultivars,
    sowings) with runs each prepared alone (own season ends, dates outside
    the weather, a refused harvest date, weather with a missing day) and
    groups that do not load: the file is byte for byte the daily engine's
    and the worker processes'."""
    weather = sample / "weather.csv"
    gapped = tmp_path / "gapped.csv"
    lines = weather.read_text().splitlines(keepends=True)
    gapped.write_text("".join(line.replace(",28.3,", ",,", 1) if line.startswith("2024-07-01") else line
                              for line in lines))
    runs = [*expand(sites=[Site("s", str(weather), lat=45.0)], inputs=inputs, sowing=["2024-04-25", "2024-05-10"],
                    cultivars=[{"code": "EARLY1", "p1": 200.0}, {"code": "LATE01", "p1": 280.0}]),
            BatchRun(run_id="short", weather=weather, inputs=inputs, max_days=40),
            BatchRun(run_id="harvest-first", weather=weather, inputs=inputs, sowing=dt.date(2024, 6, 1),
                     harvest_by=dt.date(2024, 5, 1)),
            BatchRun(run_id="outside", weather=weather, inputs=inputs, sowing=dt.date(2023, 5, 1)),
            BatchRun(run_id="stop-first", weather=weather, inputs=inputs, sowing=dt.date(2024, 6, 1),
                     stop=dt.date(2024, 5, 20)),
            BatchRun(run_id="bad-p1", weather=weather, inputs=inputs, overrides={"cultivar.p1": -5.0}),
            BatchRun(run_id="no-file", weather=tmp_path / "none.csv", inputs=inputs),
            BatchRun(run_id="into-gap", weather=gapped, inputs=inputs),
            BatchRun(run_id="before-gap", weather=gapped, inputs=inputs, stop=dt.date(2024, 6, 20)),
            BatchRun(run_id="gap-inside", weather=gapped, inputs=inputs, stop=dt.date(2024, 7, 20))]
    files = {}
    for name, kwargs in {"here": {}, "workers": {"jobs": 2, "chunk": 5}, "daily": {"engine": "daily", "jobs": 1}}.items():
        out = tmp_path / f"{name}.csv"
        report = run_batch(runs, out=out, progress=False, **kwargs)
        files[name] = out.read_bytes()
    assert files["here"] == files["daily"] == files["workers"]
    rows = {r["run_id"]: r for r in rows_of(tmp_path / "here.csv")}
    assert rows["short"]["end"] == "season limit" and rows["short"]["days"] == "40"
    assert [rows[k]["status"] for k in ("harvest-first", "outside", "stop-first", "bad-p1", "no-file", "into-gap",
                                        "gap-inside")] == ["input error"] * 7
    assert rows["before-gap"]["status"] == "ok" and rows["before-gap"]["end"] == "stopped"
    assert report.counts == {"ok": 6, "input error": 7}


def test_a_block_that_fails_whole_loses_only_its_runs_and_a_resume_runs_them(sample, inputs, tmp_path, monkeypatch):
    from mzkit.capabilities.batch import groups

    runs = [BatchRun(run_id=f"r{k}", weather=sample / "weather.csv", inputs=inputs,
                     sowing=dt.date(2024, 5, 1) + dt.timedelta(days=k)) for k in range(5)]
    whole = groups.runs_block

    def failing(index, block_runs, options):
        if 2 in index.tolist():
            raise MemoryError("no room for the block")
        return whole(index, block_runs, options)

    out = tmp_path / "out.csv"
    monkeypatch.setattr(groups, "runs_block", failing)
    report = run_batch(runs, out=out, chunk=2, progress=False)
    assert [r["run_id"] for r in rows_of(out)] == ["r0", "r1", "r4"]
    assert sorted(report.unfinished) == ["r2", "r3"] and not report.ok
    assert "MemoryError: no room for the block" in report.unfinished["r2"]
    assert gc.isenabled()  # held off only while each block ran
    monkeypatch.setattr(groups, "runs_block", whole)
    resumed = run_batch(runs, out=out, resume=True, progress=False)
    assert resumed.ok and resumed.skipped == 3
    assert [r["run_id"] for r in rows_of(out)] == [f"r{k}" for k in range(5)]
