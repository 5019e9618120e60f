"""Input records as Python objects, written as the run-input, crop and
ecotype files in their fixed-column layouts.

Every record checks its values when it is made (and again before it is
written): a value of the wrong type, outside its range or too wide for its
field raises :class:`InputValueError` naming the record, the field and the
value, and nothing is written.

Each record's documentation (``help(mzkit.Cultivar)``) carries the table of
its fields: unit, valid values, columns and layout in the file, meaning. The
tables are made from the field definitions below, which the checks use too.
"""

from __future__ import annotations

import dataclasses
import inspect
import math
import textwrap
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, ClassVar, NoReturn

from . import fields as fc
from ..core.errors import InputValueError
from ..core.types import PathLike

RUN_INPUT_PREFIX = "TALVO"
CROP_FILE = "crop.txt"
ECOTYPE_FILE = "ecotype.txt"


@dataclass(frozen=True)
class FieldFormat:
    kind: str  # "A" text, "I" integer, "F" real
    width: int
    decimals: int
    first: int  # first column (1-based) in its record
    unit: str
    meaning: str
    lo: float | None = None
    hi: float | None = None
    lo_open: bool = False
    code: bool = False  # a code: must not be blank or begin with a blank
    rule: str = ""  # a further rule of the record, for the documentation


def _field_format(kind, width, first, unit, meaning, decimals=0, **limits):
    return {"format": FieldFormat(kind, width, decimals, first, unit, meaning, **limits)}


def text(width, first, meaning, *, code=False, default=None, rule=""):
    md = _field_format("A", width, first, "", meaning, code=code, rule=rule)
    return field(metadata=md) if default is None else field(default=default, metadata=md)


def real(width, decimals, first, unit, meaning, *, default=None, **limits):
    md = _field_format("F", width, first, unit, meaning, decimals=decimals, **limits)
    return field(metadata=md) if default is None else field(default=default, metadata=md)


def integer(width, first, unit, meaning, *, default=None, **limits):
    md = _field_format("I", width, first, unit, meaning, **limits)
    return field(metadata=md) if default is None else field(default=default, metadata=md)


TEMPERATURE = {"lo": -50.0, "hi": 60.0}


class _Record:
    """Validation and formatting shared by the four records."""

    __dataclass_fields__: ClassVar[dict[str, Any]]  # each record is a dataclass

    def __post_init__(self):
        self.validate()

    @classmethod
    def formats(cls) -> dict[str, FieldFormat]:
        return {f.name: f.metadata["format"] for f in dataclasses.fields(cls)}

    def validate(self) -> dict[str, str]:
        """Check every field; return the field texts, each exactly its width."""
        out = {}
        for name, fmt in self.formats().items():
            out[name] = _format(type(self).__name__, name, getattr(self, name), fmt)
        self._check_record()
        return out

    def _check_record(self):
        pass


def _format(record: str, name: str, value, fmt: FieldFormat) -> str:
    def refuse(reason: str) -> NoReturn:
        raise InputValueError(record, name, value, reason)

    if fmt.kind == "A":
        if not isinstance(value, str):
            refuse(f"must be text, not {type(value).__name__}")
        if any(not (32 <= ord(c) <= 126) for c in value):
            refuse("must hold printable ASCII characters only")
        if len(value) > fmt.width:
            refuse(f"is longer than its {fmt.width} columns")
        if fmt.code and (not value.strip() or value[0] == " "):
            refuse("a code must not be blank or begin with a blank")
        return value.ljust(fmt.width)

    if fmt.kind == "I":
        if not fc.is_int(value):
            refuse(f"must be an integer, not {type(value).__name__}")
        value_num: float = int(value)
        text = fc.format_int(int(value), fmt.width)
    else:
        if not fc.is_real(value):
            refuse(f"must be a number, not {type(value).__name__}")
        value_num = float(value)
        if not math.isfinite(value_num):
            refuse("must be a finite number")
        text = fc.format_real(value_num, fmt.width)
    if fmt.lo is not None and (value_num < fmt.lo or (fmt.lo_open and value_num == fmt.lo)):
        refuse(f"must be {'above' if fmt.lo_open else 'at least'} {fmt.lo:g}{_unit(fmt)}")
    if fmt.hi is not None and value_num > fmt.hi:
        refuse(f"must be at most {fmt.hi:g}{_unit(fmt)}")
    if text is None:
        layout = f"I{fmt.width}" if fmt.kind == "I" else f"F{fmt.width}.{fmt.decimals}"
        refuse(f"does not fit in its {fmt.width} columns ({layout}) without rounding")
    return text


def _unit(fmt: FieldFormat) -> str:
    return f" {fmt.unit}" if fmt.unit and not fmt.unit.startswith("(") else ""


def _is_yrdoy(v: int) -> bool:
    return v >= 1000 and 1 <= v % 1000 <= 366


@dataclass
class Planting(_Record):
    """The planting record of the run-input file.

    Columns 26-30 hold the plant population, 56-60 the sowing depth and 12-18
    an emergence date. The run initialisation resets the emergence date to -99
    after loading, so the date in the file never forces emergence.
    """

    pltpop: float = real(5, 2, 26, "plants/m2", "plant population", lo=0.0)
    sdepth: float = real(5, 2, 56, "cm", "sowing depth", lo=0.0, lo_open=True)
    yremrg: int = integer(7, 12, "yyyyddd", "emergence date, -99 for none", default=-99,
                          rule="-99 or year * 1000 + day of year")

    def _check_record(self):
        if self.yremrg != -99 and not _is_yrdoy(int(self.yremrg)):
            raise InputValueError("Planting", "yremrg", self.yremrg,
                                  "must be -99 or a date written as year * 1000 + day of year")


@dataclass
class Cultivar(_Record):
    """The cultivar record of the run-input file: identification, the
    cultivar's ecotype code and six coefficients."""

    code: str = text(6, 1, "cultivar identifier", code=True)
    name: str = text(16, 8, "cultivar name")
    ecotype: str = text(6, 25, "ecotype code of the cultivar", code=True)
    p1: float = real(6, 0, 32, "degC.d", "thermal time of the juvenile phase", lo=0.0, lo_open=True)
    p2: float = real(6, 0, 38, "d/h", "photoperiod sensitivity: days of floral induction added per hour of "
                     "day length above p2o", lo=0.0)
    p5: float = real(6, 0, 44, "degC.d", "thermal time from silking to physiological maturity",
                     lo=0.0, lo_open=True)
    g2: float = real(6, 0, 50, "grains/plant", "potential grains per plant", lo=0.0, lo_open=True)
    g3: float = real(6, 0, 56, "mg/d", "potential grain growth rate (loaded, not used by the phenology)",
                     lo=0.0)
    phint: float = real(6, 0, 62, "degC.d", "thermal time per leaf (phyllochron); the leaf "
                       "number it gives after emergence is at most 1000", lo=0.0, lo_open=True)


@dataclass
class Ecotype(_Record):
    """One record of the ecotype file: temperature and development values."""

    code: str = text(6, 1, "ecotype code (the cultivar's ecotype code must equal it exactly)", code=True,
                     rule="not beginning with '*', '$', '!' or '@'")
    name: str = text(16, 8, "ecotype name")
    tbase: float = real(5, 1, 26, "degC", "base temperature", **TEMPERATURE)
    topt: float = real(5, 1, 32, "degC", "optimum temperature up to silking", **TEMPERATURE)
    ropt: float = real(5, 1, 38, "degC", "optimum temperature of grain filling", **TEMPERATURE)
    p2o: float = real(5, 1, 44, "h", "day length above which floral induction slows", lo=0.0, hi=24.0)
    djti: float = real(5, 1, 50, "d", "days of floral induction at short day length", lo=0.0, lo_open=True)
    gdde: float = real(5, 1, 56, "degC.d/cm", "thermal time to emergence per cm of sowing depth", lo=0.0)
    dsgft: float = real(5, 1, 62, "degC.d", "thermal time from silking to effective grain filling", lo=0.0)
    rue: float = real(5, 1, 68, "g/MJ", "radiation use efficiency (passed out)", lo=0.0)
    kcan: float = real(5, 1, 74, "", "canopy light extinction coefficient", lo=0.0)
    tsen: float = real(5, 0, 80, "", "leaf senescence parameter (passed out)", default=6.0, lo=1e-6)
    cday: int = integer(5, 86, "d", "leaf senescence delay (passed out)", default=15, lo=0)

    def _check_record(self):
        # The record's line must be a data line of the ecotype file.
        if self.code[:1] in ("*", "$", "!", "@"):
            raise InputValueError("Ecotype", "code", self.code, "must not begin with *, $, ! or @: the record "
                                  "would be read as a section header or a comment line")


@dataclass
class SeedLimits(_Record):
    """Germination and emergence limits: the fifth to seventh lines of the
    crop file's seed section, columns 10-16."""

    dsgt: float = real(7, 3, 10, "d", "dry days after which germination has failed", lo=0.0, lo_open=True)
    dget: float = real(7, 3, 10, "degC.d", "largest thermal time to emergence that still emerges", lo=0.0)
    swcg: float = real(7, 3, 10, "cm3/cm3", "seed-zone soil water needed to germinate in a dry seed layer")


def _valid(fmt: FieldFormat) -> str:
    """The valid values of a field, in words."""
    if fmt.kind == "A":
        words = [f"at most {fmt.width} printable ASCII characters"]
        if fmt.code:
            words.append("not blank, not beginning with a blank")
    else:
        low = None if fmt.lo is None else f"{'above' if fmt.lo_open else 'at least'} {fmt.lo:g}"
        if low and fmt.hi is not None and not fmt.lo_open:
            words = [f"{fmt.lo:g} to {fmt.hi:g}"]
        else:
            words = [w for w in (low, None if fmt.hi is None else f"at most {fmt.hi:g}") if w]
        if not words and not fmt.rule:
            words = ["any number"]
    if fmt.rule:
        words.append(fmt.rule)
    return "; ".join(words)


def _field_table(cls) -> str:
    """A simple reST table of a record's fields: name, unit, columns and
    layout, valid values, meaning (the last two wrapped onto continuation
    lines)."""
    rows = []
    for name, fmt in cls.formats().items():
        layout = {"A": f"A{fmt.width}", "I": f"I{fmt.width}"}.get(fmt.kind, f"F{fmt.width}.{fmt.decimals}")
        rows.append((name, fmt.unit or "-", f"{fmt.first}-{fmt.first + fmt.width - 1} {layout}",
                     _valid(fmt), fmt.meaning))
    head = ("field", "unit", "columns", "valid values", "meaning")
    widths = [max(len(r[k]) for r in rows + [head]) for k in range(3)] + [24, 36]
    rule = "  ".join("=" * w for w in widths)

    def line(cells):
        return "  ".join(c.ljust(w) for c, w in zip(cells, widths)).rstrip()

    out = [rule, line(head), rule]
    for row in rows:
        valid = textwrap.wrap(row[3], widths[3])
        meaning = textwrap.wrap(row[4], widths[4])
        for k in range(max(len(valid), len(meaning))):
            first = row[:3] if k == 0 else ("", "", "")
            out.append(line(first + (valid[k] if k < len(valid) else "", meaning[k] if k < len(meaning) else "")))
    out.append(rule)
    return "\n".join(out)


def _document(cls):
    """Append the field table to a record class's documentation."""
    intro = inspect.cleandoc(cls.__doc__ or "")
    cls.__doc__ = (f"{intro}\n\nFields (keyword arguments of the same names; numbers must be finite and fit "
                   f"their columns without rounding):\n\n{_field_table(cls)}\n")
    return cls


for _cls in (Planting, Cultivar, Ecotype, SeedLimits):
    _document(_cls)


def run_input_name(fileid: int) -> str:
    """The run-input file name for a run identifier.

    Parameters
    ----------
    fileid : int
        The run identifier.

    Returns
    -------
    str
        TALVO, the identifier in two columns (``**`` when it does not fit)
        and .INP: ``run_input_name(1) == "TALVO 1.INP"``.
    """
    two = f"{fileid:2d}" if -9 <= fileid <= 99 else "**"
    return f"{RUN_INPUT_PREFIX}{two}.INP"


def _line(*parts) -> str:
    return "".join(parts).rstrip()


@dataclass
class RunInputs:
    """The inputs of one run: written by :meth:`write` as three files.

    ============  ==========================================================
    field         meaning (valid values)
    ============  ==========================================================
    planting      the planting record (a :class:`Planting`)
    cultivar      the cultivar record (a :class:`Cultivar`); its ``ecotype``
                  must equal the ecotype's ``code``
    ecotype       the record of the cultivar's ecotype (an :class:`Ecotype`)
    seed          the crop file's seed limits (a :class:`SeedLimits`)
    crop_file     name of the crop file in the run directory (1 to 12
                  printable ASCII characters, no blank, no ``/``)
    ecotype_file  name of the ecotype file (as crop_file, and different
                  from it)
    ============  ==========================================================

    The run identifier (``fileid`` of :meth:`write`, -9 to 99) names the
    run-input file: see :func:`run_input_name`.
    """

    planting: Planting
    cultivar: Cultivar
    ecotype: Ecotype
    seed: SeedLimits
    crop_file: str = CROP_FILE
    ecotype_file: str = ECOTYPE_FILE

    def texts(self, fileid: int = 1) -> dict[str, str]:
        """File name -> content of the three files; validates everything first."""
        for name, rec, cls in (("planting", self.planting, Planting), ("cultivar", self.cultivar, Cultivar),
                               ("ecotype", self.ecotype, Ecotype), ("seed", self.seed, SeedLimits)):
            if not isinstance(rec, cls):
                raise InputValueError("RunInputs", name, rec, f"must be a {cls.__name__}")
        p = self.planting.validate()
        c = self.cultivar.validate()
        e = self.ecotype.validate()
        s = self.seed.validate()
        if not fc.is_int(fileid) or not -9 <= fileid <= 99:
            raise InputValueError("RunInputs", "fileid", fileid,
                                  "must be an integer from -9 to 99 (other values share one file name)")
        for fname in ("crop_file", "ecotype_file"):
            value = getattr(self, fname)
            if not isinstance(value, str) or not value or len(value) > 12 or " " in value or "/" in value \
                    or any(not (32 < ord(ch) < 127) for ch in value):
                raise InputValueError("RunInputs", fname, value,
                                      "must be a file name of 1 to 12 characters without blanks or '/'")
        if self.crop_file == self.ecotype_file:
            raise InputValueError("RunInputs", "ecotype_file", self.ecotype_file, "must differ from crop_file")
        if c["ecotype"] != e["code"]:
            raise InputValueError("RunInputs", "cultivar.ecotype", self.cultivar.ecotype,
                                  f"does not match the ecotype code {self.ecotype.code!r}")
        return {
            run_input_name(fileid): _run_input_text(p, c, self.crop_file, self.ecotype_file),
            self.crop_file: _crop_text(s),
            self.ecotype_file: _ecotype_text(e),
        }

    def write(self, rundir: PathLike, fileid: int = 1) -> Path:
        """Write the run-input, crop and ecotype files into ``rundir`` (created
        if needed) and return the path of the run-input file. Every value is
        checked before the first file is written."""
        contents = self.texts(fileid)
        rundir = Path(rundir)
        rundir.mkdir(parents=True, exist_ok=True)
        for name, content in contents.items():
            with open(rundir / name, "w", encoding="ascii", newline="\n") as f:
                f.write(content)
        return rundir / run_input_name(fileid)


def _file_line(label: str, name: str) -> str:
    # Columns 1-15 label, 16-27 file name, 28 blank, 29-108 directory (blank:
    # the file lies in the run directory).
    return _line(label.ljust(15)[:15], name.ljust(12))


_CULTIVAR_COEFFS = ("P1", "P2", "P5", "G2", "G3", "PHINT")
_ECOTYPE_VALUES = ("TBASE", "TOPT", "ROPT", "P2O", "DJTI", "GDDE", "DSGFT", "RUE", "KCAN", "TSEN", "CDAY")


def _run_input_text(p: dict, c: dict, crop_file: str, ecotype_file: str) -> str:
    planting = _line(" " * 11, p["yremrg"], " " * 7, p["pltpop"], " " * 25, p["sdepth"])
    cultivar = _line(c["code"], " ", c["name"], " ", c["ecotype"], " ",
                     c["p1"], c["p2"], c["p5"], c["g2"], c["g3"], c["phint"])
    lines = [
        "*RUN INPUTS",
        "! Written by mzkit. Lines 1 to 6 are not read; lines 7 and 8 name the",
        "! crop and ecotype files (columns 16-27) and their directories (29-108).",
        "!",
        "!",
        "!",
        _file_line("CROP", crop_file),
        _file_line("ECOTYPES", ecotype_file),
        _file_line("UNUSED", ""),
        _line("@", "YREMRG".rjust(17), "PLTPOP".rjust(12), "SDEPTH".rjust(30)),
        "*PLANTING",
        planting,
        _line("@CULTI ", "CULTIVAR NAME".ljust(17), "ECOTYP ", *(n.rjust(6) for n in _CULTIVAR_COEFFS)),
        "*CULTIVAR",
        cultivar,
    ]
    return "\n".join(lines) + "\n"


def _crop_text(s: dict) -> str:
    lines = [
        "*SEED LIMITS",
        "! The first four lines of this section are not read.",
        "-          -  (not read)",
        "-          -  (not read)",
        "-          -  (not read)",
        "-          -  (not read)",
        _line("DSGT".ljust(9), s["dsgt"], "  dry days to germination failure"),
        _line("DGET".ljust(9), s["dget"], "  largest thermal time to emergence, degC.d"),
        _line("SWCG".ljust(9), s["swcg"], "  seed-zone water for germination in a dry seed layer"),
    ]
    return "\n".join(lines) + "\n"


def _ecotype_text(e: dict) -> str:
    values = [e[k] for k in ("tbase", "topt", "ropt", "p2o", "djti", "gdde", "dsgft", "rue", "kcan")]
    record = _line(e["code"], " ", e["name"], " ", *(" " + v for v in values), " ", e["tsen"], " ", e["cday"])
    lines = [
        "*ECOTYPES",
        _line("@ECO#  ", "ECOTYPE NAME".ljust(17), *(n.rjust(6) for n in _ECOTYPE_VALUES)),
        record,
    ]
    return "\n".join(lines) + "\n"


__all__ = ["Planting", "Cultivar", "Ecotype", "SeedLimits", "RunInputs", "run_input_name"]
