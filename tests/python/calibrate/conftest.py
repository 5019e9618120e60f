import pytest

from mzkit.inputs.example import sample_inputs


@pytest.fixture(scope="session")
def truth():
    """The crop whose dates the synthetic trials observe."""
    return sample_inputs()


@pytest.fixture(scope="session")
def trials(tmp_path_factory, truth):
    """Ten site-years (five sites, two years) observed with +-1 day of noise:
    the folder, with observations.csv, weather/ and the true inputs in truth/."""
    from mzkit.capabilities.calibrate.synthetic import write_trials

    directory = tmp_path_factory.mktemp("trials")
    write_trials(directory, truth, years=(2020, 2021))
    return directory


@pytest.fixture
def obs_file(trials):
    return trials / "observations.csv"
