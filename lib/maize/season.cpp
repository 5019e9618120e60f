// The lean season loop: the engine's daily step on a season's own small
// state, with the crop's parameters and the weather arrays read in place.
// Each day does the daily step's work (maize/phenol.h, maize/stages.h) in
// the same order, less the values no result of a season shows (xstage,
// vegfrac, seedfrac, grains and ears, and the host's call values), so every
// result keeps every bit of the engine's daily step.
#include "maize/season.h"

#include <cmath>
#include <limits>

#include "maize/leaf.h"
#include "maize/season_day.h"
#include "maize/thermal_table.h"

namespace maize {
namespace {

// A crop that did not germinate or emerge goes to stage 6.
Failure crop_failure(SeasonState& c, Failure why) {
  c.istage = 6;
  return why;
}

void sowing(SeasonState& c, int yrdoy) {
  c.stgdoy[7 - 1] = yrdoy;
  c.ndas = 0;
  c.istage = 8;
  c.sumdtt = 0.0f;
}

// The seed layer is the one layer, and also the layer below it.
Failure germination(SeasonState& c, const PhenologyState& k, float sw, float ll, int yrdoy) {
  if (sw <= ll) {
    float swsd = (sw - ll) * 0.65f + (sw - ll) * 0.35f;
    c.ndas = c.ndas + 1;
    if (static_cast<float>(c.ndas) >= k.dsgt) return crop_failure(c, Failure::no_germination);
    if (swsd < k.swcg) return Failure::none;
  }
  c.stgdoy[8 - 1] = yrdoy;
  c.istage = 9;
  c.cumdtt = 0.0f;
  c.sumdtt = 0.0f;
  c.p9 = k.gdde * k.sdepth + 45.0f;
  return Failure::none;
}

Failure emergence(SeasonState& c, const PhenologyState& k, int yrdoy) {
  if (c.yremrg > 0) {
    if (yrdoy < c.yremrg) return Failure::none;
  } else if (c.sumdtt < c.p9) {
    return Failure::none;
  }
  if (c.p9 > k.dget) return crop_failure(c, Failure::deep_planting);
  c.stgdoy[9 - 1] = yrdoy;
  c.istage = 1;
  c.sumdtt = c.sumdtt - c.p9;
  c.yremrg = yrdoy;
  return Failure::none;
}

void juvenile(SeasonState& c, const PhenologyState& k, int yrdoy) {
  if (c.sumdtt < k.p1) return;
  c.stgdoy[1 - 1] = yrdoy;
  c.istage = 2;
  c.sind = 0.0f;
}

void floral_induction(SeasonState& c, const PhenologyState& k, float twilen, int yrdoy) {
  float ratein;
  if (twilen <= k.p2o)
    ratein = 1.0f / k.djti;
  else
    ratein = 1.0f / (((twilen - k.p2o) * k.p2) + k.djti);
  c.sind = c.sind + ratein;
  if (c.sind < 1.0f) return;
  c.stgdoy[2 - 1] = yrdoy;
  c.istage = 3;
  const float tlno = c.sumdtt / (k.phint * 0.5f) + 5.0f;
  c.p3 = (tlno + 0.5f) * k.phint - c.sumdtt;
  c.sumdtt = 0.0f;
}

void to_silking(SeasonState& c, int yrdoy) {
  if (c.sumdtt < c.p3) return;
  c.stgdoy[3 - 1] = yrdoy;
  c.istage = 4;
  c.sumdtt = c.sumdtt - c.p3;
}

void to_grain_filling(SeasonState& c, const PhenologyState& k, int yrdoy) {
  if (c.sumdtt < k.dsgft) return;
  c.stgdoy[4 - 1] = yrdoy;
  c.istage = 5;
}

void grain_filling(SeasonState& c, const PhenologyState& k, int yrdoy) {
  if (c.sumdtt < 0.95f * k.p5) return;
  c.stgdoy[5 - 1] = yrdoy;
  c.istage = 6;
}

// A day of less than 2 degree-days ends the season at once.
void to_maturity(SeasonState& c, const PhenologyState& k, int yrdoy) {
  if (c.dtt < 2.0f) c.sumdtt = k.p5;
  if (c.sumdtt < k.p5) return;
  c.stgdoy[6 - 1] = yrdoy;
  c.istage = mature;
  c.cumdtt = 0.0f;
  c.dtt = 0.0f;
}

// One daily step with the day's thermal time `dtt`: the branch of the stage
// code the day entered with. Inlined in the day loop, so that the season's
// state stays in registers.
[[gnu::always_inline]] inline Failure step(SeasonState& c, const PhenologyState& k, const SeasonWeather& w, int i, float dtt) {
  c.dtt = dtt;
  c.sumdtt = c.sumdtt + dtt;
  c.cumdtt = c.cumdtt + dtt;
  const int yrdoy = w.yrdoy[i];
  switch (c.istage) {
    case 7: sowing(c, yrdoy); break;
    case 8: return germination(c, k, w.sw[i], w.ll[i], yrdoy);
    case 9: return emergence(c, k, yrdoy);
    case 1: juvenile(c, k, yrdoy); break;
    case 2: floral_induction(c, k, w.twilen[i], yrdoy); break;
    case 3: to_silking(c, yrdoy); break;
    case 4: to_grain_filling(c, k, yrdoy); break;
    case 5: grain_filling(c, k, yrdoy); break;
    case 6: to_maturity(c, k, yrdoy); break;
    default: break;
  }
  return Failure::none;
}

// The day's thermal time from a table shared with other seasons.
struct TableThermal {
  const ThermalDays& days;
  float operator()(int i, int entry, int leafno) const { return days.at(i, thermal_variant(entry, leafno)); }
};

[[gnu::always_inline]] inline void row_of_day(const DailyRows& d, int row, const SeasonState& c, int leafno) {
  if (d.istage) d.istage[row] = c.istage;
  if (d.leafno) d.leafno[row] = leafno;
  if (d.dtt) d.dtt[row] = c.dtt;
  if (d.sumdtt) d.sumdtt[row] = c.sumdtt;
  if (d.cumdtt) d.cumdtt[row] = c.cumdtt;
}

// The day's step and what the season keeps of it.
[[gnu::always_inline]] inline void day(SeasonState& c, const PhenologyState& k, const SeasonWeather& w, int i,
                                       int sow, float dtt, SeasonTrack& t, double* stage_tt) {
  const int before = c.istage;
  const Failure f = step(c, k, w, i, dtt);
  keep_day(t, before, c.istage, f, i, sow, c.dtt, stage_tt);
}

template <typename Thermal>
void run_days(const ParameterSet& p, const SeasonWeather& w, int sow, int stop, SeasonSummary& out,
              const DailyRows& daily, const std::atomic<bool>* cancel, Thermal thermal) {
  const PhenologyState& k = p.s;
  SeasonState c(out.stgdoy, w.yrdoy[sow]);
  SeasonTrack track;
  for (double& t : out.stage_tt) t = std::numeric_limits<double>::quiet_NaN();
  LeafCount leaf;
  const double eleventh = eleventh_leaf(static_cast<double>(k.phint));
  bool settled = false;
  int days = 0;
  int until_check = cancel_check_days;
  for (int i = sow; i < stop; ++i) {
    // A cancelled run does not wait for the end of a long season.
    if (--until_check == 0) {
      if (cancel && cancel->load(std::memory_order_relaxed)) break;
      until_check = cancel_check_days;
    }
    // Without daily rows the thermal time asks only whether the leaf number
    // is above 10; with a positive phint it stays so once it is (the thermal
    // time since emergence never falls), and the count is then done.
    int leafno;
    if (w.leafno) {
      leafno = w.leafno[i];
    } else if (daily.leafno) {
      leafno = leaf.today(k.phint);
    } else if (settled) {
      leafno = 11;
    } else {
      const bool above = leaf.above_ten(eleventh, k.phint);
      settled = above && !std::isnan(eleventh);
      leafno = above ? 11 : 0;
    }
    const int before = c.istage;
    day(c, k, w, i, sow, thermal(i, before, leafno), track, out.stage_tt);
    if (!settled) leaf.after(before, c.istage, c.dtt, c.sumdtt);
    row_of_day(daily, days, c, leafno);
    ++days;
    if (c.istage == mature) break;
  }
  const SeasonTrack kept = track;  // a copy: the day loop's own stays in registers
  summarise(c, kept, days, p, out);
}

}  // namespace

void run_season(const ParameterSet& p, const SeasonWeather& w, int sow, int stop, SeasonSummary& out,
                const DailyRows& daily, const std::atomic<bool>* cancel, const ThermalDays* shared) {
  if (shared)
    run_days(p, w, sow, stop, out, daily, cancel, TableThermal{*shared});
  else
    run_days(p, w, sow, stop, out, daily, cancel, OwnThermal(p.s, w));
}

void season_day(SeasonState& c, const PhenologyState& k, const SeasonWeather& w, int i, int sow, float dtt,
                SeasonTrack& t, double* stage_tt) {
  day(c, k, w, i, sow, dtt, t, stage_tt);
}

void write_row(const DailyRows& d, int row, const SeasonState& c, int leafno) { row_of_day(d, row, c, leafno); }

void summarise(const SeasonState& c, const SeasonTrack& t, int days, const ParameterSet& p, SeasonSummary& out) {
  out.failure = t.failure;
  out.failure_day = t.failure_day;
  out.tt = t.tt;
  out.days = days;
  out.sumdtt = c.sumdtt;
  out.cumdtt = c.cumdtt;
  out.p3 = c.p3;
  out.yremrg = c.yremrg;
  out.cday = p.cday;
  out.istage = c.istage;
  if (out.failure != Failure::none)
    out.end = SeasonEnd::failed;
  else
    out.end = c.istage == mature ? SeasonEnd::matured : SeasonEnd::ended;
}

}  // namespace maize
