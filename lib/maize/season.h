// A whole season in one call: the daily steps from sowing to maturity or a
// stop day, on a copy of a loaded parameter set, over weather given as
// arrays. Nothing is read from or written to any file or standard output: a
// crop failure is part of the result.
#pragma once

#include <atomic>
#include <cstdint>

#include "maize/args.h"
#include "maize/failure.h"
#include "maize/params.h"

namespace maize {

// The weather of n days, one value a day in each array. snow may be null (no
// snow); leafno may be null (the leaf rule of maize/leaf.h). sw and ll are the
// seed layer's soil water and its lower limit.
struct SeasonWeather {
  const int* yrdoy = nullptr;
  const float* tmax = nullptr;
  const float* tmin = nullptr;
  const float* srad = nullptr;
  const float* snow = nullptr;
  const float* dayl = nullptr;
  const float* twilen = nullptr;
  const float* sw = nullptr;
  const float* ll = nullptr;
  const int* leafno = nullptr;
  int n = 0;
};

// How a season ended.
enum class SeasonEnd : std::int8_t {
  matured = 0,  // reached maturity without a crop failure
  failed = 1,   // a crop failure (which the engine then takes to maturity)
  ended = 2,    // the stop day came before maturity
};

struct SeasonSummary {
  int stgdoy[nstg];        // as the engine keeps them
  double stage_tt[nstg];   // tt on the day stage k ended (entry k-1), NaN if it did not
  double tt;               // thermal time since sowing, the sowing day's own not counted
  float sumdtt, cumdtt, p3;
  int yremrg, cday;
  int istage;              // stage code after the last day
  int days;                // daily steps run, the sowing day included
  int failure_day;         // index in the weather of the crop failure, -1 if none
  Failure failure;
  SeasonEnd end;
};

// The values after each day's step, one row per day run; null pointers are
// not written.
struct DailyRows {
  int* istage = nullptr;
  int* leafno = nullptr;
  float* dtt = nullptr;
  float* sumdtt = nullptr;
  float* cumdtt = nullptr;
};

// Run the days sow .. stop-1 of `w` (0 <= sow < stop <= w.n) with the seed in
// one layer of thickness sdepth + 10 cm, stopping after the day that reaches
// maturity. A season of many days looks at `cancel` (when given) every
// cancel_check_days days and stops there once it is set: its results are
// then those of the days run so far.
// `shared`, when given, holds the day's thermal times of `w` for this
// crop's thermal-time parameters over at least the days run (maize/thermal_table.h).
inline constexpr int cancel_check_days = 1 << 16;
struct ThermalDays;
void run_season(const ParameterSet& p, const SeasonWeather& w, int sow, int stop, SeasonSummary& out,
                const DailyRows& daily = {}, const std::atomic<bool>* cancel = nullptr,
                const ThermalDays* shared = nullptr);

// The same season driven through the engine's daily step with the 38 values
// of a host's call: the reference the lean loop above is checked and
// measured against. The same results to the bit.
void run_season_hosted(const ParameterSet& p, const SeasonWeather& w, int sow, int stop, SeasonSummary& out,
                       const DailyRows& daily = {}, const std::atomic<bool>* cancel = nullptr);

}  // namespace maize
