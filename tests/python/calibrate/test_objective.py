import numpy as np
import pytest

from mzkit.capabilities.calibrate.evaluate import Simulated
from mzkit.capabilities.calibrate.objective import Target, errors, rmse
from mzkit.capabilities.calibrate.observations import OBSERVABLE

E = len(OBSERVABLE)
SILK = OBSERVABLE.index("silking")


@pytest.mark.parametrize("simulated, end, error, missed", [
    (70.0, 150, -2.0, False),      # reached: simulated minus observed
    (75.0, 150, 3.0, False),
    (np.nan, 150, 78.0, True),     # not reached: as if on the day after the season's last day
    (np.nan, 80, 30.0, True),      # ... and at least the penalty late
    (np.nan, 20, 30.0, True),      # a crop failure long before the observed date
], ids=["early", "late", "weather-ended", "just-short", "failed-early"])
def test_error_of_one_observation(simulated, end, error, missed):
    das = np.full((1, 1, E), np.nan)
    das[0, 0, SILK] = simulated
    days = np.full((1, E), np.nan)
    days[0, SILK] = 72.0
    tgt = Target(days, np.where(np.isnan(days), 0.0, 1.0), penalty=30.0)
    err, miss = errors(Simulated(das, np.array([[end]]), np.array([[False]])), tgt)
    assert err[0, 0, SILK] == error and miss[0, 0, SILK] == missed
    # Unobserved events carry no error.
    assert np.isnan(np.delete(err[0, 0], SILK)).all()


def test_weighted_rmse_over_candidates():
    days = np.full((2, E), np.nan)
    days[:, SILK] = 70.0
    days[0, -1] = 140.0
    weights = np.where(np.isnan(days), 0.0, 1.0)
    weights[0, -1] = 3.0
    tgt = Target(days, weights)
    err = np.full((2, 2, E), np.nan)
    err[:, :, SILK] = [[1.0, -1.0], [2.0, 0.0]]
    err[:, 0, -1] = [2.0, 0.0]
    assert rmse(err, tgt) == pytest.approx([np.sqrt((1 + 1 + 3 * 4) / 5), np.sqrt(4 / 5)])


def test_days_after_sowing_from_stage_dates_across_years_and_leap_days():
    import datetime as dt

    from mzkit.capabilities.calibrate.evaluate import days_after

    sowings = [dt.date(2019, 11, 20), dt.date(2023, 12, 31), dt.date(1999, 2, 27), dt.date(2100, 2, 27)]
    later = [[dt.date(2020, 3, 1), dt.date(2019, 11, 20)], [dt.date(2024, 12, 31), dt.date(2025, 1, 1)],
             [dt.date(2000, 3, 1), dt.date(2001, 1, 1)], [dt.date(2100, 3, 1), dt.date(2104, 3, 1)]]
    yrdoy = np.array([[d.year * 1000 + d.timetuple().tm_yday for d in row] for row in later], dtype=np.int32)
    got = days_after(yrdoy, np.array([s.toordinal() for s in sowings], dtype=np.int32))
    assert got.tolist() == [[(d - s).days for d in row] for s, row in zip(sowings, later)]
