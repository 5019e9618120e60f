import pytest

from mzkit.core.daylength import day_length, day_lengths, day_lengths_of

# Almanac durations for 2023 (sunrise to sunset, and civil dawn to civil
# dusk), in hours and minutes, at three latitudes on the June and December
# solstices (day of year 172 and 355).
PUBLISHED = [
    (0.0, 172, (12, 7), (12, 53)),
    (0.0, 355, (12, 7), (12, 53)),
    (40.0, 172, (15, 1), (16, 8)),
    (40.0, 355, (9, 20), (10, 22)),
    (60.0, 172, (18, 52), (22, 30)),
    (60.0, 355, (5, 52), (7, 49)),
]


@pytest.mark.parametrize("lat, doy, day, civil", PUBLISHED)
def test_day_lengths_match_published_values(lat, doy, day, civil):
    dayl, twilen = day_lengths(lat, doy)
    # The formula is within a few minutes of the almanac at these latitudes.
    assert dayl * 60 == pytest.approx(day[0] * 60 + day[1], abs=3)
    assert twilen * 60 == pytest.approx(civil[0] * 60 + civil[1], abs=5)


@pytest.mark.parametrize("lat, doy, expected", [
    (80.0, 172, 24.0), (80.0, 355, 0.0), (-80.0, 172, 0.0), (90.0, 172, 24.0), (-90.0, 172, 0.0),
])
def test_polar_day_and_night(lat, doy, expected):
    assert day_length(lat, doy) == expected


def test_southern_hemisphere_mirrors_the_northern():
    assert day_length(-40.0, 172) == pytest.approx(day_length(40.0, 355), abs=0.05)


def test_latitude_out_of_range():
    with pytest.raises(ValueError, match="latitude"):
        day_length(91.0, 100)


@pytest.mark.parametrize("lat", [0.0, 42.0, -33.3, 66.6, -70.0, 89.99, 90.0, -90.0])
def test_day_lengths_of_a_year_are_the_scalar_rule_bit_for_bit(lat):
    dayl, twilen = day_lengths_of(lat, range(1, 367))
    assert list(zip(dayl.tolist(), twilen.tolist())) == [day_lengths(lat, doy) for doy in range(1, 367)]
