"""Array arguments: the input arrays dlayr, ll and sw (extent 1), the in/out
array stgdoy (extent 20, used in place), the dimension rules with their
messages, and the write-back of in/out scalars into the caller's arrays."""

import warnings
from decimal import Decimal

import numpy as np
import pytest

import mz
from mz_test_helpers import assert_unchanged, phenol_args, phenol_message, snapshot

SW = phenol_message("sw")
STGDOY = phenol_message("stgdoy")


def fails_with(kind, message, cause_kind, cause_text, **overrides):
    with pytest.raises(kind) as e:
        mz.mz_phenol(**phenol_args(**overrides))
    assert type(e.value) is kind and str(e.value) == message
    cause = e.value.__cause__
    assert type(cause) is cause_kind
    if cause_text is not None:
        assert str(cause) == cause_text
    return cause


# ------------------------------------------------------------ dimension rule


@pytest.mark.parametrize(
    "shape, text",
    [
        ((2,), "0-th dimension must be fixed to 1 but got 2\n"),
        ((0,), "unexpected array size: new_size=1, got array with arr_size=0\n"),
        ((2, 3), "too many axes: 2 (effrank=2), expected rank=1\n"),
        ((1, 3, 1), "0-th dimension must be fixed to 1 but got 3 (real index=1)\n"),
        ((1, 0), "unexpected array size: size=1, arr_size=0, rank=1, effrank=0, arr.nd=2, dims=[ 1 ], arr.dims=[ 1 0 ]\n"),
    ],
)
def test_input_array_dimension_errors(shape, text):
    fails_with(ValueError, SW, ValueError, text, sw=np.zeros(shape, np.float32))


@pytest.mark.parametrize(
    "shape, text",
    [
        ((), "0-th dimension must be 20 but got 0 (not defined).\n"),
        ((19,), "0-th dimension must be fixed to 20 but got 19\n"),
        ((1,), "unexpected array size: new_size=20, got array with arr_size=1\n"),
        ((0,), "unexpected array size: new_size=20, got array with arr_size=0\n"),
        ((4, 5), "too many axes: 2 (effrank=2), expected rank=1\n"),
        ((1, 21), "0-th dimension must be fixed to 20 but got 21 (real index=1)\n"),
        ((1, 1), "unexpected array size: size=20, arr_size=1, rank=1, effrank=0, arr.nd=2, dims=[ 20 ], arr.dims=[ 1 1 ]\n"),
        ((0, 20), "unexpected array size: size=20, arr_size=0, rank=1, effrank=1, arr.nd=2, dims=[ 20 ], arr.dims=[ 0 20 ]\n"),
    ],
)
def test_stgdoy_dimension_errors(shape, text):
    fails_with(ValueError, STGDOY, ValueError, text, stgdoy=np.zeros(shape, np.int32))


def test_sw_list_of_two_fails_through_numpy_constructor():
    fails_with(ValueError, SW, ValueError, "0-th dimension must be fixed to 1 but got 2\n", sw=[0.5, 0.6])


def test_sw_unconvertible_keeps_numpy_exception_as_cause():
    fails_with(ValueError, SW, ValueError, None, sw="not a number")


# ------------------------------------------------------------------- stgdoy


@pytest.mark.parametrize(
    "value, kind, text",
    [
        ([0] * 20, TypeError, "failed to initialize intent(inout|inplace|cache) array, input 'list' object is not an array"),
        ((0,) * 20, TypeError, "failed to initialize intent(inout|inplace|cache) array, input 'tuple' object is not an array"),
        (None, TypeError, "failed to initialize intent(inout|inplace|cache) array, input 'NoneType' object is not an array"),
        (np.zeros(20), ValueError, "failed to initialize intent(inout) array -- expected elsize=4 but got 8 -- input 'd' not compatible to 'i'"),
        (np.zeros(20, np.int64), ValueError, "failed to initialize intent(inout) array -- expected elsize=4 but got 8"),
        (np.zeros(20, np.float32), ValueError, "failed to initialize intent(inout) array -- input 'f' not compatible to 'i'"),
        (np.zeros(40, np.int32)[::2], ValueError, "failed to initialize intent(inout) array -- input not fortran contiguous"),
        (np.zeros(20, ">i4"), ValueError, "failed to initialize intent(inout) array -- input not fortran contiguous"),
        (np.zeros(20, np.int16), ValueError, "failed to initialize intent(inout) array -- expected elsize=4 but got 2"),
    ],
)
def test_stgdoy_refusals(value, kind, text):
    fails_with(kind, STGDOY, kind, text, stgdoy=value)


def test_stgdoy_read_only_is_refused():
    frozen = np.zeros(20, np.int32)
    frozen.flags.writeable = False
    fails_with(ValueError, STGDOY, ValueError,
               "failed to initialize intent(inout) array -- input not fortran contiguous", stgdoy=frozen)


@pytest.mark.parametrize("dtype", [np.int32, np.uint32])
@pytest.mark.parametrize("shape", [(20,), (1, 20), (20, 1, 1)])
def test_stgdoy_accepted_forms_are_used_in_place(sample_dir, dtype, shape):
    stgdoy = np.zeros(shape, dtype)
    mz.mz_phenol(**phenol_args(dynamic=1, yrsim=2021115, stgdoy=stgdoy))
    flat = stgdoy.reshape(20)
    assert flat[13] == 2021115
    assert all(flat[k] == 9999999 for k in range(20) if k != 13)


# ------------------------------------------------------------ input arrays


def germination_stage(sample_dir, **day2):
    """istage after a run initialisation, the sowing day and one day in stage
    8 with the given layer arguments (the sample crop germinates when the
    seed layer's sw is above its ll)."""
    args = phenol_args(dynamic=1)
    mz.mz_phenol(**args)
    for day, extra in ((2021115, {}), (2021116, day2)):
        args.update(dynamic=2, yrdoy=day, tmax=20.0, tmin=8.0, leafno=0)
        mz.mz_phenol(**{**args, **extra})
    return int(args["istage"])


WET = 0.25
DRY = 0.05


def layer_forms(value):
    ro = np.array([value], np.float32)
    ro.flags.writeable = False
    return [
        value, [value], (value,), np.float64(value), np.array(value), np.array([value]),
        np.array([[value]], np.float32, order="F"), np.array([value], ">f4"), np.array([value], ">f8"),
        np.array([value], np.float16), np.array([value + 0j]), np.array([value], object), ro,
        np.array([str(value)]),
    ]


@pytest.mark.parametrize("form", range(len(layer_forms(WET))))
def test_input_array_forms_reach_the_routine_with_their_value(sample_dir, form):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert germination_stage(sample_dir, sw=layer_forms(WET)[form]) == 9
        assert germination_stage(sample_dir, sw=layer_forms(DRY)[form]) == 8
        assert germination_stage(sample_dir, ll=layer_forms(0.30)[form], sw=WET) == 8


# NumPy's array constructor puts a Python int into single precision through a
# double, but casts its own integer scalars and arrays directly; beyond 2**53
# the two roundings differ (here 2**60 against 2**60 + 2**37). It refuses a
# Python complex number (or one of a subclass) but casts its own complex
# scalars and arrays, and warns of that; the module passes the same values
# without the warning.
BIG = 2**60 + 2**36 + 1


class Complex(complex):
    pass


@pytest.mark.parametrize(
    "form",
    [BIG, [BIG], (BIG,), [[BIG]], -BIG, np.int64(BIG), [np.int64(BIG)], np.array([BIG]),
     1.5 + 2j, [1.5 + 2j], Complex(1.5 + 2j), [0.5, 2j], [np.complex64(0.5), 2j],
     np.complex128(1.5 + 2j), [np.complex64(1.5 + 2j)], ([np.complex128(1.5 + 2j)],), np.array([1.5 + 2j]),
     memoryview(np.array([1.5 + 2j]))],
)
def test_numbers_reach_the_routine_as_numpy_makes_them(sample_dir, form):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            value = np.array(form, np.float32).reshape(1)
        except TypeError as e:
            value, refused = None, str(e)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        if value is None:
            fails_with(TypeError, SW, TypeError, refused, sw=form)
            return
        assert germination_stage(sample_dir, sw=form, ll=value) == 8  # sw no wetter than ll
        below = np.nextafter(value, np.float32(-np.inf))
        assert germination_stage(sample_dir, sw=form, ll=below) == 9


@pytest.mark.parametrize(
    "value",
    [1e300, [1e300], np.array([1e300]), np.array(["1e300"]), 2**70, None, [True], Decimal("1e300"),
     np.complex64(1 + 1j), [np.complex64(1), np.complex64(2)], [None, np.complex128(1 + 1j)]],
)
def test_input_array_casts_emit_no_warnings(value):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        try:
            mz.mz_phenol(**phenol_args(dlayr=value))
        except ValueError:
            pass  # two values: the dimension rule refuses them, after the cast


def test_input_arrays_are_never_written():
    args = phenol_args(dlayr=np.array([10.0], np.float32))
    before = snapshot(args)
    mz.mz_phenol(**args)
    for name in ("dlayr", "ll", "sw"):
        np.testing.assert_array_equal(args[name], before[name])


# ------------------------------------------------------------- write-back

DAY = dict(tmax=23.3, tmin=11.1)


@pytest.fixture
def new_cumdtt(loaded):
    """cumdtt after one stage-10 day from 100, given as a float32 rank-0 array."""
    args = phenol_args(**DAY)
    mz.mz_phenol(**args)
    value = np.float32(args["cumdtt"])
    assert value != np.float32(100.0) and value != np.trunc(value)
    return value


@pytest.mark.parametrize(
    "initial, expected",
    [
        (np.array(100.0, np.float32), lambda v: v),
        (np.array(100.0), lambda v: float(v)),
        (np.array(100.0, ">f4"), lambda v: v),
        (np.array(100.0, np.longdouble), lambda v: np.longdouble(v)),
        (np.array(100, np.int32), lambda v: int(v)),
        (np.array(100, np.int8), lambda v: int(v)),
        (np.array(100, np.uint64), lambda v: int(v)),
        (np.array(False), lambda v: True),
        (np.array(100.0, object), lambda v: float(v)),
        (np.array(100.0, np.float16), lambda v: np.float16(100.0)),
        (np.array("100"), lambda v: "100"),
        (np.array(b"100"), lambda v: b"100"),
    ],
    ids=lambda x: str(getattr(x, "dtype", "")),
)
def test_write_back_into_element_type(new_cumdtt, initial, expected):
    holder = initial.copy()
    mz.mz_phenol(**phenol_args(**DAY, cumdtt=holder))
    got = holder[()]
    assert got == expected(new_cumdtt) and type(got) is type(initial[()])


def test_write_back_into_complex_keeps_imaginary_part(new_cumdtt):
    holder = np.array([100.0 + 5j])
    mz.mz_phenol(**phenol_args(**DAY, cumdtt=holder))
    assert holder[0] == complex(float(new_cumdtt), 5.0)


def test_write_back_into_first_element_only(new_cumdtt):
    holder = np.array([100.0, 7.0, 8.0])
    mz.mz_phenol(**phenol_args(**DAY, cumdtt=holder))
    assert holder.tolist() == [float(new_cumdtt), 7.0, 8.0]


def test_in_out_scalars_given_as_python_numbers_are_read_not_updated():
    args = phenol_args(**DAY, cumdtt=100.0, dtt=0.0, sumdtt=50.0, p3=300.0, istage=10, yremrg=-99, cday=20)
    assert mz.mz_phenol(**args) is None
    assert args["cumdtt"] == 100.0 and args["istage"] == 10


def test_integer_write_back_after_run_initialisation(sample_dir):
    istage, yremrg, cday = np.array(0.0), np.array(0, np.uint8), np.array([0 + 3j])
    mz.mz_phenol(**phenol_args(dynamic=1, istage=istage, yremrg=yremrg, cday=cday))
    assert istage[()] == 7.0                 # widened into a double
    assert yremrg[()] == (-99) % 256         # modulo the width of uint8
    assert cday[0] == complex(15, 3)         # the sample ecotype's cday


@pytest.mark.parametrize("name", ["cumdtt", "dtt", "sumdtt", "p3", "istage", "yremrg", "cday"])
def test_read_only_in_out_scalar_is_refused_before_the_routine_runs(name):
    args = phenol_args()
    frozen = args[name].copy()
    frozen.flags.writeable = False
    args[name] = frozen
    before = snapshot(args)
    with pytest.raises(ValueError) as e:
        mz.mz_phenol(**args)
    assert str(e.value) == phenol_message(name)
    assert "read-only" in str(e.value.__cause__)
    assert_unchanged(args, before)


class FloatView(np.ndarray):
    def __float__(self):
        return 1.0

    __int__ = __float__


def test_empty_in_out_array_that_converts_is_not_written():
    empty = np.zeros(0, np.float32).view(FloatView)
    mz.mz_phenol(**phenol_args(cumdtt=empty))
    assert empty.size == 0
