// The stage branches of a daily step. Each runs after the day's thermal time
// has been added to sumdtt and cumdtt, reads and writes the call's arguments
// and the PhenologyState, and ends at most one stage: the next stage's branch
// runs on a later call. `nl` (at least 1) is the extent of the layer arrays.
#pragma once

#include <string_view>

#include "maize/args.h"

namespace maize {

void sowing(const PhenolArgs& a, int nl);       // 7
void germination(const PhenolArgs& a, int nl);  // 8
void emergence(const PhenolArgs& a);            // 9
void juvenile(const PhenolArgs& a);             // 1
void floral_induction(const PhenolArgs& a);     // 2
void to_silking(const PhenolArgs& a);           // 3
void to_grain_filling(const PhenolArgs& a);     // 4
void grain_filling(const PhenolArgs& a);        // 5
void to_maturity(const PhenolArgs& a);          // 6

// A crop that did not germinate or emerge: sent to stage 6 without plants,
// the message on standard output and on the detail output.
void crop_failure(const PhenolArgs& a, std::string_view message);

}  // namespace maize
