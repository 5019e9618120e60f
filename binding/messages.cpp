/*
 * Builds the texts of conversion failures and raises them in place of the pending exception. The
 * text builders serve prepare_messages at module initialisation; the two raise functions swap the
 * pending exception for one made by make_exception, and raise_with_cause keeps the old one as its
 * cause. Both may fall back on mz_error, which therefore has to be created before either is used.
 */
#include "messages.h"

#include "pyref.h"

namespace mzb {

PyObject* mz_error = nullptr;

// The position must not be negative, as its remainder indexes the table: 22 leaves 2 and gives
// 22nd.
std::string ordinal(int position) {
  static const char* const suffix[10] = {"th", "st", "nd", "rd", "th", "th", "th", "th", "th", "th"};
  return std::to_string(position) + suffix[position % 10];
}

namespace {

std::string scalar_message(const char* func, int position, const char* name, const char* target) {
  return std::string("mz.") + func + "() " + ordinal(position) + " argument (" + name +
         ") can't be converted to " + target;
}

// An instance of `type` with `message` as its text; mz.error when `type`
// cannot be made from a text alone. Never fails but on memory exhaustion.
PyObject* make_exception(PyObject* type, const char* message) {
  if (type && PyExceptionClass_Check(type)) {
    // Some classes refuse a single text, such as UnicodeDecodeError, which needs five arguments;
    // their failure is cleared and mz.error used.
    PyObject* exc = PyObject_CallFunction(type, "s", message);
    if (exc && PyExceptionInstance_Check(exc)) return exc;
    Py_XDECREF(exc);
    PyErr_Clear();
  }
  return PyObject_CallFunction(mz_error, "s", message);
}

}  // namespace

std::string int_message(const char* func, int position, const char* name) {
  return scalar_message(func, position, name, "int");
}

std::string float_message(const char* func, int position, const char* name) {
  return scalar_message(func, position, name, "float");
}

std::string string_message(const char* func, int position, const char* name) {
  return std::string("string_from_pyobj failed in converting ") + ordinal(position) + " argument `" +
         name + "' of mz." + func + " to C string";
}

std::string array_message(const char* func, int position, const char* name) {
  return std::string("failed in converting ") + ordinal(position) + " argument `" + name + "' of mz." +
         func + " to C/Fortran array";
}

void raise_with_message(const char* message) {
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  Py_XDECREF(value);
  Py_XDECREF(tb);
  Ref old_type(type);
  PyObject* exc = make_exception(type, message);
  if (!exc) return;  // the failure to make it is pending instead
  // The class is read from the instance, since make_exception may have fallen back on mz.error.
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc)), exc);
  Py_DECREF(exc);
}

void raise_with_cause(const char* message, PyObject* new_type) {
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  if (!type) {
    PyErr_SetString(mz_error, message);
    return;
  }
  // A cause has to be an instance, while the fetched value may still be a bare text or null.
  PyErr_NormalizeException(&type, &value, &tb);
  Ref old_type(type), cause(value), old_tb(tb);
  if (tb && cause) PyException_SetTraceback(cause.get(), tb);
  PyObject* exc = make_exception(new_type ? new_type : type, message);
  if (!exc) return;
  // PyException_SetCause takes over the reference, hence release().
  if (cause) PyException_SetCause(exc, cause.release());
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc)), exc);
  Py_DECREF(exc);
}

}  // namespace mzb
