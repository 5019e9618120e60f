#include "stdout_sink.h"

#include <cstdio>
#include <string>

#include "maize/sink.h"

namespace mzb {
namespace {

// Set by the sink, taken by the call that runs the engine; one native call
// runs at a time (engine_lock.h), so one slot is enough. Never destroyed: no
// reference may be released after the interpreter has gone.
HeldExit& held = *new HeldExit;

void write_c_stdout(const char* text, std::size_t len) {
  std::fwrite(text, 1, len, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// With a KeyboardInterrupt or SystemExit pending, moves it into `held` (the
// first one of the call is kept) and returns true.
bool hold_exit() {
  if (!PyErr_ExceptionMatches(PyExc_KeyboardInterrupt) && !PyErr_ExceptionMatches(PyExc_SystemExit))
    return false;
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  if (held) {
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);
  } else {
    held = HeldExit(Ref(type), Ref(value), Ref(tb));
  }
  return true;
}

// True when sys.stdout took the line, or interrupted its writing with an
// exit that is now held; false when the line should go to C stdout.
bool write_python_stdout(const char* text, std::size_t len) {
  PyObject* out = PySys_GetObject("stdout");  // borrowed
  if (!out || out == Py_None) return false;
  Ref keep = Ref::borrow(out);
  std::string line(text, len);
  line += '\n';
  Ref str(PyUnicode_DecodeLatin1(line.data(), static_cast<Py_ssize_t>(line.size()), nullptr));
  if (!str) return false;
  Ref written(PyObject_CallMethod(out, "write", "O", str.get()));
  if (!written) return hold_exit();
  Ref flushed(PyObject_CallMethod(out, "flush", nullptr));
  if (!flushed && !hold_exit()) PyErr_Clear();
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

bool HeldExit::raise() noexcept {
  if (!type_) return false;
  PyObject *ptype, *pvalue, *ptb;  // the call's own failure, if any
  PyErr_Fetch(&ptype, &pvalue, &ptb);
  PyObject* type = type_.release();
  PyObject* value = value_.release();
  PyObject* tb = traceback_.release();
  PyErr_NormalizeException(&type, &value, &tb);
  if (ptype) {
    PyErr_NormalizeException(&ptype, &pvalue, &ptb);
    if (ptb && pvalue) PyException_SetTraceback(pvalue, ptb);
    if (value && pvalue) {
      PyException_SetContext(value, pvalue);  // takes the reference
      pvalue = nullptr;
    }
    Py_XDECREF(ptype);
    Py_XDECREF(pvalue);
    Py_XDECREF(ptb);
  }
  PyErr_Restore(type, value, tb);
  return true;
}

HeldExit take_held_exit() noexcept { return std::move(held); }

void install_stdout_sink() { maize::set_line_sink(python_stdout_sink, nullptr); }

}  // namespace mzb
