// The converting functions of the four routines: parse the Python arguments,
// convert them in the routine's order, call the native routine, write back.
#pragma once

#include "routine_object.h"

namespace mzb {

PyObject* call_mz_phenol(PyObject* args, PyObject* kwds, NativeRoutine native);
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
