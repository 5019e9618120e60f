// A run's loaded parameters, kept apart from any run: loaded once from the
// run's files and copied into as many seasons as needed.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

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

// The parameter sets of a run of many seasons, read in place: an array of
// them, or pointers to sets kept elsewhere (a host's own objects, alive for
// the run), so that a run of a million sets copies none of them.
class ParameterSets {
 public:
  ParameterSets(std::span<const ParameterSet> sets) : sets_(sets.data()), n_(sets.size()) {}
  ParameterSets(const std::vector<ParameterSet>& sets) : sets_(sets.data()), n_(sets.size()) {}
  ParameterSets(std::span<const ParameterSet* const> refs) : refs_(refs.data()), n_(refs.size()) {}
  const ParameterSet& operator[](std::size_t i) const { return refs_ ? *refs_[i] : sets_[i]; }
  std::size_t size() const { return n_; }

 private:
  const ParameterSet* sets_ = nullptr;
  const ParameterSet* const* refs_ = nullptr;
  std::size_t n_ = 0;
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
