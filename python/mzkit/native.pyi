# mzkit.native is the module mzkit.core.engine under its public name (the module swaps
# itself in sys.modules); type checkers see the same names here.
from .core.engine import *
from .core.engine import __all__ as __all__
