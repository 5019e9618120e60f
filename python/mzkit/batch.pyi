# mzkit.batch is the module mzkit.capabilities.batch under its public name (the module swaps
# itself in sys.modules); type checkers see the same names here.
from .capabilities.batch import *
from .capabilities.batch import __all__ as __all__
