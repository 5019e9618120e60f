#include "stdout_sink.h"

#include <cstdio>
#include <string>

#include "maize/sink.h"
#include "numpy_api.h"
#include "pyref.h"

namespace mzb {
namespace {

void write_c_stdout(const char* text, std::size_t len) {
  std::fwrite(text, 1, len, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// True when the line reached sys.stdout.write.
bool write_python_stdout(const char* text, std::size_t len) {
  PyObject* out = PySys_GetObject("stdout");  // borrowed
  if (!out || out == Py_None) return false;
  Ref keep = Ref::borrow(out);
  std::string line(text, len);
  line += '\n';
  Ref str(PyUnicode_DecodeLatin1(line.data(), static_cast<Py_ssize_t>(line.size()), nullptr));
  if (!str) return false;
  Ref written(PyObject_CallMethod(out, "write", "O", str.get()));
  if (!written) return false;
  Ref flushed(PyObject_CallMethod(out, "flush", nullptr));
  if (!flushed) PyErr_Clear();
  return true;
}

void python_stdout_sink(void*, const char* text, std::size_t len) {
  // Only a thread that holds the interpreter's lock may use sys.stdout; the
  // engine runs with it held, but stay safe for any other caller.
  if (!Py_IsInitialized() || !PyGILState_Check()) {
    write_c_stdout(text, len);
    return;
  }
  ErrorGuard keep;  // a pending exception of the caller stays as it was
  bool done = false;
  try {
    done = write_python_stdout(text, len);
  } catch (...) {
    done = false;
  }
  if (!done) write_c_stdout(text, len);
}

}  // namespace

void install_stdout_sink() { maize::set_line_sink(python_stdout_sink, nullptr); }

}  // namespace mzb
