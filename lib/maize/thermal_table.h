// The day's thermal time of the days of a weather table, kept for all the
// seasons that share the table and a crop's thermal-time parameters (tbase,
// topt, ropt). A day's thermal time depends on nothing else but the stage
// code's choice of optimum (topt, or ropt in stages 4-6) and whether the
// leaf number is above 10, so each day has four values, each made by
// thermal_time itself the first time a season asks for it: every bit is kept.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "maize/params.h"
#include "maize/season.h"
#include "maize/state.h"
#include "maize/thermal.h"

namespace maize {

// The four values of one day, side by side.
inline constexpr int thermal_variants = 4;

// Index of a day's value among its four: optimum ropt (stages 4-6) or topt,
// air methods (leaf number above 10) or soil and snow methods.
inline int thermal_variant(int entry, int leafno) {
  const bool ropt = entry == 4 || entry == 5 || entry == 6;
  return (ropt ? 2 : 0) + (leafno > 10 ? 1 : 0);
}

// The thermal time of day i of `w` on a scratch state that holds the crop's
// tbase, topt and ropt: the one call behind every kept value.
inline float thermal_of_day(PhenologyState& scratch, const SeasonWeather& w, HourlyAhead& ahead, int i, int entry,
                            int leafno) {
  const Weather day{w.tmax[i], w.tmin[i], w.snow ? w.snow[i] : 0.0f, w.srad[i], w.dayl[i], leafno, &ahead, i};
  return thermal_time(scratch, day, entry);
}

// The kept values of the days [from, to): each slot holds a value's bits and,
// above them, whether it has been made. Seasons on any thread may make and
// keep a value at once; they make the same bits.
struct ThermalDays {
  std::atomic<std::uint64_t>* slots = nullptr;
  int from = 0;

  template <typename Make>
  float at(int i, int variant, Make&& make) const {
    std::atomic<std::uint64_t>& slot = slots[(i - from) * thermal_variants + variant];
    const std::uint64_t kept = slot.load(std::memory_order_relaxed);
    if (kept >> 32) return std::bit_cast<float>(static_cast<std::uint32_t>(kept));
    const float v = make();
    slot.store(std::uint64_t{1} << 32 | std::bit_cast<std::uint32_t>(v), std::memory_order_relaxed);
    return v;
  }
};

// Room for the values of the days [from, to), none made yet.
class ThermalMemo {
 public:
  ThermalMemo(int from, int to)
      : slots_(std::make_unique<std::atomic<std::uint64_t>[]>(static_cast<std::size_t>(to - from) *
                                                                thermal_variants)),
        days_{slots_.get(), from} {}
  const ThermalDays& days() const { return days_; }

 private:
  std::unique_ptr<std::atomic<std::uint64_t>[]> slots_;
  ThermalDays days_;
};

struct SeasonJob;

// The kept values of a run of many seasons: one memo for each weather table
// and thermal-time parameters that enough of the seasons share. Which
// seasons share one changes no result, only the time.
class SharedThermal {
 public:
  // Throws only what memory allocation throws.
  SharedThermal(std::span<const ParameterSet> params, std::span<const SeasonWeather> tables,
                std::span<const SeasonJob> jobs);

  // The kept values of season `job`'s days, or null when it has none.
  const ThermalDays* days_of(std::size_t job) const {
    return group_of_.empty() || group_of_[job] < 0 ? nullptr : &memos_[static_cast<std::size_t>(group_of_[job])].days();
  }

 private:
  std::vector<int> group_of_;  // per season, -1 for none; empty when no season shares
  std::vector<ThermalMemo> memos_;
};

}  // namespace maize
