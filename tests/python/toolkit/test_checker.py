"""The checker against fixture runs that each hold one fault; every fault is
also given to the engine's own loading (in a subprocess), which must stop
with the code the checker names."""

from pathlib import Path

import pytest

import mzkit
from mzkit import InputFileError

from kit_helpers import engine_init
from kit_helpers import inputs, rundir, weather_csv  # noqa: F401  (fixtures)

RUN = "TALVO 1.INP"
CROP = "crop.txt"
ECO = "ecotype.txt"


def lines(rundir, name):
    return (rundir / name).read_text().splitlines()


def put(rundir, name, new_lines):
    (rundir / name).write_text("\n".join(new_lines) + "\n")


def edit(name, fn):
    def apply(rundir):
        put(rundir, name, fn(lines(rundir, name)))
    return apply


def remove(name):
    return lambda rundir: (rundir / name).unlink()


def at(index, text):
    """Replace line ``index`` (0-based)."""
    return lambda ls: ls[:index] + [text] + ls[index + 1:]


def columns(line, first, last, text):
    line = line.ljust(last)
    return line[: first - 1] + text.rjust(last - first + 1) + line[last:]


# (id, fault, code, file, line, columns, found)
FAULTS = [
    ("no run-input file", remove(RUN), "A5", RUN, None, None, None),
    ("run-input shorter than 7 lines", edit(RUN, lambda ls: ls[:6]), "A2", RUN, 7, None, None),
    ("run-input shorter than 8 lines", edit(RUN, lambda ls: ls[:7]), "A3", RUN, 8, None, None),
    ("run-input shorter than 9 lines", edit(RUN, lambda ls: ls[:8]), "A4", RUN, 9, None, None),
    ("no *PLANT section", edit(RUN, lambda ls: [l.replace("*PLANTING", "*SOWING") for l in ls]),
     "A2", RUN, None, None, None),
    ("*PLANT header on line 9 is not searched", edit(RUN, lambda ls: ls[:8] + ["*PLANTING"] + ls[8:9] + ls[11:]),
     "A2", RUN, None, None, None),
    ("bad planting field", edit(RUN, lambda ls: at(11, columns(ls[11], 26, 30, "7.x"))(ls)),
     "A3", RUN, 12, (26, 30), "  7.x"),
    ("comment taken as the planting record",
     edit(RUN, lambda ls: ls[:11] + ["! population 7.5 plants"] + ls[11:]), "A3", RUN, 12, (12, 18), "n 7.5 p"),
    ("*CULTI before *PLANT", edit(RUN, lambda ls: ls[:9] + ls[12:15] + ls[9:12]), "A5", RUN, None, None, None),
    ("bad cultivar field", edit(RUN, lambda ls: at(14, columns(ls[14], 44, 49, "78O.0"))(ls)),
     "A5", RUN, 15, (44, 49), " 78O.0"),
    ("no crop file", remove(CROP), "A6", CROP, None, None, None),
    ("no *SEED section", edit(CROP, lambda ls: at(0, "*SEEDS")(ls)), "b", CROP, None, None, None),
    ("bad seed value", edit(CROP, lambda ls: at(7, columns(ls[7], 10, 16, "1.5.0"))(ls)),
     "A3", CROP, 8, (10, 16), "  1.5.0"),
    ("*SEED header is the last line", edit(CROP, lambda ls: ls[:1]), "A3", CROP, 2, None, None),
    ("short seed section reads the next header",
     edit(CROP, lambda ls: ls[:8] + ["*NEXT  SECTION"]), "A3", CROP, 9, (10, 16), "CTION  "),
    ("no ecotype file", remove(ECO), "A3", ECO, None, None, None),
    ("bad record of another ecotype",
     edit(ECO, lambda ls: ls[:2] + ["OTHER1 OTHER               x.0  34.0"] + ls[2:]), "A3", ECO, 3, (26, 30),
     "  x.0"),
    ("no record with the cultivar's ecotype", edit(ECO, lambda ls: [l.replace("TEMP01", "temp01") for l in ls]),
     "A3", ECO, None, None, "TEMP01"),
]


@pytest.mark.parametrize("fault, code, file, line, cols, found",
                         [f[1:] for f in FAULTS], ids=[f[0] for f in FAULTS])
def test_checker_names_the_fault(rundir, fault, code, file, line, cols, found):
    fault(rundir)
    with pytest.raises(InputFileError) as info:
        mzkit.check_run(rundir)
    err = info.value
    assert (err.code, Path(err.file).name, err.columns, err.found) == (code, file, cols, found)
    if line is not None:
        assert err.line == line
    text = str(err)
    assert "\n" not in text and f"[loading code {code}]" in text and file in text


@pytest.mark.parametrize("fault, code", [f[1:3] for f in FAULTS], ids=[f[0] for f in FAULTS])
def test_engine_loading_stops_with_the_same_code(rundir, fault, code):
    fault(rundir)
    status, out = engine_init(rundir)
    assert (status, out.strip()) == (1, code)


# Files the loading accepts, with the liberties its rules allow.
ACCEPTED = [
    ("lower-case headers", edit(RUN, lambda ls: [l.replace("*PLANTING", "*planting").replace("*CULTIVAR", "*Culti")
                                                 for l in ls])),
    ("CR LF line ends", lambda d: [(d / n).write_bytes((d / n).read_bytes().replace(b"\n", b"\r\n"))
                                   for n in (RUN, CROP, ECO)]),
    ("comments and blank lines in the seed section", edit(CROP, lambda ls: ls[:7] + ["", "! note", "   "] + ls[7:])),
    ("other ecotypes and sections first",
     edit(ECO, lambda ls: ["*OTHERS", "OTHER1 OTHER               8.0  30.0  30.0  12.5   4.0   6.0 170.0   4.2  0.85",
                           " blank-led lines are not records"] + ls)),
    ("unreadable optional tsen and cday", edit(ECO, lambda ls: at(2, columns(ls[2], 80, 90, "abc    x.5"))(ls))),
]


@pytest.mark.parametrize("change", [a[1] for a in ACCEPTED], ids=[a[0] for a in ACCEPTED])
def test_accepted_files_pass_the_checker_and_the_loading(rundir, change):
    change(rundir)
    loaded = mzkit.check_run(rundir)
    assert (loaded.p1, loaded.tbase, loaded.dsgt, loaded.dget) == (220.0, 8.0, 15.0, 150.0)
    assert engine_init(rundir) == (0, "loaded\n")


def test_optional_fields_fall_back_to_their_defaults(rundir):
    edit(ECO, lambda ls: at(2, columns(ls[2], 80, 90, "0.0    -1"))(ls))(rundir)
    loaded = mzkit.check_run(rundir)
    assert (loaded.tsen, loaded.cday) == (6.0, 15)


def test_blank_ecotype_code_is_refused(rundir):
    # The loading would read no ecotype record and keep the previous run's
    # ecotype values; the checker stops that run.
    edit(RUN, lambda ls: at(14, columns(ls[14], 25, 30, "      "))(ls))(rundir)
    with pytest.raises(InputFileError) as info:
        mzkit.check_run(rundir)
    assert (info.value.code, info.value.line, info.value.columns) == (None, 15, (25, 30))
    assert "blank" in str(info.value)
