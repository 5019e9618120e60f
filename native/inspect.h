// inspect(directory, fileid) -> list of Finding: what the engine's loading
// of a run finds where, for the toolkit's checker.
#pragma once

#include "pyref.h"

namespace mzn {

// Creates the type mzkit.core._native.Finding; -1 with an exception set on failure.
int ready_finding_type();

// The type, borrowed (null before ready_finding_type).
PyObject* finding_type_object();

PyObject* inspect(PyObject* module, PyObject* args);

}  // namespace mzn
