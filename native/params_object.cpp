/*
 * Wraps the engine's parameter set in a Python object that is read like a mapping and never
 * changed in place. One table of named accessors drives lookup, as_dict, replace and the tuple of
 * names, so they agree on names and order. A replacement edits a copy of the set and wraps it
 * through new_params. Pickling carries the raw bytes of the struct, which params_from_bytes turns
 * back into an object. ready_params_type must succeed before the first new_params, which calls an
 * allocation slot that PyType_Ready fills in.
 */
#include "params_object.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>

namespace mzn {
namespace {

using mzb::Ref;

// The engine values a parameter set exposes, by name.
struct Field {
  const char* name;
  // Exactly one of the two accessors is set in each entry, and the code tests real to tell which.
  // Each returns a pointer into the set it is given, so the same accessor serves reading and
  // writing.
  float* (*real)(maize::ParameterSet&);
  int* (*integer)(maize::ParameterSet&);
};

// The Python name is the member's own name: MZN_REAL(tbase) gives "tbase" and the address of
// p.s.tbase.
#define MZN_REAL(f) {#f, [](maize::ParameterSet& p) { return &p.s.f; }, nullptr}
// The order here is the order of as_dict() and of FIELDS. A new entry also becomes readable by
// name and accepted by replace().
const Field fields[] = {
    MZN_REAL(tbase), MZN_REAL(topt),  MZN_REAL(ropt),  MZN_REAL(p2o),   MZN_REAL(djti),  MZN_REAL(gdde),
    MZN_REAL(dsgft), MZN_REAL(p1),    MZN_REAL(p2),    MZN_REAL(p5),    MZN_REAL(g2),    MZN_REAL(g3),
    MZN_REAL(phint), MZN_REAL(pltpop), MZN_REAL(sdepth), MZN_REAL(dsgt), MZN_REAL(dget),  MZN_REAL(swcg),
    {"rue", [](maize::ParameterSet& p) { return &p.rue; }, nullptr},
    {"kcan", [](maize::ParameterSet& p) { return &p.kcan; }, nullptr},
    {"tsen", [](maize::ParameterSet& p) { return &p.tsen; }, nullptr},
    {"cday", nullptr, [](maize::ParameterSet& p) { return &p.cday; }},
};
#undef MZN_REAL

const Field* find_field(PyObject* name) {
  if (!PyUnicode_Check(name)) {
    PyErr_Format(PyExc_TypeError, "a parameter name must be a str, not %.100s", Py_TYPE(name)->tp_name);
    return nullptr;
  }
  const char* text = PyUnicode_AsUTF8(name);  // null for a name no parameter has (lone surrogates)
  // The encoding error is dropped so that such a name ends in the same KeyError as an unknown one.
  if (!text) PyErr_Clear();
  for (const Field& f : fields)
    if (text && std::strcmp(f.name, text) == 0) return &f;
  PyErr_Format(PyExc_KeyError, "%R is not a parameter of the engine", name);
  return nullptr;
}

PyObject* field_value(maize::ParameterSet& p, const Field& f) {
  // Widening to double is exact, so a field set to 0.1 reads back as the nearest float, about
  // 0.10000000149.
  if (f.real) return PyFloat_FromDouble(static_cast<double>(*f.real(p)));
  return PyLong_FromLong(*f.integer(p));
}

int beyond(const Field& f, PyObject* value) {
  PyErr_Format(PyExc_OverflowError, "%s: %R is beyond the %s range", f.name, value,
               f.real ? "single-precision" : "32-bit integer");
  return -1;
}

// A failed conversion named after the field: a value of another type is a
// TypeError, one too large an OverflowError (what the value itself raised
// stays as it is).
int refuse(const Field& f, PyObject* value) {
  if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
    // Cleared first because the new message formats the value with %R, which may run Python code
    // and must not do so with an error pending.
    PyErr_Clear();
    return beyond(f, value);
  }
  // Any other exception, such as one raised by the value's own __float__, passes through
  // unchanged.
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return -1;
  PyErr_Clear();
  PyErr_Format(PyExc_TypeError, "%s must be %s, not %.100s", f.name, f.real ? "a number" : "a whole number",
               Py_TYPE(value)->tp_name);
  return -1;
}

// Store a Python number into a field: a real rounds to the nearest float
// (NaN and infinities kept), a value beyond the float range is refused.
int set_field(maize::ParameterSet& p, const Field& f, PyObject* value) {
  if (f.real) {
    double v = PyFloat_AsDouble(value);
    // -1.0 is also a legitimate value; only a pending exception marks a failed conversion.
    if (v == -1.0 && PyErr_Occurred()) return refuse(f, value);
    // 1e39 is finite but above FLT_MAX (about 3.4e38), so it is refused; an infinity or NaN skips
    // the comparison and is stored.
    if (std::isfinite(v) && std::fabs(v) > static_cast<double>(FLT_MAX)) return beyond(f, value);
    *f.real(p) = static_cast<float>(v);
    return 0;
  }
  long v = PyLong_AsLong(value);
  if (v == -1 && PyErr_Occurred()) return refuse(f, value);
  // Where long has 64 bits, 3000000000 converts and is caught here, while 2**70 already fails in
  // PyLong_AsLong and gets the same message through refuse().
  if (v < INT_MIN || v > INT_MAX) return beyond(f, value);
  *f.integer(p) = static_cast<int>(v);
  return 0;
}

ParamsObject* self_of(PyObject* o) { return reinterpret_cast<ParamsObject*>(o); }

PyObject* params_getitem(PyObject* self, PyObject* name) {
  const Field* f = find_field(name);
  return f ? field_value(self_of(self)->p, *f) : nullptr;
}

PyObject* params_as_dict(PyObject* self, PyObject*) {
  Ref d(PyDict_New());
  if (!d) return nullptr;
  for (const Field& f : fields) {
    Ref v(field_value(self_of(self)->p, f));
    if (!v || PyDict_SetItemString(d.get(), f.name, v.get()) < 0) return nullptr;
  }
  return d.release();
}

PyObject* params_replace(PyObject* self, PyObject* args, PyObject* kwargs) {
  if (PyTuple_GET_SIZE(args) != 0) {
    PyErr_SetString(PyExc_TypeError, "replace() takes the parameters by name");
    return nullptr;
  }
  // Changes go to this copy, so a bad name or value part way through the keywords leaves self
  // untouched and yields no object.
  maize::ParameterSet p = self_of(self)->p;
  // kwargs is null when no keyword was given; the result is then a plain copy.
  if (kwargs) {
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      const Field* f = find_field(key);
      if (!f || set_field(p, *f, value) < 0) return nullptr;
    }
  }
  return new_params(p);
}

PyObject* params_reduce(PyObject* self, PyObject*) {
  // Pickle stores a function by module and name, so the rebuilding function is fetched from the
  // module as an attribute.
  Ref module(PyImport_ImportModule("mzkit.core._native"));
  if (!module) return nullptr;
  Ref rebuild(PyObject_GetAttrString(module.get(), "_params_from_bytes"));
  if (!rebuild) return nullptr;
  // The whole struct is saved, not just the named fields, so values that Python cannot see survive
  // pickling too. The bytes fit only a build with the same struct layout.
  Ref bytes(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(&self_of(self)->p),
                                      sizeof(maize::ParameterSet)));
  if (!bytes) return nullptr;
  // The inner parentheses make the one-element argument tuple that __reduce__ must return beside
  // the callable.
  return Py_BuildValue("O(O)", rebuild.get(), bytes.get());
}

}  // namespace

PyObject* field_names() {
  constexpr Py_ssize_t n = sizeof fields / sizeof fields[0];
  Ref t(PyTuple_New(n));
  if (!t) return nullptr;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* s = PyUnicode_FromString(fields[i].name);
    if (!s) return nullptr;
    // The tuple takes over the reference to s, so s is not released here.
    PyTuple_SET_ITEM(t.get(), i, s);
  }
  return t.release();
}

namespace {

// Python code cannot construct an empty set; new_params does not pass through here, as it
// allocates directly.
PyObject* params_new(PyTypeObject*, PyObject*, PyObject*) {
  PyErr_SetString(PyExc_TypeError, "a ParameterSet comes from load() or replace()");
  return nullptr;
}

// No destructor runs for p, so ParameterSet must not own anything that needs releasing.
void params_dealloc(PyObject* self) { Py_TYPE(self)->tp_free(self); }

PyMethodDef params_methods[] = {
    {"as_dict", params_as_dict, METH_NOARGS, "The engine values by name."},
    {"replace", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(params_replace)),
     METH_VARARGS | METH_KEYWORDS, "A new parameter set with the named engine values changed."},
    {"__reduce__", params_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// The empty last slot is item assignment, which makes p["rue"] = 3 a TypeError.
PyMappingMethods params_mapping = {nullptr, params_getitem, nullptr};

}  // namespace

PyTypeObject params_type = [] {
  PyTypeObject t{PyVarObject_HEAD_INIT(nullptr, 0)};
  t.tp_name = "mzkit.core._native.ParameterSet";
  t.tp_basicsize = sizeof(ParamsObject);
  t.tp_dealloc = params_dealloc;
  t.tp_as_mapping = &params_mapping;
  // Without Py_TPFLAGS_BASETYPE, Python code cannot subclass the type.
  t.tp_flags = Py_TPFLAGS_DEFAULT;
  t.tp_doc = "A loaded parameter set of the engine: its crop, cultivar and ecotype values.";
  t.tp_methods = params_methods;
  t.tp_new = params_new;
  return t;
}();

int ready_params_type() { return PyType_Ready(&params_type); }

PyObject* new_params(const maize::ParameterSet& p) {
  PyObject* o = params_type.tp_alloc(&params_type, 0);
  if (!o) return nullptr;
  // tp_alloc returns zeroed memory only, so the set is copy-constructed in place.
  new (&self_of(o)->p) maize::ParameterSet(p);
  return o;
}

PyObject* params_from_bytes(PyObject*, PyObject* arg) {
  char* data;
  Py_ssize_t len;
  if (PyBytes_AsStringAndSize(arg, &data, &len) < 0) return nullptr;
  // The length must match exactly, since the copy below reads sizeof p bytes from data.
  if (len != static_cast<Py_ssize_t>(sizeof(maize::ParameterSet))) {
    PyErr_SetString(PyExc_ValueError, "these bytes are not a parameter set of this build");
    return nullptr;
  }
  maize::ParameterSet p;
  std::memcpy(static_cast<void*>(&p), data, sizeof p);
  return new_params(p);
}

}  // namespace mzn
