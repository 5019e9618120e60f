// Fuzzes the fixed-column reader: the record layouts of the input files over
// arbitrary bytes, from a text buffer and from a unit; the layout parser over
// arbitrary text; and the integer field against a plain reference reading.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "maize/fixedcol.h"
#include "maize/units.h"

using maize::fixedcol::Layout;
using maize::fixedcol::Status;
using maize::fixedcol::Target;

namespace {

constexpr int unit = 55;
std::string scratch;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

// The integer field rules, written out plainly.
Status reference_int(std::string_view field, long long& v) {
  std::string s;
  for (char c : field)
    if (c != ' ') s.push_back(c);
  if (s.empty()) {
    v = 0;
    return Status::ok;
  }
  std::size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  if (i == s.size() || s.find_first_not_of("0123456789", i) != std::string::npos) return Status::error;
  std::size_t first = s.find_first_not_of('0', i);
  if (first != std::string::npos && s.size() - first > 12) return Status::error;
  v = std::strtoll(s.c_str(), nullptr, 10);
  return (v < INT32_MIN || v > INT32_MAX) ? Status::error : Status::ok;
}

void check_real(Status st, float v) {
  if (st == Status::ok) check(std::isfinite(v), "a read real is finite");
}

// Reads `data` with the layout of one of the input records.
Status read_record(int which, std::string_view data, bool from_unit) {
  char t6[6], t12[12], t16[16], t80[80], u6[6], u16[16];
  float f[9];
  int i = 0;
  auto run = [&](const Layout& l, std::initializer_list<Target> targets) {
    return from_unit ? maize::fixedcol::read_unit(l, unit, targets) : maize::fixedcol::read(l, data, targets);
  };
  static const Layout line7("(//////,15X,A12,1X,A80)"), files("(15X,A12,1X,A80)"),
      plant("(11X,I7,7X,F5.2,25X,F5.2)"), cul("(A6,1X,A16,1X,A6,1X,6F6.0)"), seed("(9X,F7.3)"),
      eco("(A6,1X,A16,1X,9(1X,F5.1))"), tsen("(F5.0)"), cday("(I5)");
  Status st = Status::ok;
  switch (which) {
    case 0: st = run(line7, {Target::of(t12), Target::of(t80)}); break;
    case 1: st = run(files, {Target::of(t12), Target::of(t80)}); break;
    case 2: st = run(plant, {Target::of(i), Target::of(f[0]), Target::of(f[1])}); break;
    case 3:
      st = run(cul, {Target::of(t6), Target::of(t16), Target::of(u6), Target::of(f[0]), Target::of(f[1]),
                     Target::of(f[2]), Target::of(f[3]), Target::of(f[4]), Target::of(f[5])});
      break;
    case 4: st = run(seed, {Target::of(f[0])}); break;
    case 5:
      st = run(eco, {Target::of(u6), Target::of(u16), Target::of(f[0]), Target::of(f[1]), Target::of(f[2]),
                     Target::of(f[3]), Target::of(f[4]), Target::of(f[5]), Target::of(f[6]), Target::of(f[7]),
                     Target::of(f[8])});
      break;
    case 6: st = run(tsen, {Target::of(f[0])}); break;
    default: st = run(cday, {Target::of(i)}); break;
  }
  if (st == Status::ok && (which == 4 || which == 6)) check_real(st, f[0]);
  return st;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  scratch = "/tmp/mz-fuzz-fixedcol-" + std::to_string(::getpid());
  std::atexit([] { std::remove(scratch.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  int mode = bytes[0];
  std::string_view data(reinterpret_cast<const char*>(bytes) + 1, size - 1);

  if (mode >= 0xf0) {
    // Any text as a layout: parsed, or rejected with invalid_argument.
    try {
      Layout l(data);
      check(l.items().size() <= 100000, "layouts stay bounded");
    } catch (const std::invalid_argument&) {
    }
    return 0;
  }

  int which = mode % 8;
  read_record(which, data, false);

  // The integer field against the reference, and the real field's range.
  std::string_view field = data.substr(0, std::min<std::size_t>(data.size(), 16));
  int v = 0;
  long long ref = 0;
  Status st = maize::fixedcol::to_int(field, v);
  check(st == reference_int(field, ref), "integer field status");
  if (st == Status::ok) check(v == ref, "integer field value");
  float r = 0.0f;
  check_real(maize::fixedcol::to_real(field, mode % 5, r), r);

  // The same bytes as a file of lines.
  if (std::FILE* f = std::fopen(scratch.c_str(), "wb")) {
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    if (maize::units::open_read(unit, scratch)) {
      read_record(which, data, true);
      maize::units::close(unit);
    }
  }
  return 0;
}
