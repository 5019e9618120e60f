"""``mzkit.calibrate``: calibration and sensitivity.

The public name of :mod:`mzkit.capabilities.calibrate`, the same module object.
"""

import sys

from .capabilities import calibrate as _module

sys.modules[__name__] = _module
