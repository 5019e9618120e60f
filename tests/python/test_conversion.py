"""Conversion of Python objects into the routines' integers, reals and
character buffers: values, failures with the argument's message, and the
order in which the arguments are converted."""

import math
import warnings

import numpy as np
import pytest

import mz
from mz_test_helpers import INPUT_ARRAYS, PHENOL_ORDER, phenol_args, phenol_message

DYNAMIC = "mz.mz_phenol() 2nd argument (dynamic) can't be converted to int"
P3 = "mz.mz_phenol() 34th argument (p3) can't be converted to float"
TOO_LARGE = "Python int too large to convert to C int"


def through_int(value):
    """What the integer conversion makes of `value`: yremrg (untouched by a
    stage-10 day) is given as an object array whose element 0 is `value`, and
    the converted integer comes back in that element."""
    holder = np.array([value, None], dtype=object)
    mz.mz_phenol(**phenol_args(yremrg=holder))
    return holder[0]


def through_float(value):
    holder = np.array([value, None], dtype=object)
    mz.mz_phenol(**phenol_args(p3=holder))
    return holder[0]


class Index:
    def __index__(self):
        return 9


@pytest.mark.parametrize(
    "value, expected",
    [
        (3.9, 3), (-3.9, -3), ("12", 12), (b"12", 12), (True, 1), (2 + 5j, 2), ([7, 8], 7),
        ((4,), 4), (np.float64(7.9), 7), (np.complex64(3 + 1j), 3), (np.array([5.0]), 5),
        (np.array([[6]], np.int8), 6), (2**31 - 1, 2**31 - 1), (-(2**31), -(2**31)), (Index(), 9),
    ],
)
def test_integer_values(value, expected):
    got = through_int(value)
    assert type(got) is int and got == expected


@pytest.mark.parametrize(
    "value, expected",
    [
        (0.1, float(np.float32(0.1))), (1e300, math.inf), (-1e300, -math.inf), ("1.5", 1.5),
        (b"2.5", 2.5), (7, 7.0), (True, 1.0), (2.5 + 5j, 2.5), ([7.5, 1.0], 7.5),
        (np.array([[0.25]]), 0.25), (np.complex128(1.5 - 2j), 1.5), (16777217, 16777216.0),
    ],
)
def test_real_values_round_to_single_precision(value, expected):
    got = through_float(value)
    assert type(got) is float and got == expected


def test_nan_stays_nan():
    assert math.isnan(through_float(float("nan")))


class Unconvertible:
    pass


class Picky(Exception):
    def __init__(self, a, b):  # cannot be made from a text alone
        super().__init__(a, b)


class RaisesPicky:
    def __int__(self):
        raise Picky(1, 2)

    __float__ = __int__


def self_containing():
    a = []
    a.append(a)
    return a


@pytest.mark.parametrize(
    "value, kind",
    [
        (None, TypeError), ("abc", ValueError), ([], IndexError), ((), IndexError),
        (Unconvertible(), TypeError), ([None], TypeError),
        (np.zeros(0), IndexError), (RaisesPicky(), mz._mz_error), (self_containing(), RecursionError),
    ],
)
def test_failures_carry_the_argument_message(value, kind):
    with pytest.raises(kind) as e:
        mz.mz_phenol(**phenol_args(dynamic=value))
    assert type(e.value) is kind and str(e.value) == DYNAMIC
    with pytest.raises(kind) as e:
        mz.mz_phenol(**phenol_args(p3=value))
    assert type(e.value) is kind and str(e.value) == P3


@pytest.mark.parametrize("value", [2**31, -(2**31) - 1, 2**64, 10**100, 3e9])
def test_integer_out_of_range_keeps_overflow_text(value):
    with pytest.raises(OverflowError) as e:
        mz.mz_phenol(**phenol_args(dynamic=value))
    assert str(e.value) == TOO_LARGE


def test_integer_out_of_range_through_a_substitute_gets_the_message():
    with pytest.raises(OverflowError) as e:
        mz.mz_phenol(**phenol_args(dynamic=[2**31]))
    assert str(e.value) == DYNAMIC


def test_huge_int_for_a_real_fails_with_message():
    with pytest.raises(OverflowError, match=f"^{P3.replace('(', '[(]').replace(')', '[)]')}$"):
        mz.mz_phenol(**phenol_args(p3=10**400))


@pytest.mark.parametrize("value", [np.array([1.5]), np.array([[2]]), np.complex64(1 + 1j), np.array([1 + 2j, 0])])
def test_conversions_emit_no_warnings(value):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        for name in ("leafno", "tmax"):
            mz.mz_phenol(**phenol_args(**{name: value}))


def bad_value(name):
    if name == "stgdoy":
        return [0] * 20
    if name in INPUT_ARRAYS:
        return "x"
    return None


@pytest.mark.parametrize("first_bad", range(len(PHENOL_ORDER)))
def test_mz_phenol_reports_the_first_bad_argument_in_conversion_order(first_bad):
    bad = PHENOL_ORDER[first_bad:]
    args = phenol_args(**{name: bad_value(name) for name in bad})
    with pytest.raises((TypeError, ValueError)) as e:
        mz.mz_phenol(**args)
    assert str(e.value) == phenol_message(PHENOL_ORDER[first_bad])


def test_mz_phenol_messages():
    # Written out: ordinals follow the last digit alone (11st, 12nd, 13rd).
    cases = {
        "sw": ("failed in converting 11st argument `sw' of mz.mz_phenol to C/Fortran array", "x"),
        "tmax": ("mz.mz_phenol() 12nd argument (tmax) can't be converted to float", None),
        "tmin": ("mz.mz_phenol() 13rd argument (tmin) can't be converted to float", None),
        "gpp": ("mz.mz_phenol() 21st argument (gpp) can't be converted to float", None),
        "isdate": ("mz.mz_phenol() 22nd argument (isdate) can't be converted to int", None),
        "istage": ("mz.mz_phenol() 23rd argument (istage) can't be converted to int", None),
        "rue": ("mz.mz_phenol() 31st argument (rue) can't be converted to float", None),
        "fileid": ("mz.mz_phenol() 1st argument (fileid) can't be converted to int", None),
        "vegfrac": ("mz.mz_phenol() 38th argument (vegfrac) can't be converted to float", None),
        "dlayr": ("failed in converting 4th argument `dlayr' of mz.mz_phenol to C/Fortran array", "x"),
    }
    for name, (message, value) in cases.items():
        with pytest.raises(Exception) as e:
            mz.mz_phenol(**phenol_args(**{name: value}))
        assert str(e.value) == message


# ------------------------------------------------------------------ strings

UPCASE = "string_from_pyobj failed in converting 1st argument `inchar' of mz.upcase to C string"


@pytest.mark.parametrize(
    "value, expected",
    [
        ("a", b"A"), ("Z", b"Z"), ("5", b"5"), ("abc", b"A"), ("", b" "), (None, b" "), (7, b"7"),
        (b"q", b"Q"), (b"\x00z", b" "), (np.array([b"m"]), b"M"), (np.array(["k"]), b"K"),
        (bytearray(b"a"), b"B"),  # str() of it: "bytearray(b'a')"
    ],
)
def test_upcase_string_conversion(value, expected):
    got = mz.upcase(value)
    assert type(got) is bytes and got == expected


class StrFails:
    def __str__(self):
        raise KeyError("no text")


@pytest.mark.parametrize(
    "value, kind",
    [
        ("\u00e9", ValueError),
        (np.zeros((2, 2), "S1")[:, 0], ValueError),  # not contiguous
        (StrFails(), KeyError),
    ],
)
def test_string_failures_carry_the_argument_message(value, kind):
    with pytest.raises(kind) as e:
        mz.upcase(value)
    assert type(e.value) is kind and e.value.args == (UPCASE,)
    with pytest.raises(kind) as e:
        mz.find(10, value, 0, 0)
    assert e.value.args == ("string_from_pyobj failed in converting 2nd argument `name' of mz.find to C string",)
    with pytest.raises(kind) as e:
        mz.ignore(10, 0, 0, value)
    assert e.value.args == (
        "string_from_pyobj failed in converting 4th argument `chartest' of mz.ignore to C string",
    )


def test_non_ascii_failure_keeps_the_encoding_error_as_cause():
    with pytest.raises(ValueError) as e:
        mz.upcase("\u00e9")
    assert isinstance(e.value.__cause__, UnicodeEncodeError)
