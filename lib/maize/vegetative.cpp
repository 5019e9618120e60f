// Emergence to silking (stages 1, 2 and 3).
#include "maize/stages.h"

namespace maize {
namespace {

// Divisor of vegfrac in stages 1 and 2: p1 + 25 (dopt - tbase).
float juvenile_span(const PhenologyState& s) { return ((s.dopt - s.tbase) * 25.0f) + s.p1; }

// vegfrac only rises in stages 2 and 3.
void raise(float* vegfrac, float ratio) {
  // A NaN ratio compares false, so it leaves vegfrac as it was.
  if (ratio > *vegfrac) *vegfrac = ratio;
}

}  // namespace

void juvenile(PhenologyState& s, const PhenolArgs& a) {
  s.ndas = s.ndas + 1;
  *a.xstage = *a.sumdtt / s.p1;
  *a.vegfrac = *a.sumdtt / juvenile_span(s);
  // sumdtt runs on into stage 2 without a reset; floral_induction divides the same sum by
  // juvenile_span.
  if (*a.sumdtt < s.p1) return;
  a.stgdoy[1 - 1] = *a.yrdoy;
  *a.istage = 2;
  s.sind = 0.0f;
}

void floral_induction(PhenologyState& s, const PhenolArgs& a) {
  s.ndas = s.ndas + 1;
  *a.xstage = 1.0f + 0.5f * s.sind;
  raise(a.vegfrac, *a.sumdtt / juvenile_span(s));
  // Above p2o the rate falls: djti 4, p2 0.5 and twilen 2 over p2o give 1 / 5 a day, not 1 / 4.
  if (*a.twilen <= s.p2o)
    s.ratein = 1.0f / s.djti;
  else
    s.ratein = 1.0f / (((*a.twilen - s.p2o) * s.p2) + s.djti);
  s.sind = s.sind + s.ratein;
  if (s.sind < 1.0f) return;

  // tlno comes before p3, and both before sumdtt is zeroed: sumdtt 300 and phint 40 give tlno 20,
  // p3 520.
  a.stgdoy[2 - 1] = *a.yrdoy;
  *a.istage = 3;
  *a.tlno = *a.sumdtt / (s.phint * 0.5f) + 5.0f;
  *a.p3 = (*a.tlno + 0.5f) * s.phint - *a.sumdtt;
  *a.xnti = *a.xn;
  // Kept for to_silking, which adds it back to the restarted sumdtt for vegfrac.
  s.sumdtt_2 = *a.sumdtt;
  raise(a.vegfrac, *a.sumdtt / ((*a.sumdtt + *a.p3) + s.dsgft));
  *a.sumdtt = 0.0f;
}

void to_silking(PhenologyState& s, const PhenolArgs& a) {
  s.ndas = s.ndas + 1;
  *a.xstage = ((3.0f * *a.sumdtt) / *a.p3) + 1.5f;
  raise(a.vegfrac, (*a.sumdtt + s.sumdtt_2) / (s.sumdtt_2 + *a.p3));
  // The excess carries over: sumdtt 530 against p3 520 enters stage 4 as 10.
  if (*a.sumdtt < *a.p3) return;
  a.stgdoy[3 - 1] = *a.yrdoy;
  *a.isdate = *a.yrdoy;
  *a.istage = 4;
  *a.sumdtt = *a.sumdtt - *a.p3;
  s.idurp = 0;
  *a.vegfrac = 1.0f;
}

}  // namespace maize
