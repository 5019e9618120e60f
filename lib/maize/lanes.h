// Seasons side by side in SIMD lanes: each lane runs one season, every
// lane's operations the single-precision operations of the lean loop
// (maize/season_day.h) in the same order, so a season gives the same bits
// in a lane of any width as on its own. A lane runs a season's days, the
// ends of its stages included, with masked selects; only a day that fails
// the crop, or one the masks do not hold, runs the lean loop's own step for
// that lane. A finished lane takes the next season. The lanes are written once, as a template over the
// lane count with the compiler's vector extensions, and compiled for each
// width by the target attribute of its one entry: no library, and no flag
// of the build that another file could inherit. The day's values are read
// by the processor's gathers and the set lanes found by its mask tests,
// each a few intrinsics under the target attribute of its width.
#pragma once

#include <atomic>
#include <cstddef>

#include "maize/params.h"
#include "maize/season.h"
#include "maize/thermal_table.h"

namespace maize {

// Lane counts: SSE2, AVX2 and AVX-512F registers of single-precision values.
enum class LaneWidth : int { sse2 = 4, avx2 = 8, avx512 = 16 };

// Whether this processor runs the lanes of `width`.
bool lanes_supported(LaneWidth width);

// A season handed to the lanes.
struct LaneSeason {
  std::size_t index = 0;                 // the caller's number for it
  const ParameterSet* p = nullptr;
  const SeasonWeather* w = nullptr;
  int sow = 0, stop = 0;
  const ThermalDays* shared = nullptr;   // the day's thermal times of a shared table, or null
  DailyRows rows{};
};

// Whether a season runs in lanes: one of fewer days than the loop's cancel
// check, whose leaf rule the lanes hold (leaf numbers given, counted for
// daily rows, or a positive finite phint).
bool fits_lanes(const LaneSeason& s);

// Where the lanes take their seasons from and hand their summaries to.
class SeasonFeed {
 public:
  // The next season (one that fits_lanes), false when none is left.
  virtual bool next(LaneSeason& s) = 0;
  virtual void done(const LaneSeason& s, const SeasonSummary& summary) = 0;

 protected:
  ~SeasonFeed() = default;
};

// Every season of `feed` in lanes of `width`, which this processor runs.
// Once `cancel` (when given) is set no further season starts; the seasons
// in the lanes run to their end, as the lean loop runs a season of fewer
// days than its cancel check.
void run_lanes(LaneWidth width, SeasonFeed& feed, const std::atomic<bool>* cancel = nullptr);

}  // namespace maize
