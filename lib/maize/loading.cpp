#include "maize/loading.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "maize/fixedcol.h"
#include "maize/text.h"
#include "maize/units.h"

namespace maize {

void form_fileio(int fileid, char (&fileio)[30]) {
  // Formed on every call, daily steps included, so no formatted I/O here.
  std::memset(fileio, ' ', sizeof fileio);
  std::memcpy(fileio, "TALVO", 5);
  char* f = fileio + 5;  // the two columns of the I2 field
  if (fileid >= 10 && fileid <= 99) {
    f[0] = static_cast<char>('0' + fileid / 10);
    f[1] = static_cast<char>('0' + fileid % 10);
  } else if (fileid >= 0 && fileid <= 9) {
    f[1] = static_cast<char>('0' + fileid);
  } else if (fileid >= -9 && fileid <= -1) {
    f[0] = '-';
    f[1] = static_cast<char>('0' - fileid);
  } else {
    f[0] = f[1] = '*';
  }
  std::memcpy(fileio + 7, ".INP", 4);
}

namespace {

using fixedcol::Layout;
using fixedcol::Status;
using fixedcol::Target;

// The record layouts of the three files.
const Layout& line7_layout() { static const Layout l("(//////,15X,A12,1X,A80)"); return l; }
const Layout& file_layout() { static const Layout l("(15X,A12,1X,A80)"); return l; }
const Layout& planting_layout() { static const Layout l("(11X,I7,7X,F5.2,25X,F5.2)"); return l; }
const Layout& cultivar_layout() { static const Layout l("(A6,1X,A16,1X,A6,1X,6F6.0)"); return l; }
const Layout& seed_layout() { static const Layout l("(9X,F7.3)"); return l; }
const Layout& ecotype_layout() { static const Layout l("(A6,1X,A16,1X,9(1X,F5.1))"); return l; }
const Layout& tsen_layout() { static const Layout l("(F5.0)"); return l; }
const Layout& cday_layout() { static const Layout l("(I5)"); return l; }

constexpr int unit_run = 21;
constexpr int unit_crop = 16;
constexpr int unit_eco = 10;

constexpr float tsen_default = 6.0f;
constexpr float tsen_min = 1.0e-6f;
constexpr int cday_default = 15;

// Closes, on a failed loading, every unit that this loading opened.
class OpenUnits {
 public:
  explicit OpenUnits(int dir) : dir_(dir) {}
  OpenUnits(const OpenUnits&) = delete;
  OpenUnits& operator=(const OpenUnits&) = delete;
  ~OpenUnits() {
    for (int i = 0; i < n_; ++i) units::close(opened_[i]);
  }
  bool open(int unit, const std::string& path) {
    if (!units::open_read(unit, path, dir_)) return false;
    opened_[n_++] = unit;
    return true;
  }
  void close(int unit) { units::close(unit); }
  // Keep everything open past the end of the loading.
  void release() { n_ = 0; }

 private:
  int dir_;
  int opened_[3] = {};
  int n_ = 0;
};

// A fixed-length text without its trailing blanks, as a file name.
std::string file_name(const char* text, std::size_t len) {
  while (len > 0 && text[len - 1] == ' ') --len;
  return std::string(text, len);
}

bool all_blank(std::string_view text) { return text.find_first_not_of(' ') == std::string_view::npos; }

// dest (92 columns) = head followed by tail, blank-filled.
template <std::size_t N>
void join(char (&dest)[N], std::string_view head, std::string_view tail) {
  static_assert(N >= 92);
  std::memset(dest, ' ', N);
  head.copy(dest, head.size());
  tail.copy(dest + head.size(), tail.size());
}

[[noreturn]] void fail(const char* code) { throw LoadError(code); }

void add_lines(int& lnum, int n) { lnum = static_cast<int>(static_cast<unsigned>(lnum) + static_cast<unsigned>(n)); }

}  // namespace

void load_run(PhenologyState& s, int* yremrg, float* rue, float* kcan, float* tsen, int* cday, int dir) {
  OpenUnits open(dir);
  s.noutdo = 20;
  s.lunio = unit_run;

  // The run-input file: three file lines, the planting and cultivar records.
  if (!open.open(s.lunio, file_name(s.fileio, sizeof s.fileio))) fail("A5");
  if (fixedcol::read_unit(line7_layout(), s.lunio, {Target::of(s.files), Target::of(s.pathsr)}) != Status::ok)
    fail("A2");
  s.lnum = 7;
  if (fixedcol::read_unit(file_layout(), s.lunio, {Target::of(s.filee), Target::of(s.pather)}) != Status::ok)
    fail("A3");
  add_lines(s.lnum, 1);
  if (fixedcol::read_unit(file_layout(), s.lunio, {Target::of(s.filec), Target::of(s.pathcr)}) != Status::ok)
    fail("A4");
  add_lines(s.lnum, 1);

  std::memcpy(s.section, "*PLANT", 6);
  find(&s.lunio, s.section, &s.linc, &s.found, sizeof s.section);
  if (s.found == 0) fail("A2");
  add_lines(s.lnum, s.linc);
  if (fixedcol::read_unit(planting_layout(), s.lunio,
                          {Target::of(*yremrg), Target::of(s.pltpop), Target::of(s.sdepth)}) != Status::ok)
    fail("A3");
  add_lines(s.lnum, 1);

  std::memcpy(s.section, "*CULTI", 6);
  find(&s.lunio, s.section, &s.linc, &s.found, sizeof s.section);
  if (s.found == 0) fail("A5");
  add_lines(s.lnum, s.linc);
  if (fixedcol::read_unit(cultivar_layout(), s.lunio,
                          {Target::of(s.varno), Target::of(s.vrname), Target::of(s.econo), Target::of(s.p1),
                           Target::of(s.p2), Target::of(s.p5), Target::of(s.g2), Target::of(s.g3),
                           Target::of(s.phint)}) != Status::ok)
    fail("A5");
  add_lines(s.lnum, 1);
  open.close(s.lunio);

  // The crop file: the 5th to 7th lines that follow its *SEED header.
  std::string_view pathsr(s.pathsr, sizeof s.pathsr);
  std::size_t dir_len = pathsr.find_last_not_of(' ');
  dir_len = dir_len == std::string_view::npos ? 0 : dir_len + 1;
  join(s.filecc, pathsr.substr(0, dir_len), std::string_view(s.files, sizeof s.files));
  s.luncrp = unit_crop;
  if (!open.open(s.luncrp, file_name(s.filecc, sizeof s.filecc))) fail("A6");
  std::memcpy(s.section, "*SEED ", 6);
  find(&s.luncrp, s.section, &s.lnum, &s.found, sizeof s.section);
  if (s.found == 0) fail("b");
  // The deliveries run on past the end of a short section, and their isect
  // is not looked at: whatever the buffer holds is read as the value line.
  for (float* value : {&s.dsgt, &s.dget, &s.swcg}) {
    for (int k = value == &s.dsgt ? 5 : 1; k > 0; --k)
      ignore(&s.luncrp, &s.lnum, &s.isect, s.c80, sizeof s.c80);
    if (fixedcol::read(seed_layout(), std::string_view(s.c80, sizeof s.c80), {Target::of(*value)}) != Status::ok)
      fail("A3");
  }
  open.close(s.luncrp);

  // The ecotype file: the first record whose code equals econo.
  std::string_view pather(s.pather, sizeof s.pather);
  std::size_t blank = pather.find(' ');
  int pathl = blank == std::string_view::npos ? 0 : static_cast<int>(blank) + 1;
  join(s.filegc, pathl > 1 ? pather.substr(0, static_cast<std::size_t>(pathl - 1)) : std::string_view(),
       std::string_view(s.filee, sizeof s.filee));
  s.luneco = unit_eco;
  if (!open.open(s.luneco, file_name(s.filegc, sizeof s.filegc))) fail("A3");

  std::memset(s.ecotyp, ' ', sizeof s.ecotyp);
  s.lnum = 0;
  while (std::memcmp(s.ecotyp, s.econo, sizeof s.econo) != 0) {
    ignore(&s.luneco, &s.lnum, &s.isect, s.c255, sizeof s.c255);
    if (s.isect == 1 && s.c255[0] != ' ') {
      std::string_view rec(s.c255, sizeof s.c255);
      if (fixedcol::read(ecotype_layout(), rec,
                         {Target::of(s.ecotyp), Target::of(s.econam), Target::of(s.tbase), Target::of(s.topt),
                          Target::of(s.ropt), Target::of(s.p2o), Target::of(s.djti), Target::of(s.gdde),
                          Target::of(s.dsgft), Target::of(*rue), Target::of(*kcan)}) != Status::ok)
        fail("A3");
      if (std::memcmp(s.ecotyp, s.econo, sizeof s.econo) == 0) {
        // Optional fields: unreadable or out-of-range values give the defaults.
        std::string_view tsen_cols = rec.substr(79, 5);
        float t = 0.0f;
        *tsen = all_blank(tsen_cols) || fixedcol::read(tsen_layout(), tsen_cols, {Target::of(t)}) != Status::ok ||
                        t < tsen_min
                    ? tsen_default
                    : t;
        std::string_view cday_cols = rec.substr(85, 5);
        int c = 0;
        *cday = all_blank(cday_cols) || fixedcol::read(cday_layout(), cday_cols, {Target::of(c)}) != Status::ok ||
                        c < 0
                    ? cday_default
                    : c;
      }
    } else if (s.isect == 0) {
      fail("A3");
    }
  }
  open.release();
}

}  // namespace maize
