// The day's thermal time from the weather.
#pragma once

#include "maize/state.h"

namespace maize {

class HourlyAhead;

struct Weather {
  float tmax, tmin;  // air temperature, degC
  float snow;        // snow cover
  float srad;        // solar radiation
  float dayl;        // day length, hours
  int leafno;        // leaf number: up to 10 soil or snow method, above 10 air methods
  // A loop over the days of a table may have the hourly method's sums made
  // ahead, several days side by side: `day` is this day's index there.
  HourlyAhead* ahead = nullptr;
  int day = 0;
};

// The hourly method's sums of the days of a table, made a block of days at a
// time for one tbase and dopt: the days' sums are independent, so a block
// runs them side by side, each day's 24 additions in the same order as a day
// on its own (every bit is kept). A block is made only when a day needs it
// and made again when tbase or dopt differ.
class HourlyAhead {
 public:
  HourlyAhead(const float* tmin, const float* tmax, int n) : tmin_(tmin), tmax_(tmax), n_(n) {}

  // The sum of day i; th is set to that day's last hourly temperature.
  float sum(int i, float tbase, float dopt, float& th);

 private:
  static constexpr int block = 16;
  void fill(int from, float tbase, float dopt);

  const float* tmin_;
  const float* tmax_;
  int n_;
  int from_ = 0, to_ = 0;
  float tbase_ = 0.0f, dopt_ = 0.0f;
  float sum_[block] = {};
  float th_[block] = {};
};

// Thermal time of one day, never negative, with `istage` the stage code the
// call entered with (4, 5 and 6 use ropt as optimum, every other code topt).
// Sets s.dopt and, as the chosen method assigns them, s.tempcn, s.tempcx,
// s.tdsoil, s.tnsoil and s.th.
float thermal_time(PhenologyState& s, const Weather& w, int istage);

}  // namespace maize
