"""Daily maize phenology (type stub of the extension module)."""

from typing import Any, Final, Union

import numpy as np
import numpy.typing as npt

__version__: Final[str]
__f2py_numpy_version__: Final[str]

class _MzError(Exception): ...

_mz_error: type[_MzError]

_Int = Union[int, np.integer[Any], npt.NDArray[Any]]
_Real = Union[float, int, np.floating[Any], np.integer[Any], npt.NDArray[Any]]
_Text = Union[str, bytes, None, npt.NDArray[Any]]

class _Routine:
    """A native routine of the module (type name "fortran"); calling it runs the routine."""

    _cpointer: Any
    __name__: str
    def __call__(self, *args: Any, **kwargs: Any) -> Any: ...
    def __getattr__(self, name: str) -> Any: ...

class _UpcaseRoutine(_Routine):
    def __call__(self, inchar: Any) -> bytes: ...

class _IgnoreRoutine(_Routine):
    def __call__(self, lun: _Int, linexp: _Int, isect: _Int, chartest: _Text) -> None: ...

class _FindRoutine(_Routine):
    def __call__(self, lunum: _Int, name: _Text, lnum: _Int, found: _Int) -> None: ...

class _PhenolRoutine(_Routine):
    def __call__(
        self,
        fileid: _Int,
        dynamic: _Int,
        dayl: _Real,
        dlayr: _Real,
        leafno: _Int,
        ll: _Real,
        nlayr: _Int,
        snow: _Real,
        srad: _Real,
        sump: _Real,
        sw: _Real,
        tmax: _Real,
        tmin: _Real,
        twilen: _Real,
        xn: _Real,
        yrdoy: _Int,
        yrsim: _Int,
        cumdtt: _Real,
        dtt: _Real,
        ears: _Real,
        gpp: _Real,
        isdate: _Int,
        istage: _Int,
        mdate: _Int,
        stgdoy: npt.NDArray[np.int32],
        sumdtt: _Real,
        xnti: _Real,
        tlno: _Real,
        xstage: _Real,
        yremrg: _Int,
        rue: _Real,
        kcan: _Real,
        kep: _Real,
        p3: _Real,
        tsen: _Real,
        cday: _Int,
        seedfrac: _Real,
        vegfrac: _Real,
    ) -> None: ...

upcase: _UpcaseRoutine
ignore: _IgnoreRoutine
find: _FindRoutine
mz_phenol: _PhenolRoutine
