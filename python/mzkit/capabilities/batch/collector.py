"""The cyclic garbage collector held off while a batch makes many objects
at once."""

from __future__ import annotations

import contextlib
import gc


@contextlib.contextmanager
def collector_paused():
    """Hold off the cyclic garbage collector for the block inside (and
    restore it as it was). Reading a batch file and running a block make a
    great many lists, tuples and runs, none in a cycle, and each of the
    collector's passes would walk every one of them made so far: about half
    the time of reading a large file. Cycles made meanwhile are collected
    once the collector runs again."""
    was = gc.isenabled()
    gc.disable()
    try:
        yield
    finally:
        if was:
            gc.enable()
