// Conversion of Python objects into the 32-bit values and character buffers
// that the native routines receive by reference. Each returns false with a
// Python exception set; `message` is the argument's own text.
#pragma once

#include "numpy_api.h"
#include "pyref.h"

namespace mzb {

// The general conversions; the inline functions below take the common cases
// (an exact int or float, a rank-0 array of exactly the type) first.
bool int_from_any(int* value, PyObject* obj, const char* message);
bool float_from_any(float* value, PyObject* obj, const char* message);

// A 32-bit integer. An int outside the 32-bit range met directly (not through
// a substitute) raises OverflowError "Python int too large to convert to C
// int" with that text.
// The value of an int of one internal digit (magnitude below 2**30), read
// without a call; false for any other int.
MZ_INLINE bool small_int(PyObject* obj, int* value) {
#if PY_VERSION_HEX >= 0x030C0000
  auto* n = reinterpret_cast<PyLongObject*>(obj);
  if (!PyUnstable_Long_IsCompact(n)) return false;
  *value = static_cast<int>(PyUnstable_Long_CompactValue(n));
  return true;
#elif PY_VERSION_HEX >= 0x030B0000
  auto* n = reinterpret_cast<PyLongObject*>(obj);
  const Py_ssize_t size = Py_SIZE(obj);
  if (size < -1 || size > 1) return false;
  *value = static_cast<int>(size * static_cast<Py_ssize_t>(n->ob_digit[0]));
  return true;
#else
  (void)obj;
  (void)value;
  return false;
#endif
}

MZ_INLINE bool int_from_pyobj(int* value, PyObject* obj, const char* message) {
  if (PyLong_CheckExact(obj)) {
    if (small_int(obj, value)) return true;
    int overflow = 0;
    long v = PyLong_AsLongAndOverflow(obj, &overflow);
    if (!overflow && v >= -2147483647L - 1 && v <= 2147483647L) {
      *value = static_cast<int>(v);
      return true;
    }
  } else if (PyArray_CheckExact(obj)) {
    auto* arr = reinterpret_cast<PyArrayObject*>(obj);
    if (PyArray_NDIM(arr) == 0 && PyArray_TYPE(arr) == NPY_INT && PyArray_ISALIGNED(arr) &&
        PyArray_ISNOTSWAPPED(arr)) {
      *value = *static_cast<const int*>(PyArray_DATA(arr));
      return true;
    }
  }
  return int_from_any(value, obj, message);
}

// A double, and the same rounded to the nearest single-precision value.
bool double_from_pyobj(double* value, PyObject* obj, const char* message);

MZ_INLINE bool float_from_pyobj(float* value, PyObject* obj, const char* message) {
  if (PyFloat_CheckExact(obj)) {
    *value = static_cast<float>(PyFloat_AS_DOUBLE(obj));  // IEEE: nearest, ties to even
    return true;
  }
  if (PyArray_CheckExact(obj)) {
    auto* arr = reinterpret_cast<PyArrayObject*>(obj);
    if (PyArray_NDIM(arr) == 0 && PyArray_TYPE(arr) == NPY_FLOAT && PyArray_ISALIGNED(arr) &&
        PyArray_ISNOTSWAPPED(arr)) {
      *value = *static_cast<const float*>(PyArray_DATA(arr));
      return true;
    }
  }
  return float_from_any(value, obj, message);
}

// Length passed to string_from_pyobj to take the length from the object.
inline constexpr Py_ssize_t length_from_object = -1;

// A buffer of `length` characters and a zero byte: the object's characters,
// cut or padded with blanks on the right; everything after an embedded zero
// byte becomes blanks.
bool string_from_pyobj(CharBuffer& buffer, PyObject* obj, Py_ssize_t length, const char* message);

}  // namespace mzb
