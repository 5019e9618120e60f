"""mz.mz_phenol reached three ways: by position and by keyword (both take the
fast path that skips the parser) and through the type's tp_call slot (the
interpreter's parser, as every call went before). The three must not differ
in any result, any error or any write-back."""

import numpy as np
import pytest

import mz
from mz_test_helpers import PHENOL_NAMES, phenol_args, positional

ROUTINE = mz.mz_phenol
THROUGH_PARSER = type(ROUTINE).__call__  # the slot wrapper calls tp_call


def by_position(args):
    return ROUTINE(*positional(args))


def by_keyword(args):
    return ROUTINE(**dict(reversed(list(args.items()))))


def mixed(args):
    values = positional(args)
    return ROUTINE(*values[:20], **dict(zip(PHENOL_NAMES[20:], values[20:])))


class Name(str):
    pass


def keywords_of_a_str_subclass(args):
    return ROUTINE(**{Name(k): v for k, v in args.items()})


def parsed(args):
    return THROUGH_PARSER(ROUTINE, *positional(args))


def parsed_by_keyword(args):
    return THROUGH_PARSER(ROUTINE, **args)


PATHS = [by_position, by_keyword, mixed, keywords_of_a_str_subclass, parsed, parsed_by_keyword]


def outcome(path, overrides):
    """What one call gives back: its return value and every array argument
    afterwards, or its exception and that exception's cause. `overrides`
    makes fresh argument objects for each call."""
    args = phenol_args(**overrides())
    try:
        result = path(args)
    except Exception as e:
        cause = e.__cause__
        return ("raised", type(e), str(e), type(cause), str(cause) if cause else None)
    arrays = {k: (v.dtype, v.tolist()) for k, v in args.items() if isinstance(v, np.ndarray)}
    return ("returned", result, arrays)


def read_only(value, dtype):
    a = np.array(value, dtype)
    a.flags.writeable = False
    return a


CASES = {
    "plain day": lambda: {},
    "layer values as numbers": lambda: dict(dlayr=0.5, ll=[0.1], sw=(0.25,)),
    "layer value as a double array": lambda: dict(sw=np.array([0.3])),
    "in/out given as numbers": lambda: dict(cumdtt=100.0, istage=10, dtt=0),
    "in/out of other element types": lambda: dict(cumdtt=np.array(100.0), dtt=np.zeros(3),
                                                  cday=np.array(20, np.int8)),
    "numpy scalars and odd numbers": lambda: dict(tmax=np.float32(25.5), leafno=True, yrdoy="2021200",
                                                  tmin=[12.5]),
    "hourly day": lambda: dict(tmax=36.0, leafno=12),
    "dynamic None": lambda: dict(dynamic=None),
    "first bad in conversion order, not call order": lambda: dict(fileid=None, p3="x"),
    "stgdoy a list": lambda: dict(stgdoy=[0] * 20),
    "stgdoy of doubles": lambda: dict(stgdoy=np.zeros(20)),
    "sw of two": lambda: dict(sw=[0.5, 0.6]),
    "int out of range": lambda: dict(leafno=2**31),
    "int out of range in a list": lambda: dict(nlayr=[2**31]),
    "layer value not a number": lambda: dict(dlayr="abc"),
    "real of no number": lambda: dict(vegfrac=object()),
    "read-only in/out": lambda: dict(p3=read_only(1.0, np.float32)),
}


@pytest.mark.parametrize("overrides", CASES.values(), ids=CASES.keys())
def test_every_path_gives_the_same_outcome(loaded, overrides):
    reference = outcome(parsed, overrides)
    for path in PATHS:
        assert outcome(path, overrides) == reference, path.__name__


def test_the_paths_agree_on_a_running_season(loaded):
    """A few days of a run from sowing, each path with its own arrays: the
    stage codes, dates and sums stay identical day by day."""
    runs = {path: phenol_args(dynamic=1) for path in PATHS}
    for path, args in runs.items():
        path(args)
    for day in range(2021115, 2021135):
        for path, args in runs.items():
            args.update(dynamic=2, yrdoy=day, leafno=0, tmax=26.0, tmin=11.0)
            path(args)
        first = runs[PATHS[0]]
        for args in runs.values():
            for name in ("istage", "stgdoy", "sumdtt", "cumdtt", "dtt"):
                np.testing.assert_array_equal(args[name], first[name])
    assert first["istage"] not in (7, 8)


PARSER_FAULTS = {
    "37 by position": lambda f, a, k: f(*a[:37]),
    "39 by position": lambda f, a, k: f(*a, 0),
    "unknown keyword instead of one": lambda f, a, k: f(**{("bogus" if n == "xn" else n): v for n, v in k.items()}),
    "unknown keyword besides all": lambda f, a, k: f(**k, bogus=1),
    "one missing by keyword": lambda f, a, k: f(**{n: v for n, v in k.items() if n != "xn"}),
    "given by position and by name": lambda f, a, k: f(*a[:37], fileid=1),
}


@pytest.mark.parametrize("fault", PARSER_FAULTS.values(), ids=PARSER_FAULTS.keys())
def test_calls_the_fast_path_does_not_take_fail_in_the_parsers_words(fault):
    args, kwargs = positional(phenol_args()), phenol_args()

    def through_parser(*a, **k):
        return THROUGH_PARSER(ROUTINE, *a, **k)

    with pytest.raises(TypeError) as parser:
        fault(through_parser, args, kwargs)
    with pytest.raises(TypeError) as fast:
        fault(ROUTINE, args, kwargs)
    assert str(fast.value) == str(parser.value)
    assert "mz.mz_phenol()" in str(parser.value)
