#include "maize/params.h"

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
  units::close(ecotype_unit);
  return p;
}

}  // namespace maize
