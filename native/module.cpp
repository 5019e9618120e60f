// Module initialisation of mzkit.core._native: whole seasons on the re-entrant
// engine. Nothing here touches the process-wide record of the module mz.
#define MZ_NUMPY_TABLE_HERE
#include "numpy_api.h"

#include "directory.h"
#include "inspect.h"
#include "maize/leaf.h"
#include "maize/loading.h"
#include "maize/params.h"
#include "params_object.h"
#include "pyref.h"
#include "run_call.h"

namespace mzn {
namespace {

using mzb::Ref;

// Null until PyInit__native creates it; load() raises it with the loading's short code as its one
// argument.
PyObject* load_error = nullptr;  // mzkit.core._native.LoadError

// load(directory, fileid) -> ParameterSet. The loading uses the unit table
// of this module, one loading at a time under the GIL.
PyObject* load(PyObject*, PyObject* args) {
  PyObject* path;
  int fileid;
  // PyUnicode_FSConverter takes a str, bytes or path-like object and stores a new bytes reference
  // in path. If fileid then fails to convert, the argument parser releases that reference itself,
  // so an early return here leaks nothing.
  if (!PyArg_ParseTuple(args, "O&i:load", PyUnicode_FSConverter, &path, &fileid)) return nullptr;
  Ref owned(path);
  // The name points into the bytes object, which owned keeps alive; owned is declared first and so
  // outlives dir.
  Directory dir(PyBytes_AS_STRING(path));
  // The OSError is built from errno, so no call that may change errno belongs between the opening
  // and this line.
  if (dir.fd() < 0) return PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path);
  try {
    return new_params(maize::load_parameters(fileid, dir.fd()));
  } catch (const maize::LoadError& e) {
    // If the string cannot be made, its own exception stays set and is what the caller sees
    // instead of LoadError.
    Ref code(PyUnicode_FromString(e.code().c_str()));
    if (code) PyErr_SetObject(load_error, code.get());
    return nullptr;
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
}

PyObject* leaf_number(PyObject*, PyObject* args) {
  double since, phint;
  if (!PyArg_ParseTuple(args, "dd:leaf_number", &since, &phint)) return nullptr;
  return PyLong_FromLong(maize::leaf_number(since, phint));
}

// The flags must match each C signature: run takes an argument array and a count, hence
// METH_FASTCALL and the double cast. Pickled parameter sets refer to _params_from_bytes by name,
// so renaming it breaks loading them.
PyMethodDef methods[] = {
    {"load", load, METH_VARARGS,
     "load(directory, fileid) -> ParameterSet: the engine's loading of a run's files, relative names taken "
     "from directory; LoadError(code) when the loading fails."},
    {"inspect", inspect, METH_VARARGS,
     "inspect(directory, fileid) -> list of Finding: what the engine's loading of the run finds where, in "
     "its order (each file's opening, section searches, records with their lines, fields with their "
     "columns, texts and values); the loading stops at the one finding that has a code, the last. Relative "
     "names are taken from directory, one that cannot be opened reads as a run-input file that cannot."},
    {"run", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(run_call)), METH_FASTCALL,
     "run(params, tables, param, table, sow, stop, threads, daily) -> dict of arrays: many seasons."},
    {"lanes", lanes_call, METH_NOARGS,
     "lanes() -> tuple of str: the season loops this processor can run, as MZKIT_LANES names them (unset: "
     "scalar, the lean loop; sse2, avx2, avx512: seasons side by side in SIMD lanes of 4, 8 or 16; hosted: "
     "the engine's daily step driven as a host does, the loop the others are measured against). Every loop "
     "gives the same results to the bit."},
    {"leaf_number", leaf_number, METH_VARARGS,
     "leaf_number(since, phint) -> int: the leaf-number rule (1 + floor(since / phint), at most 1000)."},
    {"_params_from_bytes", params_from_bytes, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// The size -1 says that the module keeps its state in C globals such as load_error, so it does not
// support sub-interpreters.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "mzkit.core._native", "Whole seasons on the re-entrant engine.", -1, methods,
    nullptr, nullptr, nullptr, nullptr,
};

// import_array2 is a macro that returns the given value from the enclosing function on failure, so
// it needs a function returning int.
int import_numpy() {
  import_array2("numpy.core.multiarray failed to import", -1);
  return 0;
}

}  // namespace
}  // namespace mzn

PyMODINIT_FUNC PyInit__native() {
  using mzb::Ref;
  // Both types must be ready before they are added below; finding_type_object() gives null until
  // then.
  if (mzn::import_numpy() < 0 || mzn::ready_params_type() < 0 || mzn::ready_finding_type() < 0) return nullptr;
  Ref m(PyModule_Create(&mzn::module_def));
  if (!m) return nullptr;
  mzn::load_error = PyErr_NewExceptionWithDoc("mzkit.core._native.LoadError",
                                              "The engine's loading stopped; args[0] is its short code.",
                                              nullptr, nullptr);
  if (!mzn::load_error) return nullptr;
  // PyModule_AddObject takes over one reference on success. The extra one keeps load_error valid
  // even if Python deletes the module's attribute.
  Py_INCREF(mzn::load_error);
  if (PyModule_AddObject(m.get(), "LoadError", mzn::load_error) < 0) return nullptr;
  if (PyModule_AddStringConstant(m.get(), "__version__", MZ_VERSION) < 0) return nullptr;
  // The module takes over this reference only when the call succeeds, so the failure branch gives
  // it back.
  Py_INCREF(&mzn::params_type);
  if (PyModule_AddObject(m.get(), "ParameterSet", reinterpret_cast<PyObject*>(&mzn::params_type)) < 0) {
    Py_DECREF(&mzn::params_type);
    return nullptr;
  }
  PyObject* finding = mzn::finding_type_object();
  Py_INCREF(finding);
  if (PyModule_AddObject(m.get(), "Finding", finding) < 0) {
    Py_DECREF(finding);
    return nullptr;
  }
  // field_names() already returns a new reference, so none is added before the module takes it. A
  // null from it reaches the same branch, hence Py_XDECREF.
  PyObject* names = mzn::field_names();
  if (!names || PyModule_AddObject(m.get(), "FIELDS", names) < 0) {
    Py_XDECREF(names);
    return nullptr;
  }
  return m.release();
}
