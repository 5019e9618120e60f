// The loading report as Python objects: one Finding (a named tuple) per
// thing the engine's loading found where it looked, in its order. Texts of
// the files come as str with one character per byte (latin-1), as the
// loading reads them; file names as the file system's str (os.fsdecode).
#include "inspect.h"

#include <cerrno>
#include <exception>
#include <new>

#include "directory.h"
#include "maize/params.h"

namespace mzn {
namespace {

using mzb::Ref;

PyObject* none() {
  Py_INCREF(Py_None);
  return Py_None;
}

PyTypeObject* finding_type = nullptr;

PyStructSequence_Field finding_fields[] = {
    {"kind", "'open', 'section', 'record' or 'field'"},
    {"file", "the file's name as the loading opens it (relative names from the run directory)"},
    {"name", "open: the file's role ('run-input', 'crop', 'ecotype'); section: its name ('*PLANT'); "
             "record: 'crop name', 'ecotype name', 'unused name', 'planting', 'cultivar', 'seed' or 'ecotype'; "
             "field: the engine's name of the value ('p1')"},
    {"line", "1-based line (for a fault 'end', the line that is missing); None for an open, and for a record "
             "read from a buffer that holds no line of this loading"},
    {"columns", "field: (first, last), 1-based and inclusive; else None"},
    {"format", "field: its layout item ('I7', 'F5.2', 'A12'); else None"},
    {"text", "record: the line as read (the line buffer of 80 or 255 columns for lines the section reading "
             "delivers); field: its columns; else None"},
    {"value", "field: the value stored (int, float of single precision, or str); None when it was not read"},
    {"fault", "None, or 'end', 'no_name', 'nul_in_name', 'system', 'directory', 'not_regular' (open), "
              "'unreadable' (record), 'syntax', 'range' (field)"},
    {"errno", "the errno of a fault 'system'; else None"},
    {"code", "the code the loading stops with here ('A2' to 'A6' or 'b'); None where it goes on"},
    {nullptr, nullptr},
};

PyStructSequence_Desc finding_desc = {
    "mzkit.core._native.Finding",
    "One thing the engine's loading found, or did not find, where it looked.",
    finding_fields,
    11,
};

const char* const kinds[] = {"open", "section", "record", "field"};
const char* const faults[] = {nullptr,       "end",        "no_name", "nul_in_name", "system", "directory",
                              "not_regular", "unreadable", "syntax",  "range"};
constexpr std::size_t n_kinds = sizeof kinds / sizeof kinds[0];
constexpr std::size_t n_faults = sizeof faults / sizeof faults[0];

// The words of the kinds and faults, made once: a report of fifty findings
// would otherwise make a hundred small strings.
PyObject* kind_words[n_kinds] = {};
PyObject* fault_words[n_faults] = {};

int make_words() {
  for (std::size_t i = 0; i < n_kinds; ++i)
    if (!(kind_words[i] = PyUnicode_InternFromString(kinds[i]))) return -1;
  for (std::size_t i = 1; i < n_faults; ++i)
    if (!(fault_words[i] = PyUnicode_InternFromString(faults[i]))) return -1;
  return 0;
}

PyObject* word(PyObject* w) {
  if (!w) return none();
  Py_INCREF(w);
  return w;
}

PyObject* text_of(const std::string& s) {
  return PyUnicode_DecodeLatin1(s.data(), static_cast<Py_ssize_t>(s.size()), nullptr);
}

PyObject* int_or_none(int v) { return v ? PyLong_FromLong(v) : none(); }

PyObject* columns_of(const maize::Finding& f) {
  if (!f.first) return none();
  Ref first(PyLong_FromLong(f.first)), last(PyLong_FromLong(f.last));
  return first && last ? PyTuple_Pack(2, first.get(), last.get()) : nullptr;
}

// A record's text is its line, when it read one; a field's its columns.
PyObject* finding_text(const maize::Finding& f) {
  bool has = f.kind == maize::Finding::field ||
             (f.kind == maize::Finding::record && f.fault != maize::Finding::end &&
              f.fault != maize::Finding::unreadable);
  return has ? text_of(f.text) : none();
}

PyObject* value_of(const maize::Finding& f) {
  if (const int* i = std::get_if<int>(&f.value)) return PyLong_FromLong(*i);
  if (const float* r = std::get_if<float>(&f.value)) return PyFloat_FromDouble(static_cast<double>(*r));
  if (const std::string* s = std::get_if<std::string>(&f.value)) return text_of(*s);
  return none();
}

// The file name of the finding before, kept: findings come file by file.
struct LastFile {
  const std::string* text = nullptr;
  Ref name;

  PyObject* of(const std::string& file) {
    if (!text || *text != file) {
      name.reset(PyUnicode_DecodeFSDefaultAndSize(file.data(), static_cast<Py_ssize_t>(file.size())));
      text = name ? &file : nullptr;
      if (!name) return nullptr;
    }
    Py_INCREF(name.get());
    return name.get();
  }
};

PyObject* finding_object(const maize::Finding& f, LastFile& file) {
  Ref o(PyStructSequence_New(finding_type));
  if (!o) return nullptr;
  Ref items[] = {
      Ref(word(kind_words[f.kind])),
      Ref(file.of(f.file)),
      Ref(PyUnicode_FromStringAndSize(f.name.data(), static_cast<Py_ssize_t>(f.name.size()))),
      Ref(int_or_none(f.line)),
      Ref(columns_of(f)),
      Ref(f.format.empty() ? none() : PyUnicode_FromString(f.format.c_str())),
      Ref(finding_text(f)),
      Ref(value_of(f)),
      Ref(word(fault_words[f.fault])),
      Ref(f.fault == maize::Finding::system ? PyLong_FromLong(f.error) : none()),
      Ref(f.code.empty() ? none() : PyUnicode_FromString(f.code.c_str())),
  };
  static_assert(sizeof items / sizeof items[0] == sizeof finding_fields / sizeof finding_fields[0] - 1);
  for (Py_ssize_t i = 0; i < static_cast<Py_ssize_t>(sizeof items / sizeof items[0]); ++i) {
    if (!items[i]) return nullptr;  // the items still held are released, the tuple's empty slots too
    PyStructSequence_SetItem(o.get(), i, items[i].release());
  }
  return o.release();
}

PyObject* report_object(const maize::LoadReport& r) {
  Ref list(PyList_New(static_cast<Py_ssize_t>(r.findings.size())));
  if (!list) return nullptr;
  LastFile file;
  for (std::size_t i = 0; i < r.findings.size(); ++i) {
    PyObject* f = finding_object(r.findings[i], file);
    if (!f) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), f);
  }
  return list.release();
}

}  // namespace

int ready_finding_type() {
  if (make_words() < 0) return -1;
  finding_type = PyStructSequence_NewType(&finding_desc);
  return finding_type ? 0 : -1;
}

PyObject* finding_type_object() { return reinterpret_cast<PyObject*>(finding_type); }

// The loading runs on this module's unit table with the GIL held, one at a
// time, as load() does; a run directory that cannot be opened gives the
// report of a run-input file that cannot be opened.
PyObject* inspect(PyObject*, PyObject* args) {
  PyObject* path;
  int fileid;
  if (!PyArg_ParseTuple(args, "O&i:inspect", PyUnicode_FSConverter, &path, &fileid)) return nullptr;
  Ref owned(path);
  try {
    Directory dir(PyBytes_AS_STRING(path));
    if (dir.fd() < 0) return report_object(maize::unreachable_run(fileid, errno));
    return report_object(maize::inspect_parameters(fileid, dir.fd()));
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (const std::exception& e) {  // a layout that does not fit its targets: a bug of the engine
    PyErr_SetString(PyExc_RuntimeError, e.what());
    return nullptr;
  }
}

}  // namespace mzn
