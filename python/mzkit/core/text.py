"""Numbers as text: the shortest text of a single-precision value."""

from __future__ import annotations

def single_text(v) -> str:
    """A real as the shortest text that reads back as the same
    single-precision value (12.5625, 0.1, 3.1809168)."""
    import numpy as np

    return np.format_float_positional(np.float32(v), unique=True, trim="0")

