import datetime as dt
import sys
from pathlib import Path

import pytest

pytest.importorskip("pandas")

sys.path.insert(0, str(Path(__file__).resolve().parent))

from mzkit.inputs.example import write_example  # noqa: E402

import make_station  # noqa: E402


@pytest.fixture(scope="session")
def site(tmp_path_factory):
    """(run directory, station file): the sample crop, and ten whole years
    of history (2011-2020) followed by this season to 30 September 2021."""
    root = tmp_path_factory.mktemp("site")
    write_example(root / "run")
    station = make_station.write_station(root / "station.csv", dt.date(2011, 1, 1), dt.date(2021, 9, 30))
    return root / "run", station
