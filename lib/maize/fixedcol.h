// Fixed-column records: a layout string such as "(11X,I7,7X,F5.2,25X,F5.2)"
// cuts one or more lines into typed fields.
//
// Layout items, applied from column 1 left to right:
//   nX      skip n columns            /     go to column 1 of the next line
//   Aw, A   text of w columns (A: the receiving length)
//   Iw      32-bit integer            Fw.d  real, d implied decimal places
//   k<item>, k(<items>)  repeat an item or a group k times
//
// Field rules: columns past the end of a line are blanks; blanks inside a
// numeric field are ignored and an all-blank numeric field is zero; anything
// else that is not a well-formed number, an integer outside the 32-bit range
// or a real outside the single-precision range is a read error.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace maize::fixedcol {

enum class Status { ok, eof, error };

// One step of a parsed layout; repeats are already expanded.
struct Item {
  enum Kind { skip, next_line, text, integer, real } kind;
  int width;     // columns (skip, text, integer, real); -1 for a bare A
  int decimals;  // implied decimal places (real)
};

// A parsed layout string. Parse once (for instance as a function-local
// static) and read many records with it.
class Layout {
 public:
  // Throws std::invalid_argument when the text is not a layout.
  explicit Layout(std::string_view text);
  const std::vector<Item>& items() const noexcept { return items_; }

 private:
  std::vector<Item> items_;
};

// Where one field goes. Fields are stored one by one as they are read; on a
// failure the fields before it have been stored and the rest are untouched.
class Target {
 public:
  static Target of(int& v) noexcept { return Target(Item::integer, &v, 0); }
  static Target of(float& v) noexcept { return Target(Item::real, &v, 0); }
  template <std::size_t N>
  static Target of(char (&buf)[N]) noexcept { return Target(Item::text, buf, N); }
  static Target text(char* buf, std::size_t len) noexcept { return Target(Item::text, buf, len); }

  Item::Kind kind() const noexcept { return kind_; }
  void* ptr() const noexcept { return ptr_; }
  std::size_t len() const noexcept { return len_; }

 private:
  Target(Item::Kind k, void* p, std::size_t n) noexcept : kind_(k), ptr_(p), len_(n) {}
  Item::Kind kind_;
  void* ptr_;
  std::size_t len_;
};

// Read one record from a text buffer, which is the only line: a "/" that
// leaves it gives eof. The targets must match the layout's data items in
// number and kind (std::logic_error otherwise).
Status read(const Layout& layout, std::string_view record, std::initializer_list<Target> targets);

// Read one record from the next line(s) of an input unit; the unit is left at
// the line after the last one used. End of file gives eof, a failed read of
// the file gives error.
Status read_unit(const Layout& layout, int unit, std::initializer_list<Target> targets);

// The two numeric field conversions on their own (the field's columns only).
Status to_int(std::string_view field, int& out);
Status to_real(std::string_view field, int decimals, float& out);

}  // namespace maize::fixedcol
