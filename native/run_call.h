// run(params, tables, param, table, sow, stop, threads, daily) -> dict
#pragma once

#include "pyref.h"

namespace mzn {

PyObject* run_call(PyObject* module, PyObject* const* args, Py_ssize_t nargs);

}  // namespace mzn
