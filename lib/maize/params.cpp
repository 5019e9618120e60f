/*
 * Runs the loading into a fresh ParameterSet instead of the process-wide record, and either
 * returns the set or drops it and returns only the report.
 */
#include "maize/params.h"

#include <string>
#include <string_view>

#include "maize/loading.h"

namespace maize {
namespace {

// Unit of the ecotype file, left open by the loading.
constexpr int ecotype_unit = 10;

}  // namespace

ParameterSet load_parameters(int fileid, int dir) {
  ParameterSet p;
  form_fileio(fileid, p.s.fileio);
  load_run(p.s, &p.yremrg, &p.rue, &p.kcan, &p.tsen, &p.cday, dir);
  // A successful loading leaves this unit open, and no init_run follows here to close it.
  units::close(ecotype_unit);
  return p;
}

LoadReport inspect_parameters(int fileid, int dir) {
  ParameterSet p;
  LoadReport report;
  form_fileio(fileid, p.s.fileio);
  try {
    load_run(p.s, &p.yremrg, &p.rue, &p.kcan, &p.tsen, &p.cday, dir, &report);
  } catch (const LoadError& e) {
    // Findings made before the throw stay in the report.
    report.code = e.code();
    return report;
  }
  units::close(ecotype_unit);
  return report;
}

LoadReport unreachable_run(int fileid, int error) {
  char fileio[30];
  form_fileio(fileid, fileio);
  std::string_view name(fileio, sizeof fileio);
  LoadReport report;
  Finding& f = report.findings.emplace_back();
  f.kind = Finding::open;
  // Cuts the blank padding; an all-blank name gives npos + 1 = 0, so an empty string.
  f.file = std::string(name.substr(0, name.find_last_not_of(' ') + 1));
  f.name = "run-input";
  f.fault = Finding::system;
  f.error = error;
  f.code = report.code = "A5";  // the loading's code for a run-input file it cannot open
  return report;
}

}  // namespace maize
