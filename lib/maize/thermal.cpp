#include "maize/thermal.h"

#include <cmath>

namespace maize {
namespace {

// Correction of a temperature below freezing for the insulating snow cover.
float snow_corrected(float t, float xs) {
  float d = xs - 15.0f;
  return 2.0f + t * (0.4f + 0.0018f * (d * d));
}

// Soil-temperature method: daytime and night-time soil temperature weighted
// by day length.
float soil_method(PhenologyState& s, const Weather& w) {
  float acoef = 0.01061f * w.srad + 0.5902f;
  s.tdsoil = acoef * w.tmax + (1.0f - acoef) * w.tmin;
  s.tnsoil = 0.36354f * w.tmax + 0.63646f * w.tmin;
  if (s.tdsoil < s.tbase) return 0.0f;
  if (s.tnsoil < s.tbase) s.tnsoil = s.tbase;
  if (s.tdsoil > s.dopt) s.tdsoil = s.dopt;
  float tmsoil = s.tdsoil * (w.dayl / 24.0f) + s.tnsoil * ((24.0f - w.dayl) / 24.0f);
  float dtt;
  if (tmsoil < s.tbase)
    dtt = (s.tbase + s.tdsoil) * 0.5f - s.tbase;
  else
    dtt = (s.tnsoil + s.tdsoil) * 0.5f - s.tbase;
  if (s.dopt - s.tbase < dtt) dtt = s.dopt - s.tbase;
  return dtt;
}

// The sine of each hour's angle (3.14 / 12 rad per hour), hours 1 to 24.
// Computed once by the same float sine the daily loop would call, so every
// bit of every hourly value is kept.
struct HourlySine {
  float v[25];
  HourlySine() {
    for (int i = 1; i <= 24; ++i) v[i] = std::sin(0.2616667f * static_cast<float>(i));
  }
};
const HourlySine hourly_sine;

// Air-temperature methods: the daily mean, or 24 hourly values along a sine
// curve cut at tbase and dopt when the day crosses either limit.
float air_method(PhenologyState& s, const Weather& w) {
  float mean = (w.tmin + w.tmax) * 0.5f;
  if (!(w.tmin < s.tbase || w.tmax > s.dopt)) return mean - s.tbase;
  float half = (w.tmax - w.tmin) * 0.5f;
  float sum = 0.0f;
  for (int i = 1; i <= 24; ++i) {
    s.th = mean + half * hourly_sine.v[i];
    if (s.th < s.tbase) s.th = s.tbase;
    if (s.th > s.dopt) s.th = s.dopt;
    sum = sum + (s.th - s.tbase) / 24.0f;
  }
  return sum;
}

}  // namespace

float thermal_time(PhenologyState& s, const Weather& w, int istage) {
  s.tempcn = w.tmin;
  s.tempcx = w.tmax;
  float xs = w.snow < 15.0f ? w.snow : 15.0f;
  if (w.tmin < 0.0f) s.tempcn = snow_corrected(w.tmin, xs);
  if (w.tmax < 0.0f) s.tempcx = snow_corrected(w.tmax, xs);

  s.dopt = s.topt;
  if (istage == 4 || istage == 5 || istage == 6) s.dopt = s.ropt;

  float dtt;
  if (w.tmax < s.tbase) {
    dtt = 0.0f;
  } else if (w.tmin > s.dopt) {
    dtt = s.dopt - s.tbase;
  } else if (w.leafno <= 10 && xs > 0.0f) {
    float tempcr = (s.tempcx + s.tempcn) * 0.5f;
    dtt = tempcr - s.tbase;
  } else if (w.leafno <= 10) {
    dtt = soil_method(s, w);
  } else {
    dtt = air_method(s, w);
  }
  if (dtt < 0.0f) dtt = 0.0f;
  return dtt;
}

}  // namespace maize
