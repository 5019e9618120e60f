// The engine's message lines, routed through the interpreter's sys.stdout.
#pragma once

#include "numpy_api.h"
#include "pyref.h"

namespace mzb {

// Installs the sink: each line and a line feed go to sys.stdout.write, then
// sys.stdout.flush. Without a usable sys.stdout (none, or its write fails)
// the line goes to C stdout.
void install_stdout_sink();

// A KeyboardInterrupt or SystemExit that sys.stdout raised while the engine
// wrote a line. The engine's step is not cut short by it: the sink holds it
// (the line is not written anywhere else) and the call that ran the engine
// takes it over once the engine has returned, to raise it after the results
// are written back.
class HeldExit {
 public:
  HeldExit() = default;
  HeldExit(Ref type, Ref value, Ref traceback) noexcept
      : type_(std::move(type)), value_(std::move(value)), traceback_(std::move(traceback)) {}
  explicit operator bool() const noexcept { return static_cast<bool>(type_); }
  // Makes it the pending exception; one pending already (the call failed
  // anyway) becomes its __context__. Returns whether there was one.
  bool raise() noexcept;

 private:
  Ref type_, value_, traceback_;
};

// Takes the exit held during the native call that has just returned (none:
// an empty HeldExit). Call it right after the engine returns, before any
// Python code can run.
HeldExit take_held_exit() noexcept;

}  // namespace mzb
