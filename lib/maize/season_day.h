// One day of a season as the lean loop runs it, on the season's own small
// state: what the loop of maize/season.h and the seasons side by side in
// lanes (maize/lanes.h) both call, so that a lane that leaves its quiet
// days to this step keeps every bit of the loop.
#pragma once

#include "maize/failure.h"
#include "maize/params.h"
#include "maize/season.h"
#include "maize/thermal.h"
#include "maize/thermal_table.h"

namespace maize {

inline constexpr int mature = 10;

// What a season keeps from one day to the next; the stage days are written
// where the season's summary keeps them.
struct SeasonState {
  int istage = 7;
  float dtt = 0.0f, sumdtt = 0.0f, cumdtt = 0.0f;
  float p3 = 0.0f, p9 = 0.0f, sind = 0.0f;
  int ndas = 0;
  int yremrg = -99;
  int* stgdoy = nullptr;

  SeasonState() = default;
  // A season before its sowing day, sown on day yrsim.
  SeasonState(int* stage_days, int yrsim) : stgdoy(stage_days) {
    for (int k = 0; k < nstg; ++k) stgdoy[k] = 9999999;
    stgdoy[14 - 1] = yrsim;
  }
};

// What a season keeps of its days besides the state: its crop failure and
// the thermal time since sowing (the sowing day's own not counted).
struct SeasonTrack {
  Failure failure = Failure::none;
  int failure_day = -1;
  double tt = 0.0;
};

// What a season keeps of day i's step, which began in stage `before`, ended
// in stage `now` with dtt `dtt` and returned `f`: the thermal time since
// sowing (the sowing day's own not counted), then the end of the stage the
// day entered with (its thermal time into stage_tt) or the crop failure.
inline void keep_day(SeasonTrack& t, int before, int now, Failure f, int i, int sow, float dtt, double* stage_tt) {
  if (i > sow) t.tt += static_cast<double>(dtt);
  if (now == before) return;
  if (f != Failure::none) {
    if (t.failure == Failure::none) {
      t.failure = f;
      t.failure_day = i;
    }
  } else if (before >= 1 && before <= 9) {
    stage_tt[before - 1] = t.tt;  // the stage the day entered with has ended
  }
}

// Day i of the season sown on day `sow`, with that day's thermal time: the
// daily step, the thermal time since sowing, and the end of the stage the
// day entered with (into stage_tt) or the crop failure.
void season_day(SeasonState& c, const PhenologyState& k, const SeasonWeather& w, int i, int sow, float dtt,
                SeasonTrack& t, double* stage_tt);

// The day's thermal time made for this season alone.
struct OwnThermal {
  const SeasonWeather& w;
  PhenologyState scratch;  // only tbase, topt and ropt are read before they are written
  HourlyAhead ahead;
  OwnThermal(const PhenologyState& k, const SeasonWeather& weather)
      : w(weather), ahead(weather.tmin, weather.tmax, weather.n) {
    scratch.tbase = k.tbase;
    scratch.topt = k.topt;
    scratch.ropt = k.ropt;
  }
  float operator()(int i, int entry, int leafno) { return thermal_of_day(scratch, w, ahead, i, entry, leafno); }
};

// The values after a day's step into row `row` of the daily rows.
void write_row(const DailyRows& d, int row, const SeasonState& c, int leafno);

// The season's summary after its last day.
void summarise(const SeasonState& c, const SeasonTrack& t, int days, const ParameterSet& p, SeasonSummary& out);

}  // namespace maize
