// Fuzzes the loading of a run. The input holds the run-input file, the crop
// file and the ecotype file, separated by lines "#~#"; they are written as
// "TALVO 1.INP", crop/MZ.CRP and eco/MZ.ECO in a scratch directory that is
// the working directory. Every outcome must be a success or one of the
// failure codes, with the units in the state that each leaves; the same
// loading with a report must leave the same state and code, the code at its
// last finding only.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "maize/loading.h"
#include "maize/state.h"
#include "maize/units.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

void write_file(const char* path, std::string_view content) {
  std::FILE* f = std::fopen(path, "wb");
  check(f != nullptr, "scratch file can be written");
  if (!content.empty()) std::fwrite(content.data(), 1, content.size(), f);  // an empty view may hold no pointer
  std::fclose(f);
}

bool known_code(const std::string& c) {
  return c == "A2" || c == "A3" || c == "A4" || c == "A5" || c == "A6" || c == "b";
}

char scratch[] = "/tmp/mz-fuzz-loading-XXXXXX";

void remove_scratch() {
  for (const char* f : {"TALVO 1.INP", "crop/MZ.CRP", "eco/MZ.ECO"}) std::remove(f);
  rmdir("crop");
  rmdir("eco");
  if (chdir("/") == 0) rmdir(scratch);
}

struct Outcome {
  maize::PhenologyState s;
  int yremrg = 0, cday = 0;
  float reals[3] = {};  // rue, kcan, tsen
  std::string code;
};

Outcome load(maize::LoadReport* report) {
  Outcome o;
  std::memset(static_cast<void*>(&o.s), 0, sizeof o.s);
  maize::form_fileio(1, o.s.fileio);
  try {
    maize::load_run(o.s, &o.yremrg, &o.reals[0], &o.reals[1], &o.reals[2], &o.cday,
                    maize::units::working_directory, report);
    check(maize::units::is_open(10), "the ecotype file stays open");
    check(!maize::units::is_open(21) && !maize::units::is_open(16), "run-input and crop files closed");
    check(o.cday >= 0, "cday is never negative");
  } catch (const maize::LoadError& e) {
    check(known_code(e.code()), "failure codes");
    check(!maize::units::is_open(21) && !maize::units::is_open(16) && !maize::units::is_open(10),
          "a failed loading closes its units");
    o.code = e.code();
  }
  maize::units::close_all();
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  check(mkdtemp(scratch) != nullptr, "scratch directory");
  check(chdir(scratch) == 0, "enter the scratch directory");
  mkdir("crop", 0700);
  mkdir("eco", 0700);
  std::atexit(remove_scratch);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(bytes), size);
  constexpr std::string_view sep = "\n#~#\n";
  std::string_view parts[3];
  for (int i = 0; i < 2; ++i) {
    std::size_t at = in.find(sep);
    parts[i] = in.substr(0, at);
    in = at == std::string_view::npos ? std::string_view() : in.substr(at + sep.size());
  }
  parts[2] = in;
  write_file("TALVO 1.INP", parts[0]);
  write_file("crop/MZ.CRP", parts[1]);
  write_file("eco/MZ.ECO", parts[2]);

  Outcome plain = load(nullptr);
  maize::LoadReport report;
  Outcome reported = load(&report);
  check(plain.code == reported.code, "a report changes no code");
  check(std::memcmp(&plain.s, &reported.s, sizeof plain.s) == 0 && plain.yremrg == reported.yremrg &&
            plain.cday == reported.cday && std::memcmp(plain.reals, reported.reals, sizeof plain.reals) == 0,
        "a report changes no value");
  check(!report.findings.empty(), "a report finds at least the run-input file");
  for (std::size_t i = 0; i + 1 < report.findings.size(); ++i)
    check(report.findings[i].code.empty(), "only the last finding has a code");
  check(report.findings.back().code == plain.code, "the last finding has the loading's code");
  return 0;
}
