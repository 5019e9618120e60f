"""``mzkit serve``: the outlook page of a folder, on this computer only."""

from __future__ import annotations

import argparse

from .common import Interrupted, Refused, before_run


def add_parser(sub) -> None:
    from ..web.server import DEFAULT_PORT

    serve = sub.add_parser("serve", help="serve the outlook page of a folder on this computer",
                           description="Serve a web page on 127.0.0.1 (this computer only) that runs the "
                                       "in-season outlook from the weather files and run directories of DIR: "
                                       "a form, the outlook chart, the decision table over sowing dates, the "
                                       "summary and its CSV. No file outside DIR is read. Ctrl-C stops it.")
    serve.add_argument("dir", metavar="DIR", help="folder holding weather files and run directories")
    serve.add_argument("--port", type=port_option, default=DEFAULT_PORT, metavar="N",
                       help=f"port to answer on (default {DEFAULT_PORT}; 0: a free one, printed)")
    serve.set_defaults(func=_serve)


def port_option(text: str) -> int:
    try:
        port = int(text)
    except ValueError:
        port = -1
    if not 0 <= port <= 65535:
        raise argparse.ArgumentTypeError(f"{text!r} is not a port number from 0 to 65535")
    return port


def _serve(args) -> int:
    from ..core.errors import MissingExtraError, install_hint
    from ..web import make_server

    with before_run():
        try:
            import matplotlib  # noqa: F401 - the charts are drawn with it
        except ImportError:
            raise MissingExtraError(f"mzkit serve needs matplotlib for its charts: {install_hint('web')}") from None
        try:
            server = make_server(args.dir, args.port)
        except OSError as exc:  # the port is taken, or not ours to take
            raise Refused(f"--port {args.port}: {exc.strerror or exc}: give another port, or 0 for a free "
                          "one") from None
    print(f"serving {args.dir} on {server.url} (Ctrl-C to stop)", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        raise Interrupted("the server stopped") from None
    finally:
        server.server_close()
    return 0
