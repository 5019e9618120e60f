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
  units::OpenFailure open(int unit, const std::string& path) {
    units::OpenFailure f = units::try_open_read(unit, path, dir_);
    if (f.kind == units::OpenFailure::none) opened_[n_++] = unit;
    return f;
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

void add_lines(int& lnum, int n) { lnum = static_cast<int>(static_cast<unsigned>(lnum) + static_cast<unsigned>(n)); }

using FieldNames = std::initializer_list<const char*>;

// The layout item of a field as written in a layout string: "I7", "F5.2", "A12".
std::string item_text(const fixedcol::Item& it) {
  std::string w = std::to_string(it.width);
  switch (it.kind) {
    case fixedcol::Item::integer: return "I" + w;
    case fixedcol::Item::real: return "F" + w + "." + std::to_string(it.decimals);
    default: return "A" + w;
  }
}

Finding::Fault fault_of(units::OpenFailure::Kind k) {
  switch (k) {
    case units::OpenFailure::none: break;
    case units::OpenFailure::no_name: return Finding::no_name;
    case units::OpenFailure::nul_in_name: return Finding::nul_in_name;
    case units::OpenFailure::system: return Finding::system;
    case units::OpenFailure::directory: return Finding::directory;
    case units::OpenFailure::not_regular: return Finding::not_regular;
  }
  return Finding::none;
}

Finding::Fault fault_of(fixedcol::Fault f) {
  switch (f) {
    case fixedcol::Fault::none: break;
    case fixedcol::Fault::syntax: return Finding::syntax;
    case fixedcol::Fault::range: return Finding::range;
  }
  return Finding::none;
}

// Adds what the loading finds to its report. Without a report every call
// does nothing, so the loading itself runs as it always did.
class Reporter {
 public:
  explicit Reporter(LoadReport* r) : r_(r) {}
  explicit operator bool() const { return r_ != nullptr; }

  // A fresh trace for the next read, or none without a report.
  fixedcol::Trace* trace() {
    if (!r_) return nullptr;
    trace_.fields.clear();
    trace_.line.clear();
    return &trace_;
  }

  void opened(const std::string& file, const char* role, units::OpenFailure f) {
    if (!r_) return;
    Finding& x = add(Finding::open, file, role);
    x.fault = fault_of(f.kind);
    x.error = f.error;
  }

  // A section search on `unit`: the header is the line read last, or the
  // file ended below its last line.
  void section(const std::string& file, const char* name, int unit, bool found) {
    if (!r_) return;
    Finding& x = add(Finding::section, file, name);
    x.line = units::lines_read(unit) + (found ? 0 : 1);
    if (!found) x.fault = Finding::end;
  }

  // A record that read_unit read from `unit`, which had read `before` lines.
  void unit_record(const std::string& file, const char* name, int unit, int before, fixedcol::Status st,
                   FieldNames names) {
    if (!r_) return;
    int last = units::lines_read(unit);
    bool field_fault = !trace_.fields.empty() && trace_.fields.back().fault != fixedcol::Fault::none;
    Finding& x = add(Finding::record, file, name);
    if (st == fixedcol::Status::ok || field_fault) {
      x.line = last;
      x.text = trace_.line;
    } else {
      x.line = last + 1;
      x.fault = st == fixedcol::Status::eof ? Finding::end : Finding::unreadable;
    }
    fields(file, before + 1, names);
  }

  // A record read from a line buffer that holds line `line` (0: no line of
  // this loading).
  void buffer_record(const std::string& file, const char* name, int line, std::string_view buffer,
                     FieldNames names) {
    if (!r_) return;
    Finding& x = add(Finding::record, file, name);
    x.line = line;
    x.text = std::string(buffer);
    fields(file, line, names);
  }

  // The file ended, at `line`, before the record looked for.
  void ended(const std::string& file, const char* name, int line) {
    if (!r_) return;
    Finding& x = add(Finding::record, file, name);
    x.line = line;
    x.fault = Finding::end;
  }

  // An optional field of the record before it: the value used, the fault of
  // its columns when they were read (that gives the default, not a stop).
  void optional(const std::string& file, const char* name, int line, int first, std::string_view text,
                const char* format, fixedcol::Value value) {
    if (!r_) return;
    Finding& x = add(Finding::field, file, name);
    x.line = line;
    x.first = first;
    x.last = first + static_cast<int>(text.size()) - 1;
    x.format = format;
    x.text = std::string(text);
    x.value = std::move(value);
    if (!trace_.fields.empty()) x.fault = fault_of(trace_.fields.back().fault);
  }

  // The finding where the loading stops gets its code.
  void stop(const char* code) {
    if (r_ && !r_->findings.empty()) r_->findings.back().code = code;
  }

 private:
  Finding& add(Finding::Kind kind, const std::string& file, const char* name) {
    Finding& x = r_->findings.emplace_back();
    x.kind = kind;
    x.file = file;
    x.name = name;
    return x;
  }

  // The fields of the last trace, named in order; the record's first line is `line`.
  void fields(const std::string& file, int line, FieldNames names) {
    auto name = names.begin();
    for (fixedcol::Seen& f : trace_.fields) {
      Finding& x = add(Finding::field, file, name != names.end() ? *name++ : "");
      x.line = line + f.line;
      x.first = f.first;
      x.last = f.first + f.item.width - 1;
      x.format = item_text(f.item);
      x.text = std::move(f.text);
      x.value = std::move(f.value);
      x.fault = fault_of(f.fault);
    }
    trace_.fields.clear();
  }

  LoadReport* r_;
  fixedcol::Trace trace_;
};

[[noreturn]] void fail(Reporter& rep, const char* code) {
  rep.stop(code);
  throw LoadError(code);
}

}  // namespace

void load_run(PhenologyState& s, int* yremrg, float* rue, float* kcan, float* tsen, int* cday, int dir,
              LoadReport* report) {
  OpenUnits open(dir);
  Reporter rep(report);
  s.noutdo = 20;
  s.lunio = unit_run;

  // The run-input file: three file lines, the planting and cultivar records.
  std::string run_file = file_name(s.fileio, sizeof s.fileio);
  units::OpenFailure opened = open.open(s.lunio, run_file);
  rep.opened(run_file, "run-input", opened);
  if (opened.kind != units::OpenFailure::none) fail(rep, "A5");
  Status st = fixedcol::read_unit(line7_layout(), s.lunio, {Target::of(s.files), Target::of(s.pathsr)}, rep.trace());
  rep.unit_record(run_file, "crop name", s.lunio, 0, st, {"files", "pathsr"});
  if (st != Status::ok) fail(rep, "A2");
  s.lnum = 7;
  st = fixedcol::read_unit(file_layout(), s.lunio, {Target::of(s.filee), Target::of(s.pather)}, rep.trace());
  rep.unit_record(run_file, "ecotype name", s.lunio, 7, st, {"filee", "pather"});
  if (st != Status::ok) fail(rep, "A3");
  add_lines(s.lnum, 1);
  st = fixedcol::read_unit(file_layout(), s.lunio, {Target::of(s.filec), Target::of(s.pathcr)}, rep.trace());
  rep.unit_record(run_file, "unused name", s.lunio, 8, st, {"filec", "pathcr"});
  if (st != Status::ok) fail(rep, "A4");
  add_lines(s.lnum, 1);

  std::memcpy(s.section, "*PLANT", 6);
  find(&s.lunio, s.section, &s.linc, &s.found, sizeof s.section);
  rep.section(run_file, "*PLANT", s.lunio, s.found != 0);
  if (s.found == 0) fail(rep, "A2");
  add_lines(s.lnum, s.linc);
  int before = rep ? units::lines_read(s.lunio) : 0;
  st = fixedcol::read_unit(planting_layout(), s.lunio,
                           {Target::of(*yremrg), Target::of(s.pltpop), Target::of(s.sdepth)}, rep.trace());
  rep.unit_record(run_file, "planting", s.lunio, before, st, {"yremrg", "pltpop", "sdepth"});
  if (st != Status::ok) fail(rep, "A3");
  add_lines(s.lnum, 1);

  std::memcpy(s.section, "*CULTI", 6);
  find(&s.lunio, s.section, &s.linc, &s.found, sizeof s.section);
  rep.section(run_file, "*CULTI", s.lunio, s.found != 0);
  if (s.found == 0) fail(rep, "A5");
  add_lines(s.lnum, s.linc);
  before = rep ? units::lines_read(s.lunio) : 0;
  st = fixedcol::read_unit(cultivar_layout(), s.lunio,
                           {Target::of(s.varno), Target::of(s.vrname), Target::of(s.econo), Target::of(s.p1),
                            Target::of(s.p2), Target::of(s.p5), Target::of(s.g2), Target::of(s.g3),
                            Target::of(s.phint)},
                           rep.trace());
  rep.unit_record(run_file, "cultivar", s.lunio, before, st,
                  {"varno", "vrname", "econo", "p1", "p2", "p5", "g2", "g3", "phint"});
  if (st != Status::ok) fail(rep, "A5");
  add_lines(s.lnum, 1);
  open.close(s.lunio);

  // The crop file: the 5th to 7th lines that follow its *SEED header.
  std::string_view pathsr(s.pathsr, sizeof s.pathsr);
  std::size_t dir_len = pathsr.find_last_not_of(' ');
  dir_len = dir_len == std::string_view::npos ? 0 : dir_len + 1;
  join(s.filecc, pathsr.substr(0, dir_len), std::string_view(s.files, sizeof s.files));
  s.luncrp = unit_crop;
  std::string crop_file = file_name(s.filecc, sizeof s.filecc);
  opened = open.open(s.luncrp, crop_file);
  rep.opened(crop_file, "crop", opened);
  if (opened.kind != units::OpenFailure::none) fail(rep, "A6");
  std::memcpy(s.section, "*SEED ", 6);
  find(&s.luncrp, s.section, &s.lnum, &s.found, sizeof s.section);
  rep.section(crop_file, "*SEED ", s.luncrp, s.found != 0);
  if (s.found == 0) fail(rep, "b");
  int header = rep ? units::lines_read(s.luncrp) : 0;
  // The deliveries run on past the end of a short section, and their isect
  // is not looked at: whatever the buffer holds is read as the value line.
  for (float* value : {&s.dsgt, &s.dget, &s.swcg}) {
    for (int k = value == &s.dsgt ? 5 : 1; k > 0; --k)
      ignore(&s.luncrp, &s.lnum, &s.isect, s.c80, sizeof s.c80);
    std::string_view line(s.c80, sizeof s.c80);
    st = fixedcol::read(seed_layout(), line, {Target::of(*value)}, rep.trace());
    if (rep) {
      int at = units::lines_read(s.luncrp);
      const char* name = value == &s.dsgt ? "dsgt" : value == &s.dget ? "dget" : "swcg";
      rep.buffer_record(crop_file, "seed", at > header ? at : 0, line, {name});
    }
    if (st != Status::ok) fail(rep, "A3");
  }
  open.close(s.luncrp);

  // The ecotype file: the first record whose code equals econo.
  std::string_view pather(s.pather, sizeof s.pather);
  std::size_t blank = pather.find(' ');
  int pathl = blank == std::string_view::npos ? 0 : static_cast<int>(blank) + 1;
  join(s.filegc, pathl > 1 ? pather.substr(0, static_cast<std::size_t>(pathl - 1)) : std::string_view(),
       std::string_view(s.filee, sizeof s.filee));
  s.luneco = unit_eco;
  std::string eco_file = file_name(s.filegc, sizeof s.filegc);
  opened = open.open(s.luneco, eco_file);
  rep.opened(eco_file, "ecotype", opened);
  if (opened.kind != units::OpenFailure::none) fail(rep, "A3");

  std::memset(s.ecotyp, ' ', sizeof s.ecotyp);
  s.lnum = 0;
  while (std::memcmp(s.ecotyp, s.econo, sizeof s.econo) != 0) {
    before = rep ? units::lines_read(s.luneco) : 0;
    ignore(&s.luneco, &s.lnum, &s.isect, s.c255, sizeof s.c255);
    if (s.isect == 1 && s.c255[0] != ' ') {
      std::string_view rec(s.c255, sizeof s.c255);
      st = fixedcol::read(ecotype_layout(), rec,
                          {Target::of(s.ecotyp), Target::of(s.econam), Target::of(s.tbase), Target::of(s.topt),
                           Target::of(s.ropt), Target::of(s.p2o), Target::of(s.djti), Target::of(s.gdde),
                           Target::of(s.dsgft), Target::of(*rue), Target::of(*kcan)},
                          rep.trace());
      rep.buffer_record(eco_file, "ecotype", units::lines_read(s.luneco), rec,
                        {"ecotyp", "econam", "tbase", "topt", "ropt", "p2o", "djti", "gdde", "dsgft", "rue", "kcan"});
      if (st != Status::ok) fail(rep, "A3");
      if (std::memcmp(s.ecotyp, s.econo, sizeof s.econo) == 0) {
        // Optional fields: unreadable or out-of-range values give the defaults.
        std::string_view tsen_cols = rec.substr(79, 5);
        float t = 0.0f;
        fixedcol::Trace* tr = rep.trace();
        *tsen = all_blank(tsen_cols) || fixedcol::read(tsen_layout(), tsen_cols, {Target::of(t)}, tr) != Status::ok ||
                        t < tsen_min
                    ? tsen_default
                    : t;
        int line = rep ? units::lines_read(s.luneco) : 0;
        rep.optional(eco_file, "tsen", line, 80, tsen_cols, "F5.0", *tsen);
        std::string_view cday_cols = rec.substr(85, 5);
        int c = 0;
        tr = rep.trace();
        *cday = all_blank(cday_cols) || fixedcol::read(cday_layout(), cday_cols, {Target::of(c)}, tr) != Status::ok ||
                        c < 0
                    ? cday_default
                    : c;
        rep.optional(eco_file, "cday", line, 86, cday_cols, "I5", *cday);
      }
    } else if (s.isect == 0) {
      if (rep) {
        // An end mark is a line read; the end of the file is below the last.
        int last = units::lines_read(s.luneco);
        rep.ended(eco_file, "ecotype", last > before && s.c255[0] == 26 ? last : last + 1);
      }
      fail(rep, "A3");
    }
  }
  open.release();
}

}  // namespace maize
