#include "engine_lock.h"

#include <chrono>
#include <thread>


namespace mzb {
namespace {

// Both are read and set only by a thread that holds the interpreter's lock,
// which orders every access.
bool engine_busy = false;
PyThreadState* engine_owner = nullptr;

}  // namespace

EngineCall::EngineCall() {
  PyThreadState* const me = PyThreadState_Get();
  if (engine_busy && engine_owner == me) {
    PyErr_SetString(PyExc_RuntimeError, "a routine of mz was called while one of its calls is running");
    return;
  }
  // Another thread is inside the engine only while it lets the interpreter
  // run (writing a message line); wait for it without the interpreter's lock.
  while (engine_busy) {
    Py_BEGIN_ALLOW_THREADS
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    Py_END_ALLOW_THREADS
  }
  engine_busy = true;
  engine_owner = me;
  entered_ = true;
}

EngineCall::~EngineCall() {
  if (!entered_) return;
  engine_busy = false;
  engine_owner = nullptr;
}

}  // namespace mzb
