#include "maize/state.h"

namespace maize {

// Static storage: zero-initialised before any call.
PhenologyState pstate;

}  // namespace maize
