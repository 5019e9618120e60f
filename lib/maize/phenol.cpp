#include "maize/phenol.h"

#include <cstdlib>
#include <string_view>

#include "maize/loading.h"
#include "maize/sink.h"
#include "maize/stages.h"
#include "maize/state.h"
#include "maize/thermal.h"
#include "maize/units.h"

namespace maize {
namespace {

// Unit of the ecotype file, left open by the loading.
constexpr int ecotype_unit = 10;

}  // namespace

void phenol(const PhenolArgs& a, int nl) {
  form_fileio(*a.fileid, pstate.fileio);
  if (*a.dynamic == runinit) {
    load_run(pstate, a.yremrg, a.rue, a.kcan, a.tsen, a.cday);
    init_run(a);
  } else {
    daily_step(a, nl);
  }
}

void start_run(PhenologyState& s, const PhenolArgs& a) {
  *a.kep = *a.kcan / 0.93f * 0.75f;
  for (int k = 0; k < nstg; ++k) a.stgdoy[k] = 9999999;
  a.stgdoy[14 - 1] = *a.yrsim;
  *a.yremrg = -99;
  *a.cumdtt = 0.0f;
  *a.sumdtt = 0.0f;
  *a.dtt = 0.0f;
  *a.gpp = 0.0f;
  *a.istage = 7;
  *a.xstage = 0.1f;
  *a.mdate = -99;
  *a.isdate = 0;
  s.tnsoil = 0.0f;
  s.th = 0.0f;
  s.tempcx = 0.0f;
  s.tdsoil = 0.0f;
  s.ratein = 0.0f;
  s.p9 = 0.0f;
  *a.p3 = 0.0f;
  s.ndas = 0;
  s.l0 = 0;
  s.l = 0;
  s.dopt = 0.0f;
  *a.seedfrac = 0.0f;
  *a.vegfrac = 0.0f;
}

Failure step(PhenologyState& s, const PhenolArgs& a, int nl) {
  // The code the call entered with decides the optimum temperature and the
  // one branch that runs, whatever the branch writes into istage.
  const int entry = *a.istage;
  const Weather w{*a.tmax, *a.tmin, *a.snow, *a.srad, *a.dayl, *a.leafno};
  const float dtt = thermal_time(s, w, entry);
  *a.dtt = dtt;
  *a.sumdtt = *a.sumdtt + dtt;
  *a.cumdtt = *a.cumdtt + dtt;

  switch (entry) {
    case 7: sowing(s, a, nl); break;
    case 8: return germination(s, a, nl);
    case 9: return emergence(s, a);
    case 1: juvenile(s, a); break;
    case 2: floral_induction(s, a); break;
    case 3: to_silking(s, a); break;
    case 4: to_grain_filling(s, a); break;
    case 5: grain_filling(s, a); break;
    case 6: to_maturity(s, a); break;
    default: break;  // after maturity (10) and codes without a branch
  }
  return Failure::none;
}

void init_run(const PhenolArgs& a) {
  units::close(ecotype_unit);
  start_run(pstate, a);
}

void daily_step(const PhenolArgs& a, int nl) {
  const Failure f = step(pstate, a, nl);
  if (f == Failure::none) return;
  const std::string_view message = failure_message(f);
  stdout_line(message);
  // A detail output that cannot be written does not stop the run.
  units::write_line(pstate.noutdo, message);
}

}  // namespace maize

extern "C" void mz_phenol(int* fileid, int* dynamic, float* dayl, float* dlayr, int* leafno,
                          float* ll, int* nlayr, float* snow, float* srad, float* sump,
                          float* sw, float* tmax, float* tmin, float* twilen, float* xn,
                          int* yrdoy, int* yrsim, float* cumdtt, float* dtt, float* ears,
                          float* gpp, int* isdate, int* istage, int* mdate, int* stgdoy,
                          float* sumdtt, float* xnti, float* tlno, float* xstage,
                          int* yremrg, float* rue, float* kcan, float* kep, float* p3,
                          float* tsen, int* cday, float* seedfrac, float* vegfrac) {
  const maize::PhenolArgs a{fileid, dynamic, dayl,   dlayr,  leafno, ll,     nlayr,  snow,
                            srad,   sump,    sw,     tmax,   tmin,   twilen, xn,     yrdoy,
                            yrsim,  cumdtt,  dtt,    ears,   gpp,    isdate, istage, mdate,
                            stgdoy, sumdtt,  xnti,   tlno,   xstage, yremrg, rue,    kcan,
                            kep,    p3,      tsen,   cday,   seedfrac, vegfrac};
  try {
    maize::phenol(a, 1);
  } catch (const maize::LoadError& e) {
    // A run that cannot be loaded ends the process, and not as a success.
    maize::stdout_line(e.line());
    std::exit(1);
  }
}
