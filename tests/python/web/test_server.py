"""The page's server in this process: content types, refusals as the
toolkit's messages, unexpected errors logged and never shown."""

from __future__ import annotations

import http.client
import json
import logging
import threading
import urllib.parse

import pytest

from mzkit.web import make_server

FORM = {"weather": "site.csv", "inputs": "early", "lat": "45", "sowing": "2024-05-01", "today": "2024-07-15",
        "years": "2009-2023"}


@pytest.fixture(scope="module")
def server(served):
    page = make_server(served, 0)
    thread = threading.Thread(target=page.serve_forever, daemon=True)
    thread.start()
    yield page
    page.shutdown()
    page.server_close()


def fetch(server, method, path, body=None, headers=None):
    """(status, headers, body) of one request to ``server``."""
    connection = http.client.HTTPConnection("127.0.0.1", server.server_address[1], timeout=60)
    try:
        connection.request(method, path, body=body, headers=headers or {})
        answer = connection.getresponse()
        return answer.status, dict(answer.getheaders()), answer.read()
    finally:
        connection.close()


def submit(server, fields, **changes):
    body = urllib.parse.urlencode({**fields, **changes})
    status, headers, data = fetch(server, "POST", "/api/outlook", body,
                                  {"Content-Type": "application/x-www-form-urlencoded"})
    assert headers["Content-Type"] == "application/json"
    return status, json.loads(data)


@pytest.mark.parametrize("path, kind", [
    ("/", "text/html; charset=utf-8"),
    ("/static/page.js", "text/javascript; charset=utf-8"),
    ("/static/page.css", "text/css; charset=utf-8"),
    ("/api/choices", "application/json"),
], ids=["page", "script", "style", "choices"])
def test_pages_have_their_content_types_and_load_nothing_from_elsewhere(server, path, kind):
    status, headers, body = fetch(server, "GET", path)
    assert (status, headers["Content-Type"]) == (200, kind)
    assert headers["X-Content-Type-Options"] == "nosniff"
    assert "default-src 'self'" in headers["Content-Security-Policy"]
    assert b"http://" not in body and b"https://" not in body  # nothing from the internet


@pytest.mark.parametrize("method, path", [
    ("GET", "/static/../folder.py"), ("GET", "/static/index.html.bak"), ("GET", "/site.csv"),
    ("POST", "/"), ("GET", "/api/outlook"),
], ids=["static-parent", "static-unknown", "folder-file", "post-page", "get-outlook"])
def test_other_paths_are_not_found(server, method, path):
    status, headers, body = fetch(server, method, path, b"" if method == "POST" else None)
    assert status == 404 and "not a page of this server" in json.loads(body)["error"]


def test_a_request_for_another_host_is_refused(server):
    status, _, body = fetch(server, "GET", "/api/choices", headers={"Host": "example.org"})
    assert status == 403 and "127.0.0.1" in json.loads(body)["error"]


@pytest.mark.parametrize("changes, status, words", [
    ({"weather": "../outside/secret.csv"}, 403, "weather '../outside/secret.csv': leads outside the served folder"),
    ({"weather": "link.csv"}, 403, "leads outside the served folder (through a link)"),
    ({"history": "linked/secret.csv"}, 403, "history 'linked/secret.csv': leads outside"),
    ({"inputs": "leaky"}, 403, "names the crop file"),
    ({"weather": "nosuch.csv"}, 404, "weather 'nosuch.csv': no such file in the served folder"),
    ({"sowing": "1 May"}, 400, "sowing: '1 May' is not a date"),
    ({"today": ""}, 400, "today: give a date"),
    ({"lat": "95"}, 400, "lat: '95' is not a number from -90 to 90"),
    ({"years": "2023-2009"}, 400, "years: '2023-2009' is not a list of years"),
    ({"frost": "warm"}, 400, "frost: 'warm' is not a number"),
], ids=["parent", "link", "history-link", "run-naming-outside", "missing", "sowing", "today", "lat", "years",
        "frost"])
def test_refused_fields_answer_the_message_naming_the_field(server, changes, status, words):
    got, answer = submit(server, FORM, **changes)
    assert got == status
    assert words in answer["error"]
    assert str(server.folder.root) not in answer["error"]


def test_a_form_sent_as_json_is_read_alike(server):
    status, _, body = fetch(server, "POST", "/api/outlook", json.dumps({**FORM, "sowing": "soon"}),
                            {"Content-Type": "application/json"})
    assert status == 400 and "sowing: 'soon'" in json.loads(body)["error"]
    status, _, body = fetch(server, "POST", "/api/outlook", "[1, 2]", {"Content-Type": "application/json"})
    assert status == 400 and "one JSON object" in json.loads(body)["error"]


def test_an_unexpected_error_is_logged_and_answered_without_its_traceback(server, monkeypatch, caplog):
    import mzkit.web.answer

    def fails(query, shown):
        raise RuntimeError("internal detail")

    monkeypatch.setattr(mzkit.web.answer, "answer", fails)
    with caplog.at_level(logging.ERROR, logger="mzkit.web"):
        status, answer = submit(server, FORM)
    assert status == 500
    assert "unexpected error" in answer["error"] and "internal detail" not in answer["error"]
    assert "Traceback" not in answer["error"]
    assert any("internal detail" in r.exc_text for r in caplog.records if r.name == "mzkit.web" and r.exc_text)


@pytest.fixture(scope="module")
def expected(served):
    """The outlook and decision table of FORM from the Python API."""
    import datetime as _dt

    import mzkit

    weather, inputs = str(served / "site.csv"), str(served / "early")
    result = mzkit.outlook(weather, inputs, sowing="2024-05-01", today="2024-07-15", years="2009-2023", lat=45)
    table = mzkit.outlook_grid(weather, inputs, sowings=[_dt.date(2024, 5, 1) + _dt.timedelta(days=7 * k)
                                                         for k in range(8)],
                               today="2024-07-15", years="2009-2023", lat=45, field="cultivar.p5",
                               values=[630, 705, 780, 855, 930])
    return result, table


def column(frame_json, name):
    return [row[frame_json["columns"].index(name)] for row in frame_json["rows"]]


def test_a_submit_answers_what_the_python_api_gives(server, expected):
    result, table = expected
    status, answer = submit(server, FORM)
    assert status == 200
    assert answer["summary"] == result.summary().replace(str(server.folder.root) + "/", "")
    assert column(answer["events"], "p50") == [None if d != d else f"{d:%Y-%m-%d}" for d in result.events["p50"]]
    assert column(answer["table"], "median_maturity") == [
        None if d != d else f"{d:%Y-%m-%d}" for d in table.frame["median_maturity"]]
    assert column(answer["table"], "p_mature_before_frost") == list(table.frame["p_mature_before_frost"])
    assert answer["years"] == 15 and answer["p_mature_before_frost"] == result.p_mature_before_frost
    for chart in ("chart", "table_chart"):
        assert answer[chart].startswith("data:image/png;base64,iVBORw0KGgo")  # the PNG signature


def test_the_csv_download_is_the_outlooks_csv(server, expected):
    import io
    import urllib.parse

    status, headers, body = fetch(server, "GET", "/api/outlook.csv?" + urllib.parse.urlencode(FORM))
    assert (status, headers["Content-Type"]) == (200, "text/csv; charset=utf-8")
    assert headers["Content-Disposition"] == 'attachment; filename="outlook.csv"'
    buffer = io.StringIO()
    expected[0].to_csv(buffer)
    assert body.decode("utf-8") == buffer.getvalue()


@pytest.mark.parametrize("changes, words", [
    ({"weather": "broken.csv"}, "broken.csv, line 3, column 'tmax'"),
    ({"today": "2024-08-30"}, "the today date 2024-08-30 is outside the weather (2009-01-01 to 2024-07-15)"),
    ({"years": "1990-2000"}, "1990"),
    ({"lat": ""}, "give the site's latitude"),
], ids=["weather-does-not-read", "today-after-the-weather", "years-not-held", "no-latitude"])
def test_inputs_the_toolkit_refuses_show_its_message(server, changes, words):
    status, answer = submit(server, FORM, **changes)
    assert status == 400
    assert words in answer["error"]
    assert "Traceback" not in answer["error"] and str(server.folder.root) not in answer["error"]


@pytest.mark.parametrize("query, status, words", [
    ("weather=site.csv&lat=45", 200, '{"first": "2009-01-01", "last": "2024-07-15"}'),
    ("weather=site.csv", 400, "give the site's latitude"),
    ("weather=../outside/secret.csv&lat=45", 403, "leads outside the served folder"),
], ids=["days", "no-latitude", "outside"])
def test_the_days_of_a_weather_file(server, query, status, words):
    got, _, body = fetch(server, "GET", "/api/weather?" + query)
    assert got == status and words in body.decode()
