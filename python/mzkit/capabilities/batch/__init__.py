"""Many seasons at once: batch descriptions, a batch runner on local worker
processes or a Dask cluster, and the results table::

    runs = expand(sites=[Site("ames", "weather/ames_{year}.csv", lat=42.0)],
                  years=[2020, 2021], cultivars=[early, late], sowing=["04-25", "05-10"],
                  inputs=base_inputs)
    report = run_batch(runs, jobs=8, out="results.csv")
"""

from ...core.errors import BatchError
from .description import BatchRun, Site, as_runs, expand, write_batch
from .table import read_batch
from ...results.batch import ResultTable, read_results
from .runner import BatchReport, run_batch
from .workers import DaskExecutor, LocalPool, RunOptions, WorkerStartError, season_run

__all__ = [
    "BatchRun", "BatchError", "Site", "read_batch", "as_runs", "expand", "write_batch",
    "run_batch", "BatchReport", "ResultTable", "read_results",
    "LocalPool", "DaskExecutor", "RunOptions", "WorkerStartError", "season_run",
]
