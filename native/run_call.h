// run(params, tables, param, table, sow, stop, threads, daily) -> dict
#pragma once

#include "pyref.h"

namespace mzn {

// lanes() -> tuple of the season loops this processor can run (MZKIT_LANES).
PyObject* lanes_call(PyObject* module, PyObject* unused);

PyObject* run_call(PyObject* module, PyObject* const* args, Py_ssize_t nargs);

}  // namespace mzn
