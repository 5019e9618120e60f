// The converting functions of the four routines: parse the Python arguments,
// convert them in the routine's order, call the native routine, write back.
#pragma once

#include "routine_object.h"

namespace mzb {

PyObject* call_mz_phenol(PyObject* args, PyObject* kwds, NativeRoutine native);
// mz_phenol on its 38 argument objects in call order, without parsing, and
// the names of its arguments in that order (closed by nullptr).
inline constexpr Py_ssize_t mz_phenol_nargs = 38;
PyObject* mz_phenol_positional(PyObject* const* args, NativeRoutine native);
extern const char* const mz_phenol_names[];
PyObject* call_find(PyObject* args, PyObject* kwds, NativeRoutine native);
PyObject* call_ignore(PyObject* args, PyObject* kwds, NativeRoutine native);
PyObject* call_upcase(PyObject* args, PyObject* kwds, NativeRoutine native);

// Composes the per-argument messages once; false on memory exhaustion.
bool prepare_messages();

}  // namespace mzb

extern "C" {
// upcase's result through a reference: result[0] = upcase(inchar).
void upcase_result(char* result, const char* inchar);
}
