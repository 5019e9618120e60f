// The day's thermal time of every day of a weather table, made once for all
// the seasons that share the table and a crop's thermal-time parameters
// (tbase, topt, ropt). A day's thermal time depends on nothing else but the
// stage code's choice of optimum (topt, or ropt in stages 4-6) and whether
// the leaf number is above 10, so each day keeps its four values, each made
// by thermal_time itself: every bit is kept.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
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

// The days [from, to) of `w` for the crop of `s` into `out`, which holds
// thermal_variants * (to - from) values.
void fill_thermal_table(const PhenologyState& s, const SeasonWeather& w, int from, int to, float* out);

// A season's view of a filled table: the values of day i.
struct ThermalDays {
  const float* v = nullptr;  // the table's first day
  int from = 0;              // weather index of that day
  float at(int i, int variant) const { return v[(i - from) * thermal_variants + variant]; }
};

// The thermal time of day i of `w` for a season without a table: the same
// call as a table's, on a scratch state that holds the crop's parameters.
inline float thermal_of_day(PhenologyState& scratch, const SeasonWeather& w, HourlyAhead& ahead, int i, int entry,
                            int leafno) {
  const Weather day{w.tmax[i], w.tmin[i], w.snow ? w.snow[i] : 0.0f, w.srad[i], w.dayl[i], leafno, &ahead, i};
  return thermal_time(scratch, day, entry);
}

struct SeasonJob;

// Room for and the view of a filled table of the days [from, to).
class ThermalTable {
 public:
  ThermalTable(const PhenologyState& s, const SeasonWeather& w, int from, int to)
      : values_(static_cast<std::size_t>(to - from) * thermal_variants) {
    fill_thermal_table(s, w, from, to, values_.data());
    days_ = {values_.data(), from};
  }
  const ThermalDays& days() const { return days_; }

 private:
  std::vector<float> values_;
  ThermalDays days_;
};

// The tables of a run of many seasons: one for each weather table and
// thermal-time parameters that enough of the seasons share, made by the
// first season that needs it (on whichever thread runs it) and read by the
// others. Which seasons share a table changes no result, only the time.
class SharedThermal {
 public:
  // Throws only what memory allocation throws; fills no table yet.
  SharedThermal(ParameterSets params, std::span<const SeasonWeather> tables,
                std::span<const SeasonJob> jobs);
  SharedThermal(const SharedThermal&) = delete;
  SharedThermal& operator=(const SharedThermal&) = delete;

  // The table of season `job`, filled, or null when the season has none.
  const ThermalDays* days_of(std::size_t job);

 private:
  struct Group {
    int param = 0, table = 0;  // a season of the group, for its crop and weather
    int from = 0, to = 0;      // the days the group's seasons may run
    float* values = nullptr;   // thermal_variants * (to - from) of them
    std::once_flag filled;
    ThermalDays days;
  };
  ParameterSets params_;
  std::span<const SeasonWeather> tables_;
  std::span<const SeasonJob> jobs_;
  std::vector<int> key_;         // per parameter set, its thermal-time parameters' number
  std::vector<int> group_of_;    // per pair of those and a weather table, -1 for none; empty when no season shares
  std::unique_ptr<Group[]> groups_;
  std::vector<float> values_;
};

}  // namespace maize
