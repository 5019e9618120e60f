// The process-wide table of logical units: a 32-bit number names an open
// text file. Input units are read line by line and keep their position
// between calls; an output unit that was never opened by name writes to
// "fort.<unit>" in the current working directory.
#pragma once

#include <fcntl.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace maize::units {

// Relative names are opened from this directory unless another is given.
inline constexpr int working_directory = AT_FDCWD;

enum class ReadStatus { ok, eof, error };

// Why an open for reading failed; kind none when it did not.
struct OpenFailure {
  enum Kind { none, no_name, nul_in_name, system, directory, not_regular } kind = none;
  int error = 0;  // errno of a system failure
};

// Open an existing regular file for reading on `unit`, closing whatever the
// unit held. Fails when the name is empty or holds a NUL byte, when the file
// does not exist or cannot be opened (system, with its errno), or is not a
// regular file (a directory, a device, a pipe). A relative path is taken
// from the open directory `dir`.
OpenFailure try_open_read(int unit, const std::string& path, int dir = working_directory);

// The same, true when the file is open.
bool open_read(int unit, const std::string& path, int dir = working_directory);

// Close the unit; a unit with nothing open is left as it is.
void close(int unit);

bool is_open(int unit);

// Lines read from the unit's file since it was opened (0 for a unit with
// nothing open): the 1-based number of the line read last.
int lines_read(int unit);

// Read the next line into buf[0..len): the first len characters are kept,
// the rest of the buffer is blank-filled, the rest of a longer line is
// dropped. A CR right before the LF belongs to the line end; a last line
// without LF is a line. A unit with nothing open reads as end of file.
ReadStatus read_line(int unit, char* buf, std::size_t len);

// Read the next line whole (line end removed), for readers that cut fields
// from it. Same statuses as read_line.
ReadStatus read_line(int unit, std::string& line);

// Append one line to an output unit. The first line of the process on a unit
// creates "fort.<unit>" (or empties it); later lines follow it. Only a regular
// file is written: a symlink, a FIFO, a directory or a device of that name is
// left alone (the open neither follows nor waits) and the line is not
// written. False when the file cannot be opened so or written; the caller
// goes on.
bool write_line(int unit, std::string_view line);

// Close every unit (tests; the process never needs it).
void close_all();

}  // namespace maize::units
