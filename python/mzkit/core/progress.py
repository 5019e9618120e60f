"""Progress of long runs, and what a ``progress`` argument means.

Every function of the toolkit that runs for long (:func:`mzkit.batch.run_batch`,
:func:`mzkit.calibrate.calibrate`, :func:`mzkit.calibrate.sensitivity`,
:func:`mzkit.run_grid`) takes ``progress``, with one meaning:

==========  ================================================================
value       what is shown
==========  ================================================================
None        a progress line on standard error when it is a terminal
True        a progress line on standard error, terminal or not
False       nothing
a callable  nothing; it is called as ``progress(done, total, note)`` after
            each step (runs, generations, parameter sets, cells), ``note``
            the text the line would show after the count ("failed 2",
            "best RMSE 3.41 d")
==========  ================================================================

The line is drawn with tqdm when it is installed, else as one plain status
line redrawn at most twice a second.
"""

from __future__ import annotations

import sys
import time


class Progress:
    """A progress line of ``total`` steps named ``desc``, counted in
    ``unit``s, starting at ``initial``. ``enabled``: as a ``progress``
    argument's None/True/False; ``callback``: called as ``callback(done,
    total, note)`` at each step instead; ``failures``: count failed steps
    and show them ("failed 2"). A Progress is itself such a callable."""

    def __init__(self, total: int | None = None, *, desc: str, unit: str, initial: int = 0, enabled=None,
                 stream=None, callback=None, failures: bool = False):
        self.stream = stream if stream is not None else sys.stderr
        if enabled is None:
            enabled = callback is None and bool(getattr(self.stream, "isatty", lambda: False)())
        self.enabled, self.callback = bool(enabled), callback
        self.desc, self.unit, self.total = desc, unit, total
        self.done, self.failed, self.failures = initial, 0, failures
        self.note = "failed 0" if failures else ""
        self._initial, self._start, self._plain_at = initial, time.monotonic(), 0.0
        self._tqdm = _tqdm() if self.enabled else None
        self._bar = None
        if self._tqdm is not None and total is not None:
            self._draw_tqdm(False)  # shown from the start, with the steps done before

    def update(self, n: int = 1, failed: int = 0) -> None:
        """Count ``n`` more steps, ``failed`` of them failures."""
        self.failed += failed
        self.show(self.done + n, self.total, f"failed {self.failed}" if self.failures else self.note)

    def __call__(self, done: int, total: int | None, note: str = "") -> None:
        self.show(done, total, note)

    def show(self, done: int, total: int | None = None, note: str = "") -> None:
        """Draw ``done`` of ``total`` steps with ``note`` (a count that goes
        back, or a new total, starts a new bar: the next fold of a fit)."""
        restart = done < self.done or total != self.total
        self.done, self.total, self.note = done, total, note
        if self.callback is not None:
            self.callback(done, total, note)
        if not self.enabled:
            return
        if self._tqdm is not None:
            self._draw_tqdm(restart)
            return
        now = time.monotonic()
        if restart or now - self._plain_at >= 0.5 or done == total:
            self._plain_at = now
            self.stream.write(f"\r{self._plain_line(now)} ")
            self.stream.flush()

    def _draw_tqdm(self, restart: bool) -> None:
        if restart and self._bar is not None:
            self._bar.close()
            self._bar = None
        if self._bar is None:
            self._bar = self._tqdm(total=self.total, initial=min(self.done, self._initial), unit=self.unit,
                                   desc=self.desc, file=self.stream, dynamic_ncols=True, smoothing=0.05)
        if self.note:
            self._bar.set_postfix_str(self.note, refresh=False)
        self._bar.update(self.done - self._bar.n)

    def _plain_line(self, now: float) -> str:
        count = f"{self.done}/{self.total}" if self.total is not None else f"{self.done}"
        rate = (self.done - self._initial) / max(now - self._start, 1e-9)
        parts = [f"{self.desc}: {count} {self.unit}s", self.note, f"{rate:.1f} {self.unit}s/s"]
        return ", ".join(p for p in parts if p)

    def close(self) -> None:
        """End the line (once; later steps are not drawn)."""
        if self._bar is not None:
            self._bar.close()
            self._bar = None
        elif self.enabled and self._tqdm is None:
            self.stream.write("\n")
            self.stream.flush()
        self.enabled = False


def progress_line(progress, total: int | None = None, *, desc: str, unit: str, initial: int = 0,
                  failures: bool = False) -> Progress:
    """The :class:`Progress` that a ``progress`` argument (see the module's
    table) asks for."""
    if callable(progress):
        return Progress(total, desc=desc, unit=unit, initial=initial, enabled=False, callback=progress,
                        failures=failures)
    if progress is not None and not isinstance(progress, bool):
        from .errors import ArgumentTypeError

        raise ArgumentTypeError(f"progress must be None, True, False or a callable, not {type(progress).__name__}")
    return Progress(total, desc=desc, unit=unit, initial=initial, enabled=progress, failures=failures)


def _tqdm():
    try:
        from tqdm import tqdm
    except ImportError:
        return None
    return tqdm
