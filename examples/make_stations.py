"""Write the sample season's weather as station files come, into
examples/stations/, for the examples of docs/weather.md:

    python3 examples/make_stations.py

power_daily.csv   a POWER daily CSV (header block, YEAR/DOY, MJ/m^2/day),
                  its last five days' radiation -999 as in a recent download
SITE1.024         a CABO station file (kJ m-2 d-1) with a station status
                  line before one day's data line
site_tn_tx.txt    semicolons, decimal commas, dd.mm.yyyy dates, degF, no
                  radiation (the temperatures of a climate file)
site_blank.txt    blank-separated, no header line: date tmax tmin srad
months/site_*.csv the season in one CSV file a month, one station's files

The days are those of `mzkit example` (25 April to 30 November 2024 at 45
degrees north, synthetic); running this script rewrites the files exactly.
"""

from __future__ import annotations

import datetime as dt
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
OUT = HERE / "stations"
sys.path.insert(0, str(HERE.parent / "python"))  # the toolkit of this checkout

from mzkit.inputs.example import sample_weather_rows  # noqa: E402

LAT, LON = 45.0, 7.6


def days():
    for r in sample_weather_rows():
        yield dt.date.fromisoformat(r["date"]), float(r["tmax"]), float(r["tmin"]), float(r["srad"])


def power(rows) -> str:
    head = ["-BEGIN HEADER-", "POWER Source Native Resolution Daily Data (example written by make_stations.py)",
            f"Dates (month/day/year): 04/25/2024 through 11/30/2024 in LST",
            f"Location: Latitude  {LAT:.4f}   Longitude {LON:.4f}",
            "The value for missing source data that cannot be computed or is outside of the sources "
            "availability range: -999",
            "Parameter(s):",
            "T2M_MAX               Temperature at 2 Meters Maximum (C)",
            "T2M_MIN               Temperature at 2 Meters Minimum (C)",
            "ALLSKY_SFC_SW_DWN     CERES SYN1deg All Sky Surface Shortwave Downward Irradiance (MJ/m^2/day)",
            "-END HEADER-", "YEAR,DOY,T2M_MAX,T2M_MIN,ALLSKY_SFC_SW_DWN"]
    body = [f"{d.year},{d.timetuple().tm_yday},{a:.2f},{b:.2f},{-999 if i >= len(rows) - 5 else c:.2f}"
            for i, (d, a, b, c) in enumerate(rows)]
    return "\n".join(head + body) + "\n"


def cabo(rows) -> str:
    head = ["*-----------------------------------------------------------", "*  Station: SITE1 (example)",
            "*  Columns: station, year, day, irradiation (kJ m-2 d-1), tmin, tmax (degC), vapour pressure",
            "*           (kPa), wind (m s-1), rain (mm d-1)", "*-----------------------------------------------------------",
            f"  {LON:.2f}  {LAT:.2f}  240.0  -0.18  -0.55"]
    body = []
    for d, a, b, c in rows:
        doy = d.timetuple().tm_yday
        if doy == 150:
            body.append(f"  1  {d.year}  {doy:3d}     -99.   -99.0   -99.0  -99.00  -99.0  -99.0")
        body.append(f"  1  {d.year}  {doy:3d}  {c * 1000:7.0f}.  {b:6.1f}  {a:6.1f}    1.10    2.0    0.0")
    return "\n".join(head + body) + "\n"


def tn_tx(rows) -> str:
    lines = ["Datum;Tn;Tx"]
    for d, a, b, _ in rows:
        lines.append(f"{d:%d.%m.%Y};{b * 9 / 5 + 32:.2f};{a * 9 / 5 + 32:.2f}")
    return "\n".join(line if i == 0 else _comma(line) for i, line in enumerate(lines)) + "\n"


def _comma(line: str) -> str:
    date, *values = line.split(";")
    return ";".join([date] + [v.replace(".", ",") for v in values])


def blank(rows) -> str:
    return "".join(f"{d.isoformat()}  {a:5.1f} {b:5.1f} {c:5.1f}\n" for d, a, b, c in rows)


def months(rows) -> dict:
    out = {}
    for d, a, b, c in rows:
        out.setdefault(f"months/site_{d:%Y_%m}.csv", ["date,tmax,tmin,srad"]).append(f"{d.isoformat()},{a},{b},{c}")
    return {name: "\n".join(lines) + "\n" for name, lines in out.items()}


def main() -> None:
    rows = list(days())
    files = {"power_daily.csv": power(rows), "SITE1.024": cabo(rows), "site_tn_tx.txt": tn_tx(rows),
             "site_blank.txt": blank(rows), **months(rows)}
    for name, text in files.items():
        path = OUT / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, newline="\n")
    print(f"wrote {len(files)} files of {len(rows)} days to {OUT}")


if __name__ == "__main__":
    main()
