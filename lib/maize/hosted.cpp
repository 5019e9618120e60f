// The season driven through the engine's daily step as a host calls it:
// the 38 values of a call kept from day to day. The reference of the lean
// season loop, kept to measure and check it against.
#include "maize/season.h"

#include <limits>

#include "maize/leaf.h"
#include "maize/phenol.h"
#include "maize/season_day.h"

namespace maize {
namespace {

// The 38 values of one run, as a host that passes plain zeros for every input
// the engine does not use (xn, sump) and keeps the in/out values from one day
// to the next.
struct Call {
  int fileid = 0, dynamic = 2, leafno = 0, nlayr = 1, yrdoy = 0, yrsim = 0;
  float dayl = 0.0f, dlayr = 0.0f, ll = 0.0f, snow = 0.0f, srad = 0.0f, sump = 0.0f, sw = 0.0f;
  float tmax = 0.0f, tmin = 0.0f, twilen = 0.0f, xn = 0.0f;
  float cumdtt = 0.0f, dtt = 0.0f, ears = 0.0f, gpp = 0.0f;
  int isdate = 0, istage = 0, mdate = -99;
  int stgdoy[nstg] = {};
  float sumdtt = 0.0f, xnti = 0.0f, tlno = 0.0f, xstage = 0.0f;
  int yremrg = 0;
  float rue = 0.0f, kcan = 0.0f, kep = 0.0f, p3 = 0.0f, tsen = 0.0f;
  int cday = 0;
  float seedfrac = 0.0f, vegfrac = 0.0f;

  PhenolArgs args() {
    return {&fileid, &dynamic, &dayl,  &dlayr,  &leafno, &ll,     &nlayr,  &snow,  &srad,   &sump,
            &sw,     &tmax,    &tmin,  &twilen, &xn,     &yrdoy,  &yrsim,  &cumdtt, &dtt,   &ears,
            &gpp,    &isdate,  &istage, &mdate, stgdoy,  &sumdtt, &xnti,   &tlno,  &xstage, &yremrg,
            &rue,    &kcan,    &kep,   &p3,     &tsen,   &cday,   &seedfrac, &vegfrac};
  }

  void set_weather(const SeasonWeather& w, int i) {
    yrdoy = w.yrdoy[i];
    tmax = w.tmax[i];
    tmin = w.tmin[i];
    srad = w.srad[i];
    snow = w.snow ? w.snow[i] : 0.0f;
    dayl = w.dayl[i];
    twilen = w.twilen[i];
    sw = w.sw[i];
    ll = w.ll[i];
  }
};

void write_row(const DailyRows& d, int row, const Call& c) {
  if (d.istage) d.istage[row] = c.istage;
  if (d.leafno) d.leafno[row] = c.leafno;
  if (d.dtt) d.dtt[row] = c.dtt;
  if (d.sumdtt) d.sumdtt[row] = c.sumdtt;
  if (d.cumdtt) d.cumdtt[row] = c.cumdtt;
}

void summarise(const Call& c, SeasonSummary& out) {
  for (int k = 0; k < nstg; ++k) out.stgdoy[k] = c.stgdoy[k];
  out.sumdtt = c.sumdtt;
  out.cumdtt = c.cumdtt;
  out.p3 = c.p3;
  out.yremrg = c.yremrg;
  out.cday = c.cday;
  out.istage = c.istage;
  if (out.failure != Failure::none)
    out.end = SeasonEnd::failed;
  else
    out.end = c.istage == mature ? SeasonEnd::matured : SeasonEnd::ended;
}

}  // namespace

void run_season_hosted(const ParameterSet& p, const SeasonWeather& w, int sow, int stop, SeasonSummary& out,
                       const DailyRows& daily, const std::atomic<bool>* cancel) {
  PhenologyState s = p.s;
  Call c;
  c.yremrg = p.yremrg;
  c.rue = p.rue;
  c.kcan = p.kcan;
  c.tsen = p.tsen;
  c.cday = p.cday;
  c.yrsim = w.yrdoy[sow];
  c.yrdoy = c.yrsim;
  c.dlayr = s.sdepth + 10.0f;
  const PhenolArgs a = c.args();
  start_run(s, a);

  // Kept in a local for the loop: the day's chain of dependences stays in registers.
  SeasonTrack track;
  for (double& t : out.stage_tt) t = std::numeric_limits<double>::quiet_NaN();
  LeafCount leaf;
  HourlyAhead ahead(w.tmin, w.tmax, w.n);
  int days = 0;
  int until_check = cancel_check_days;
  for (int i = sow; i < stop; ++i) {
    // A cancelled run does not wait for the end of a long season.
    if (--until_check == 0) {
      if (cancel && cancel->load(std::memory_order_relaxed)) break;
      until_check = cancel_check_days;
    }
    c.set_weather(w, i);
    c.leafno = w.leafno ? w.leafno[i] : leaf.today(s.phint);
    const int before = c.istage;
    const Failure f = step(s, a, 1, &ahead, i);
    keep_day(track, before, c.istage, f, i, sow, c.dtt, out.stage_tt);
    leaf.after(before, c.istage, c.dtt, c.sumdtt);
    write_row(daily, days, c);
    ++days;
    if (c.istage == mature) break;
  }
  out.failure = track.failure;
  out.failure_day = track.failure_day;
  out.tt = track.tt;
  out.days = days;
  summarise(c, out);
}

}  // namespace maize
