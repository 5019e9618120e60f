"""Random Python objects for every argument of the four functions: each call
returns normally or raises one of the conversion errors with the argument's
own message; a failed call leaves the caller's arrays as they were; nothing
warns and nothing crashes."""

import os
import warnings

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

import mz
from mz_test_helpers import PHENOL_NAMES, assert_unchanged, phenol_args, phenol_message, snapshot

TOO_LARGE = "Python int too large to convert to C int"
CONVERSION_ERRORS = (TypeError, ValueError, OverflowError, IndexError, RecursionError, mz._mz_error)

FIND_MESSAGES = {
    "mz.find() 1st argument (lunum) can't be converted to int",
    "string_from_pyobj failed in converting 2nd argument `name' of mz.find to C string",
    "mz.find() 3rd argument (lnum) can't be converted to int",
    "mz.find() 4th argument (found) can't be converted to int",
}
IGNORE_MESSAGES = {
    "mz.ignore() 1st argument (lun) can't be converted to int",
    "mz.ignore() 2nd argument (linexp) can't be converted to int",
    "mz.ignore() 3rd argument (isect) can't be converted to int",
    "string_from_pyobj failed in converting 4th argument `chartest' of mz.ignore to C string",
}
UPCASE_MESSAGES = {"string_from_pyobj failed in converting 1st argument `inchar' of mz.upcase to C string"}
PHENOL_MESSAGES = {phenol_message(n) for n in PHENOL_NAMES}


def dtypes():
    base = (
        hnp.boolean_dtypes() | hnp.integer_dtypes(endianness="=") | hnp.unsigned_integer_dtypes(endianness="?")
        | hnp.floating_dtypes(endianness="?") | hnp.complex_number_dtypes(endianness="?")
        | hnp.datetime64_dtypes() | hnp.timedelta64_dtypes() | hnp.byte_string_dtypes(max_len=4)
        | hnp.unicode_string_dtypes(max_len=4)
    )
    return base


@st.composite
def ndarrays(draw):
    dtype = draw(dtypes())
    shape = draw(hnp.array_shapes(min_dims=0, max_dims=3, min_side=0, max_side=21))
    arr = draw(hnp.arrays(dtype, shape))
    if draw(st.booleans()):
        arr = np.asfortranarray(arr)
    if arr.ndim and draw(st.booleans()):
        arr = arr[::-1] if draw(st.booleans()) else arr[::2]
    if draw(st.booleans()):
        arr = np.array(arr, copy=True)
        arr.flags.writeable = False
    return arr


def object_arrays():
    return st.lists(st.one_of(st.none(), st.floats(), st.integers(), st.text(max_size=3)), max_size=3).map(
        lambda items: np.array(items + [None], dtype=object)[: len(items)]
    )


def int32_arrays():
    # Arrays close to what the routine accepts, so the accepted paths run too.
    return st.sampled_from([(), (1,), (20,), (1, 20), (2,), (0,)]).flatmap(
        lambda shape: hnp.arrays(st.sampled_from([np.int32, np.uint32, np.float32]), shape)
    )


scalars = st.one_of(
    st.none(), st.booleans(), st.integers(), st.integers(min_value=-(2**70), max_value=2**70),
    st.floats(allow_nan=True, allow_infinity=True), st.complex_numbers(), st.text(max_size=8),
    st.binary(max_size=8), st.just(float("nan")), st.just(10**400), st.just(Ellipsis),
    st.sampled_from([np.float32(1.5), np.int64(7), np.complex64(1 + 2j), np.bool_(True), np.float16(2)]),
)
objects = st.recursive(
    st.one_of(scalars, ndarrays(), object_arrays(), int32_arrays()),
    lambda inner: st.one_of(st.lists(inner, max_size=3), st.tuples(inner), st.dictionaries(st.text(max_size=2), inner, max_size=2)),
    max_leaves=6,
)

# MZ_HYPOTHESIS_EXAMPLES raises the number of examples for a longer search.
SETTINGS = settings(max_examples=int(os.environ.get("MZ_HYPOTHESIS_EXAMPLES", "400")), deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])


def check_failure(error, messages):
    assert isinstance(error, CONVERSION_ERRORS), repr(error)
    assert str(error) in messages or str(error) == TOO_LARGE, repr(error)


@pytest.fixture
def empty_dir(tmp_path, monkeypatch):
    # A run initialisation drawn at random finds no input files here.
    monkeypatch.chdir(tmp_path)
    return tmp_path


@SETTINGS
@given(data=st.data())
def test_mz_phenol_with_random_arguments(empty_dir, data):
    names = data.draw(st.lists(st.sampled_from(PHENOL_NAMES), min_size=1, max_size=3, unique=True))
    args = phenol_args(**{n: data.draw(objects, label=n) for n in names})
    before = snapshot(args)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        try:
            result = mz.mz_phenol(**args)
        except SystemExit as e:  # a run initialisation without its files
            assert e.code == 1
            return
        except Exception as e:
            check_failure(e, PHENOL_MESSAGES)
            assert_unchanged(args, before)
            return
    assert result is None


@SETTINGS
@given(data=st.data())
def test_text_functions_with_random_arguments(data):
    which = data.draw(st.sampled_from(["find", "ignore", "upcase"]))
    keywords = {"find": ("lunum", "name", "lnum", "found"), "ignore": ("lun", "linexp", "isect", "chartest"),
                "upcase": ("inchar",)}[which]
    args = {k: data.draw(st.one_of(objects, st.integers(0, 30)), label=k) for k in keywords}
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        try:
            result = getattr(mz, which)(**args)
        except Exception as e:
            check_failure(e, {"find": FIND_MESSAGES, "ignore": IGNORE_MESSAGES, "upcase": UPCASE_MESSAGES}[which])
            return
    if which == "upcase":
        assert type(result) is bytes and len(result) == 1
    else:
        assert result is None
