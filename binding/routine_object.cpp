#include "routine_object.h"

#include <cstddef>

#include "pyref.h"

namespace mzb {
namespace {

struct RoutineObject {
  PyObject_HEAD
  int len;            // table entries it stands for (1)
  RoutineDef* defs;
  PyObject* dict;     // its own attributes
  vectorcallfunc vectorcall;  // routine_vectorcall, or nullptr: tp_call only
  PyObject* names;      // with a fast path: the argument names (interned), in call order
  PyObject* positions;  // and a dict from each name to its position
};

bool is_name(PyObject* name, const char* text) {
  return PyUnicode_Check(name) && PyUnicode_CompareWithASCIIString(name, text) == 0;
}

void routine_dealloc(PyObject* self) {
  auto* r = reinterpret_cast<RoutineObject*>(self);
  Py_XDECREF(r->dict);
  Py_XDECREF(r->names);
  Py_XDECREF(r->positions);
  Py_TYPE(self)->tp_free(self);
}

// Caches `value` in the object's dictionary under `key` and returns it.
PyObject* cache(RoutineObject* r, const char* key, PyObject* value) {
  if (!value) return nullptr;
  if (PyDict_SetItemString(r->dict, key, value) < 0) {
    Py_DECREF(value);
    return nullptr;
  }
  return value;
}

PyObject* routine_getattro(PyObject* self, PyObject* name) {
  auto* r = reinterpret_cast<RoutineObject*>(self);
  if (PyUnicode_Check(name)) {
    PyObject* own = PyDict_GetItemWithError(r->dict, name);
    if (own) {
      Py_INCREF(own);
      return own;
    }
    if (PyErr_Occurred()) return nullptr;
    if (is_name(name, "__dict__")) {
      Py_INCREF(r->dict);
      return r->dict;
    }
    if (is_name(name, "__doc__")) {
      Ref doc(PyUnicode_FromFormat("%s\n", r->defs->doc));
      return cache(r, "__doc__", doc.release());
    }
    if (is_name(name, "_cpointer")) {
      void* address = reinterpret_cast<void*>(r->defs->native);
      return cache(r, "_cpointer", PyCapsule_New(address, nullptr, nullptr));
    }
  }
  return PyObject_GenericGetAttr(self, name);
}

int routine_setattro(PyObject* self, PyObject* name, PyObject* value) {
  auto* r = reinterpret_cast<RoutineObject*>(self);
  if (!PyUnicode_Check(name)) {
    PyErr_Format(PyExc_TypeError, "attribute name must be string, not '%.200s'", Py_TYPE(name)->tp_name);
    return -1;
  }
  if (!value) {
    if (PyDict_DelItem(r->dict, name) == 0) return 0;
    if (PyErr_ExceptionMatches(PyExc_KeyError)) {
      PyErr_SetString(PyExc_AttributeError, "delete non-existing fortran attribute");
    }
    return -1;
  }
  if (is_name(name, r->defs->name)) {
    PyErr_SetString(PyExc_AttributeError, "over-writing fortran routine");
    return -1;
  }
  return PyDict_SetItem(r->dict, name, value);
}

PyObject* routine_repr(PyObject* self) {
  Ref key(PyUnicode_FromString("__name__"));
  if (!key) return nullptr;
  Ref name(routine_getattro(self, key.get()));
  if (!name) PyErr_Clear();
  if (name && PyUnicode_Check(name.get())) return PyUnicode_FromFormat("<fortran %U>", name.get());
  return PyUnicode_FromString("<fortran object>");
}

PyObject* routine_call(PyObject* self, PyObject* args, PyObject* kwds) {
  auto* r = reinterpret_cast<RoutineObject*>(self);
  return r->defs->call(args, kwds, r->defs->native);
}

// The interpreter's own route for a call without vectorcall: a tuple of the
// positional arguments and a dict of the keywords, then tp_call.
PyObject* call_with_tuple(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Ref tuple(PyTuple_New(nargs));
  if (!tuple) return nullptr;
  for (Py_ssize_t i = 0; i < nargs; ++i) {
    Py_INCREF(args[i]);
    PyTuple_SET_ITEM(tuple.get(), i, args[i]);
  }
  Ref kwargs;
  const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  if (nkw > 0) {
    kwargs.reset(PyDict_New());
    if (!kwargs) return nullptr;
    for (Py_ssize_t i = 0; i < nkw; ++i)
      if (PyDict_SetItem(kwargs.get(), PyTuple_GET_ITEM(kwnames, i), args[nargs + i]) < 0) return nullptr;
  }
  return routine_call(self, tuple.get(), kwargs.get());
}

// The call position of the keyword `name`, or -1 when no argument has that
// name or the name is not exactly a str. `guess` is tried first: callers
// mostly name the arguments in call order.
Py_ssize_t position_of(const RoutineObject* r, PyObject* name, Py_ssize_t guess) {
  if (!PyUnicode_CheckExact(name)) return -1;
  if (guess < r->defs->nargs && PyTuple_GET_ITEM(r->names, guess) == name) return guess;
  PyObject* k = PyDict_GetItemWithError(r->positions, name);  // borrowed; no Python code runs
  if (!k) {
    PyErr_Clear();
    return -1;
  }
  return PyLong_AsSsize_t(k);
}

// Puts the objects of a call that gives every argument exactly once (the
// first nargs by position, the others by name) into call order. False for
// any other call (a name unknown or given twice, too few or too many).
bool arrange(const RoutineObject* r, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
             PyObject** ordered) {
  const Py_ssize_t n = r->defs->nargs, nkw = PyTuple_GET_SIZE(kwnames);
  if (nargs + nkw != n) return false;
  for (Py_ssize_t i = 0; i < n; ++i) ordered[i] = i < nargs ? args[i] : nullptr;
  for (Py_ssize_t i = 0; i < nkw; ++i) {
    const Py_ssize_t k = position_of(r, PyTuple_GET_ITEM(kwnames, i), nargs + i);
    if (k < nargs || ordered[k]) return false;
    ordered[k] = args[nargs + i];
  }
  return true;
}

// A call that gives every argument once, by position or by name, skips the
// parser: for such a call the parser would only hand on the same objects in
// call order, and the conversions that follow are the same code, so every
// value, conversion order, message and write-back is the same as through
// tp_call. Any other call (a name unknown or given twice, an argument
// missing or in excess) goes through the interpreter's parser, which
// reports the fault in its own words.
PyObject* routine_vectorcall(PyObject* self, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
  auto* r = reinterpret_cast<RoutineObject*>(self);
  const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
  if (!kwnames || PyTuple_GET_SIZE(kwnames) == 0) {
    if (nargs == r->defs->nargs) return r->defs->positional(args, r->defs->native);
  } else {
    PyObject* ordered[max_fast_args];
    if (arrange(r, args, nargs, kwnames, ordered)) return r->defs->positional(ordered, r->defs->native);
  }
  return call_with_tuple(self, args, nargs, kwnames);
}

// The names and positions of a routine's arguments, for its fast path.
bool make_keyword_table(RoutineObject* r) {
  const RoutineDef* def = r->defs;
  if (def->nargs > max_fast_args) {
    PyErr_SetString(PyExc_SystemError, "mz: too many arguments for the fast call path");
    return false;
  }
  r->names = PyTuple_New(def->nargs);
  r->positions = PyDict_New();
  if (!r->names || !r->positions) return false;
  for (Py_ssize_t k = 0; k < def->nargs; ++k) {
    PyObject* name = PyUnicode_InternFromString(def->names[k]);
    if (!name) return false;
    PyTuple_SET_ITEM(r->names, k, name);
    Ref pos(PyLong_FromSsize_t(k));
    if (!pos || PyDict_SetItem(r->positions, name, pos.get()) < 0) return false;
  }
  return true;
}

PyTypeObject routine_type = [] {
  PyTypeObject t{PyVarObject_HEAD_INIT(nullptr, 0)};
  t.tp_name = "fortran";
  t.tp_basicsize = sizeof(RoutineObject);
  t.tp_dealloc = routine_dealloc;
  t.tp_repr = routine_repr;
  t.tp_call = routine_call;
  t.tp_getattro = routine_getattro;
  t.tp_setattro = routine_setattro;
  t.tp_vectorcall_offset = offsetof(RoutineObject, vectorcall);
  t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_VECTORCALL;
  return t;
}();

}  // namespace

int ready_routine_type() {
  Py_SET_TYPE(&routine_type, &PyType_Type);
  return PyType_Ready(&routine_type);
}

PyObject* new_routine_object(RoutineDef* def) {
  RoutineObject* r = PyObject_New(RoutineObject, &routine_type);
  if (!r) return nullptr;
  r->len = 1;
  r->defs = def;
  r->vectorcall = def->positional ? routine_vectorcall : nullptr;
  r->names = nullptr;
  r->positions = nullptr;
  r->dict = PyDict_New();
  if (!r->dict || (def->positional && !make_keyword_table(r))) {
    Py_DECREF(r);
    return nullptr;
  }
  return reinterpret_cast<PyObject*>(r);
}

}  // namespace mzb
