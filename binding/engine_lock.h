// One native call at a time. The interpreter's lock alone does not ensure
// it: a message line written through sys.stdout during a call may let
// another thread run, and that thread must not enter the engine (or the
// table of logical units) until the first call has returned.
#pragma once

#include "numpy_api.h"

namespace mzb {

// Holds the engine for one native call. A call from another thread waits
// (without the interpreter's lock); a call from the thread already inside
// the engine (from code run by its message sink) fails with RuntimeError.
class EngineCall {
 public:
  EngineCall();
  EngineCall(const EngineCall&) = delete;
  EngineCall& operator=(const EngineCall&) = delete;
  ~EngineCall();
  bool entered() const noexcept { return entered_; }

 private:
  bool entered_ = false;
};

}  // namespace mzb
