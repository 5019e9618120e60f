# mzkit.grid is the module mzkit.capabilities.grid under its public name (the module swaps
# itself in sys.modules); type checkers see the same names here.
from .capabilities.grid import *
from .capabilities.grid import __all__ as __all__
