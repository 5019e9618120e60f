// Loading of a run's parameters from the run-input, crop and ecotype files.
#pragma once

#include <stdexcept>
#include <string>

#include "maize/state.h"
#include "maize/units.h"

namespace maize {

// A failed loading: `code` is the short code ("A2" to "A6" or "b") that the
// error exit writes after a blank.
class LoadError : public std::runtime_error {
 public:
  explicit LoadError(std::string code) : std::runtime_error(" " + code), code_(std::move(code)) {}
  const std::string& code() const noexcept { return code_; }
  // The line the error exit writes: a blank and the code.
  std::string line() const { return " " + code_; }

 private:
  std::string code_;
};

// Form the 30-character run-input file name from the run identifier:
// "TALVO", fileid right-justified in two columns ("**" when it does not fit),
// ".INP", blank-filled.
void form_fileio(int fileid, char (&fileio)[30]);

// Step I1 of a run initialisation: read the files named from s.fileio into
// the state and the five arguments. Leaves the ecotype file open on unit 10.
// On failure the units it opened are closed and LoadError is thrown.
// Relative names are opened from the open directory `dir`.
void load_run(PhenologyState& s, int* yremrg, float* rue, float* kcan, float* tsen, int* cday,
              int dir = units::working_directory);

}  // namespace maize
