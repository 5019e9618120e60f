// Prints, for three kinds of weather, the nanoseconds per simulated day of
//   floor:  a bare C++ loop calling maize::step on a copy of the state,
//   native: maize::run_season over the same days (what mzkit.core._native runs),
// each the best of many passes taken in turns. Seasons never mature (tbase above the
// weather's range is not used: p5 and p1 are huge) so every day is a step.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "maize/params.h"
#include "maize/phenol.h"
#include "maize/season.h"

namespace {

using clock_type = std::chrono::steady_clock;

struct Weather {
  std::vector<int> yrdoy, leafno;
  std::vector<float> tmax, tmin, srad, dayl, twilen, sw, ll;
  maize::SeasonWeather view() const {
    return {yrdoy.data(), tmax.data(), tmin.data(), srad.data(), nullptr, dayl.data(), twilen.data(),
            sw.data(),    ll.data(),   leafno.data(), static_cast<int>(yrdoy.size())};
  }
};

// Days of the air methods: the daily mean (within tbase and topt) or the 24
// hourly values (crossing topt), or the soil method (leaf number up to 10).
Weather weather(int days, float tmax, float tmin, int leafno) {
  Weather w;
  for (int i = 0; i < days; ++i) {
    const float wiggle = 0.001f * static_cast<float>(i % 17);
    w.yrdoy.push_back(2021001 + i);
    w.tmax.push_back(tmax + wiggle);
    w.tmin.push_back(tmin - wiggle);
    w.srad.push_back(20.0f);
    w.dayl.push_back(14.0f);
    w.twilen.push_back(14.8f);
    w.sw.push_back(0.3f);
    w.ll.push_back(0.1f);
    w.leafno.push_back(leafno);
  }
  return w;
}

maize::ParameterSet crop() {
  maize::ParameterSet p;
  maize::PhenologyState& s = p.s;
  s.tbase = 8.0f, s.topt = 34.0f, s.ropt = 34.0f, s.p2o = 12.5f, s.djti = 4.0f, s.gdde = 6.0f;
  s.dsgft = 170.0f, s.p1 = 1e9f, s.p2 = 0.3f, s.p5 = 1e9f, s.g2 = 800.0f, s.phint = 40.0f;
  s.pltpop = 8.0f, s.sdepth = 5.0f, s.dsgt = 15.0f, s.dget = 1e9f, s.swcg = 0.02f;
  p.cday = 15;
  return p;
}

// The floor: the engine's step over the same days, nothing else.
float floor_loop(const maize::ParameterSet& p, const Weather& w) {
  maize::PhenologyState s = p.s;
  int fileid = 0, dynamic = 2, leafno = 0, nlayr = 1, yrdoy = 0, yrsim = w.yrdoy[0];
  float dayl = 0, dlayr = 15.0f, ll = 0, snow = 0, srad = 0, sump = 0, sw = 0, tmax = 0, tmin = 0, twilen = 0;
  float xn = 0, cumdtt = 0, dtt = 0, ears = 0, gpp = 0, sumdtt = 0, xnti = 0, tlno = 0, xstage = 0;
  int isdate = 0, istage = 0, mdate = 0, stgdoy[20] = {}, yremrg = 0, cday = 15;
  float rue = 0, kcan = 0, kep = 0, p3 = 0, tsen = 0, seedfrac = 0, vegfrac = 0;
  const maize::PhenolArgs a{&fileid, &dynamic, &dayl,  &dlayr,  &leafno, &ll,     &nlayr,  &snow,  &srad,
                            &sump,   &sw,      &tmax,  &tmin,   &twilen, &xn,     &yrdoy,  &yrsim, &cumdtt,
                            &dtt,    &ears,    &gpp,   &isdate, &istage, &mdate,  stgdoy,  &sumdtt, &xnti,
                            &tlno,   &xstage,  &yremrg, &rue,   &kcan,   &kep,    &p3,     &tsen,  &cday,
                            &seedfrac, &vegfrac};
  maize::start_run(s, a);
  for (std::size_t i = 0; i < w.yrdoy.size(); ++i) {
    yrdoy = w.yrdoy[i], tmax = w.tmax[i], tmin = w.tmin[i], srad = w.srad[i], dayl = w.dayl[i];
    twilen = w.twilen[i], sw = w.sw[i], ll = w.ll[i], leafno = w.leafno[i];
    maize::step(s, a, 1);
  }
  return cumdtt;
}

float native_loop(const maize::ParameterSet& p, const Weather& w) {
  maize::SeasonSummary out;
  maize::run_season(p, w.view(), 0, static_cast<int>(w.yrdoy.size()), out);
  return out.cumdtt;
}

// Nanoseconds per day of one pass of f over `days` days.
template <typename F>
double pass_ns_per_day(F&& f, int days) {
  static volatile float sink = 0.0f;
  const auto t0 = clock_type::now();
  for (int k = 0; k < 4; ++k) sink = sink + f();
  const auto t1 = clock_type::now();
  return std::chrono::duration<double, std::nano>(t1 - t0).count() / (4.0 * days);
}

}  // namespace

int main() {
  const int days = 20000;
  const maize::ParameterSet p = crop();
  struct Kind {
    const char* name;
    Weather w;
  } kinds[] = {
      {"daily mean", weather(days, 30.0f, 14.0f, 12)},
      {"hourly", weather(days, 38.0f, 16.0f, 12)},
      {"soil", weather(days, 30.0f, 14.0f, 5)},
  };
  // Every loop is timed once per round, the rounds one after the other, and
  // each keeps its best pass: a slow spell of the machine then falls on all
  // of them alike instead of on whichever loop it happened to meet.
  constexpr int nkinds = 3, rounds = 60;
  double floor_ns[nkinds], native_ns[nkinds];
  std::fill(floor_ns, floor_ns + nkinds, 1e30);
  std::fill(native_ns, native_ns + nkinds, 1e30);
  for (int r = 0; r < rounds; ++r)
    for (int i = 0; i < nkinds; ++i) {
      const Weather& w = kinds[i].w;
      floor_ns[i] = std::min(floor_ns[i], pass_ns_per_day([&] { return floor_loop(p, w); }, days));
      native_ns[i] = std::min(native_ns[i], pass_ns_per_day([&] { return native_loop(p, w); }, days));
    }
  std::printf("%-12s %12s %12s %8s\n", "day", "floor ns", "native ns", "ratio");
  for (int i = 0; i < nkinds; ++i) {
    std::printf("%-12s %12.2f %12.2f %8.2f\n", kinds[i].name, floor_ns[i], native_ns[i], native_ns[i] / floor_ns[i]);
    if (i == 1) std::printf("hourly/mean %.2f\n", native_ns[1] / native_ns[0]);
  }
  return 0;
}
