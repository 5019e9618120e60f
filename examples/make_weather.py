"""Write the sample season's daily weather, examples/weather.csv.

The same days as the weather of `mzkit example` (the project's one sample:
25 April to 30 November 2024 at 45 degrees north, synthetic but shaped like
the real thing, from a fixed seed), with what a host that calls
mz.mz_phenol itself must pass besides temperature and radiation: the date
as yrdoy, the day lengths of the site and the seed layer's water. Run this
script again to rewrite the file exactly:

    python3 examples/make_weather.py

Columns:
    date     ISO date
    yrdoy    year * 1000 + day of year
    tmax     maximum air temperature, degrees C
    tmin     minimum air temperature, degrees C
    srad     solar radiation, MJ per square metre per day
    dayl     day length, sunrise to sunset, hours (as mzkit computes it for
             45 degrees north, written as its single-precision value)
    twilen   day length including civil twilight, hours (likewise)
    snow     snow cover, mm water (always 0 in this season)
    sw       volumetric water content of the seed layer; it stays above the
             lower limit 0.10 that the hosts pass as ll, so water never
             delays germination
"""

from __future__ import annotations

import datetime as dt
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "python"))  # the toolkit of this checkout

from mzkit.inputs.example import sample_weather_rows, write_weather  # noqa: E402

COLUMNS = ("date", "yrdoy", "tmax", "tmin", "srad", "dayl", "twilen", "snow", "sw")


def rows() -> list[dict]:
    out = []
    for r in sample_weather_rows():
        day = dt.date.fromisoformat(r["date"])
        out.append({**r, "yrdoy": day.year * 1000 + day.timetuple().tm_yday})
    return out


def main() -> None:
    table = rows()
    out = write_weather(HERE / "weather.csv", table, COLUMNS)
    print(f"wrote {len(table)} days to {out}")


if __name__ == "__main__":
    main()
