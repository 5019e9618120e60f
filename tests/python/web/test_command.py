"""``mzkit serve`` as a command: the URL printed, Ctrl-C ending it with the
exit status of an interrupt, and what it refuses before it serves."""

from __future__ import annotations

import json
import signal
import socket
import sys
import urllib.request

import pytest

from mzkit.commands import main


def test_ctrl_c_stops_the_server_cleanly(served, start_serve):
    server, url = start_serve(served)
    with urllib.request.urlopen(url + "api/choices", timeout=30) as answer:
        assert json.load(answer)["weather"] == ["broken.csv", "site.csv"]
    server.send_signal(signal.SIGINT)
    out, err = server.communicate(timeout=30)
    assert server.returncode == 130
    assert err.strip().splitlines()[-1] == "mzkit: interrupted; the server stopped"


@pytest.fixture
def taken_port():
    with socket.socket() as held:
        held.bind(("127.0.0.1", 0))
        held.listen()
        yield held.getsockname()[1]


@pytest.mark.parametrize("args, words", [
    (["{served}/nosuch"], "nosuch: not a folder"),
    (["{served}/site.csv"], "site.csv: not a folder"),
    (["--port", "{port}", "{served}"], "--port {port}: Address already in use: give another port, or 0"),
    (["--port", "70000", "{served}"], "'70000' is not a port number from 0 to 65535"),
], ids=["missing-folder", "a-file", "port-taken", "port-out-of-range"])
def test_refused_before_serving(served, taken_port, capsys, args, words):
    args = [a.format(served=served, port=taken_port) for a in args]
    assert main(["serve", *args]) == 2
    assert words.format(port=taken_port) in capsys.readouterr().err


def test_without_matplotlib_the_web_extra_is_named(served, monkeypatch, capsys):
    monkeypatch.setitem(sys.modules, "matplotlib", None)
    assert main(["serve", "--port", "0", str(served)]) == 2
    err = capsys.readouterr().err.strip()
    assert err == 'mzkit: error: mzkit serve needs matplotlib for its charts: pip install ".[web]" (from a ' \
                  'checkout of mz)'
