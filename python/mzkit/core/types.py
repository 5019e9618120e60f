"""Types that the toolkit's signatures share (for annotations)."""

from __future__ import annotations

import datetime as _dt
import os
from typing import Union

#: A file or directory name: text or a path object.
PathLike = Union[str, "os.PathLike[str]"]
#: A calendar day: a date, ISO text ("2021-04-25") or the engine's yyyyddd (2021115).
DateLike = Union[_dt.date, str, int]
