/*
 * Tests the reading of a run's input. The run-input file names a crop file and an ecotype file,
 * and load_run takes all three in that order into a PhenologyState and five outputs, or throws a
 * LoadError that carries a code. The Loading fixture gives each test its own copy of the run as
 * working directory, and a test edits those files before it loads them. The report tests turn
 * findings into text with shown and compare strings. The state record, the working directory and
 * the open units belong to the whole process, so the fixture resets them around each test.
 */
#include "maize/loading.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "maize/params.h"
#include "maize/state.h"
#include "maize/units.h"

namespace {

namespace fs = std::filesystem;

std::string text(const char* field, std::size_t len) { return std::string(field, len); }
// Blank-pads to a fixed column width. s may have at most len characters: a longer one would wrap
// the unsigned subtraction and ask for a huge string.
std::string padded(const std::string& s, std::size_t len) { return s + std::string(len - s.size(), ' '); }

// One ecotype record: code, name, nine values, then the optional tsen and
// cday columns (80-84, 86-90) as written.
std::string eco_record(const std::string& code, const std::string& tsen = "", const std::string& cday = "") {
  // 6 + 1 + 16 + 1 makes 24 columns, so the nine six-wide values fill columns 25-78 and an
  // optional tsen lands on column 80 after one blank.
  std::string r = padded(code, 6) + " " + padded("NAME", 16) + " ";
  for (int i = 0; i < 9; ++i) r += "   2.5";
  // tsen is padded to five even when it is empty, otherwise a cday given alone would slide left
  // out of columns 86-90.
  if (!tsen.empty() || !cday.empty()) r += " " + padded(tsen, 5) + " " + cday;
  return r;
}

// Splits at the newline only. Binary mode keeps a carriage return as the last character of a line,
// and a missing final newline leaves no trace in the result.
std::vector<std::string> lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> v;
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

// Replaces the whole file and ends each line with eol, the last one too. A test that needs a file
// without a final newline has to write it itself.
void write_lines(const std::string& path, const std::vector<std::string>& v, const char* eol = "\n") {
  std::ofstream out(path, std::ios::binary);
  for (const auto& l : v) out << l << eol;
}

// Change the lines of a file of the run.
void edit(const std::string& path, const std::function<void(std::vector<std::string>&)>& f) {
  auto v = lines(path);
  f(v);
  write_lines(path, v);
}

// Cuts the file after its first n lines. n should not exceed the number of lines, because resize
// would then append empty ones.
void keep_first(const std::string& path, std::size_t n) {
  auto v = lines(path);
  v.resize(n);
  write_lines(path, v);
}

// What a loading leaves: the state (every byte), the five outputs and the code.
struct Outcome {
  maize::PhenologyState s;
  int yremrg = -1, cday = -1;
  float rue = -1.0f, kcan = -1.0f, tsen = -1.0f;
  std::string code;
};

// Loads run 1 into a state of its own instead of maize::pstate, with or without a report, so that
// two loadings of the same files can be compared. A failure ends up in code, which stays empty on
// success.
Outcome load_with(maize::LoadReport* report) {
  Outcome o;
  // Zeroing the raw bytes also fixes the padding between members. Without it the memcmp of two
  // states could differ where no value does.
  std::memset(static_cast<void*>(&o.s), 0, sizeof o.s);
  // The file name has to be in the state before load_run, which gets no run identifier of its own.
  maize::form_fileio(1, o.s.fileio);
  try {
    maize::load_run(o.s, &o.yremrg, &o.rue, &o.kcan, &o.tsen, &o.cday, maize::units::working_directory, report);
  } catch (const maize::LoadError& e) {
    o.code = e.code();
  }
  // A successful loading leaves unit 10 open, so it is closed here and the next load_with starts
  // with no unit in use.
  maize::units::close_all();
  return o;
}

// A finding in one line: kind, name, line, columns, format, text or value,
// fault (and errno), code.
std::string shown(const maize::Finding& f) {
  // Both tables are indexed by the enum values of the finding, so their order has to follow the
  // order of the enumerators. Fault 0 means none and is not printed.
  static const char* kinds[] = {"open", "section", "record", "field"};
  static const char* faults[] = {"",       "end",       "no_name",     "nul_in_name", "system",
                                 "directory", "not_regular", "unreadable", "syntax",      "range"};
  std::ostringstream o;
  o << kinds[f.kind] << " " << f.name << " " << f.line;
  // Only findings of a field carry columns. A first column of 0 marks an open, section or record
  // finding, which then shows just its kind, name and line.
  if (f.first) o << " " << f.first << "-" << f.last << " " << f.format << " '" << f.text << "'";
  // A text field holds neither an int nor a float and gets no "=" part. Floats print with the
  // stream's default six digits, so 38.9f appears as 38.9.
  if (const int* i = std::get_if<int>(&f.value)) o << " = " << *i;
  if (const float* r = std::get_if<float>(&f.value)) o << " = " << *r;
  if (f.fault) o << " " << faults[f.fault];
  if (f.error) o << " errno " << f.error;
  if (!f.code.empty()) o << " [" << f.code << "]";
  return o.str();
}

// A copy of the run in tests/cpp/data/run1 (run-input "TALVO 1.INP",
// crop/MZ.CRP, eco/MZ.ECO) in a fresh directory that is the working
// directory for the test.
class Loading : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so the template has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/mz-loading-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::copy(fs::path(MZ_TEST_DATA) / "run1", dir_, fs::copy_options::recursive);
    old_cwd_ = fs::current_path();
    // The tests and the loading use relative paths, so the change of directory is what points them
    // at the copy instead of the data in the source tree.
    fs::current_path(dir_);
    // The state record is global to the process. A fresh one keeps the values of an earlier test
    // from passing as loaded ones.
    maize::pstate = maize::PhenologyState{};
    set_fileid(1);
  }
  // Units are closed while their files still exist, and the old working directory is restored
  // before the temporary one is removed, so the process is never left in a deleted directory.
  void TearDown() override {
    maize::units::close_all();
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
  }

  void set_fileid(int id) { maize::form_fileio(id, maize::pstate.fileio); }

  // Leaves out the last two arguments that load_with gives, so these tests run load_run with its
  // defaults for the directory and the report.
  void load() { maize::load_run(maize::pstate, &yremrg, &rue, &kcan, &tsen, &cday); }

  // The code of the failure, "" on success; every unit of the loading is
  // closed after a failure.
  std::string load_code() {
    try {
      load();
    } catch (const maize::LoadError& e) {
      // The line for the user is the code with one blank in front, for example " A5".
      EXPECT_EQ(e.line(), " " + e.code());
      EXPECT_FALSE(maize::units::is_open(21) || maize::units::is_open(16) || maize::units::is_open(10));
      return e.code();
    }
    return "";
  }

  // Outputs of load_run. The -1 stays in place when the loading does not reach them, which the
  // blank econo test relies on.
  int yremrg = -1, cday = -1;
  float rue = -1.0f, kcan = -1.0f, tsen = -1.0f;
  fs::path dir_, old_cwd_;
};

// Paths relative to the fixture's directory. The blank in the run-input name is part of it:
// identifier 1 is set right-justified in two columns.
const char* run = "TALVO 1.INP";
const char* crop = "crop/MZ.CRP";
const char* eco = "eco/MZ.ECO";

// The identifier takes exactly two columns: 1 gives " 1", -9 fits as "-9", while -10 and 100 need
// three characters and become two asterisks. The lowest int is written as a subtraction because
// its digits alone do not fit an int literal.
TEST(FileIo, RunIdentifierInTwoColumns) {
  const struct {
    int id;
    const char* name;
  } cases[] = {{1, "TALVO 1.INP"}, {10, "TALVO10.INP"}, {99, "TALVO99.INP"}, {0, "TALVO 0.INP"},
               {-1, "TALVO-1.INP"}, {-9, "TALVO-9.INP"}, {-10, "TALVO**.INP"}, {100, "TALVO**.INP"},
               {-2147483647 - 1, "TALVO**.INP"}};
  for (auto c : cases) {
    char fileio[30];
    maize::form_fileio(c.id, fileio);
    // The buffer is compared over all 30 characters, since it is blank-filled and not ended by a
    // NUL.
    EXPECT_EQ(text(fileio, 30), padded(c.name, 30)) << c.id;
  }
}

// Text fields are compared at their full width with trailing blanks, and numbers with exact
// equality, so a value such as 0.3 has to convert to the same float as the literal in the test.
TEST_F(Loading, ReadsEveryValueOfTheRun) {
  ASSERT_EQ(load_code(), "");
  const auto& s = maize::pstate;
  EXPECT_EQ(s.noutdo, 20);
  EXPECT_EQ(text(s.files, 12), "MZ.CRP      ");
  EXPECT_EQ(text(s.pathsr, 80), padded("crop/", 80));
  EXPECT_EQ(text(s.filee, 12), "MZ.ECO      ");
  EXPECT_EQ(text(s.filec, 12), "MZ.CUL      ");
  EXPECT_EQ(text(s.filecc, 92), padded("crop/MZ.CRP", 92));
  EXPECT_EQ(text(s.filegc, 92), padded("eco/MZ.ECO", 92));  // directory cut at its first blank
  EXPECT_EQ(yremrg, 2026140);
  EXPECT_EQ(s.pltpop, 7.5f);
  EXPECT_EQ(s.sdepth, 5.0f);
  EXPECT_EQ(text(s.varno, 6), "PC0001");
  EXPECT_EQ(text(s.vrname, 16), "EARLY HYBRID    ");
  EXPECT_EQ(text(s.econo, 6), "IB0001");
  EXPECT_EQ(s.p1, 200.0f);
  EXPECT_EQ(s.p2, 0.3f);
  EXPECT_EQ(s.p5, 800.0f);
  EXPECT_EQ(s.g2, 700.0f);
  EXPECT_EQ(s.g3, 8.5f);
  EXPECT_EQ(s.phint, 38.9f);
  EXPECT_EQ(s.dsgt, 20.0f);
  EXPECT_EQ(s.dget, 150.0f);
  EXPECT_EQ(s.swcg, 0.02f);
  // The upper-case IB0001 record, not the lower-case one before it.
  EXPECT_EQ(text(s.ecotyp, 6), "IB0001");
  EXPECT_EQ(text(s.econam, 16), "GENERIC         ");
  EXPECT_EQ(s.tbase, 8.0f);
  EXPECT_EQ(s.topt, 34.0f);
  EXPECT_EQ(s.ropt, 34.0f);
  EXPECT_EQ(s.p2o, 12.5f);
  EXPECT_EQ(s.djti, 4.0f);
  EXPECT_EQ(s.gdde, 6.0f);
  EXPECT_EQ(s.dsgft, 170.0f);
  EXPECT_EQ(rue, 4.5f);
  EXPECT_EQ(kcan, 0.8f);
  EXPECT_EQ(tsen, 3.0f);
  EXPECT_EQ(cday, 20);
  // After a success units 21 and 16 are closed but unit 10 stays open. Code that loads again in
  // the same process has to close it first.
  EXPECT_FALSE(maize::units::is_open(21));
  EXPECT_FALSE(maize::units::is_open(16));
  EXPECT_TRUE(maize::units::is_open(10));
}

TEST_F(Loading, CrlfLineEndsAndNoFinalNewline) {
  // lines(f) is evaluated before write_lines opens the file for writing, so reading and rewriting
  // the same path in one call is in order.
  for (const char* f : {run, crop, eco}) write_lines(f, lines(f), "\r\n");
  auto e = lines(eco);
  // The ecotype file is rewritten a second time, now as its first line and one record with no line
  // end at all, so the match ends at the end of the file.
  std::ofstream out(eco, std::ios::binary);
  out << e[0] << "\r\n" << eco_record("IB0001", "  4.0", "    9");  // the match is the last line
  // Closing flushes the buffered text. Without it the loading could read an empty or partial file.
  out.close();
  ASSERT_EQ(load_code(), "");
  EXPECT_EQ(text(maize::pstate.filecc, 92), padded("crop/MZ.CRP", 92));
  EXPECT_EQ(maize::pstate.swcg, 0.02f);
  EXPECT_EQ(tsen, 4.0f);
  EXPECT_EQ(cday, 9);
}

// One way to spoil the run and the code that must follow. make runs after SetUp, inside the
// temporary directory, and may change or remove any of the three files.
struct ErrorCase {
  const char* what;
  const char* code;
  std::function<void()> make;
};

// GoogleTest finds this overload when it prints a parameter. The description then appears in
// messages instead of the raw bytes of the struct.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.what; }

// Joins the run fixture to the table of cases. Two tests run over the same table, one for the code
// alone and one for the report.
class LoadingErrors : public Loading, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(LoadingErrors, ExitCode) {
  GetParam().make();
  EXPECT_EQ(load_code(), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LoadingErrors,
    ::testing::Values(
        ErrorCase{"no run-input file", "A5", [] { fs::remove(run); }},
        ErrorCase{"run-input is a directory", "A5", [] { fs::remove(run); fs::create_directory(run); }},
        ErrorCase{"six lines", "A2", [] { keep_first(run, 6); }},
        ErrorCase{"seven lines", "A3", [] { keep_first(run, 7); }},
        ErrorCase{"eight lines", "A4", [] { keep_first(run, 8); }},
        ErrorCase{"no planting section", "A2", [] { edit(run, [](auto& v) { v[11] = "*PLANXING"; }); }},
        ErrorCase{"planting section before line 10", "A2",
                  [] { edit(run, [](auto& v) { v[4] = v[11]; v[11] = "*OTHER"; }); }},
        ErrorCase{"bad plant population", "A3", [] { edit(run, [](auto& v) { v[12][27] = 'x'; }); }},
        ErrorCase{"NUL in the sowing depth", "A3", [] { edit(run, [](auto& v) { v[12][57] = '\0'; }); }},
        ErrorCase{"comment with text after *PLANT", "A3",
                  [] { edit(run, [](auto& v) { v.insert(v.begin() + 12, "! planting date and depth"); }); }},
        ErrorCase{"cultivars before planting", "A5",
                  [] { edit(run, [](auto& v) { std::swap(v[11], v[13]); std::swap(v[12], v[14]); }); }},
        ErrorCase{"no cultivar section", "A5", [] { keep_first(run, 13); }},
        ErrorCase{"no cultivar record", "A5", [] { keep_first(run, 14); }},
        ErrorCase{"bad cultivar value", "A5", [] { edit(run, [](auto& v) { v[14][40] = '/'; }); }},
        ErrorCase{"no crop file", "A6", [] { fs::remove(crop); }},
        ErrorCase{"crop path is a directory", "A6", [] { edit(run, [](auto& v) { v[6].replace(15, 6, "      "); }); }},
        ErrorCase{"no seed section", "b", [] { edit(crop, [](auto& v) { v[2] = "*SEEDS"; }); }},
        ErrorCase{"bad dsgt", "A3", [] { edit(crop, [](auto& v) { v[10][12] = 'z'; }); }},
        ErrorCase{"bad swcg", "A3", [] { edit(crop, [](auto& v) { v[12][15] = '-'; }); }},
        ErrorCase{"no ecotype file", "A3", [] { fs::remove(eco); }},
        ErrorCase{"ecotype directory not cut", "A3",
                  [] { edit(run, [](auto& v) { v[7] = v[7].substr(0, 32) + "_"; }); }},
        ErrorCase{"blank econo, no ecotype file", "A3",
                  [] {
                    // The file is removed as well as econo blanked. The A3 shows that the ecotype
                    // file is opened even when no record is wanted from it.
                    fs::remove(eco);
                    edit(run, [](auto& v) { v[14].replace(24, 6, "      "); });
                  }},
        ErrorCase{"malformed record before the match", "A3",
                  [] { edit(eco, [](auto& v) { v[2][28] = 'x'; }); }},
        ErrorCase{"no matching record", "A3", [] { edit(run, [](auto& v) { v[14].replace(24, 6, "IB9999"); }); }},
        ErrorCase{"code differs in case only", "A3",
                  [] { edit(run, [](auto& v) { v[14].replace(24, 6, "Ib0001"); }); }}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so "six lines" becomes
      // six_lines. Two descriptions that map to the same name would clash.
      std::string n;
      // isalnum is undefined for negative values, hence the cast to unsigned char.
      for (char c : std::string(info.param.what)) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return n;
    });

// The same table with a report: the same state and code as without one,
// and the code at the report's last finding only.
TEST_P(LoadingErrors, ReportEndsAtTheCodeAndChangesNothing) {
  // The files are spoiled once and then only read, so the three loadings below see the same input.
  GetParam().make();
  Outcome plain = load_with(nullptr);
  maize::LoadReport report;
  Outcome reported = load_with(&report);
  EXPECT_EQ(reported.code, GetParam().code);
  // Covers the fields filled before the failure as well: a report must not change how far the
  // state was written.
  EXPECT_EQ(std::memcmp(&plain.s, &reported.s, sizeof plain.s), 0);
  EXPECT_EQ(plain.code, reported.code);
  // Stops here on an empty report, because back() below needs at least one finding.
  ASSERT_FALSE(report.findings.empty());
  // Written as i + 1 < size() so that the unsigned size is never lowered below zero. The last
  // finding is left out, as it alone carries the code.
  for (std::size_t i = 0; i + 1 < report.findings.size(); ++i)
    EXPECT_EQ(report.findings[i].code, "") << shown(report.findings[i]);
  EXPECT_EQ(report.findings.back().code, GetParam().code) << shown(report.findings.back());
  // inspect_parameters gives the same findings on a fresh parameter set.
  maize::LoadReport inspected = maize::inspect_parameters(1);
  EXPECT_EQ(inspected.code, GetParam().code);
  // Only the number of findings is compared here; the ReportStops table checks the text of the
  // last one.
  EXPECT_EQ(inspected.findings.size(), report.findings.size());
  EXPECT_FALSE(maize::units::is_open(10) || maize::units::is_open(16) || maize::units::is_open(21));
}

TEST_F(Loading, ReportOfARunThatLoads) {
  maize::LoadReport report;
  Outcome reported = load_with(&report);
  Outcome plain = load_with(nullptr);
  ASSERT_EQ(reported.code, "");
  EXPECT_EQ(std::memcmp(&plain.s, &reported.s, sizeof plain.s), 0);
  EXPECT_EQ((std::tuple(plain.yremrg, plain.rue, plain.kcan, plain.tsen, plain.cday)),
            (std::tuple(reported.yremrg, reported.rue, reported.kcan, reported.tsen, reported.cday)));
  std::vector<std::string> got;
  for (const auto& f : report.findings) got.push_back(f.file + ": " + shown(f));
  const std::vector<std::string> want = {
      "TALVO 1.INP: open run-input 0",
      "TALVO 1.INP: record crop name 7",
      "TALVO 1.INP: field files 7 16-27 A12 'MZ.CRP      '",
      "TALVO 1.INP: field pathsr 7 29-108 A80 '" + padded("crop/", 80) + "'",
      "TALVO 1.INP: record ecotype name 8",
      "TALVO 1.INP: field filee 8 16-27 A12 'MZ.ECO      '",
      "TALVO 1.INP: field pather 8 29-108 A80 '" + padded("eco/ the directory ends at its first blank", 80) + "'",
      "TALVO 1.INP: record unused name 9",
      "TALVO 1.INP: field filec 9 16-27 A12 'MZ.CUL      '",
      "TALVO 1.INP: field pathcr 9 29-108 A80 '" + padded("cul/", 80) + "'",
      "TALVO 1.INP: section *PLANT 12",
      "TALVO 1.INP: record planting 13",
      "TALVO 1.INP: field yremrg 13 12-18 I7 '2026140' = 2026140",
      "TALVO 1.INP: field pltpop 13 26-30 F5.2 ' 7.50' = 7.5",
      "TALVO 1.INP: field sdepth 13 56-60 F5.2 ' 5.00' = 5",
      "TALVO 1.INP: section *CULTI 14",
      "TALVO 1.INP: record cultivar 15",
      "TALVO 1.INP: field varno 15 1-6 A6 'PC0001'",
      "TALVO 1.INP: field vrname 15 8-23 A16 'EARLY HYBRID    '",
      "TALVO 1.INP: field econo 15 25-30 A6 'IB0001'",
      "TALVO 1.INP: field p1 15 32-37 F6.0 ' 200.0' = 200",
      "TALVO 1.INP: field p2 15 38-43 F6.0 '   0.3' = 0.3",
      "TALVO 1.INP: field p5 15 44-49 F6.0 ' 800.0' = 800",
      "TALVO 1.INP: field g2 15 50-55 F6.0 ' 700.0' = 700",
      "TALVO 1.INP: field g3 15 56-61 F6.0 '   8.5' = 8.5",
      "TALVO 1.INP: field phint 15 62-67 F6.0 '  38.9' = 38.9",
      "crop/MZ.CRP: open crop 0",
      "crop/MZ.CRP: section *SEED  3",
      "crop/MZ.CRP: record seed 11",
      "crop/MZ.CRP: field dsgt 11 10-16 F7.3 ' 20.000' = 20",
      "crop/MZ.CRP: record seed 12",
      "crop/MZ.CRP: field dget 12 10-16 F7.3 '150.000' = 150",
      "crop/MZ.CRP: record seed 13",
      "crop/MZ.CRP: field swcg 13 10-16 F7.3 '  0.020' = 0.02",
      "eco/MZ.ECO: open ecotype 0",
      "eco/MZ.ECO: record ecotype 3",
      "eco/MZ.ECO: field ecotyp 3 1-6 A6 'DFAULT'",
  };
  // Guards the indexing below and the step back of four from the end.
  ASSERT_GE(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << i;
  // Every ecotype record read, in full, up to the match and its two optional fields.
  std::vector<std::string> tail(got.end() - 4, got.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"eco/MZ.ECO: field rue 6 68-72 F5.1 '  4.5' = 4.5",
                                           "eco/MZ.ECO: field kcan 6 74-78 F5.1 '  0.8' = 0.8",
                                           "eco/MZ.ECO: field tsen 6 80-84 F5.0 '  3.0' = 3",
                                           "eco/MZ.ECO: field cday 6 86-90 I5 '   20' = 20"}));
  int records = 0;
  for (const auto& f : report.findings) records += f.kind == maize::Finding::record && f.name == "ecotype";
  EXPECT_EQ(records, 3);
  // The record's line as read: the buffer for the lines the section reading delivers.
  EXPECT_EQ(report.findings[1].text, "CROP           MZ.CRP       crop/");
  EXPECT_EQ(report.findings[28].text, padded("DSGT      20.000", 80));
}

// Like ErrorCase, but expects the whole last finding as text, so the place and the kind of fault
// are checked along with the code.
struct StopCase {
  const char* what;
  std::function<void()> make;
  std::string last;  // the last finding, shown
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.what; }

class ReportStops : public Loading, public ::testing::WithParamInterface<StopCase> {};

// Where a failed loading stops: the finding that names the fault.
TEST_P(ReportStops, AtTheFault) {
  GetParam().make();
  // Loads run 1 without touching maize::pstate, the outputs or the working directory of the
  // fixture.
  maize::LoadReport report = maize::inspect_parameters(1);
  ASSERT_FALSE(report.findings.empty());
  const maize::Finding& f = report.findings.back();
  EXPECT_EQ(f.file + ": " + shown(f), GetParam().last);
  // The report's own code repeats that of its last finding.
  EXPECT_EQ(report.code, f.code);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReportStops,
    ::testing::Values(
        StopCase{"no run-input file", [] { fs::remove(run); },
                 "TALVO 1.INP: open run-input 0 system errno " + std::to_string(ENOENT) + " [A5]"},
        StopCase{"run-input is a directory", [] { fs::remove(run); fs::create_directory(run); },
                 "TALVO 1.INP: open run-input 0 directory [A5]"},
        StopCase{"six lines", [] { keep_first(run, 6); }, "TALVO 1.INP: record crop name 7 end [A2]"},
        StopCase{"eight lines", [] { keep_first(run, 8); }, "TALVO 1.INP: record unused name 9 end [A4]"},
        StopCase{"no planting section", [] { edit(run, [](auto& v) { v[11] = "*PLANXING"; }); },
                 "TALVO 1.INP: section *PLANT 17 end [A2]"},
        StopCase{"bad plant population", [] { edit(run, [](auto& v) { v[12][27] = 'x'; }); },
                 "TALVO 1.INP: field pltpop 13 26-30 F5.2 ' 7x50' syntax [A3]"},
        StopCase{"plant population out of range", [] { edit(run, [](auto& v) { v[12].replace(25, 5, " 9e99"); }); },
                 "TALVO 1.INP: field pltpop 13 26-30 F5.2 ' 9e99' range [A3]"},
        StopCase{"no planting record", [] { keep_first(run, 12); }, "TALVO 1.INP: record planting 13 end [A3]"},
        StopCase{"no cultivar record", [] { keep_first(run, 14); }, "TALVO 1.INP: record cultivar 15 end [A5]"},
        StopCase{"bad cultivar value", [] { edit(run, [](auto& v) { v[14][40] = '/'; }); },
                 "TALVO 1.INP: field p2 15 38-43 F6.0 '   /.3' syntax [A5]"},
        StopCase{"crop path is a directory", [] { edit(run, [](auto& v) { v[6].replace(15, 6, "      "); }); },
                 "crop/: open crop 0 directory [A6]"},
        StopCase{"crop name empty", [] { edit(run, [](auto& v) { v[6].resize(15); }); }, ": open crop 0 no_name [A6]"},
        StopCase{"no seed section", [] { edit(crop, [](auto& v) { v[2] = "*SEEDS"; }); },
                 "crop/MZ.CRP: section *SEED  16 end [b]"},
        StopCase{"bad swcg", [] { edit(crop, [](auto& v) { v[12][15] = '-'; }); },
                 "crop/MZ.CRP: field swcg 13 10-16 F7.3 '  0.02-' syntax [A3]"},
        // Nothing follows the header: the buffer holds no line of this file.
        StopCase{"seed header is the last line", [] { keep_first(crop, 3); },
                 "crop/MZ.CRP: field dsgt 0 10-16 F7.3 '" + std::string(7, '\0') + "' syntax [A3]"},
        StopCase{"no ecotype file", [] { fs::remove(eco); },
                 "eco/MZ.ECO: open ecotype 0 system errno " + std::to_string(ENOENT) + " [A3]"},
        StopCase{"malformed record before the match", [] { edit(eco, [](auto& v) { v[2][28] = 'x'; }); },
                 "eco/MZ.ECO: field tbase 3 26-30 F5.1 '  8x0' syntax [A3]"},
        StopCase{"no matching record", [] { edit(run, [](auto& v) { v[14].replace(24, 6, "IB9999"); }); },
                 "eco/MZ.ECO: record ecotype 8 end [A3]"},
        StopCase{"end mark before the match", [] { edit(eco, [](auto& v) { v[3] = "\x1a"; }); },
                 "eco/MZ.ECO: record ecotype 4 end [A3]"}),
    [](const auto& info) {
      std::string n;
      for (char c : std::string(info.param.what)) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return n;
    });

// Same input as the plain test of a seed section cut by the end of the file, here checked for the
// line number and text that the report gives.
TEST_F(Loading, ReportOfAShortSeedSectionNamesTheLinesRead) {
  // Four data lines, then a comment and the end: that comment is the line
  // the buffer holds for all three values.
  edit(crop, [](auto& v) {
    v.resize(10);
    v.push_back("!        12.500");
  });
  maize::LoadReport report = maize::inspect_parameters(1);
  ASSERT_EQ(report.code, "");
  std::vector<std::string> seeds;
  // The run-input and ecotype fields are filtered out by file name, which leaves the three seed
  // values.
  for (const auto& f : report.findings)
    if (f.kind == maize::Finding::field && f.file == crop) seeds.push_back(shown(f));
  EXPECT_EQ(seeds, (std::vector<std::string>{"field dsgt 11 10-16 F7.3 '12.500 ' = 12.5",
                                             "field dget 11 10-16 F7.3 '12.500 ' = 12.5",
                                             "field swcg 11 10-16 F7.3 '12.500 ' = 12.5"}));
}

TEST_F(Loading, ReportOfOptionalFieldsGivesTheValuesUsed) {
  write_lines(eco, {eco_record("IB0001", "  0.0", "  abc")});
  maize::LoadReport report = maize::inspect_parameters(1);
  ASSERT_EQ(report.code, "");
  ASSERT_GE(report.findings.size(), 2u);
  // A finding keeps the text as written beside the value used: 0.0 is replaced by the default 6.
  // An unreadable cday gets 15 and a syntax fault, but no code, since the loading goes on.
  EXPECT_EQ(shown(report.findings[report.findings.size() - 2]), "field tsen 1 80-84 F5.0 '  0.0' = 6");
  EXPECT_EQ(shown(report.findings.back()), "field cday 1 86-90 I5 '  abc' = 15 syntax");
}

TEST(Report, UnreachableRunDirectory) {
  // Builds the report of a run whose directory could not be entered, from the run identifier and
  // the errno alone. No file is needed, so the fixture is not used.
  maize::LoadReport r = maize::unreachable_run(7, ENOENT);
  ASSERT_EQ(r.findings.size(), 1u);
  EXPECT_EQ(r.code, "A5");
  EXPECT_EQ(r.findings[0].file + ": " + shown(r.findings[0]),
            "TALVO 7.INP: open run-input 0 system errno " + std::to_string(ENOENT) + " [A5]");
}

TEST_F(Loading, RecordRightAfterTheHeaderIsTakenWhateverItHolds) {
  // A comment line whose three fields are blank is the planting record.
  edit(run, [](auto& v) { v.insert(v.begin() + 12, "!"); });
  ASSERT_EQ(load_code(), "");
  EXPECT_EQ(yremrg, 0);
  EXPECT_EQ(maize::pstate.pltpop, 0.0f);
  EXPECT_EQ(maize::pstate.sdepth, 0.0f);
}

TEST_F(Loading, ShortSeedSectionReadsOnIntoTheNextSection) {
  // Five data lines, then the next header (blank in columns 10-16) and that
  // section's first line.
  edit(crop, [](auto& v) {
    v.erase(v.begin() + 11, v.begin() + 13);
    v[11] = "*EMERG";
  });
  ASSERT_EQ(load_code(), "");
  EXPECT_EQ(maize::pstate.dsgt, 20.0f);
  EXPECT_EQ(maize::pstate.dget, 0.0f);
  EXPECT_EQ(maize::pstate.swcg, 1.0f);
}

TEST_F(Loading, SeedSectionCutByTheEndOfFileRereadsTheLastLine) {
  // Four data lines, then a comment and the end: the comment is read for
  // all three values.
  edit(crop, [](auto& v) {
    v.resize(10);
    v.push_back("!        12.500");
  });
  ASSERT_EQ(load_code(), "");
  EXPECT_EQ(maize::pstate.dsgt, 12.5f);
  EXPECT_EQ(maize::pstate.dget, 12.5f);
  EXPECT_EQ(maize::pstate.swcg, 12.5f);
}

TEST_F(Loading, FileNameJoins) {
  // All-blank crop directory: the crop file name alone.
  fs::rename(crop, "MZ.CRP");
  // Column 29 starts the directory, so a cut to 28 characters leaves only the file name on the
  // line.
  edit(run, [](auto& v) { v[6].resize(28); });
  // An ecotype directory of 80 columns without a blank is dropped.
  fs::rename(eco, "MZ.ECO");
  // The ecotype directory ends at its first blank. Eighty d's fill the field without one, so no
  // directory is taken and the file is looked up in the working directory.
  edit(run, [](auto& v) { v[7] = v[7].substr(0, 28) + std::string(80, 'd'); });
  ASSERT_EQ(load_code(), "");
  EXPECT_EQ(text(maize::pstate.filecc, 92), padded("MZ.CRP", 92));
  EXPECT_EQ(text(maize::pstate.filegc, 92), padded("MZ.ECO", 92));

  // A directory beginning with a blank is dropped as well; a crop directory
  // of all 80 columns joins to 92 characters, with no separator added.
  maize::units::close_all();
  // 2 + 77 + 1 characters fill the 80 columns. With the 12 of the file name field this gives the
  // full 92 of filecc.
  std::string dir80 = "./" + std::string(77, 'c') + "/";
  fs::create_directory(dir80);
  fs::rename("MZ.CRP", dir80 + "MZ.CRP");
  edit(run, [&](auto& v) {
    v[6] = v[6].substr(0, 28) + dir80;
    v[7] = v[7].substr(0, 28) + " eco/";
  });
  ASSERT_EQ(load_code(), "");
  EXPECT_EQ(text(maize::pstate.filecc, 92), dir80 + "MZ.CRP      ");
  EXPECT_EQ(text(maize::pstate.filegc, 92), padded("MZ.ECO", 92));
}

TEST_F(Loading, BlankEconoReadsNoEcotypeRecord) {
  edit(run, [](auto& v) { v[14].replace(24, 6, "      "); });
  // Plants values of an earlier run. They must survive, because a blank econo ends the loading
  // before any ecotype field is stored.
  maize::pstate.tbase = 1.25f;
  std::memcpy(maize::pstate.econam, "PREVIOUS RUN    ", 16);
  ASSERT_EQ(load_code(), "");
  EXPECT_EQ(text(maize::pstate.ecotyp, 6), "      ");
  EXPECT_EQ(text(maize::pstate.econam, 16), "PREVIOUS RUN    ");
  EXPECT_EQ(maize::pstate.tbase, 1.25f);
  EXPECT_EQ(rue, -1.0f);
  EXPECT_EQ(kcan, -1.0f);
  EXPECT_EQ(tsen, -1.0f);
  EXPECT_EQ(cday, -1);
  EXPECT_TRUE(maize::units::is_open(10));
}

// The two optional columns as written and the values that the loading must hand out for them.
struct DefaultCase {
  const char* tsen_cols;
  const char* cday_cols;
  float tsen;
  int cday;
};

void PrintTo(const DefaultCase& c, std::ostream* os) { *os << "'" << c.tsen_cols << "' '" << c.cday_cols << "'"; }

class EcotypeDefaults : public Loading, public ::testing::WithParamInterface<DefaultCase> {};

TEST_P(EcotypeDefaults, OptionalColumns) {
  const DefaultCase& c = GetParam();
  // The ecotype file is replaced by the one matching record, so nothing before it can affect the
  // result.
  write_lines(eco, {eco_record("IB0001", c.tsen_cols, c.cday_cols)});
  ASSERT_EQ(load_code(), "");
  EXPECT_EQ(tsen, c.tsen);
  EXPECT_EQ(cday, c.cday);
}

// tsen falls back to 6 when it is absent, unreadable, negative, zero or as tiny as 1E-7. cday
// falls back to 15 when it is absent, negative or not an integer, as with "1.5", but a written 0
// is kept.
INSTANTIATE_TEST_SUITE_P(Table, EcotypeDefaults,
                         ::testing::Values(DefaultCase{"", "", 6.0f, 15}, DefaultCase{"  0.0", "    0", 6.0f, 0},
                                           DefaultCase{"  2.5", "   -1", 2.5f, 15},
                                           DefaultCase{"1E-7", "  1.5", 6.0f, 15},
                                           DefaultCase{"   25", "  abc", 25.0f, 15},
                                           DefaultCase{"-2.0", "00030", 6.0f, 30},
                                           DefaultCase{"x", "99999", 6.0f, 99999}));

TEST_F(Loading, SecondRunInTheSameProcessRepeatsTheLoading) {
  ASSERT_EQ(load_code(), "");
  // Unit 10 is still open from the first loading and has to be free before the second.
  maize::units::close(10);
  // Columns 26-30 hold pltpop. The new value shows that the second loading reads the file again.
  edit(run, [](auto& v) { v[12].replace(25, 5, " 9.00"); });
  ASSERT_EQ(load_code(), "");
  EXPECT_EQ(maize::pstate.pltpop, 9.0f);
}

}  // namespace
