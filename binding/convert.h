// Conversion of Python objects into the 32-bit values and character buffers
// that the native routines receive by reference. Each returns false with a
// Python exception set; `message` is the argument's own text.
#pragma once

#include "numpy_api.h"
#include "pyref.h"

namespace mzb {

// A 32-bit integer. An int outside the 32-bit range met directly (not through
// a substitute) raises OverflowError "Python int too large to convert to C
// int" with that text.
bool int_from_pyobj(int* value, PyObject* obj, const char* message);

// A double, and the same rounded to the nearest single-precision value.
bool double_from_pyobj(double* value, PyObject* obj, const char* message);
bool float_from_pyobj(float* value, PyObject* obj, const char* message);

// Length passed to string_from_pyobj to take the length from the object.
inline constexpr Py_ssize_t length_from_object = -1;

// A buffer of `length` characters and a zero byte: the object's characters,
// cut or padded with blanks on the right; everything after an embedded zero
// byte becomes blanks.
bool string_from_pyobj(CharBuffer& buffer, PyObject* obj, Py_ssize_t length, const char* message);

}  // namespace mzb
