"""The page's answer to a form submit (``mzkit serve``), over HTTP on
127.0.0.1, beside what it is made of: the outlook and decision table
computed alone, the two charts drawn alone, and one run_season.

    python bench/bench_serve.py            # about half a minute
    python bench/bench_serve.py --quick    # fewer turns

Run with the project installed (``pip install ".[web]"``). The site has 30
history years (the sample station, 1991 to this season). The first submit
reads the station file and checks the run directory; every later submit
finds them in the toolkit's cache (their bytes read and compared only).
The warm figures are the best of turns taken side by side in this run.
"""

from __future__ import annotations

import argparse
import datetime as dt
import http.client
import tempfile
import threading
import time
import urllib.parse
from pathlib import Path

import mzkit
from mzkit.core import cache
from mzkit.inputs.example import LATITUDE, sample_inputs, sample_station
from mzkit.web import make_server
from mzkit.web.answer import decision_table_of, outlook_of
from mzkit.web.query import parse_query

from bench_native import best_in_turns  # turns of each timed call, the best kept

SOWING, TODAY = dt.date(2021, 5, 10), dt.date(2021, 7, 15)
FORM = {"weather": "station.csv", "inputs": "run", "lat": str(LATITUDE), "sowing": SOWING.isoformat(),
        "today": TODAY.isoformat(), "years": "1991-2020"}


def folder(directory) -> Path:
    """A served folder: the station record and the sample run directory."""
    root = Path(directory)
    sample_station(dt.date(1991, 1, 1), TODAY).to_csv(root / "station.csv", index=False)
    sample_inputs().write(root / "run")
    return root


def submitter(port: int):
    """A function that sends the form once and returns the answer's bytes."""
    body = urllib.parse.urlencode(FORM)

    def submit() -> bytes:
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
        try:
            connection.request("POST", "/api/outlook", body, {"Content-Type": "application/x-www-form-urlencoded"})
            answer = connection.getresponse()
            data = answer.read()
            if answer.status != 200:
                raise RuntimeError(f"the submit failed: {answer.status} {data[:200]!r}")
            return data
        finally:
            connection.close()

    return submit


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="three turns")
    args = parser.parse_args(argv)
    rounds = 3 if args.quick else 7
    with tempfile.TemporaryDirectory() as tmp:
        root = folder(tmp)
        server = make_server(root, 0)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        try:
            submit = submitter(server.server_address[1])
            for store in (cache.WEATHER, cache.INPUTS):
                store.clear()
            start = time.perf_counter()
            size = len(submit())
            cold = time.perf_counter() - start
            query = parse_query(server.folder, FORM)
            result, table = outlook_of(query), decision_table_of(query)
            weather = mzkit.read_weather(root / "station.csv", lat=LATITUDE)
            warm, computed, drawn, season = best_in_turns(
                rounds,
                (submit, 3),
                (lambda: (outlook_of(query), decision_table_of(query)), 3),
                (lambda: (mzkit.plot_outlook(result).savefig(_Null(), format="png"),
                          mzkit.plot_decision_table(table).savefig(_Null(), format="png")), 3),
                (lambda: mzkit.run_season(root / "run", weather, sowing=SOWING), 20),
            )
        finally:
            server.shutdown()
            server.server_close()
    seasons = len(result.years) * (1 + len(query.sowings) * 5)
    rows = [
        ("form submit, first (station read, run checked)", cold * 1e3, "report"),
        ("form submit, again (files from the cache)", warm * 1e3, "report; a page load: <= 1000"),
        ("  outlook + decision table computed alone", computed * 1e3, ""),
        ("  the two charts drawn as PNG alone", drawn * 1e3, ""),
        ("  one run_season, for scale", season * 1e3, ""),
    ]
    width = max(len(r[0]) for r in rows)
    print(f"{'measure (ms)':<{width}}  {'figure':>9}  target")
    for name, value, target in rows:
        print(f"{name:<{width}}  {value:9.1f}  {target}")
    print(f"\n{len(result.years)} history years; {seasons} seasons a submit (the outlook and {len(query.sowings)} "
          f"sowings x 5 maturities); answer {size / 1024:.0f} KiB of JSON with both charts; submit again / "
          f"computation alone = {warm / computed:.1f}")


class _Null:
    """A file that keeps nothing (the PNG's bytes are made and dropped)."""

    def write(self, data) -> int:
        return len(data)

    def flush(self) -> None:
        pass


if __name__ == "__main__":
    main()
