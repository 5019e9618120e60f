"""A progress line for fits and analyses on a terminal: generation and best
RMSE so far (fits), parameter sets done (analyses). Drawn with tqdm when it
is installed, else as one plain status line; shown only when the stream is
a terminal unless asked for."""

from __future__ import annotations

import sys
import time


class Progress:
    def __init__(self, desc: str, unit: str, *, enabled: bool | None = None, stream=None):
        self.stream = stream if stream is not None else sys.stderr
        if enabled is None:
            enabled = bool(getattr(self.stream, "isatty", lambda: False)())
        self.enabled = enabled
        self.desc, self.unit = desc, unit
        self._bar = None
        self._total = None
        self._plain_at = 0.0
        self._tqdm = None
        if enabled:
            try:
                from tqdm import tqdm
            except ImportError:
                tqdm = None
            self._tqdm = tqdm

    def show(self, done: int, total: int, note: str = "", desc: str | None = None) -> None:
        """Draw ``done`` of ``total`` with a note (a new bar when the total or title changes)."""
        if not self.enabled:
            return
        desc = desc or self.desc
        if self._tqdm is not None:
            if self._bar is None or self._total != (total, desc):
                self.close_bar()
                self._bar = self._tqdm(total=total, unit=self.unit, desc=desc, file=self.stream,
                                       dynamic_ncols=True, leave=False)
                self._total = (total, desc)
            self._bar.set_postfix_str(note, refresh=False)
            self._bar.update(done - self._bar.n)
            return
        now = time.monotonic()
        if now - self._plain_at >= 0.5 or done == total:
            self._plain_at = now
            self.stream.write(f"\r{desc}: {done}/{total} {self.unit}s {note}   ")
            self.stream.flush()

    def fit(self, generation, maxiter, best, fold=None) -> None:
        """The callback of a fit."""
        desc = self.desc if fold is None else f"{self.desc}, fold {fold[0]}/{fold[1]}"
        self.show(generation, maxiter, f"best RMSE {best:.2f} d", desc)

    def close_bar(self):
        if self._bar is not None:
            self._bar.close()
            self._bar = None

    def close(self) -> None:
        self.close_bar()
        if self.enabled and self._tqdm is None:
            self.stream.write("\n")
            self.stream.flush()
        self.enabled = False
