"""``mzkit.grid``: gridded runs, the public name of :mod:`mzkit.capabilities.grid`."""

import sys

from .capabilities import grid as _module

sys.modules[__name__] = _module
