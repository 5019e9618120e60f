"""``mzkit.calibrate``: calibration and sensitivity, the public name of :mod:`mzkit.capabilities.calibrate`."""

import sys

from .capabilities import calibrate as _module

sys.modules[__name__] = _module
