// Silking to physiological maturity (stages 4, 5 and 6).
#include <cmath>

#include "maize/stages.h"

namespace maize {
namespace {

// Grains per plant from the mean of sump over the stage-4 calls, capped at
// g2 and then floored at 51.
float grains_per_plant(const PhenologyState& s, float sump) {
  float psker = (((1000.0f * sump) / static_cast<float>(s.idurp)) * 3.4f) / 5.0f;
  float gpp = (psker * s.g2) / 7200.0f + 50.0f;
  if (gpp > s.g2) gpp = s.g2;
  if (gpp < 51.0f) gpp = 51.0f;
  return gpp;
}

// Ears per unit area: fewer than plants when the grain number is low, and at
// dense stands also when it is below half of g2.
float ear_number(const PhenologyState& s, float gpp) {
  float ears = s.pltpop;
  if (gpp < 0.15f * s.g2) {
    ears = s.pltpop * std::pow(gpp / (0.15f * s.g2), 0.33f);
  } else if (s.pltpop > 12.0f && gpp < 0.5f * s.g2) {
    float q = std::pow(s.pltpop, 1.5f);
    float e = ((1.0f - gpp / s.g2) * 0.0085f) * q;
    ears = s.pltpop * std::pow(gpp / (0.5f * s.g2), e);
  }
  if (ears < 0.0f) ears = 0.0f;
  return ears;
}

}  // namespace

void to_grain_filling(PhenologyState& s, const PhenolArgs& a) {
  s.ndas = s.ndas + 1;
  s.idurp = s.idurp + 1;
  *a.xstage = ((5.5f * *a.sumdtt) / (0.95f * s.p5)) + 4.5f;
  *a.seedfrac = *a.sumdtt / s.p5;
  if (*a.sumdtt < s.dsgft) return;
  *a.gpp = grains_per_plant(s, *a.sump);
  *a.ears = ear_number(s, *a.gpp);
  a.stgdoy[4 - 1] = *a.yrdoy;
  *a.istage = 5;
}

void grain_filling(PhenologyState& s, const PhenolArgs& a) {
  s.ndas = s.ndas + 1;
  *a.xstage = ((5.5f * *a.sumdtt) / s.p5) + 4.5f;
  *a.seedfrac = *a.sumdtt / s.p5;
  if (*a.sumdtt < 0.95f * s.p5) return;
  a.stgdoy[5 - 1] = *a.yrdoy;
  *a.istage = 6;
}

void to_maturity(PhenologyState& s, const PhenolArgs& a) {
  // A day of less than 2 degree-days ends the season at once.
  if (*a.dtt < 2.0f) *a.sumdtt = s.p5;
  *a.seedfrac = *a.sumdtt / s.p5;
  if (*a.sumdtt < s.p5) return;
  a.stgdoy[6 - 1] = *a.yrdoy;
  *a.mdate = *a.yrdoy;
  *a.istage = 10;
  *a.cumdtt = 0.0f;
  *a.dtt = 0.0f;
  if (s.pltpop != 0.0f && *a.gpp <= 0.0f) *a.gpp = 1.0f;
  *a.seedfrac = 1.0f;
}

}  // namespace maize
