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
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace maize::fixedcol {

enum class Status { ok, eof, error };

// Why a numeric field could not be read: not a number of its kind (syntax),
// or a number beyond the 32-bit or single-precision range (range).
enum class Fault { none, syntax, range };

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

// What a field held after a read: nothing (not read), or the value stored.
using Value = std::variant<std::monostate, int, float, std::string>;

// One data field as a read met it.
struct Seen {
  Item item;          // its layout item (a bare A with the receiver's width)
  int line;           // lines moved down by "/" before it: 0 on the record's first line
  int first;          // its first column, 1-based
  std::string text;   // its columns as cut, blank-padded
  Fault fault;        // why it could not be read
  Value value;        // what was stored; monostate when the field failed
};

// What a read met, for a caller that reports it: every data field up to the
// one that failed, and the last line read (read_unit only).
struct Trace {
  std::vector<Seen> fields;
  std::string line;
};

// Read one record from a text buffer, which is the only line: a "/" that
// leaves it gives eof. The targets must match the layout's data items in
// number and kind (std::logic_error otherwise). With a trace, what was met
// is added to it.
Status read(const Layout& layout, std::string_view record, std::initializer_list<Target> targets,
            Trace* trace = nullptr);

// Read one record from the next line(s) of an input unit; the unit is left at
// the line after the last one used. End of file gives eof, a failed read of
// the file gives error.
Status read_unit(const Layout& layout, int unit, std::initializer_list<Target> targets, Trace* trace = nullptr);

// The two numeric field conversions on their own (the field's columns only),
// ok or error, and with the reason of an error.
Status to_int(std::string_view field, int& out);
Status to_real(std::string_view field, int decimals, float& out);
Fault int_field(std::string_view field, int& out);
Fault real_field(std::string_view field, int decimals, float& out);

}  // namespace maize::fixedcol
