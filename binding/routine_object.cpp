#include "routine_object.h"

#include "pyref.h"

namespace mzb {
namespace {

struct RoutineObject {
  PyObject_HEAD
  int len;            // table entries it stands for (1)
  RoutineDef* defs;
  PyObject* dict;     // its own attributes
};

bool is_name(PyObject* name, const char* text) {
  return PyUnicode_Check(name) && PyUnicode_CompareWithASCIIString(name, text) == 0;
}

void routine_dealloc(PyObject* self) {
  auto* r = reinterpret_cast<RoutineObject*>(self);
  Py_XDECREF(r->dict);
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

PyTypeObject routine_type = [] {
  PyTypeObject t{PyVarObject_HEAD_INIT(nullptr, 0)};
  t.tp_name = "fortran";
  t.tp_basicsize = sizeof(RoutineObject);
  t.tp_dealloc = routine_dealloc;
  t.tp_repr = routine_repr;
  t.tp_call = routine_call;
  t.tp_getattro = routine_getattro;
  t.tp_setattro = routine_setattro;
  t.tp_flags = Py_TPFLAGS_DEFAULT;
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
  r->dict = PyDict_New();
  if (!r->dict) {
    Py_DECREF(r);
    return nullptr;
  }
  return reinterpret_cast<PyObject*>(r);
}

}  // namespace mzb
