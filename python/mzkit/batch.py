"""``mzkit.batch``: batches of seasons, the public name of :mod:`mzkit.capabilities.batch`."""

import sys

from .capabilities import batch as _module

sys.modules[__name__] = _module
