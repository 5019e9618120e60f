"""mz.find, mz.ignore and mz.upcase as Python functions."""

import numpy as np
import pytest

import mz

FIND = {
    "lunum": "mz.find() 1st argument (lunum) can't be converted to int",
    "name": "string_from_pyobj failed in converting 2nd argument `name' of mz.find to C string",
    "lnum": "mz.find() 3rd argument (lnum) can't be converted to int",
    "found": "mz.find() 4th argument (found) can't be converted to int",
}
IGNORE = {
    "lun": "mz.ignore() 1st argument (lun) can't be converted to int",
    "linexp": "mz.ignore() 2nd argument (linexp) can't be converted to int",
    "isect": "mz.ignore() 3rd argument (isect) can't be converted to int",
    "chartest": "string_from_pyobj failed in converting 4th argument `chartest' of mz.ignore to C string",
}
NOT_ASCII = "\u00e9"


def test_upcase_over_the_ascii_range():
    for code in range(128):
        expected = b" " if code == 0 else bytes([code - 32 if 97 <= code <= 122 else code])
        got = mz.upcase(chr(code))
        assert type(got) is bytes and got == expected, code


def test_upcase_by_keyword_and_its_parse_errors():
    assert mz.upcase(inchar="b") == b"B"
    for call in (lambda: mz.upcase(), lambda: mz.upcase("a", "b"), lambda: mz.upcase(char="a")):
        with pytest.raises(TypeError, match=r"mz\.upcase\(\)"):
            call()


@pytest.mark.parametrize("name", ["*SEED", "*SEED ", "*CULTIVAR", "", None, 12, b"*PLANT", np.array([b"*SEED "])])
def test_find_returns_none_and_leaves_arguments_alone(name):
    lnum, found = [0], np.array(0, np.int32)
    assert mz.find(21, name, lnum, found) is None
    assert lnum == [0] and found == 0
    assert mz.find(lunum=99, name=name, lnum=3, found=1) is None


@pytest.mark.parametrize("chartest", ["", None, " " * 80, "x" * 300, b"abc", np.zeros(10, "S1")])
def test_ignore_returns_none_whatever_buffer_length(chartest):
    assert mz.ignore(16, 0, 0, chartest) is None
    assert mz.ignore(lun=10, linexp=5, isect=1, chartest=chartest) is None


def test_find_conversion_order():
    # Converted in the order found, lnum, lunum, name.
    bad = dict(lunum=None, name=NOT_ASCII, lnum=None, found=None)
    for name in ("found", "lnum", "lunum", "name"):
        with pytest.raises((TypeError, ValueError)) as e:
            mz.find(**bad)
        assert str(e.value) == FIND[name]
        bad[name] = 0 if name != "name" else "*SEED"
    assert mz.find(**bad) is None


def test_ignore_conversion_order():
    # Converted in the order chartest, lun, linexp, isect.
    bad = dict(lun="x", linexp="x", isect="x", chartest=NOT_ASCII)
    for name in ("chartest", "lun", "linexp", "isect"):
        with pytest.raises(ValueError) as e:
            mz.ignore(**bad)
        assert str(e.value) == IGNORE[name]
        bad[name] = 0 if name != "chartest" else ""
    assert mz.ignore(**bad) is None


@pytest.mark.parametrize("function, fmt", [(mz.find, "mz.find()"), (mz.ignore, "mz.ignore()")])
def test_parse_errors(function, fmt):
    with pytest.raises(TypeError, match=fmt.replace("(", r"\(").replace(")", r"\)").replace(".", r"\.")):
        function(1, 2, 3)
    with pytest.raises(TypeError):
        function(1, 2, 3, 4, 5)
