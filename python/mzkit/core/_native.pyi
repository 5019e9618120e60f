"""The toolkit's compiled engine module (type stub): loading, the loading
report and many seasons at once."""

import os
from typing import Any, Final, NamedTuple, Sequence

import numpy as np
import numpy.typing as npt

__version__: Final[str]
FIELDS: Final[tuple[str, ...]]

class LoadError(Exception):
    """The engine's loading stopped; ``args[0]`` is its short code."""

class Finding(NamedTuple):
    kind: str
    file: str | None
    name: str | None
    line: int | None
    columns: tuple[int, int] | None
    format: str | None
    text: str | None
    value: Any
    fault: str | None
    errno: int | None
    code: str | None

class ParameterSet:
    def as_dict(self) -> dict[str, float]: ...
    def replace(self, **values: float) -> ParameterSet: ...

def load(directory: str | bytes | os.PathLike[Any], fileid: int, /) -> ParameterSet: ...
def inspect(directory: str | bytes | os.PathLike[Any], fileid: int, /) -> list[Finding]: ...
def leaf_number(since: float, phint: float, /) -> int: ...
def lanes() -> tuple[str, ...]: ...
def run(params: Sequence[ParameterSet], tables: Sequence[tuple[Any, ...]], param: Any, table: Any, sow: Any,
        stop: Any, threads: int, daily: bool, /) -> dict[str, npt.NDArray[Any]]: ...
def _params_from_bytes(data: bytes, /) -> ParameterSet: ...
