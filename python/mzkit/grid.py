"""``mzkit.grid``: gridded runs.

The public name of :mod:`mzkit.capabilities.grid`, the same module object.
"""

import sys

from .capabilities import grid as _module

sys.modules[__name__] = _module
