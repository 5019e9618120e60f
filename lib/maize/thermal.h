// The day's thermal time from the weather.
#pragma once

#include "maize/state.h"

namespace maize {

struct Weather {
  float tmax, tmin;  // air temperature, degC
  float snow;        // snow cover
  float srad;        // solar radiation
  float dayl;        // day length, hours
  int leafno;        // leaf number: up to 10 soil or snow method, above 10 air methods
};

// Thermal time of one day, never negative, with `istage` the stage code the
// call entered with (4, 5 and 6 use ropt as optimum, every other code topt).
// Sets s.dopt and, as the chosen method assigns them, s.tempcn, s.tempcx,
// s.tdsoil, s.tnsoil and s.th.
float thermal_time(PhenologyState& s, const Weather& w, int istage);

}  // namespace maize
