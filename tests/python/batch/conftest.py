import pytest

from mzkit.inputs.example import sample_inputs, write_example


@pytest.fixture(scope="session")
def sample(tmp_path_factory):
    """A run directory with the sample inputs and its weather file."""
    directory = tmp_path_factory.mktemp("sample")
    write_example(directory)
    return directory


@pytest.fixture
def inputs():
    return sample_inputs()
