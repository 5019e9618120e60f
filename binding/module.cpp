// Module initialisation of mz: single-phase, its state in process-wide
// variables; the four routines are routine objects in the namespace.
#define MZ_NUMPY_TABLE_HERE
#include "numpy_api.h"

#include "arrays.h"
#include "docs.h"
#include "functions.h"
#include "maize/phenol.h"
#include "maize/text.h"
#include "messages.h"
#include "pyref.h"
#include "routine_object.h"
#include "stdout_sink.h"

namespace mzb {

RoutineDef routine_table[] = {
    {"upcase", -1, reinterpret_cast<NativeRoutine>(&upcase_result), call_upcase, docs::upcase},
    {"ignore", -1, reinterpret_cast<NativeRoutine>(&ignore), call_ignore, docs::ignore},
    {"find", -1, reinterpret_cast<NativeRoutine>(&find), call_find, docs::find},
    {"mz_phenol", -1, reinterpret_cast<NativeRoutine>(&mz_phenol), call_mz_phenol, docs::mz_phenol,
     mz_phenol_positional, mz_phenol_names, mz_phenol_nargs},
    {nullptr, 0, nullptr, nullptr, nullptr},
};

namespace {

PyMethodDef no_methods[] = {{nullptr, nullptr, 0, nullptr}};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "mz",        // m_name
    nullptr,     // m_doc: stored in the namespace during initialisation
    -1,          // m_size: single-phase
    no_methods,  // m_methods
    nullptr, nullptr, nullptr, nullptr,
};

// NumPy's standard C-API import; on failure the cause is printed to stderr.
int import_numpy() {
  import_array2("numpy.core.multiarray failed to import", -1);
  return 0;
}

int set_item(PyObject* dict, const char* key, PyObject* value) {
  Ref owned(value);
  if (!owned) return -1;
  return PyDict_SetItemString(dict, key, owned.get());
}

// The helper that keeps NumPy's casts of odd arguments quiet. Without it the
// casts still work, only their warnings are not silenced.
void find_quiet_casts() {
  ErrorGuard keep;
  Ref numpy(PyImport_ImportModule("numpy"));
  if (!numpy) return;
  Ref errstate(PyObject_GetAttrString(numpy.get(), "errstate"));
  set_quiet_casts(errstate.get());
}

int fill_namespace(PyObject* module) {
  PyObject* d = PyModule_GetDict(module);  // borrowed
  // __version__ is the package's; the generator version in the doc string and
  // in __f2py_numpy_version__ belongs to the interface mz keeps, and stays.
  if (set_item(d, "__version__", PyUnicode_FromString(MZ_VERSION)) < 0) return -1;
  if (set_item(d, "__doc__", PyUnicode_FromString(docs::module)) < 0) return -1;
  if (set_item(d, "__f2py_numpy_version__", PyUnicode_FromString("1.21.4")) < 0) return -1;
  if (!mz_error) {
    mz_error = PyErr_NewException("mz.error", nullptr, nullptr);  // held for the life of the process
    if (!mz_error) return -1;
  }
  if (PyDict_SetItemString(d, "_mz_error", mz_error) < 0) return -1;

  for (RoutineDef* def = routine_table; def->name; ++def) {
    if (set_item(d, def->name, new_routine_object(def)) < 0) return -1;
  }

  PyObject* upcase_object = PyDict_GetItemString(d, "upcase");  // borrowed
  Ref pointer(PyCapsule_New(reinterpret_cast<void*>(&upcase), nullptr, nullptr));
  if (!pointer || PyObject_SetAttrString(upcase_object, "_cpointer", pointer.get()) < 0) return -1;
  Ref name(PyUnicode_FromString("upcase"));
  if (!name || PyObject_SetAttrString(upcase_object, "__name__", name.get()) < 0) return -1;
  return 0;
}

}  // namespace
}  // namespace mzb

PyMODINIT_FUNC PyInit_mz(void) {
  using namespace mzb;
  PyObject* module = PyModule_Create2(&module_def, 1013);
  if (module && ready_routine_type() == 0) {
    if (import_numpy() < 0) {
      Py_DECREF(module);
      return nullptr;
    }
  }
  if (PyErr_Occurred()) {
    PyErr_SetString(PyExc_ImportError, "can't initialize module mz (failed to import numpy)");
    Py_XDECREF(module);
    return nullptr;
  }
  if (!prepare_messages() || fill_namespace(module) < 0) {
    Py_DECREF(module);
    return nullptr;
  }
  find_quiet_casts();
  install_stdout_sink();
  return module;
}
