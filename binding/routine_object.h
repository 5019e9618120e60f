// The routine table and the callable routine objects (Python type "fortran").
#pragma once

#include "numpy_api.h"

namespace mzb {

using NativeRoutine = void (*)();
using ConvertingFunction = PyObject* (*)(PyObject* args, PyObject* kwds, NativeRoutine native);
// Converts and calls on the routine's `nargs` argument objects in call order
// (borrowed), as its converting function does once it has parsed them.
using PositionalFunction = PyObject* (*)(PyObject* const* args, NativeRoutine native);

// One entry of the routine table; the table ends with an entry without a name.
struct RoutineDef {
  const char* name;           // Python name
  int rank;                   // -1: a routine (every entry of this module)
  NativeRoutine native;       // the native routine
  ConvertingFunction call;    // converts the arguments and calls `native`
  const char* doc;
  // The fast path of a call that gives every argument once (nullptr:
  // none): its argument names in call order, nargs of them.
  PositionalFunction positional = nullptr;
  const char* const* names = nullptr;
  Py_ssize_t nargs = 0;
};

// The most arguments a routine with a fast path may have.
inline constexpr Py_ssize_t max_fast_args = 64;

extern RoutineDef routine_table[];

// Readies the type; -1 with an exception set on failure.
int ready_routine_type();

// A new routine object for one table entry, with an empty attribute
// dictionary.
PyObject* new_routine_object(RoutineDef* def);

}  // namespace mzb
