"""The checker against fixture runs that each hold one fault; every fault is
also given to the engine's own loading (in a subprocess), which must stop
with the code the checker names."""

import contextlib
import os
import shutil
import tempfile
from pathlib import Path

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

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
    # The coefficients still read (shifted too); the ecotype code is what
    # cannot match, and the fault is the cultivar line's.
    ("cultivar line shifted right", edit(RUN, lambda ls: at(14, " " + ls[14])(ls)), "A3", RUN, 15, (25, 30),
     " TEMP0"),
    ("cultivar line shifted left", edit(RUN, lambda ls: at(14, ls[14][1:])(ls)), "A3", RUN, 15, (25, 30),
     "EMP01 "),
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


@pytest.mark.parametrize("shift, words", [
    (lambda line: " " + line, "shifted 1 column to the right: ecotype 'TEMP01' of ecotype.txt stands in columns 26-31"),
    (lambda line: line[1:], "shifted 1 column to the left: ecotype 'TEMP01' of ecotype.txt stands in columns 24-29"),
    (lambda line: " " + line[:24] + "XEMP01" + line[30:], "ecotype code begins with a blank"),
], ids=["right", "left", "right, code unknown"])
def test_shifted_cultivar_line_is_named_as_the_culprit(rundir, shift, words):
    edit(RUN, lambda ls: at(14, shift(ls[14]))(ls))(rundir)
    with pytest.raises(InputFileError) as info:
        mzkit.check_run(rundir)
    assert words in str(info.value)
    assert "columns 1, 8 and 25, the coefficients in 32, 38" in str(info.value)


def name_lines(crop=b"crop.txt", crop_dir=b"", eco=b"ecotype.txt", eco_dir=b""):
    """Set the name fields of lines 7 and 8 of the run-input file to these bytes."""
    def apply(rundir):
        path = rundir / RUN
        ls = path.read_bytes().split(b"\n")
        ls[6] = b"CROP".ljust(15) + crop.ljust(12) + b" " + crop_dir
        ls[7] = b"ECOTYPES".ljust(15) + eco.ljust(12) + b" " + eco_dir
        path.write_bytes(b"\n".join(ls))
    return apply


def move(name, to):
    """Move input file ``name`` to the path ``to`` (bytes, relative to the run directory)."""
    def apply(rundir):
        target = os.path.join(os.fsencode(rundir), to)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        os.rename(rundir / name, target)
    return apply


# (id, changes, code of the loading or None when it loads)
NAMES = [
    ("crop name ending in /", [name_lines(crop=b"crop.txt/")], "A6"),
    ("crop name ending in /.", [name_lines(crop=b"crop.txt/.")], "A6"),
    ("ecotype name ending in /", [name_lines(eco=b"ecotype.txt/")], "A3"),
    ("crop directory in UTF-8", [move(CROP, "donn\u00e9es/crop.txt".encode()),
                                 name_lines(crop_dir="donn\u00e9es/".encode())], None),
    ("ecotype directory in UTF-8, cut at its blank", [move(ECO, "\u00e9co/ecotype.txt".encode()),
                                                      name_lines(eco_dir="\u00e9co/ notes".encode())], None),
    ("latin-1 name of a file named in UTF-8", [move(CROP, "\u00e9.txt".encode()), name_lines(crop=b"\xe9.txt")],
     "A6"),
    ("latin-1 name of a file named in latin-1", [move(CROP, b"\xe9.txt"), name_lines(crop=b"\xe9.txt")], None),
]


@pytest.mark.parametrize("changes, code", [n[1:] for n in NAMES], ids=[n[0] for n in NAMES])
def test_checker_opens_the_names_the_engine_opens(rundir, changes, code):
    for change in changes:
        change(rundir)
    try:
        mzkit.check_run(rundir)
        found = None
    except InputFileError as err:
        found = err.code
        assert str(err).encode("utf-8")  # printable, whatever the bytes of the name
    assert found == code
    assert engine_init(rundir) == ((0, "loaded\n") if code is None else (1, f" {code}\n"))


@pytest.mark.parametrize("name, shown, words", [
    (b"\xe9.txt", "\\xe9.txt", "crop file does not exist"),
    (b"crop.txt/.", "crop.txt/.", "its name ends in '/' or '/.'"),
], ids=["latin-1 byte", "trailing /."])
def test_messages_show_the_name_as_opened(rundir, name, shown, words):
    name_lines(crop=name)(rundir)
    with pytest.raises(InputFileError) as info:
        mzkit.check_run(rundir)
    assert info.value.file == f"{rundir}/{shown}"
    assert words in str(info.value)


@contextlib.contextmanager
def unprivileged():
    """Permissions apply inside: as root, run as nobody for the time."""
    if os.geteuid() != 0:
        yield
        return
    os.seteuid(65534)
    try:
        yield
    finally:
        os.seteuid(0)


@pytest.fixture
def open_rundir(inputs):
    """A run directory that nobody can reach too (the tests below lock
    parts of it); removed afterwards."""
    top = tempfile.mkdtemp()
    os.chmod(top, 0o755)
    inputs.write(Path(top) / "run")
    yield Path(top) / "run"
    for d, subdirs, _ in os.walk(top):
        for s in subdirs:
            os.chmod(os.path.join(d, s), 0o755)
    shutil.rmtree(top)


@pytest.mark.parametrize("locked, code, file", [
    ("", "A5", RUN),
    ("crop", "A6", CROP),
    ("eco", "A3", ECO),
], ids=["run directory", "crop directory", "ecotype directory"])
def test_directory_that_cannot_be_read_is_an_input_error(open_rundir, locked, code, file):
    for sub, name in (("crop", CROP), ("eco", ECO)):
        move(name, f"{sub}/{name}".encode())(open_rundir)
    name_lines(crop_dir=b"crop/", eco_dir=b"eco/")(open_rundir)
    os.chmod(open_rundir / locked, 0)
    with unprivileged(), pytest.raises(InputFileError) as info:
        mzkit.check_run(open_rundir)
    assert (info.value.code, Path(info.value.file).name) == (code, file)
    assert "permission denied" in str(info.value)


# Bytes that move fields, end lines, start headers and comments, or break numbers.
EDIT_BYTES = b" \t\r\n*$!@.+-eEdD0123456789/\x1aTEMP01aZ\xe9"
edits = st.lists(st.tuples(st.floats(0, 1), st.sampled_from(("set", "insert", "delete")),
                           st.sampled_from(EDIT_BYTES)), min_size=1, max_size=4)


def apply_edits(data: bytes, changes) -> bytes:
    data = bytearray(data)
    for where, op, byte in changes:
        i = min(int(where * len(data)), len(data) - 1)
        if op == "set":
            data[i] = byte
        elif op == "insert":
            data[i:i] = bytes([byte])
        else:
            del data[i]
    return bytes(data)


@settings(max_examples=int(os.environ.get("MZ_HYPOTHESIS_EXAMPLES", "300")), deadline=None,
          suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(name=st.sampled_from((RUN, CROP, ECO)), changes=edits)
def test_checker_agrees_with_the_engine_loading_on_edited_files(tmp_path, inputs, name, changes):
    native = pytest.importorskip("mzkit.core._native")
    run = inputs.write(tmp_path / "run").parent
    (run / name).write_bytes(apply_edits((run / name).read_bytes(), changes))
    try:
        loaded, code = mzkit.check_run(run), None
    except InputFileError as err:
        if err.code is None:  # refused although the loading goes on: nothing to compare
            return
        loaded, code = None, err.code
    try:
        values, engine_code = native.load(os.fspath(run), 1).as_dict(), None
    except native.LoadError as exc:
        values, engine_code = None, exc.args[0]
    assert code == engine_code
    if values is not None:
        # Bit for bit, the sign of a zero included.
        assert {k: repr(getattr(loaded, k)) for k in values} == {k: repr(v) for k, v in values.items()}


# The report the checker formats: the engine's loading, finding by finding.

def test_inspect_reports_what_the_loading_found_where(rundir):
    native = pytest.importorskip("mzkit.core._native")
    report = native.inspect(os.fspath(rundir), 1)
    assert all(isinstance(f, native.Finding) for f in report)
    assert [f.code for f in report] == [None] * len(report)  # it loads
    opens = [(f.name, f.file) for f in report if f.kind == "open"]
    assert opens == [("run-input", RUN), ("crop", CROP), ("ecotype", ECO)]
    by_name = {f.name: f for f in report if f.kind == "field"}
    p1 = by_name["p1"]
    assert (p1.file, p1.line, p1.columns, p1.format, p1.text, p1.value) == (RUN, 15, (32, 37), "F6.0", " 220.0",
                                                                            220.0)
    assert (by_name["yremrg"].format, type(by_name["yremrg"].value)) == ("I7", int)
    assert by_name["econo"].value == "TEMP01"
    seed = [f for f in report if f.kind == "record" and f.name == "seed"]
    assert [f.line for f in seed] == [by_name[n].line for n in ("dsgt", "dget", "swcg")]
    assert len(seed[0].text) == 80  # the loading's line buffer
    cultivar = next(f for f in report if f.kind == "record" and f.name == "cultivar")
    assert cultivar.text == lines(rundir, RUN)[14]
    # The values are the loading's own, bit for bit.
    loaded = native.load(os.fspath(rundir), 1).as_dict()
    assert {k: repr(by_name[k].value) for k in loaded} == {k: repr(v) for k, v in loaded.items()}


@pytest.mark.parametrize("fault, code", [f[1:3] for f in FAULTS], ids=[f[0] for f in FAULTS])
def test_checker_stops_where_the_report_stops(rundir, fault, code):
    native = pytest.importorskip("mzkit.core._native")
    fault(rundir)
    report = native.inspect(os.fspath(rundir), 1)
    assert [f.code for f in report[:-1]] == [None] * (len(report) - 1)
    assert report[-1].code == code
    with pytest.raises(InputFileError) as info:
        mzkit.check_run(rundir)
    stop, err = report[-1], info.value
    if stop.kind == "field" and stop.line is not None:  # a field the loading cannot read: by its columns
        assert (stop.line, stop.columns, stop.text, stop.code) == (err.line, err.columns, err.found, err.code)


def test_missing_run_directory_is_a_missing_run_input_file(tmp_path):
    with pytest.raises(InputFileError) as info:
        mzkit.check_run(tmp_path / "nowhere")
    assert str(info.value) == f"{tmp_path}/nowhere/{RUN}: run-input file does not exist [loading code A5]"


def test_an_edit_that_keeps_size_and_time_is_seen(rundir):
    assert mzkit.check_run(rundir).p1 == 220.0
    path = rundir / RUN
    st = path.stat()
    edit(RUN, lambda ls: at(14, columns(ls[14], 32, 37, "230.0"))(ls))(rundir)
    os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))
    assert path.stat().st_size == st.st_size
    assert mzkit.check_run(rundir).p1 == 230.0


def crop_is_a_directory(rundir):
    (rundir / CROP).unlink()
    (rundir / CROP).mkdir()


# Messages as the user reads them, "{run}" for the run directory.
MESSAGES = [
    ("real beyond the single-precision range", edit(RUN, lambda ls: at(14, columns(ls[14], 32, 37, "9e99"))(ls)),
     "{run}/TALVO 1.INP, line 15, columns 32-37: cultivar record: p1 (F6.0) beyond the single-precision range "
     "(found '  9e99') [loading code A5]"),
    ("integer field with a point", edit(RUN, lambda ls: at(11, columns(ls[11], 12, 18, "-99.0"))(ls)),
     "{run}/TALVO 1.INP, line 12, columns 12-18: planting record: yremrg (I7) not an integer (found '  -99.0') "
     "[loading code A3]"),
    ("crop file is a directory", crop_is_a_directory, "{run}/crop.txt: crop file is a directory [loading code A6]"),
    ("no *PLANT section", edit(RUN, lambda ls: [l.replace("*PLANTING", "*SOWING") for l in ls]),
     "{run}/TALVO 1.INP, line 16: no section header beginning '*PLANT' after line 9 [loading code A2]"),
    ("*SEED header is the last line", edit(CROP, lambda ls: ls[:1]),
     "{run}/crop.txt, line 2: the '*SEED ' header is the last line: no seed lines; the run would stop, or use the "
     "seed values of an earlier run of the process [loading code A3]"),
]


@pytest.mark.parametrize("change, message", [m[1:] for m in MESSAGES], ids=[m[0] for m in MESSAGES])
def test_messages_name_the_file_line_and_columns(rundir, change, message):
    change(rundir)
    with pytest.raises(InputFileError) as info:
        mzkit.check_run(rundir)
    assert str(info.value) == message.format(run=rundir)


def test_inspect_releases_what_it_makes(rundir, tmp_path):
    native = pytest.importorskip("mzkit.core._native")
    import gc
    import sys
    import tracemalloc

    bad = tmp_path / "bad"
    shutil.copytree(rundir, bad)
    edit(CROP, lambda ls: at(7, columns(ls[7], 10, 16, "1.5.0"))(ls))(bad)
    paths = [os.fspath(rundir), os.fspath(bad), os.fspath(tmp_path / "nowhere"), os.fsencode(rundir)]
    counts = [sys.getrefcount(p) for p in paths]

    def rounds(n):
        for _ in range(n):
            for p in paths:
                native.inspect(p, 1)
            try:
                native.inspect(paths[0], "1")
            except TypeError:
                pass

    rounds(200)
    gc.collect()
    tracemalloc.start()
    before = tracemalloc.take_snapshot()
    rounds(2000)
    gc.collect()
    after = tracemalloc.take_snapshot()
    tracemalloc.stop()
    # What was allocated from the calls above and is still held (other
    # threads of the process may allocate meanwhile).
    here = [tracemalloc.Filter(True, __file__)]
    grown = sum(s.size_diff for s in after.filter_traces(here).compare_to(before.filter_traces(here), "filename"))
    assert grown < 4096
    assert [sys.getrefcount(p) for p in paths] == counts
