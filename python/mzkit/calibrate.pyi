# mzkit.calibrate is the module mzkit.capabilities.calibrate under its public name (the module swaps
# itself in sys.modules); type checkers see the same names here.
from .capabilities.calibrate import *
from .capabilities.calibrate import __all__ as __all__
