"""``mzkit.native``: the engine wrapper (parameter sets, weather tables, many seasons at once).

The public name of :mod:`mzkit.core.engine`, the same module object.
"""

import sys

from .core import engine as _module

sys.modules[__name__] = _module
