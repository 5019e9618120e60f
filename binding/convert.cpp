#include "convert.h"

#include <climits>
#include <cstring>
#include <limits>

#include "messages.h"

namespace mzb {
namespace {

static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559,
              "narrowing a double rounds to nearest and overflows to infinity");

// The int32 value of a Python int, or OverflowError.
bool int32_of_long(PyObject* obj, int* value) {
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(obj, &overflow);
  if (v == -1 && !overflow && PyErr_Occurred()) return false;
  if (overflow || v < INT_MIN || v > INT_MAX) {
    PyErr_SetString(PyExc_OverflowError, "Python int too large to convert to C int");
    return false;
  }
  *value = static_cast<int>(v);
  return true;
}

bool is_numpy_complex_scalar(PyObject* obj) { return PyArray_IsScalar(obj, ComplexFloating); }

// An ndarray whose type leaves int() and float() to the ndarray itself.
bool plain_number_protocol(PyObject* obj) {
  if (PyArray_CheckExact(obj)) return true;
  PyNumberMethods* mine = Py_TYPE(obj)->tp_as_number;
  PyNumberMethods* base = PyArray_Type.tp_as_number;
  return mine && mine->nb_int == base->nb_int && mine->nb_float == base->nb_float &&
         mine->nb_index == base->nb_index;
}

// Python's int() or float() of the object. A one-element array of any rank
// gives its element as a rank-0 array would, without NumPy's deprecation of
// converting arrays of higher rank.
PyObject* standard_conversion(PyObject* obj, PyObject* (*number)(PyObject*)) {
  if (PyArray_Check(obj) && PyArray_NDIM(reinterpret_cast<PyArrayObject*>(obj)) > 0 &&
      PyArray_SIZE(reinterpret_cast<PyArrayObject*>(obj)) == 1 && plain_number_protocol(obj)) {
    PyArray_Dims rank0{nullptr, 0};
    Ref scalar(PyArray_Newshape(reinterpret_cast<PyArrayObject*>(obj), &rank0, NPY_CORDER));
    if (!scalar) return nullptr;
    return number(scalar.get());
  }
  return number(obj);
}

// The object to convert instead when the standard conversion failed: the real
// part of a complex number, element 0 of a sequence (not of a str or bytes).
// nullptr when there is none; an exception set on the way replaces the
// pending one.
PyObject* substitute(PyObject* obj) {
  if (PyComplex_Check(obj) || is_numpy_complex_scalar(obj)) return PyObject_GetAttrString(obj, "real");
  if (PyUnicode_Check(obj) || PyBytes_Check(obj)) return nullptr;
  if (PySequence_Check(obj)) return PySequence_GetItem(obj, 0);
  return nullptr;
}

// Converts the substitute of `obj` with `convert` (the same procedure). The
// pending exception, if any, is dropped once a substitute is found. Nested
// sequences are followed with the interpreter's recursion limit, so an object
// that contains itself ends in RecursionError.
template <class Convert>
bool convert_substitute(PyObject* obj, Convert convert) {
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  Ref sub(substitute(obj));
  if (!sub) {
    if (PyErr_Occurred()) {
      Py_XDECREF(type);
      Py_XDECREF(value);
      Py_XDECREF(tb);
    } else {
      PyErr_Restore(type, value, tb);
    }
    return false;
  }
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(tb);
  if (Py_EnterRecursiveCall(" while converting an argument")) return false;
  bool ok = convert(sub.get());
  Py_LeaveRecursiveCall();
  return ok;
}

}  // namespace

bool int_from_any(int* value, PyObject* obj, const char* message) {
  if (PyLong_Check(obj)) return int32_of_long(obj, value);
  if (!is_numpy_complex_scalar(obj)) {
    Ref number(standard_conversion(obj, PyNumber_Long));
    if (number) return int32_of_long(number.get(), value);
  }
  if (convert_substitute(obj, [&](PyObject* sub) { return int_from_pyobj(value, sub, message); }))
    return true;
  raise_with_message(message);
  return false;
}

bool double_from_pyobj(double* value, PyObject* obj, const char* message) {
  if (PyFloat_Check(obj)) {
    *value = PyFloat_AS_DOUBLE(obj);
    return true;
  }
  if (!is_numpy_complex_scalar(obj)) {
    Ref number(standard_conversion(obj, PyNumber_Float));
    if (number) {
      *value = PyFloat_AsDouble(number.get());
      return true;
    }
  }
  if (convert_substitute(obj, [&](PyObject* sub) { return double_from_pyobj(value, sub, message); }))
    return true;
  raise_with_message(message);
  return false;
}

bool float_from_any(float* value, PyObject* obj, const char* message) {
  double d;
  if (!double_from_pyobj(&d, obj, message)) return false;
  *value = static_cast<float>(d);  // IEEE: nearest, ties to even; beyond range to infinity
  return true;
}

bool string_from_pyobj(CharBuffer& buffer, PyObject* obj, Py_ssize_t length, const char* message) {
  const char* source = nullptr;
  Py_ssize_t source_len = 0;
  Ref text;  // keeps the str() of an object alive while it is copied
  if (obj == Py_None) {
    if (length < 0) length = 0;
  } else if (PyArray_Check(obj)) {
    auto* arr = reinterpret_cast<PyArrayObject*>(obj);
    if (!PyArray_ISCONTIGUOUS(arr)) {
      PyErr_SetString(PyExc_ValueError, "array object is non-contiguous.");
      raise_with_message(message);
      return false;
    }
    source = static_cast<const char*>(PyArray_DATA(arr));
    source_len = PyArray_NBYTES(arr);
    if (length < 0) length = source_len;
  } else if (PyBytes_Check(obj)) {
    source = PyBytes_AS_STRING(obj);
    source_len = PyBytes_GET_SIZE(obj);
    if (length < 0) length = source_len;
  } else {
    PyObject* str = obj;
    if (!PyUnicode_Check(obj)) {
      text.reset(PyObject_Str(obj));
      if (!text) {
        raise_with_message(message);
        return false;
      }
      str = text.get();
    }
    if (PyUnicode_READY(str) < 0) {
      raise_with_message(message);
      return false;
    }
    if (!PyUnicode_IS_ASCII(str)) {
      // The encoding error cannot be made from a text alone: ValueError (its
      // base) carries the argument's message, the encoding error is the cause.
      Ref encoded(PyUnicode_AsASCIIString(str));
      if (!PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, "not an ASCII text");
      raise_with_cause(message, PyExc_ValueError);
      return false;
    }
    source = static_cast<const char*>(PyUnicode_DATA(str));
    source_len = PyUnicode_GET_LENGTH(str);
    if (length < 0) length = source_len;
  }

  if (!buffer.allocate(static_cast<std::size_t>(length))) {
    PyErr_SetString(PyExc_MemoryError, "out of memory");
    raise_with_message(message);
    return false;
  }
  char* out = buffer.data();
  std::memset(out, 0, static_cast<std::size_t>(length) + 1);
  Py_ssize_t n = length < source_len ? length : source_len;
  for (Py_ssize_t i = 0; i < n && source[i] != '\0'; ++i) out[i] = source[i];
  for (Py_ssize_t i = length - 1; i >= 0 && out[i] == '\0'; --i) out[i] = ' ';
  return true;
}

}  // namespace mzb
