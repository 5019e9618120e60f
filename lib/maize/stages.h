// The stage branches of a daily step. Each runs after the day's thermal time
// has been added to sumdtt and cumdtt, reads and writes the call's arguments
// and the state it is given, and ends at most one stage: the next stage's
// branch runs on a later call. `nl` (at least 1) is the extent of the layer
// arrays. Nothing here writes any output: a crop failure is returned.
#pragma once

#include "maize/args.h"
#include "maize/failure.h"
#include "maize/state.h"

namespace maize {

void sowing(PhenologyState& s, const PhenolArgs& a, int nl);          // 7
Failure germination(PhenologyState& s, const PhenolArgs& a, int nl);  // 8
Failure emergence(PhenologyState& s, const PhenolArgs& a);            // 9
void juvenile(PhenologyState& s, const PhenolArgs& a);                // 1
void floral_induction(PhenologyState& s, const PhenolArgs& a);        // 2
void to_silking(PhenologyState& s, const PhenolArgs& a);              // 3
void to_grain_filling(PhenologyState& s, const PhenolArgs& a);        // 4
void grain_filling(PhenologyState& s, const PhenolArgs& a);           // 5
void to_maturity(PhenologyState& s, const PhenolArgs& a);             // 6

// A crop that did not germinate or emerge: sent to stage 6 without plants.
Failure crop_failure(PhenologyState& s, const PhenolArgs& a, Failure why);

}  // namespace maize
