"""A run initialisation from the sample files against reading the same three
files whole with open().read()."""

import pytest

import mz
from hostargs import SAMPLE_FILES, HostArgs, copy_sample_inputs


@pytest.fixture
def sample_dir(tmp_path, monkeypatch):
    monkeypatch.chdir(copy_sample_inputs(tmp_path))
    return tmp_path


@pytest.mark.benchmark(group="run initialisation")
def bench_mz_phenol_init(benchmark, sample_dir):
    h = HostArgs("arrays")
    args = h.call_args(1)
    benchmark(mz.mz_phenol, *args)
    assert int(h.istage) == 7 and int(h.cday) == 15


@pytest.mark.benchmark(group="run initialisation")
def bench_floor_read_files(benchmark, sample_dir):
    benchmark.extra_info["floor"] = "open().read() of the three files"

    def read_all():
        for name in SAMPLE_FILES:
            with open(name) as f:
                f.read()

    benchmark(read_all)
