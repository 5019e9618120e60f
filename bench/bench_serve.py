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
A submit with a new sowing date (the page's most common change) finds the
season's window kept and makes only that sowing's years and seasons.

The page's lists (``/api/choices``) are timed on a folder of LISTED small
weather files beside the run directory: the first load reads each file,
later loads find what each settled file is in the cache.
"""

from __future__ import annotations

import argparse
import datetime as dt
import http.client
import json
import tempfile
import threading
import time
import urllib.parse
from pathlib import Path

import mzkit
from mzkit.core import cache
from mzkit.core.cache import SETTLED_NS
from mzkit.inputs.example import LATITUDE, sample_inputs, sample_station
from mzkit.web import make_server
from mzkit.web.answer import decision_table_of, outlook_of
from mzkit.web.query import parse_query

from bench_native import best_in_turns  # turns of each timed call, the best kept
from report import print_table

SOWING, TODAY = dt.date(2021, 5, 10), dt.date(2021, 7, 15)
FORM = {"weather": "station.csv", "inputs": "run", "lat": str(LATITUDE), "sowing": SOWING.isoformat(),
        "today": TODAY.isoformat(), "years": "1991-2020"}


LISTED = 300  # small weather files in the folder the lists are timed on


def folder(directory) -> Path:
    """A served folder: the station record and the sample run directory."""
    root = Path(directory)
    sample_station(dt.date(1991, 1, 1), TODAY).to_csv(root / "station.csv", index=False)
    sample_inputs().write(root / "run")
    return root


def large_folder(directory) -> Path:
    """A folder of LISTED weather files of one year each, and the run directory."""
    root = Path(directory)
    sample_inputs().write(root / "run")
    text = sample_station(dt.date(2020, 1, 1), dt.date(2020, 12, 31)).to_csv(index=False)
    for k in range(LISTED):
        (root / f"site{k:03d}.csv").write_text(text)
    return root


def request(port: int, method: str, path: str, fields: dict | None = None) -> bytes:
    """The answer's bytes to one request (a form sent for POST)."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    try:
        body = urllib.parse.urlencode(fields) if fields is not None else None
        connection.request(method, path, body, {"Content-Type": "application/x-www-form-urlencoded"})
        answer = connection.getresponse()
        data = answer.read()
        if answer.status != 200:
            raise RuntimeError(f"{method} {path} failed: {answer.status} {data[:200]!r}")
        return data
    finally:
        connection.close()


def submitter(port: int):
    """A function that sends the form once and returns the answer's bytes."""
    return lambda: request(port, "POST", "/api/outlook", FORM)


def new_sowing_submitter(port: int):
    """A function that sends the form with another sowing date each time
    (more dates than the outlook store keeps, so each is new to it)."""
    days = [SOWING + dt.timedelta(days=k) for k in range(-30, 70)]
    count = iter(range(10**9))
    return lambda: request(port, "POST", "/api/outlook", {**FORM, "sowing": days[next(count) % len(days)].isoformat()})


def serving(root):
    """A page server of ``root`` started on a free port, in a thread."""
    server = make_server(root, 0)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def measure_lists(directory, rounds: int) -> tuple:
    """(first, again) seconds of the lists of a folder of LISTED weather files."""
    root = large_folder(directory)
    time.sleep(SETTLED_NS / 1e9 + 0.2)  # the files settle, as files copied in before the page is opened have
    server = serving(root)
    try:
        port = server.server_address[1]
        start = time.perf_counter()
        found = json.loads(request(port, "GET", "/api/choices"))
        first = time.perf_counter() - start
        if len(found["weather"]) != LISTED:
            raise RuntimeError(f"the lists offer {len(found['weather'])} weather files, not {LISTED}")
        [again] = best_in_turns(rounds, (lambda: request(port, "GET", "/api/choices"), 3))
    finally:
        server.shutdown()
        server.server_close()
    return first, again


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="three turns")
    args = parser.parse_args(argv)
    rounds = 3 if args.quick else 7
    with tempfile.TemporaryDirectory() as tmp:
        root = folder(tmp)
        time.sleep(SETTLED_NS / 1e9 + 0.2)  # the files settle: a station file is not written just before a submit
        server = serving(root)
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
            warm, sown, computed, drawn, season = best_in_turns(
                rounds,
                (submit, 3),
                (new_sowing_submitter(server.server_address[1]), 3),
                (lambda: (outlook_of(query), decision_table_of(query)), 3),
                (lambda: (mzkit.plot_outlook(result).savefig(_Null(), format="png"),
                          mzkit.plot_decision_table(table).savefig(_Null(), format="png")), 3),
                (lambda: mzkit.run_season(root / "run", weather, sowing=SOWING), 20),
            )
        finally:
            server.shutdown()
            server.server_close()
    with tempfile.TemporaryDirectory() as tmp:
        listed_first, listed_again = measure_lists(tmp, rounds)
    seasons = len(result.years) * (1 + len(query.sowings) * 5)
    rows = [
        ("form submit, first (station read, run checked)", cold * 1e3, "report"),
        ("form submit, again (files from the cache)", warm * 1e3, "report; a page load: <= 1000"),
        ("form submit with a new sowing date", sown * 1e3, "report"),
        ("  outlook + decision table computed alone", computed * 1e3, ""),
        ("  the two charts drawn as PNG alone", drawn * 1e3, ""),
        ("  one run_season, for scale", season * 1e3, ""),
        (f"the page's lists, a folder of {LISTED} weather files, first load", listed_first * 1e3, "report"),
        ("  again (each settled file's kind from the cache)", listed_again * 1e3, "report"),
    ]
    print_table(rows, heading="measure (ms)", digits=1)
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
