// Per-argument exception texts and the raising of them.
#pragma once

#include <string>

#include "numpy_api.h"

namespace mzb {

// The class mz.error; one reference held for the life of the process.
extern PyObject* mz_error;

// "1st", "2nd", "3rd", "4th", ...: the suffix follows the last digit alone,
// so 11 gives "11st" and 12 "12nd".
std::string ordinal(int position);

// Texts of the four conversion kinds for the argument at `position` (1-based)
// named `name` of the function mz.<func>.
std::string int_message(const char* func, int position, const char* name);
std::string float_message(const char* func, int position, const char* name);
std::string string_message(const char* func, int position, const char* name);
std::string array_message(const char* func, int position, const char* name);

// Replace the pending exception by one of the same type whose text is
// `message` (mz.error when nothing is pending). The old text is dropped.
void raise_with_message(const char* message);

// The same, keeping the pending exception as the new one's __cause__; the
// new exception is of class `type` when one is given.
void raise_with_cause(const char* message, PyObject* type = nullptr);

}  // namespace mzb
