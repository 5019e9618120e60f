/*
 * Parses column layouts such as "(A6,1X,I5)" into a flat list of items, then walks that list over
 * a line of text to fill the caller's targets. Both readers first match the targets against the
 * layout, then share one loop that tracks the current column, the next target and the moves to a
 * new line. Text fields are copied with blank fill, while numeric fields go through the integer
 * and real converters. A bad layout or mismatched targets throw, but bad data comes back as a
 * status. An optional trace records what each field held.
 */
#include "maize/fixedcol.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "maize/units.h"

namespace maize::fixedcol {
namespace {

// Bounds of the layout language: no record comes near them, and they keep a
// mistyped layout from expanding into millions of items.
constexpr int max_number = 9999;
constexpr std::size_t max_items = 100000;

[[noreturn]] void bad_layout(std::string_view text, const char* why) {
  throw std::invalid_argument("layout \"" + std::string(text) + "\": " + why);
}

// Recursive-descent parser that expands groups and repeats as it reads, so the result holds no
// nesting: "2(I3,1X)" becomes integer, skip, integer, skip.
class LayoutParser {
 public:
  explicit LayoutParser(std::string_view text) : text_(text) {}

  std::vector<Item> parse() {
    blanks();
    if (!eat('(')) bad_layout(text_, "must start with '('");
    std::vector<Item> items = list();
    // list() stops at a ')' and also at the end of the text, so this test is what catches a
    // missing ')'.
    if (!eat(')')) bad_layout(text_, "unbalanced parentheses");
    blanks();
    if (pos_ != text_.size()) bad_layout(text_, "text after the closing ')'");
    return items;
  }

 private:
  // Items up to (not including) the ')' that closes the current list.
  std::vector<Item> list() {
    std::vector<Item> items;
    for (;;) {
      blanks();
      if (pos_ >= text_.size() || text_[pos_] == ')') return items;
      // Commas may be left out or repeated: "(I3 I3)" gives the same items as "(I3,I3)".
      if (eat(',')) continue;
      int count = number_or(-1);
      blanks();
      if (pos_ >= text_.size()) bad_layout(text_, "unexpected end");
      char c = upper(text_[pos_++]);
      std::vector<Item> one;
      switch (c) {
        case 'X':
          // The number before X is a width, not a repeat: "15X" is one skip of 15 columns. Setting
          // count to 1 keeps that skip from being added 15 times and lets "0X" through as a skip
          // of nothing.
          one.push_back({Item::skip, count < 0 ? 1 : count, 0});
          count = 1;
          break;
        case '/':
          one.push_back({Item::next_line, 0, 0});
          break;
        case 'A':
          // Without a width, -1 stands for the receiver's length, which run() takes from the
          // target.
          one.push_back({Item::text, number_or(-1), 0});
          break;
        case 'I':
          one.push_back({Item::integer, required_number(), 0});
          break;
        case 'F': {
          int w = required_number();
          if (!eat('.')) bad_layout(text_, "F needs w.d");
          one.push_back({Item::real, w, number_or_zero_allowed()});
          break;
        }
        case '(':
          one = list();
          if (!eat(')')) bad_layout(text_, "unbalanced parentheses");
          break;
        default:
          bad_layout(text_, "unknown item");
      }
      if (count == 0) bad_layout(text_, "repeat count 0");
      for (int k = 0; k < (count < 0 ? 1 : count); ++k) {
        // Tested before each copy, so nested repeats cannot grow past the bound: "9999(99I5)" is
        // refused at copy 1011, after 99990 items.
        if (items.size() + one.size() > max_items) bad_layout(text_, "too many items");
        items.insert(items.end(), one.begin(), one.end());
      }
    }
  }

  static char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

  void blanks() {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
  }

  bool eat(char c) {
    blanks();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  // An unsigned number at the current position, or `none` when there is none.
  int number_or(int none) {
    blanks();
    if (pos_ >= text_.size() || text_[pos_] < '0' || text_[pos_] > '9') return none;
    int n = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      n = n * 10 + (text_[pos_++] - '0');
      // Checked after each digit, so n is at most 99999 here and cannot overflow.
      if (n > max_number) bad_layout(text_, "number too large");
    }
    return n;
  }

  int required_number() {
    int n = number_or(-1);
    // Refuses both a missing number (-1) and an explicit 0.
    if (n <= 0) bad_layout(text_, "field width missing or 0");
    return n;
  }

  int number_or_zero_allowed() {
    int n = number_or(-1);
    if (n < 0) bad_layout(text_, "decimal places missing");
    return n;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// The columns [col, col + width) of a line, blank-padded past its end.
std::string columns(std::string_view line, std::size_t col, std::size_t width) {
  std::string field(width, ' ');
  // For a column past the end, line.size() - col would wrap around; the field then simply stays
  // blank.
  if (col < line.size()) {
    std::size_t n = std::min(width, line.size() - col);
    std::memcpy(field.data(), line.data() + col, n);
  }
  return field;
}

// Text edit: a field at least as long as the receiver gives its rightmost
// characters; a shorter one is left-justified and blank-filled.
void store_text(const std::string& field, char* out, std::size_t len) {
  if (field.size() >= len) {
    std::memcpy(out, field.data() + (field.size() - len), len);
  } else {
    std::memcpy(out, field.data(), field.size());
    std::memset(out + field.size(), ' ', len - field.size());
  }
}

// Walks layout and targets in step before anything is read. run() casts and advances its target
// pointer without testing kind or end, so a reader must call this first. Skips and "/" take no
// target.
void check_targets(const Layout& layout, std::initializer_list<Target> targets) {
  auto t = targets.begin();
  for (const Item& it : layout.items()) {
    if (it.kind == Item::skip || it.kind == Item::next_line) continue;
    if (t == targets.end() || t->kind() != it.kind)
      throw std::logic_error("fixed-column read: targets do not match the layout");
    ++t;
  }
  if (t != targets.end()) throw std::logic_error("fixed-column read: more targets than fields");
}

// Runs the layout over `line`, calling next(line) for every "/"; what the
// fields held goes to `trace` when there is one.
template <class NextLine>
Status run(const Layout& layout, std::string_view line, NextLine next,
           std::initializer_list<Target> targets, Trace* trace) {
  const Target* t = targets.begin();
  std::size_t col = 0;
  int down = 0;  // lines moved down
  for (const Item& it : layout.items()) {
    switch (it.kind) {
      case Item::skip:
        // May move past the end of the line; later fields there read as blanks.
        col += static_cast<std::size_t>(it.width);
        break;
      case Item::next_line: {
        Status st = next(line);
        // Targets filled before a failed move keep their new values.
        if (st != Status::ok) return st;
        col = 0;
        ++down;
        break;
      }
      case Item::text: {
        std::size_t w = it.width < 0 ? t->len() : static_cast<std::size_t>(it.width);
        std::string field = columns(line, col, w);
        char* out = static_cast<char*>(t->ptr());
        store_text(field, out, t->len());
        if (trace)
          trace->fields.push_back({{it.kind, static_cast<int>(w), 0}, down, static_cast<int>(col) + 1,
                                   std::move(field), Fault::none, std::string(out, t->len())});
        col += w;
        ++t;
        break;
      }
      case Item::integer:
      case Item::real: {
        std::size_t w = static_cast<std::size_t>(it.width);
        std::string field = columns(line, col, w);
        // Both converters write the target only on success, so a faulty field leaves its old value
        // in place.
        Fault fault = it.kind == Item::integer ? int_field(field, *static_cast<int*>(t->ptr()))
                                               : real_field(field, it.decimals, *static_cast<float*>(t->ptr()));
        // Recorded before the error return, so a faulty field is the last entry of the trace, with
        // a default value.
        if (trace) {
          Value value;
          if (fault == Fault::none && it.kind == Item::integer) value = *static_cast<int*>(t->ptr());
          if (fault == Fault::none && it.kind == Item::real) value = *static_cast<float*>(t->ptr());
          trace->fields.push_back({it, down, static_cast<int>(col) + 1, std::move(field), fault, std::move(value)});
        }
        if (fault != Fault::none) return Status::error;
        col += w;
        ++t;
        break;
      }
    }
  }
  return Status::ok;
}

Status from_units(units::ReadStatus st) {
  switch (st) {
    case units::ReadStatus::ok: return Status::ok;
    case units::ReadStatus::eof: return Status::eof;
    case units::ReadStatus::error: break;
  }
  return Status::error;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The field without its blanks (code 32 only).
std::string squeeze(std::string_view field) {
  // Blanks inside a number vanish too: "1 2" reads as 12 and "- 5" as -5.
  std::string s;
  s.reserve(field.size());
  for (char c : field)
    if (c != ' ') s.push_back(c);
  return s;
}

// Skips an optional leading sign of a squeezed numeric field; returns the
// index of the first character after it.
std::size_t take_sign(const std::string& s, bool& neg) {
  neg = !s.empty() && s[0] == '-';
  return !s.empty() && (s[0] == '+' || s[0] == '-') ? 1 : 0;
}

}  // namespace

Layout::Layout(std::string_view text) : items_(LayoutParser(text).parse()) {}

// Gathers the magnitude in 64 bits and applies the sign last. An all-blank field is 0, and a sign
// alone is a syntax fault.
Fault int_field(std::string_view field, int& out) {
  std::string s = squeeze(field);
  if (s.empty()) {
    out = 0;
    return Fault::none;
  }
  bool neg = false;
  std::size_t i = take_sign(s, neg);
  if (i == s.size()) return Fault::syntax;
  // Magnitude up to 2^31 (the most negative value); past that the field is
  // out of range, unless a later character is no digit at all.
  constexpr std::int64_t limit = std::int64_t{1} << 31;
  std::int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (!is_digit(s[i])) return Fault::syntax;
    // v stops growing once past the limit, so it fits 64 bits however long the field is. The loop
    // still runs on, which makes "99999999999X" a syntax fault and not a range fault.
    if (v <= limit) v = v * 10 + (s[i] - '0');
  }
  // "-2147483648" passes, while "2147483648" is out of range.
  if (v > limit || (!neg && v == limit)) return Fault::range;
  out = static_cast<int>(neg ? -v : v);
  return Fault::none;
}

// Collects significant digits and a power of ten separately, then lets strtof do the only
// rounding.
Fault real_field(std::string_view field, int decimals, float& out) {
  std::string s = squeeze(field);
  if (s.empty()) {
    out = 0.0f;
    return Fault::none;
  }
  bool neg = false;
  std::size_t i = take_sign(s, neg);
  // Mantissa: digits with at most one decimal point.
  std::string digits;
  bool point = false;
  std::int64_t after_point = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (is_digit(c)) {
      if (!(digits.empty() && c == '0')) digits.push_back(c);  // leading zeros add nothing
      // Counts dropped zeros as well: "0.05" keeps the digit 5 with after_point 2, giving 5e-2.
      if (point) ++after_point;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  // An all-zero mantissa leaves `digits` empty. A digit before i tells "0.0" from ".E5", whose
  // only digit belongs to the exponent.
  bool any_digit = !digits.empty() || s.find_first_of("0123456789") < i;
  if (!any_digit) return Fault::syntax;
  // Optional exponent: E or D, either case, then an optionally signed integer.
  std::int64_t exp = 0;
  if (i < s.size()) {
    char e = s[i++];
    if (e != 'E' && e != 'e' && e != 'D' && e != 'd') return Fault::syntax;
    bool eneg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) eneg = s[i++] == '-';
    if (i == s.size()) return Fault::syntax;
    for (; i < s.size(); ++i) {
      if (!is_digit(s[i])) return Fault::syntax;
      // Any exponent this large already decides overflow or underflow.
      if (exp < 1000000) exp = exp * 10 + (s[i] - '0');
    }
    if (eneg) exp = -exp;
  }
  // Placed after the exponent's syntax check, so "0E" is still a fault; a valid zero ignores its
  // exponent.
  if (digits.empty()) {
    out = neg ? -0.0f : 0.0f;
    return Fault::none;
  }
  // value = digits * 10^scale, converted once with correct rounding.
  std::int64_t scale = exp - (point ? after_point : decimals);
  // A written point overrides `decimals`: with 2 decimals, "123" becomes 123e-2, or 1.23, but
  // "12.5" becomes 125e-1. With no point in the string, strtof does not depend on the locale.
  std::string dec = (neg ? "-" : "") + digits + "e" + std::to_string(scale);
  float v = std::strtof(dec.c_str(), nullptr);
  // Underflow is no fault: a value too small gives a subnormal or zero.
  if (std::isinf(v)) return Fault::range;  // beyond the single-precision range
  out = v;
  return Fault::none;
}

Status to_int(std::string_view field, int& out) {
  return int_field(field, out) == Fault::none ? Status::ok : Status::error;
}

Status to_real(std::string_view field, int decimals, float& out) {
  return real_field(field, decimals, out) == Fault::none ? Status::ok : Status::error;
}

// The record is a single line, so a "/" in the layout ends the read with Status::eof.
Status read(const Layout& layout, std::string_view record, std::initializer_list<Target> targets, Trace* trace) {
  check_targets(layout, targets);
  return run(layout, record, [](std::string_view&) { return Status::eof; }, targets, trace);
}

Status read_unit(const Layout& layout, int unit, std::initializer_list<Target> targets, Trace* trace) {
  // Done before the first read_line, so a mismatch throws without consuming a line of the unit.
  check_targets(layout, targets);
  std::string line;
  Status st = from_units(units::read_line(unit, line));
  if (st == Status::ok)
    st = run(
        layout, line,
        [&](std::string_view& cur) {
          Status s = from_units(units::read_line(unit, line));
          // The view is taken again after each read, since refilling `line` may move its
          // characters.
          cur = line;
          return s;
        },
        targets, trace);
  // Moved only once run() has returned, because its view points into this buffer.
  if (trace) trace->line = std::move(line);
  return st;
}

}  // namespace maize::fixedcol
