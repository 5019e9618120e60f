"""A progress bar for long batches: runs done, failures and rate.

Drawn with tqdm when it is installed, else as one plain status line; shown
only when the stream is a terminal unless asked for.
"""

from __future__ import annotations

import sys
import time


class Progress:
    def __init__(self, total: int, *, initial: int = 0, enabled: bool | None = None, stream=None):
        self.stream = stream if stream is not None else sys.stderr
        if enabled is None:
            enabled = bool(getattr(self.stream, "isatty", lambda: False)())
        self.enabled = enabled
        self.total = total
        self.done = initial
        self.failed = 0
        self._bar = None
        self._plain_at = 0.0
        self._start = time.monotonic()
        self._initial = initial
        if enabled:
            try:
                from tqdm import tqdm
            except ImportError:
                tqdm = None
            if tqdm is not None:
                self._bar = tqdm(total=total, initial=initial, unit="run", file=self.stream,
                                 dynamic_ncols=True, smoothing=0.05, desc="batch")
                self._bar.set_postfix_str("failed 0", refresh=False)

    def update(self, done: int = 1, failed: int = 0) -> None:
        """Count ``done`` more runs, ``failed`` of them failures."""
        self.done += done
        self.failed += failed
        if not self.enabled:
            return
        if self._bar is not None:
            if failed:
                self._bar.set_postfix_str(f"failed {self.failed}", refresh=False)
            self._bar.update(done)
            return
        now = time.monotonic()
        if now - self._plain_at >= 0.5 or self.done == self.total:
            self._plain_at = now
            rate = (self.done - self._initial) / max(now - self._start, 1e-9)
            self.stream.write(f"\rbatch: {self.done}/{self.total} runs, failed {self.failed}, "
                              f"{rate:.1f} runs/s ")
            self.stream.flush()

    def close(self) -> None:
        if self._bar is not None:
            self._bar.close()
            self._bar = None
        elif self.enabled:
            self.stream.write("\n")
            self.stream.flush()
            self.enabled = False
