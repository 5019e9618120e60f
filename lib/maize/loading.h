// Loading of a run's parameters from the run-input, crop and ecotype files.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "maize/fixedcol.h"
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

// One thing the loading found, or did not find, where it looked.
struct Finding {
  enum Kind {
    open,     // a file opened: name is its role ("run-input", "crop", "ecotype")
    section,  // a section search: name is the section ("*PLANT"), line its header
    record,   // a record line: text is the line as read (the buffer for lines
              // the section reading delivers); line 0 when the buffer holds no
              // line that this loading read
    field,    // a field of the record before it: columns, format, text, value
  };
  enum Fault {
    none,
    end,          // the file ended (or held an end mark) before what was looked for
    no_name,      // open: the name is empty
    nul_in_name,  // open: the name holds a NUL byte
    system,       // open: the system refused it (error holds errno)
    directory,    // open: the name is a directory
    not_regular,  // open: the name is not a regular file
    unreadable,   // record: the file could not be read
    syntax,       // field: not a number of its kind
    range,        // field: beyond the 32-bit or single-precision range
  };
  Kind kind = open;
  std::string file;         // the file's name as the loading opens it
  std::string name;         // role, section, record or field name
  int line = 0;             // 1-based; for a fault of kind end, the line that is missing
  int first = 0, last = 0;  // field: its columns, 1-based, inclusive
  std::string format;       // field: its layout item ("I7", "F5.2", "A12")
  std::string text;         // record: the line; field: its columns
  fixedcol::Value value;    // field: the value stored; monostate when not read
  Fault fault = none;
  int error = 0;            // errno of a system fault
  std::string code;         // the code the loading stops with here; empty when it goes on
};

// What one loading found, in the order it looked. Records are named
// "crop name", "ecotype name", "unused name" (lines 7 to 9 of the run-input
// file), "planting", "cultivar", "seed" (three, the fields dsgt, dget and
// swcg) and "ecotype" (every record read; the optional tsen and cday fields
// of the matching one hold the values used, defaults included). Fields are
// named as the state's members. A failed loading stops at its last finding,
// which carries the code.
struct LoadReport {
  std::vector<Finding> findings;
  std::string code;  // the code of the failure; empty when the run loaded
};

// Form the 30-character run-input file name from the run identifier:
// "TALVO", fileid right-justified in two columns ("**" when it does not fit),
// ".INP", blank-filled.
void form_fileio(int fileid, char (&fileio)[30]);

// Step I1 of a run initialisation: read the files named from s.fileio into
// the state and the five arguments. Leaves the ecotype file open on unit 10.
// On failure the units it opened are closed and LoadError is thrown.
// Relative names are opened from the open directory `dir`. With a report,
// what the loading finds is added to it as well; nothing else changes.
void load_run(PhenologyState& s, int* yremrg, float* rue, float* kcan, float* tsen, int* cday,
              int dir = units::working_directory, LoadReport* report = nullptr);

}  // namespace maize
