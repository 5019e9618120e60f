"""The outlook's test site: the sample crop's station record of many years
(mzkit.inputs.example.sample_station) at 45 degrees north."""

from __future__ import annotations

from mzkit.inputs.example import LATITUDE, sample_station  # noqa: F401


def write_station(path, first, last, seed: int = 7):
    sample_station(first, last, seed).to_csv(path, index=False)
    return path
