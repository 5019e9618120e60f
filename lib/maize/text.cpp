#include "maize/text.h"

#include <cstring>

#include "maize/units.h"

namespace {

constexpr std::size_t name_len = 6;  // section names: the first six columns
constexpr char end_mark = 26;

// Line counters wrap instead of overflowing: a caller may pass any start value.
void count(int* n) { *n = static_cast<int>(static_cast<unsigned>(*n) + 1u); }

char up(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (u >= 97 && u <= 122) ? static_cast<char>(u - 32) : c;
}

}  // namespace

extern "C" {

char upcase(const char* inchar, std::size_t inchar_len) {
  // An empty text has no first character; it reads as a blank.
  return inchar_len == 0 ? ' ' : up(inchar[0]);
}

void find(const int* lunum, char* name, int* lnum, int* found, std::size_t name_len_given) {
  *found = 0;
  *lnum = 1;
  // The name as six columns: a shorter buffer compares as blank-padded.
  char want[name_len];
  std::memset(want, ' ', name_len);
  std::size_t n = name_len_given < name_len ? name_len_given : name_len;
  for (std::size_t i = 0; i < n; ++i) {
    name[i] = up(name[i]);
    want[i] = name[i];
  }
  char section[name_len];
  for (;;) {
    // Any failed read ends the search as the end of the file does.
    if (maize::units::read_line(*lunum, section, name_len) != maize::units::ReadStatus::ok) return;
    for (char& c : section) c = up(c);
    if (std::memcmp(section, want, name_len) == 0) {
      *found = 1;
      return;
    }
    *found = 0;
    count(lnum);
  }
}

void ignore(const int* lun, int* linexp, int* isect, char* chartest, std::size_t chartest_len) {
  *isect = 1;
  for (;;) {
    if (maize::units::read_line(*lun, chartest, chartest_len) != maize::units::ReadStatus::ok) {
      *isect = 0;
      return;
    }
    count(linexp);
    if (chartest_len > 0) {
      char first = chartest[0];
      if (first == end_mark) {
        *isect = 0;
        return;
      }
      if (first == '*' || first == '$') {
        *isect = 2;
        return;
      }
      if (first == '!' || first == '@') continue;
    }
    bool blank = true;
    for (std::size_t i = 0; i < chartest_len && blank; ++i) blank = chartest[i] == ' ';
    if (blank) continue;
    return;
  }
}

}  // extern "C"
