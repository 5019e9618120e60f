// Sowing, germination and emergence (stages 7, 8 and 9).
#include <algorithm>
#include <cstdint>

#include "maize/stages.h"

namespace maize {

Failure crop_failure(PhenologyState& s, const PhenolArgs& a, Failure why) {
  *a.istage = 6;
  s.pltpop = 0.0f;
  *a.gpp = 1.0f;
  *a.mdate = *a.yrdoy;
  return why;
}

void sowing(PhenologyState& s, const PhenolArgs& a, int nl) {
  a.stgdoy[7 - 1] = *a.yrdoy;
  s.ndas = 0;
  *a.istage = 8;
  *a.sumdtt = 0.0f;

  // The seed lies in the first layer whose bottom is strictly below the
  // sowing depth; only the layers passed are visited.
  const int nlayr = *a.nlayr;
  const int last = std::min(nlayr, nl);
  s.cumdep = 0.0f;
  // Below all layers: nlayr + 1, wrapping at the top of the integer range
  // (the caller may pass any count).
  int l0 = nlayr >= 1 ? static_cast<int>(static_cast<unsigned>(nlayr) + 1u) : 1;
  for (s.l = 1; s.l <= last; ++s.l) {
    s.cumdep = s.cumdep + a.dlayr[s.l - 1];
    if (s.cumdep > s.sdepth) {
      l0 = s.l;
      break;
    }
  }
  s.l0 = l0;
  s.l = l0;
}

Failure germination(PhenologyState& s, const PhenolArgs& a, int nl) {
  // The seed layer and the layer below; an index beyond the layers passed
  // (or 0 before any sowing) reads the nearest layer that exists.
  const int seed = std::clamp(s.l0, 1, nl) - 1;
  const int below = static_cast<int>(std::clamp(std::int64_t{s.l0} + 1, std::int64_t{1}, std::int64_t{nl})) - 1;
  const float sw0 = a.sw[seed];
  const float ll0 = a.ll[seed];
  if (sw0 <= ll0) {
    float swsd = (sw0 - ll0) * 0.65f + (a.sw[below] - a.ll[below]) * 0.35f;
    s.ndas = s.ndas + 1;
    if (static_cast<float>(s.ndas) >= s.dsgt) return crop_failure(s, a, Failure::no_germination);
    if (swsd < s.swcg) return Failure::none;
  }
  a.stgdoy[8 - 1] = *a.yrdoy;
  *a.istage = 9;
  *a.cumdtt = 0.0f;
  *a.sumdtt = 0.0f;
  s.p9 = s.gdde * s.sdepth + 45.0f;
  return Failure::none;
}

Failure emergence(PhenologyState& s, const PhenolArgs& a) {
  s.ndas = s.ndas + 1;
  if (*a.yremrg > 0) {
    if (*a.yrdoy < *a.yremrg) return Failure::none;
  } else if (*a.sumdtt < s.p9) {
    return Failure::none;
  }
  if (s.p9 > s.dget) return crop_failure(s, a, Failure::deep_planting);
  a.stgdoy[9 - 1] = *a.yrdoy;
  *a.istage = 1;
  *a.sumdtt = *a.sumdtt - s.p9;
  *a.tlno = 30.0f;
  *a.yremrg = *a.yrdoy;
  return Failure::none;
}

}  // namespace maize
