/*
 * Checks the reader that cuts a text record into typed values by column, following a layout such
 * as (A6,1X,F5.1). A Layout is parsed once, and read() then fills a list of targets from a string,
 * while read_unit() takes its lines from an open unit and moves that unit forward. Tables cover
 * single real and integer fields and the reason a field fails; the later tests cover whole
 * records, traces, bad layouts and line skipping. Receivers are preset to odd values where a test
 * must prove that a failed field stored nothing.
 */
#include "maize/fixedcol.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include "maize/units.h"

namespace {

using maize::fixedcol::Layout;
using maize::fixedcol::read;
using maize::fixedcol::read_unit;
using maize::fixedcol::Status;
using maize::fixedcol::Target;

// The record is a string_view so that it can hold a NUL byte, which a plain C string would end at.
// The value is not looked at when the status is an error.
struct RealCase {
  const char* layout;
  std::string_view record;
  Status status;
  float value;
};

// Control characters as \xNN, so that every case has a readable name.
std::string shown(std::string_view record) {
  std::string out;
  // Unsigned, so that bytes above 127 do not turn negative: they fail the printable test and come
  // out as two hex digits. A tab prints as \x09.
  for (unsigned char ch : record) {
    if (ch >= 32 && ch < 127) {
      out += static_cast<char>(ch);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", ch);
      out += hex;
    }
  }
  return out;
}

// GoogleTest finds this overload by argument type and uses it to describe the parameter, instead
// of dumping its bytes.
void PrintTo(const RealCase& c, std::ostream* os) { *os << c.layout << " '" << shown(c.record) << "'"; }

class RealField : public ::testing::TestWithParam<RealCase> {};

TEST_P(RealField, ReadsAsWritten) {
  const RealCase& c = GetParam();
  Layout layout(c.layout);
  // A value no case expects, so an untouched receiver can be told from a stored zero.
  float v = -12345.0f;
  EXPECT_EQ(read(layout, c.record, {Target::of(v)}), c.status);
  if (c.status == Status::ok) {
    EXPECT_EQ(v, c.value);
    // -0.0 and 0.0 compare equal, so the sign needs a check of its own.
    EXPECT_EQ(std::signbit(v), std::signbit(c.value));
  } else {
    EXPECT_EQ(v, -12345.0f) << "a failed field stores nothing";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RealField,
    ::testing::Values(
        // Implied decimals apply only without a decimal point.
        RealCase{"(F5.2)", "  150", Status::ok, 1.5f}, RealCase{"(F5.1)", "  150", Status::ok, 15.0f},
        RealCase{"(F6.0)", "   150", Status::ok, 150.0f}, RealCase{"(F5.2)", "   75", Status::ok, 0.75f},
        RealCase{"(F5.2)", "  7.5", Status::ok, 7.5f}, RealCase{"(F5.2)", "    5", Status::ok, 0.05f},
        RealCase{"(F7.3)", "       ", Status::ok, 0.0f}, RealCase{"(F7.3)", "", Status::ok, 0.0f},
        RealCase{"(F5.1)", "1 2 3", Status::ok, 12.3f}, RealCase{"(F6.1)", " -2.5 ", Status::ok, -2.5f},
        RealCase{"(F5.1)", "   +7", Status::ok, 0.7f}, RealCase{"(F5.0)", "  -0.", Status::ok, -0.0f},
        RealCase{"(F5.0)", "  .5 ", Status::ok, 0.5f},
        // Exponents: E or D, either case; the implied decimals still apply.
        RealCase{"(F6.0)", "1.5E2 ", Status::ok, 150.0f}, RealCase{"(F6.0)", "25d-1 ", Status::ok, 2.5f},
        RealCase{"(F5.1)", " 15E2", Status::ok, 150.0f}, RealCase{"(F6.0)", "1.5e+1", Status::ok, 15.0f},
        // Nearest float to the decimal: rounding through double would give 1.0f.
        RealCase{"(F18.0)", "1.0000000596046448", Status::ok, 1.00000012f},
        RealCase{"(F5.1)", "  0.1", Status::ok, 0.1f},
        RealCase{"(F8.0)", "1E-50   ", Status::ok, 0.0f},
        // Only the field's columns count; the rest of the record is ignored.
        RealCase{"(F3.0)", "12 garbage", Status::ok, 12.0f},
        // Read failures.
        RealCase{"(F5.1)", "  abc", Status::error, 0}, RealCase{"(F5.1)", " 1.2.", Status::error, 0},
        RealCase{"(F5.1)", "    .", Status::error, 0}, RealCase{"(F5.1)", "    -", Status::error, 0},
        RealCase{"(F5.1)", " 1.5E", Status::error, 0}, RealCase{"(F5.1)", "   E5", Status::error, 0},
        RealCase{"(F5.1)", "1.5+3", Status::error, 0}, RealCase{"(F5.1)", "1.5Q3", Status::error, 0},
        RealCase{"(F5.1)", "\t1.5 ", Status::error, 0}, RealCase{"(F5.1)", std::string_view("1\0" "5  ", 5), Status::error, 0},
        RealCase{"(F6.0)", "1.E99 ", Status::error, 0}));

struct IntCase {
  const char* record;
  Status status;
  int value;
};

void PrintTo(const IntCase& c, std::ostream* os) { *os << "'" << shown(c.record) << "'"; }

class IntField : public ::testing::TestWithParam<IntCase> {};

TEST_P(IntField, ReadsAsWritten) {
  const IntCase& c = GetParam();
  // Eleven columns just hold -2147483648, the longest int with its sign.
  Layout layout("(I11)");
  int v = -777;
  EXPECT_EQ(read(layout, c.record, {Target::of(v)}), c.status);
  EXPECT_EQ(v, c.status == Status::ok ? c.value : -777);
}

// Blanks may stand even between sign and digits, so " - 1 2" gives -12. Both ends of the int range
// are accepted and one step beyond either is an error. The lowest value is written as a difference
// because 2147483648 is not an int literal.
INSTANTIATE_TEST_SUITE_P(Table, IntField,
                         ::testing::Values(IntCase{"         42", Status::ok, 42}, IntCase{"", Status::ok, 0},
                                           IntCase{" - 1 2", Status::ok, -12}, IntCase{"+7", Status::ok, 7},
                                           IntCase{" 2147483647", Status::ok, 2147483647},
                                           IntCase{"-2147483648", Status::ok, -2147483647 - 1},
                                           IntCase{" 2147483648", Status::error, 0},
                                           IntCase{"-2147483649", Status::error, 0},
                                           IntCase{"99999999999", Status::error, 0},
                                           IntCase{"ab", Status::error, 0}, IntCase{"1.5", Status::error, 0},
                                           IntCase{"  -", Status::error, 0}, IntCase{"1e3", Status::error, 0},
                                           IntCase{"\x1a", Status::error, 0}));

struct FaultCase {
  const char* field;
  bool integer;
  maize::fixedcol::Fault fault;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << (c.integer ? "I '" : "F '") << shown(c.field) << "'"; }

class FieldFault : public ::testing::TestWithParam<FaultCase> {};

// The reason of a failed field: a syntax fault wherever it stands comes
// before a magnitude out of range.
TEST_P(FieldFault, NamesTheReason) {
  const FaultCase& c = GetParam();
  int i = 0;
  float f = 0.0f;
  // Reals are read with two implied decimals, which matters for the range cases: 1e41 has no
  // point, so it becomes 1e39, beyond the largest float of about 3.4e38.
  EXPECT_EQ(c.integer ? maize::fixedcol::int_field(c.field, i) : maize::fixedcol::real_field(c.field, 2, f), c.fault);
  Status want = c.fault == maize::fixedcol::Fault::none ? Status::ok : Status::error;
  // The status calls fold both reasons into one error, so callers that need the reason must use
  // the fault calls.
  EXPECT_EQ(c.integer ? maize::fixedcol::to_int(c.field, i) : maize::fixedcol::to_real(c.field, 2, f), want);
}

using maize::fixedcol::Fault;
// 99999999999 alone is out of range, but with an x behind it the fault is syntax, so the scan has
// to reach the end of the field before it reports a range fault. 1e-99 is no fault, since it goes
// to zero.
INSTANTIATE_TEST_SUITE_P(
    Table, FieldFault,
    ::testing::Values(FaultCase{" 42", true, Fault::none}, FaultCase{"+", true, Fault::syntax},
                      FaultCase{"1.5", true, Fault::syntax}, FaultCase{"2147483648", true, Fault::range},
                      FaultCase{"-2147483648", true, Fault::none}, FaultCase{"99999999999", true, Fault::range},
                      FaultCase{"99999999999x", true, Fault::syntax}, FaultCase{"7.5", false, Fault::none},
                      FaultCase{"7.x", false, Fault::syntax}, FaultCase{"1.5.0", false, Fault::syntax},
                      FaultCase{"1e41", false, Fault::range}, FaultCase{"-1d42", false, Fault::range},
                      FaultCase{"1e-99", false, Fault::none}, FaultCase{"1e", false, Fault::syntax}));

TEST(FixedColumns, TraceHoldsEachFieldUpToTheOneThatFailed) {
  Layout layout("(A6,1X,A16,1X,A6,1X,6F6.0)");
  char varno[6], vrname[16], econo[6];
  float p[6] = {};
  // The third real has a letter O in place of a zero.
  std::string rec = "PC0001 EARLY HYBRID     IB0001  200.0   0.3 78O.0 700.0   8.5  38.9";
  maize::fixedcol::Trace trace;
  ASSERT_EQ(read(layout, rec,
                 {Target::of(varno), Target::of(vrname), Target::of(econo), Target::of(p[0]), Target::of(p[1]),
                  Target::of(p[2]), Target::of(p[3]), Target::of(p[4]), Target::of(p[5])},
                 &trace),
            Status::error);
  // Three texts and three reals, the failed one included. Skipped columns leave no entry, and
  // neither do the reals after the failure.
  ASSERT_EQ(trace.fields.size(), 6u);
  const maize::fixedcol::Seen& code = trace.fields[2];
  // Columns count from 1: 6 + 1 + 16 + 1 = 24 columns come before this field, so it starts at 25.
  EXPECT_EQ((std::pair(code.first, code.item.width)), (std::pair(25, 6)));
  EXPECT_EQ(code.text, "IB0001");
  EXPECT_EQ(std::get<std::string>(code.value), "IB0001");
  EXPECT_EQ(std::get<float>(trace.fields[3].value), 200.0f);
  const maize::fixedcol::Seen& bad = trace.fields[5];
  // The reals start at column 32 and are 6 wide, so the third begins at 32 + 12 = 44.
  EXPECT_EQ((std::tuple(bad.first, bad.item.width, bad.item.decimals)), (std::tuple(44, 6, 0)));
  EXPECT_EQ(bad.text, " 78O.0");
  EXPECT_EQ(bad.fault, Fault::syntax);
  // A failed field keeps its raw text and its fault but holds no value.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(bad.value));
}

TEST(FixedColumns, CutsTheCultivarRecordIntoTextAndReals) {
  Layout layout("(A6,1X,A16,1X,A6,1X,6F6.0)");
  char varno[6], vrname[16], econo[6];
  float p[6];
  // The layout covers 6 + 1 + 16 + 1 + 6 + 1 + 36 = 67 columns, and the word behind them is never
  // read.
  std::string rec = "PC0001 EARLY HYBRID     IB0001  200.0   0.3 800.0 700.0   8.5  38.9 ignored";
  ASSERT_EQ(read(layout, rec,
                 {Target::of(varno), Target::of(vrname), Target::of(econo), Target::of(p[0]), Target::of(p[1]),
                  Target::of(p[2]), Target::of(p[3]), Target::of(p[4]), Target::of(p[5])}),
            Status::ok);
  // Text receivers are padded with blanks and get no terminating NUL, so the length has to be
  // given.
  EXPECT_EQ(std::string(varno, 6), "PC0001");
  EXPECT_EQ(std::string(vrname, 16), "EARLY HYBRID    ");
  EXPECT_EQ(std::string(econo, 6), "IB0001");
  const float want[6] = {200.0f, 0.3f, 800.0f, 700.0f, 8.5f, 38.9f};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(p[i], want[i]) << i;

  // A short line: missing text is blank, missing numbers are zero.
  ASSERT_EQ(read(layout, " X",
                 {Target::of(varno), Target::of(vrname), Target::of(econo), Target::of(p[0]), Target::of(p[1]),
                  Target::of(p[2]), Target::of(p[3]), Target::of(p[4]), Target::of(p[5])}),
            Status::ok);
  EXPECT_EQ(std::string(varno, 6), " X    ");
  EXPECT_EQ(std::string(econo, 6), "      ");
  // Held 38.9 from the read before, so the zero was really stored.
  EXPECT_EQ(p[5], 0.0f);
}

TEST(FixedColumns, RepeatedGroupSkipsAColumnBeforeEachField) {
  Layout layout("(A6,1X,A16,1X,9(1X,F5.1))");
  // The group is unrolled when the layout is parsed: four items in front, then nine pairs of a
  // skip and a real. Skips take no target, so the reads below pass 2 + 9 targets.
  ASSERT_EQ(layout.items().size(), 4u + 18u);
  char code[6], name[16];
  float v[9];
  std::string rec = "IB0001 GENERIC             8.0  34.0  34.0  12.5   4.0   6.0 170.0   4.5   0.8";
  ASSERT_EQ(read(layout, rec,
                 {Target::of(code), Target::of(name), Target::of(v[0]), Target::of(v[1]), Target::of(v[2]),
                  Target::of(v[3]), Target::of(v[4]), Target::of(v[5]), Target::of(v[6]), Target::of(v[7]),
                  Target::of(v[8])}),
            Status::ok);
  EXPECT_EQ(v[0], 8.0f);
  EXPECT_EQ(v[6], 170.0f);
  EXPECT_EQ(v[8], 0.8f);
  // A bad field stops the read; the fields before it are stored.
  v[1] = -1.0f;
  // Index 33 is column 34. The second real covers columns 32 to 36, so its text becomes " 3x.0".
  rec[33] = 'x';
  EXPECT_EQ(read(layout, rec,
                 {Target::of(code), Target::of(name), Target::of(v[0]), Target::of(v[1]), Target::of(v[2]),
                  Target::of(v[3]), Target::of(v[4]), Target::of(v[5]), Target::of(v[6]), Target::of(v[7]),
                  Target::of(v[8])}),
            Status::error);
  EXPECT_EQ(v[1], -1.0f);
}

TEST(FixedColumns, TextWidthAgainstReceiverLength) {
  char four[4];
  EXPECT_EQ(read(Layout("(A6)"), "abcdef", {Target::of(four)}), Status::ok);
  EXPECT_EQ(std::string(four, 4), "cdef");  // the rightmost characters of a wider field
  EXPECT_EQ(read(Layout("(A2)"), "abcdef", {Target::of(four)}), Status::ok);
  EXPECT_EQ(std::string(four, 4), "ab  ");
  // Without a width the field is as wide as its receiver, here four characters.
  EXPECT_EQ(read(Layout("(A)"), "abcdef", {Target::of(four)}), Status::ok);
  EXPECT_EQ(std::string(four, 4), "abcd");
}

TEST(FixedColumns, SlashLeavesATextBufferAtEndOfFile) {
  char a[3];
  // The slash asks for the next line, and a string holds just one.
  EXPECT_EQ(read(Layout("(/,A3)"), "abc", {Target::of(a)}), Status::eof);
}

TEST(FixedColumns, BadLayoutsAndMismatchedTargetsAreRejected) {
  // Besides broken syntax, zero widths and zero repeats, the last two entries are well formed but
  // ask for too much: the nested repeats would unroll to 9999 x 9999 x 9999 columns.
  for (const char* bad : {"", "I5", "(I5", "(I0)", "(Q5)", "(F5)", "(F5.)", "(2(I5)", "(I5))", "(0I5)",
                          "(9999(9999(9999X)))", "(99999X)"})
    EXPECT_THROW(Layout{bad}, std::invalid_argument) << bad;
  float f;
  int i;
  Layout two("(I5,F5.1)");
  // The targets must match the layout in number and type. Too few, swapped types and too many are
  // caller errors and throw, whereas bad data only changes the status.
  EXPECT_THROW(read(two, "", {Target::of(i)}), std::logic_error);
  EXPECT_THROW(read(two, "", {Target::of(f), Target::of(i)}), std::logic_error);
  EXPECT_THROW(read(two, "", {Target::of(i), Target::of(f), Target::of(f)}), std::logic_error);
}

TEST(FixedColumns, UnitReadsFollowSlashesAndReportEndOfFile) {
  // mkdtemp writes the final name into this array, so it cannot be a string literal.
  char dir[] = "/tmp/mz-fixedcol-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/run.inp";
  {
    // The inner block closes the stream, so the text is on disk before the unit opens the file.
    std::ofstream out(path, std::ios::binary);
    for (int i = 1; i <= 6; ++i) out << "line " << i << "\n";
    out << "CROP           MZ.CRP       crop/\r\n";
    out << "bad  x\n";
    out << "last";  // no line end
  }
  const int unit = 77;
  ASSERT_TRUE(maize::units::open_read(unit, path));
  char name[12], dirname[80];
  // Six slashes pass the six numbered lines, and the fields then come from the seventh.
  ASSERT_EQ(read_unit(Layout("(//////,15X,A12,1X,A80)"), unit, {Target::of(name), Target::of(dirname)}),
            Status::ok);
  EXPECT_EQ(std::string(name, 12), "MZ.CRP      ");
  EXPECT_EQ(std::string(dirname, 80), "crop/" + std::string(75, ' '));  // CR of CRLF is no text
  int n = 0;
  // Column 6 of the next line is an x. The failed read has still used up that line, so the
  // following read gets the last one.
  EXPECT_EQ(read_unit(Layout("(5X,I1)"), unit, {Target::of(n)}), Status::error);
  char last[4];
  EXPECT_EQ(read_unit(Layout("(A4)"), unit, {Target::of(last)}), Status::ok);
  EXPECT_EQ(std::string(last, 4), "last");
  EXPECT_EQ(read_unit(Layout("(A4)"), unit, {Target::of(last)}), Status::eof);
  maize::units::close(unit);
  EXPECT_EQ(read_unit(Layout("(A4)"), unit, {Target::of(last)}), Status::eof);  // nothing open

  ASSERT_TRUE(maize::units::open_read(unit, path));
  // The file has nine lines and nine slashes pass them all, which leaves none for the field.
  EXPECT_EQ(read_unit(Layout("(/////////,A4)"), unit, {Target::of(last)}), Status::eof);
  maize::units::close(unit);

  // A trace gives the fields' lines below the first and the last line read.
  ASSERT_TRUE(maize::units::open_read(unit, path));
  maize::fixedcol::Trace trace;
  ASSERT_EQ(read_unit(Layout("(//////,15X,A12,1X,A80)"), unit, {Target::of(name), Target::of(dirname)}, &trace),
            Status::ok);
  EXPECT_EQ(trace.line, "CROP           MZ.CRP       crop/");
  ASSERT_EQ(trace.fields.size(), 2u);
  // Six lines below the first one read, and 15 + 12 + 1 columns in front put the field at column
  // 29.
  EXPECT_EQ((std::tuple(trace.fields[1].line, trace.fields[1].first, trace.fields[1].item.width)),
            (std::tuple(6, 29, 80)));
  EXPECT_EQ(maize::units::lines_read(unit), 7);
  maize::units::close(unit);
  std::remove(path.c_str());
  rmdir(dir);
}

}  // namespace
