import dataclasses
import sys
from pathlib import Path

import pytest

pytest.importorskip("xarray")
pytest.importorskip("netCDF4")

sys.path.insert(0, str(Path(__file__).resolve().parent))

from mzkit.inputs.example import sample_inputs  # noqa: E402

import make_climate  # noqa: E402


@pytest.fixture(scope="session")
def climate_file(tmp_path_factory):
    """The synthetic CF data set: 3 x 4 cells, 2001-2003, a sea cell, a gap in July 2002."""
    path = tmp_path_factory.mktemp("climate") / "climate.nc"
    make_climate.write(make_climate.make_dataset(), path)
    return path


@pytest.fixture(scope="session")
def crops(tmp_path_factory):
    """Run directories: the sample crop, and the same sown too deep to emerge (a crop failure)."""
    root = tmp_path_factory.mktemp("crops")
    base = sample_inputs()
    deep = dataclasses.replace(base, planting=dataclasses.replace(base.planting, sdepth=30.0))
    return {"sample": base.write(root / "sample").parent, "deep": deep.write(root / "deep").parent}


@pytest.fixture(scope="session")
def dask_cluster():
    """A LocalCluster of two worker processes (so the tasks are pickled)."""
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=":0") as cluster:
        yield cluster


@pytest.fixture
def dask_client(dask_cluster):
    import distributed

    with distributed.Client(dask_cluster) as client:
        yield client
