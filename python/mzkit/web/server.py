"""The page's HTTP server: the standard library's threading server on
127.0.0.1 only, no framework (the page is one form and three answers).

==========================  ======  ==============================================
path                        method  answer
==========================  ======  ==============================================
``/``                       GET     the page (HTML)
``/static/NAME``            GET     its script and style sheet
``/api/choices``            GET     the weather files and run directories (JSON)
``/api/weather``            GET     the first and last day of a weather file (JSON),
                                    ``weather`` and ``lat`` in the query
``/api/outlook``            POST    the outlook of the form's fields (JSON), sent
                                    form-encoded or as a JSON object
``/api/outlook.csv``        GET     the outlook's CSV, the fields in the query
==========================  ======  ==============================================

A refused request gets ``{"error": message}`` with status 400, 403 or 404:
the toolkit's own message (:class:`~mzkit.core.errors.MzkitError`), its
paths relative to the folder. Anything else is logged on the logger
``mzkit.web`` with its traceback and answered with status 500 and a short
message, never the traceback. Requests whose Host is not this server's
(a page elsewhere reaching it through a name bound to 127.0.0.1) are
refused.
"""

from __future__ import annotations

import json
import logging
import urllib.parse
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from importlib import resources

from ..core.errors import MzkitError, RequestError, error_line
from .folder import Folder

HOST = "127.0.0.1"
DEFAULT_PORT = 8765
LARGEST_BODY = 64 * 1024
STATIC = {"page.js": "text/javascript; charset=utf-8", "page.css": "text/css; charset=utf-8"}
UNEXPECTED = ("the server could not answer this request: an unexpected error (mzkit -v serve shows it in the "
              "log, logger mzkit.web)")
# Nothing but this server's own files: no script, style or image from elsewhere.
SECURITY_HEADERS = {
    "Content-Security-Policy": "default-src 'self'; img-src 'self' data:; base-uri 'none'; form-action 'self'; "
                               "frame-ancestors 'none'",
    "X-Content-Type-Options": "nosniff",
    "Referrer-Policy": "no-referrer",
    "Cache-Control": "no-store",
}

log = logging.getLogger("mzkit.web")


def asset(name: str) -> bytes:
    """The bytes of a file of the page (package data of mzkit.web)."""
    return resources.files(__package__).joinpath("static").joinpath(name).read_bytes()


class PageServer(ThreadingHTTPServer):
    """The server of one folder's page; ``url`` is where it answers."""

    daemon_threads = True

    def __init__(self, folder: Folder, port: int = DEFAULT_PORT):
        self.folder = folder
        super().__init__((HOST, port), Handler)

    @property
    def url(self) -> str:
        return f"http://{HOST}:{self.server_address[1]}/"


class Handler(BaseHTTPRequestHandler):
    server: PageServer
    server_version = "mzkit"

    def do_GET(self) -> None:
        self._answer("GET")

    def do_POST(self) -> None:
        self._answer("POST")

    def _answer(self, method: str) -> None:
        try:
            self._check_host()
            route = ROUTES.get((method, urllib.parse.urlsplit(self.path).path))
            if route is None:
                self._static(method)
            else:
                route(self)
        except RequestError as exc:
            self._json({"error": self.server.folder.shown(str(exc))}, exc.status)
        except MzkitError as exc:  # the inputs' faults, as the toolkit says them
            log.info("%s %s: %s", method, self.path, error_line(exc))
            self._json({"error": self.server.folder.shown(error_line(exc))}, HTTPStatus.BAD_REQUEST)
        except ConnectionError:  # the browser went away: no one to answer
            log.debug("%s %s: the connection closed before the answer", method, self.path)
        except Exception:  # noqa: BLE001 - logged in full, answered in one line
            log.exception("%s %s failed", method, self.path)
            self._json({"error": UNEXPECTED}, HTTPStatus.INTERNAL_SERVER_ERROR)

    def _check_host(self) -> None:
        host = (self.headers.get("Host") or "").rsplit(":", 1)[0].strip("[]")
        if host not in (HOST, "localhost"):
            raise RequestError(f"Host {host!r}: this server answers requests to {HOST} only", 403)

    def _static(self, method: str) -> None:
        path = urllib.parse.urlsplit(self.path).path
        name = path[len("/static/"):] if path.startswith("/static/") else None
        if method != "GET" or name not in STATIC:
            raise RequestError(f"{path}: not a page of this server", 404)
        self._send(asset(name), STATIC[name])

    # --- routes ------------------------------------------------------------------

    def page(self) -> None:
        self._send(asset("index.html"), "text/html; charset=utf-8")

    def choices(self) -> None:
        found = self.server.folder.choices()
        self._json({"weather": found["weather"],
                    "runs": [{"name": run.name, "label": run.label} for run in found["runs"]]})

    def weather_days(self) -> None:
        from .answer import weather_days

        fields = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(self.path).query))
        self._json(weather_days(self.server.folder, fields))

    def outlook(self) -> None:
        from .answer import answer

        self._json(answer(self._query(self._body_fields()), self.server.folder.shown))

    def outlook_csv(self) -> None:
        from .answer import outlook_csv

        fields = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(self.path).query))
        self._send(outlook_csv(self._query(fields)), "text/csv; charset=utf-8",
                   {"Content-Disposition": 'attachment; filename="outlook.csv"'})

    # --- reading and writing -----------------------------------------------------

    def _query(self, fields: dict):
        from .query import parse_query

        return parse_query(self.server.folder, fields)

    def _body_fields(self) -> dict:
        try:
            length = int(self.headers.get("Content-Length") or 0)
        except ValueError:
            length = -1
        if not 0 <= length <= LARGEST_BODY:
            raise RequestError(f"a form of {LARGEST_BODY} bytes at most, with its Content-Length", 400)
        body = self.rfile.read(length).decode("utf-8", "replace")
        kind = (self.headers.get("Content-Type") or "").split(";")[0].strip().lower()
        if kind == "application/json":
            try:
                fields = json.loads(body or "{}")
            except json.JSONDecodeError:
                fields = None
            if not isinstance(fields, dict):
                raise RequestError("the form's fields as one JSON object", 400)
            return fields
        return dict(urllib.parse.parse_qsl(body))

    def _json(self, value, status=HTTPStatus.OK) -> None:
        self._send(json.dumps(value, allow_nan=False).encode("utf-8"), "application/json", status=status)

    def _send(self, body: bytes, kind: str, headers: dict | None = None, status=HTTPStatus.OK) -> None:
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        for name, value in {**SECURITY_HEADERS, **(headers or {})}.items():
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def log_message(self, format: str, *args) -> None:  # noqa: A002 - the base class's name
        log.debug("%s %s", self.address_string(), format % args)


ROUTES = {
    ("GET", "/"): Handler.page,
    ("GET", "/api/choices"): Handler.choices,
    ("GET", "/api/weather"): Handler.weather_days,
    ("POST", "/api/outlook"): Handler.outlook,
    ("GET", "/api/outlook.csv"): Handler.outlook_csv,
}


def make_server(folder, port: int = DEFAULT_PORT) -> PageServer:
    """The page server of the folder ``folder`` on 127.0.0.1:``port`` (0: a
    free port), not yet serving (call ``serve_forever()``)."""
    return PageServer(folder if isinstance(folder, Folder) else Folder(folder), port)
