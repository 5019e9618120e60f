"""``mzkit.batch``: batches of seasons.

The public name of :mod:`mzkit.capabilities.batch`, the same module object.
"""

import sys

from .capabilities import batch as _module

sys.modules[__name__] = _module
