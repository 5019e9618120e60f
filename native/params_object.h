// The ParameterSet type: one loaded parameter set, immutable from Python.
#pragma once

#include "maize/params.h"
#include "pyref.h"

namespace mzn {

struct ParamsObject {
  PyObject_HEAD
  maize::ParameterSet p;
};

extern PyTypeObject params_type;

int ready_params_type();

// A new object holding a copy of p (null with an exception set).
PyObject* new_params(const maize::ParameterSet& p);

inline bool is_params(PyObject* o) { return PyObject_TypeCheck(o, &params_type); }

// The names of the engine values, as a tuple.
PyObject* field_names();

// Rebuild a parameter set from the bytes its pickled form carries.
PyObject* params_from_bytes(PyObject*, PyObject* arg);

}  // namespace mzn
