// Section-structured reading of the crop input files. The three routines take
// every argument by reference, text buffers with their lengths last.
#pragma once

#include <cstddef>

extern "C" {

// Upper-cases one character: codes 97 to 122 lose 32, all others stay.
char upcase(const char* inchar, std::size_t inchar_len);

// Positions unit *lunum just after the header of the section whose first six
// characters equal name (after upper-casing both; name is upper-cased in
// place). *found = 1 when found, 0 at the end of the file; *lnum lines read.
void find(const int* lunum, char* name, int* lnum, int* found, std::size_t name_len);

// Fetches the next data line of the current section into chartest[0..len):
// *isect = 1 data line, 2 section header, 0 end of file, end mark or failed
// read. *linexp counts the lines read.
void ignore(const int* lun, int* linexp, int* isect, char* chartest, std::size_t chartest_len);
}
