"""The local web page of the outlook (``mzkit serve DIR``): a form over the
weather files and run directories of one folder, the outlook chart, the
decision table, the summary and the CSV, answered by a server on
127.0.0.1 only.

The page is our own HTML, script and style sheet (``static/``, shipped in
the package): it loads nothing from elsewhere and works offline. The charts
need matplotlib (the ``web`` extra).

==========  ==============================================================
module      holds
==========  ==============================================================
folder      the served folder: what it lists, file names confined to it
query       the form's fields checked
answer      the outlook, decision table and charts of a query, as JSON
server      the HTTP server and its routes
==========  ==============================================================
"""

from __future__ import annotations

from .folder import Folder
from .server import DEFAULT_PORT, HOST, PageServer, make_server

__all__ = ["Folder", "PageServer", "make_server", "DEFAULT_PORT", "HOST"]
