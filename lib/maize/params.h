// A run's loaded parameters, kept apart from any run: loaded once from the
// run's files and copied into as many seasons as needed.
#pragma once

#include "maize/loading.h"
#include "maize/state.h"
#include "maize/units.h"

namespace maize {

struct ParameterSet {
  PhenologyState s{};  // crop parameters and the loading's own storage
  // What the loading hands back besides the state.
  int yremrg = 0;
  float rue = 0.0f, kcan = 0.0f, tsen = 0.0f;
  int cday = 0;
};

// Load the run of `fileid` ("TALVO" + fileid + ".INP" and the crop and
// ecotype files it names), relative names taken from the open directory
// `dir`. Uses the process's unit table and closes every unit it opened, so
// one loading at a time per process. Throws LoadError as the run
// initialisation does.
ParameterSet load_parameters(int fileid, int dir = units::working_directory);

// The loading of load_parameters on a fresh parameter set, reporting what it
// finds: the report of a run that loads has no code, that of a failed one
// the code the run initialisation would write. Throws only what memory
// allocation throws.
LoadReport inspect_parameters(int fileid, int dir = units::working_directory);

// The report of a run whose directory cannot be opened (errno `error`): its
// run-input file cannot be opened either.
LoadReport unreachable_run(int fileid, int error);

}  // namespace maize
