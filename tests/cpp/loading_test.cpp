#include "maize/loading.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <functional>
#include <string>
#include <vector>

#include "maize/state.h"
#include "maize/units.h"

namespace {

namespace fs = std::filesystem;

std::string text(const char* field, std::size_t len) { return std::string(field, len); }
std::string padded(const std::string& s, std::size_t len) { return s + std::string(len - s.size(), ' '); }

// One ecotype record: code, name, nine values, then the optional tsen and
// cday columns (80-84, 86-90) as written.
std::string eco_record(const std::string& code, const std::string& tsen = "", const std::string& cday = "") {
  std::string r = padded(code, 6) + " " + padded("NAME", 16) + " ";
  for (int i = 0; i < 9; ++i) r += "   2.5";
  if (!tsen.empty() || !cday.empty()) r += " " + padded(tsen, 5) + " " + cday;
  return r;
}

std::vector<std::string> lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> v;
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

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

void keep_first(const std::string& path, std::size_t n) {
  auto v = lines(path);
  v.resize(n);
  write_lines(path, v);
}

// A copy of the run in tests/cpp/data/run1 (run-input "TALVO 1.INP",
// crop/MZ.CRP, eco/MZ.ECO) in a fresh directory that is the working
// directory for the test.
class Loading : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/mz-loading-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::copy(fs::path(MZ_TEST_DATA) / "run1", dir_, fs::copy_options::recursive);
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
    maize::pstate = maize::PhenologyState{};
    set_fileid(1);
  }
  void TearDown() override {
    maize::units::close_all();
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
  }

  void set_fileid(int id) { maize::form_fileio(id, maize::pstate.fileio); }

  void load() { maize::load_run(maize::pstate, &yremrg, &rue, &kcan, &tsen, &cday); }

  // The code of the failure, "" on success; every unit of the loading is
  // closed after a failure.
  std::string load_code() {
    try {
      load();
    } catch (const maize::LoadError& e) {
      EXPECT_EQ(e.line(), " " + e.code());
      EXPECT_FALSE(maize::units::is_open(21) || maize::units::is_open(16) || maize::units::is_open(10));
      return e.code();
    }
    return "";
  }

  int yremrg = -1, cday = -1;
  float rue = -1.0f, kcan = -1.0f, tsen = -1.0f;
  fs::path dir_, old_cwd_;
};

const char* run = "TALVO 1.INP";
const char* crop = "crop/MZ.CRP";
const char* eco = "eco/MZ.ECO";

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
    EXPECT_EQ(text(fileio, 30), padded(c.name, 30)) << c.id;
  }
}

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
  EXPECT_FALSE(maize::units::is_open(21));
  EXPECT_FALSE(maize::units::is_open(16));
  EXPECT_TRUE(maize::units::is_open(10));
}

TEST_F(Loading, CrlfLineEndsAndNoFinalNewline) {
  for (const char* f : {run, crop, eco}) write_lines(f, lines(f), "\r\n");
  auto e = lines(eco);
  std::ofstream out(eco, std::ios::binary);
  out << e[0] << "\r\n" << eco_record("IB0001", "  4.0", "    9");  // the match is the last line
  out.close();
  ASSERT_EQ(load_code(), "");
  EXPECT_EQ(text(maize::pstate.filecc, 92), padded("crop/MZ.CRP", 92));
  EXPECT_EQ(maize::pstate.swcg, 0.02f);
  EXPECT_EQ(tsen, 4.0f);
  EXPECT_EQ(cday, 9);
}

struct ErrorCase {
  const char* what;
  const char* code;
  std::function<void()> make;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.what; }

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
                    fs::remove(eco);
                    edit(run, [](auto& v) { v[14].replace(24, 6, "      "); });
                  }},
        ErrorCase{"malformed record before the match", "A3",
                  [] { edit(eco, [](auto& v) { v[2][28] = 'x'; }); }},
        ErrorCase{"no matching record", "A3", [] { edit(run, [](auto& v) { v[14].replace(24, 6, "IB9999"); }); }},
        ErrorCase{"code differs in case only", "A3",
                  [] { edit(run, [](auto& v) { v[14].replace(24, 6, "Ib0001"); }); }}),
    [](const auto& info) {
      std::string n;
      for (char c : std::string(info.param.what)) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return n;
    });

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
  edit(run, [](auto& v) { v[6].resize(28); });
  // An ecotype directory of 80 columns without a blank is dropped.
  fs::rename(eco, "MZ.ECO");
  edit(run, [](auto& v) { v[7] = v[7].substr(0, 28) + std::string(80, 'd'); });
  ASSERT_EQ(load_code(), "");
  EXPECT_EQ(text(maize::pstate.filecc, 92), padded("MZ.CRP", 92));
  EXPECT_EQ(text(maize::pstate.filegc, 92), padded("MZ.ECO", 92));

  // A directory beginning with a blank is dropped as well; a crop directory
  // of all 80 columns joins to 92 characters, with no separator added.
  maize::units::close_all();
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
  write_lines(eco, {eco_record("IB0001", c.tsen_cols, c.cday_cols)});
  ASSERT_EQ(load_code(), "");
  EXPECT_EQ(tsen, c.tsen);
  EXPECT_EQ(cday, c.cday);
}

INSTANTIATE_TEST_SUITE_P(Table, EcotypeDefaults,
                         ::testing::Values(DefaultCase{"", "", 6.0f, 15}, DefaultCase{"  0.0", "    0", 6.0f, 0},
                                           DefaultCase{"  2.5", "   -1", 2.5f, 15},
                                           DefaultCase{"1E-7", "  1.5", 6.0f, 15},
                                           DefaultCase{"   25", "  abc", 25.0f, 15},
                                           DefaultCase{"-2.0", "00030", 6.0f, 30},
                                           DefaultCase{"x", "99999", 6.0f, 99999}));

TEST_F(Loading, SecondRunInTheSameProcessRepeatsTheLoading) {
  ASSERT_EQ(load_code(), "");
  maize::units::close(10);
  edit(run, [](auto& v) { v[12].replace(25, 5, " 9.00"); });
  ASSERT_EQ(load_code(), "");
  EXPECT_EQ(maize::pstate.pltpop, 9.0f);
}

}  // namespace
