#include "maize/loading.h"

#include <cstdio>
#include <cstring>

namespace maize {

void form_fileio(int fileid, char (&fileio)[30]) {
  std::memset(fileio, ' ', sizeof fileio);
  std::memcpy(fileio, "TALVO", 5);
  if (fileid >= -9 && fileid <= 99) {
    char two[3];
    std::snprintf(two, sizeof two, "%2d", fileid);
    std::memcpy(fileio + 5, two, 2);
  } else {
    std::memcpy(fileio + 5, "**", 2);
  }
  std::memcpy(fileio + 7, ".INP", 4);
}

// Placeholder until the file reading lands: every run initialisation fails
// as if the run-input file could not be opened.
void load_run(PhenologyState& s, int*, float*, float*, float*, int*) {
  s.noutdo = 20;
  s.lunio = 21;
  throw LoadError("A5");
}

}  // namespace maize
