"""Write the sample season's daily weather, examples/weather.csv.

One growing season (25 April to 31 October 2021) at a mid-latitude site
(42.0 degrees north). The numbers are synthetic but shaped like the real
thing: a seasonal temperature curve with day-to-day persistence, radiation
from the sun's geometry and a random cloudiness, astronomical day lengths,
and the water content of the seed layer from a simple bucket with random
rain. A fixed seed makes the file reproducible; run this script again to
rewrite it exactly:

    python3 examples/make_weather.py

Columns:
    date     ISO date
    yrdoy    year * 1000 + day of year
    tmax     maximum air temperature, degrees C
    tmin     minimum air temperature, degrees C
    srad     solar radiation, MJ per square metre per day
    dayl     day length, sunrise to sunset, hours
    twilen   day length including civil twilight, hours
    snow     snow cover, mm water (always 0 in this season)
    sw       volumetric water content of the seed layer (0 to 10 cm)
"""

from __future__ import annotations

import csv
import datetime as dt
import math
import random
from pathlib import Path

LATITUDE = 42.0
YEAR = 2021
FIRST = dt.date(YEAR, 4, 25)
LAST = dt.date(YEAR, 10, 31)
SEED = 20210425

# Seed-layer soil water: lower limit and drained upper limit (volumetric).
SW_LL = 0.10
SW_DUL = 0.30
LAYER_MM = 100.0  # seed-layer thickness, mm of soil


def solar_declination(doy: int) -> float:
    """Declination of the sun, radians."""
    return 0.409 * math.sin(2.0 * math.pi * doy / 365.0 - 1.39)


def day_length(doy: int, elevation_deg: float) -> float:
    """Hours with the sun's centre above `elevation_deg`."""
    phi = math.radians(LATITUDE)
    dec = solar_declination(doy)
    cos_h = (math.sin(math.radians(elevation_deg)) - math.sin(phi) * math.sin(dec)) / (
        math.cos(phi) * math.cos(dec)
    )
    cos_h = max(-1.0, min(1.0, cos_h))
    return 24.0 / math.pi * math.acos(cos_h)


def extraterrestrial_radiation(doy: int) -> float:
    """Daily radiation at the top of the atmosphere, MJ per square metre."""
    phi = math.radians(LATITUDE)
    dec = solar_declination(doy)
    dr = 1.0 + 0.033 * math.cos(2.0 * math.pi * doy / 365.0)
    ws = math.acos(max(-1.0, min(1.0, -math.tan(phi) * math.tan(dec))))
    return (
        24.0 * 60.0 / math.pi * 0.0820 * dr
        * (ws * math.sin(phi) * math.sin(dec) + math.cos(phi) * math.cos(dec) * math.sin(ws))
    )


def mean_temperature(doy: int) -> float:
    """Climatological daily mean temperature: 10.5 C on average, warmest late July."""
    return 10.5 + 13.5 * math.sin(2.0 * math.pi * (doy - 111) / 365.0)


def generate() -> list[dict[str, str]]:
    rng = random.Random(SEED)
    rows = []
    anomaly = 0.0
    sw = 0.24
    day = FIRST
    while day <= LAST:
        doy = day.timetuple().tm_yday
        anomaly = 0.7 * anomaly + rng.gauss(0.0, 1.8)
        cloud = min(1.0, max(0.0, rng.betavariate(2.0, 3.5)))
        rain = rng.expovariate(1.0 / 9.0) if rng.random() < 0.28 else 0.0
        # Clear days are warmer by day and cooler by night.
        half_range = 4.5 + 3.0 * (1.0 - cloud) + 0.8 * math.sin(2.0 * math.pi * (doy - 111) / 365.0)
        tmean = mean_temperature(doy) + anomaly
        tmax = tmean + half_range
        tmin = tmean - half_range
        srad = extraterrestrial_radiation(doy) * (0.75 - 0.5 * cloud)
        # Bucket: rain fills the layer up to its drained upper limit, and it
        # dries toward its lower limit by evaporation and drainage.
        sw = SW_LL + (sw - SW_LL) * (0.96 - 0.02 * (1.0 - cloud))
        sw = min(SW_DUL, sw + rain / LAYER_MM)
        rows.append(
            {
                "date": day.isoformat(),
                "yrdoy": str(day.year * 1000 + doy),
                "tmax": f"{tmax:.1f}",
                "tmin": f"{tmin:.1f}",
                "srad": f"{srad:.1f}",
                "dayl": f"{day_length(doy, -0.833):.2f}",
                "twilen": f"{day_length(doy, -6.0):.2f}",
                "snow": "0.0",
                "sw": f"{sw:.3f}",
            }
        )
        day += dt.timedelta(days=1)
    return rows


def main() -> None:
    rows = generate()
    out = Path(__file__).resolve().parent / "weather.csv"
    with out.open("w", newline="") as f:
        writer = csv.DictWriter(f, fieldnames=list(rows[0]), lineterminator="\n")
        writer.writeheader()
        writer.writerows(rows)
    print(f"wrote {len(rows)} days to {out}")


if __name__ == "__main__":
    main()
