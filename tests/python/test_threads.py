"""mz from several threads at once: the conversions that let NumPy cast an
odd argument must leave the process-wide warnings filters as they were."""

import sys
import threading
import warnings
from decimal import Decimal

import numpy as np
import pytest

import mz
from mz_test_helpers import phenol_args

# Each needs NumPy's cast (or its complex handling) to become dlayr.
CAST_VALUES = [Decimal("10.5"), "10.5", b"10.5", np.array(["10.5"]), [Decimal("1e300")], None,
               np.complex64(10.5), [np.complex128(10.5 + 1j)]]


@pytest.fixture
def frequent_switches():
    """Threads handed the interpreter as often as it allows, so that their
    conversions interleave."""
    old = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(old)


def test_casts_from_several_threads_leave_the_warnings_filters_alone(frequent_switches):
    filters, before = warnings.filters, list(warnings.filters)
    start, failures = threading.Barrier(2 * len(CAST_VALUES)), []

    def calls(value):
        try:
            start.wait()
            for _ in range(500):
                mz.mz_phenol(**phenol_args(dlayr=value))
                # Seen from any thread at any moment, the filters are the
                # process's own list with its own entries.
                if warnings.filters is not filters or warnings.filters != before:
                    failures.append(list(warnings.filters))
                    return
        except BaseException as e:  # noqa: BLE001 - reported below
            failures.append(e)

    threads = [threading.Thread(target=calls, args=(v,)) for v in CAST_VALUES * 2]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []
    assert warnings.filters is filters and warnings.filters == before
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning):
            warnings.warn("still turned into an error")
