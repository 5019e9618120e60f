"""Input fields that a fit or a sensitivity analysis varies.

A field is named as in batch files, ``record.field``, and reaches the engine
under its field name:

==========  ==============================================  =============
record      fields                                          format
==========  ==============================================  =============
cultivar    p1 p2 p5 g2 g3 phint                            F6.0
ecotype     tbase topt ropt p2o djti gdde dsgft rue kcan    F5.1
ecotype     tsen (F5.0), cday (I5)
planting    pltpop sdepth                                   F5.2
seed        dsgt dget swcg                                  F7.3
==========  ==============================================  =============

Bounds must lie inside the field's valid range (``help(mzkit.Cultivar)``
and the other records list them) and fit its columns. Every value tried is
one that the field can hold: it is rounded to the step of the bounds (by
default the finest step that every value between the bounds can carry in
the field's columns, sign and point included: 0.01 for a cultivar
coefficient from 100 to 400 in six columns, 0.1 for a base temperature from
-5 to 12 in five), so that input files written with a fitted value
reproduce the fitted dates exactly.
"""

from __future__ import annotations

import math
from dataclasses import dataclass

import numpy as np

from ...core.errors import MzkitError
from ..batch.description import RECORDS, apply_overrides
from ...inputs.records import FieldFormat, RunInputs

# Loaded but not used by the season: refused as a parameter.
NOT_PARAMETERS = {"planting.yremrg": "the emergence date is reset when a run starts"}


class ParameterError(MzkitError, ValueError):
    """A parameter name or bound that cannot be used; names the parameter.

    Attributes
    ----------
    key : str
        The parameter ("cultivar.p1").
    reason : str
        What is wrong.
    source : str or None
        The file or argument that gave it.
    """

    def __init__(self, key: str, reason: str, source: str | None = None):
        self.key, self.reason, self.source = key, reason, source
        prefix = f"{source}: " if source else ""
        super().__init__(f"{prefix}{key}: {reason}")


@dataclass(frozen=True)
class Parameter:
    """A field varied between ``lo`` and ``hi`` in multiples of ``step``
    (``decimals`` places)."""

    key: str
    record: str
    name: str
    fmt: FieldFormat
    lo: float
    hi: float
    step: float
    decimals: int

    @property
    def layout(self) -> str:
        return f"I{self.fmt.width}" if self.fmt.kind == "I" else f"F{self.fmt.width}.{self.fmt.decimals}"

    def snap(self, x) -> np.ndarray:
        """Values rounded to the parameter's step and kept inside its bounds."""
        k = np.rint(np.asarray(x, dtype=np.float64) / self.step)
        k = np.clip(k, math.ceil(self.lo / self.step - 1e-9), math.floor(self.hi / self.step + 1e-9))
        return np.round(k * self.step, self.decimals)

    def value(self, x: float):
        """One value as the record takes it (an int for integer fields)."""
        v = float(self.snap(x))
        return int(round(v)) if self.fmt.kind == "I" else v


def field_format(key: str, source: str | None = None) -> tuple[str, str, FieldFormat]:
    """(record, field, format) of a ``record.field`` name; ParameterError
    for names that are not numeric input fields of the season."""
    record, _, name = str(key).partition(".")
    cls = RECORDS.get(record)
    if cls is None or name not in cls.formats():
        raise ParameterError(key, f"not an input field (record.field, record one of {', '.join(RECORDS)})",
                             source)
    fmt = cls.formats()[name]
    if fmt.kind == "A":
        raise ParameterError(key, "a text field, not a value", source)
    if key in NOT_PARAMETERS:
        raise ParameterError(key, f"not a parameter of the season: {NOT_PARAMETERS[key]}", source)
    return record, name, fmt


def parameter(key: str, bounds, source: str | None = None) -> Parameter:
    """A :class:`Parameter` from a name and ``(lo, hi)`` or ``(lo, hi, step)``.

    Raises ParameterError when the bounds are not numbers, not ordered,
    outside the field's valid range, wider than its columns, or when the step
    is finer than the field holds.
    """
    record, name, fmt = field_format(key, source)
    try:
        parts = [float(b) for b in bounds]
    except (TypeError, ValueError):
        raise ParameterError(key, f"bounds must be (lo, hi) or (lo, hi, step) numbers, not {bounds!r}",
                             source) from None
    if len(parts) not in (2, 3) or not all(math.isfinite(p) for p in parts):
        raise ParameterError(key, f"bounds must be (lo, hi) or (lo, hi, step) finite numbers, not {bounds!r}",
                             source)
    lo, hi = parts[:2]
    if not lo < hi:
        raise ParameterError(key, f"the lower bound {lo:g} is not below the upper bound {hi:g}", source)
    _check_range(key, fmt, lo, hi, source)
    finest = _finest_decimals(key, fmt, lo, hi, source)
    if len(parts) == 3:
        step = parts[2]
        scaled = step * 10**finest
        if step <= 0 or abs(scaled - round(scaled)) > 1e-6 * max(1.0, scaled):
            raise ParameterError(key, f"step {step:g} is not a positive multiple of {10.0**-finest:g}, the "
                                 f"finest value its {fmt.width} columns hold here", source)
        decimals = _decimals_of(step, finest)
    else:
        step, decimals = 10.0**-finest, finest
    if math.floor(hi / step + 1e-9) < math.ceil(lo / step - 1e-9):
        raise ParameterError(key, f"no multiple of the step {step:g} lies between {lo:g} and {hi:g}", source)
    return Parameter(key, record, name, fmt, lo, hi, step, decimals)


def _check_range(key, fmt: FieldFormat, lo: float, hi: float, source):
    unit = f" {fmt.unit}" if fmt.unit and not fmt.unit.startswith("(") else ""
    if fmt.lo is not None and (lo < fmt.lo or (fmt.lo_open and lo == fmt.lo)):
        word = "above" if fmt.lo_open else "at least"
        raise ParameterError(key, f"lower bound {lo:g} is outside the field's valid range: it must be {word} "
                             f"{fmt.lo:g}{unit}", source)
    if fmt.hi is not None and hi > fmt.hi:
        raise ParameterError(key, f"upper bound {hi:g} is outside the field's valid range: it must be at most "
                             f"{fmt.hi:g}{unit}", source)


def _finest_decimals(key, fmt: FieldFormat, lo: float, hi: float, source) -> int:
    """Decimal places that every value between the bounds can carry in the
    field's columns (sign, whole digits and the point counted)."""
    if fmt.kind == "I":
        if lo != math.floor(lo) or hi != math.floor(hi):
            raise ParameterError(key, f"an integer field ({fmt.kind}{fmt.width}): give whole-number bounds",
                                 source)
        widest = max(len(str(int(lo))), len(str(int(hi))))
        if widest > fmt.width:
            raise ParameterError(key, f"bounds do not fit in its {fmt.width} columns (I{fmt.width})", source)
        return 0
    whole = len(str(int(max(abs(lo), abs(hi)))))
    decimals = fmt.width - whole - 1 - (1 if lo < 0 else 0)
    if decimals < 0:
        raise ParameterError(key, f"bounds do not fit in its {fmt.width} columns (F{fmt.width}.{fmt.decimals})",
                             source)
    return decimals


def _decimals_of(step: float, finest: int) -> int:
    for d in range(finest + 1):
        if abs(step * 10**d - round(step * 10**d)) <= 1e-6 * max(1.0, step * 10**d):
            return d
    return finest


def parameters(bounds_of: dict, source: str | None = None) -> list[Parameter]:
    """Parameters from a mapping ``"record.field" -> bounds``, in its order."""
    if not isinstance(bounds_of, dict) or not bounds_of:
        raise ParameterError("fit", "give at least one field and its bounds, e.g. {'cultivar.p1': (100, 400)}",
                             source)
    return [parameter(key, bounds, source) for key, bounds in bounds_of.items()]


class Snap:
    """Rows of candidate values (K, parameters) rounded to each parameter's
    step and kept inside its bounds at once: the values of
    :meth:`Parameter.snap` column by column, for a fraction of its cost.

    Both give the double nearest to the decimal ``k * step``: here ``k``
    steps of ``units`` (``step`` in the finest decimal places of all the
    parameters, a whole number) divided by ten to those places.
    """

    def __init__(self, params: list[Parameter]):
        places = max(p.decimals for p in params)
        self.scale = 10.0**places
        self.step = np.array([p.step for p in params])
        self.units = np.array([round(p.step * self.scale) for p in params], dtype=np.float64)
        self.lo = np.array([math.ceil(p.lo / p.step - 1e-9) for p in params], dtype=np.float64)
        self.hi = np.array([math.floor(p.hi / p.step + 1e-9) for p in params], dtype=np.float64)

    def __call__(self, x) -> np.ndarray:
        k = np.rint(np.asarray(x, dtype=np.float64) / self.step)
        np.clip(k, self.lo, self.hi, out=k)
        k *= self.units
        k /= self.scale
        return k


def apply(inputs: RunInputs, params: list[Parameter], values) -> RunInputs:
    """The run inputs with the parameters set to ``values`` (snapped)."""
    return apply_overrides(inputs, {p.key: p.value(v) for p, v in zip(params, values)})


def parse_bounds(text: str) -> tuple[str, tuple]:
    """``"cultivar.p1=100:400"`` (or ``...=100:400:1``) -> (key, bounds)."""
    key, sep, rest = text.partition("=")
    parts = rest.split(":")
    if not sep or len(parts) not in (2, 3):
        raise ParameterError(key or text, f"write the bounds as record.field=LO:HI or LO:HI:STEP, not {text!r}")
    try:
        return key.strip(), tuple(float(p) for p in parts)
    except ValueError:
        raise ParameterError(key.strip(), f"bounds {rest!r} are not numbers") from None
