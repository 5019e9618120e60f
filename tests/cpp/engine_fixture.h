// Shared set-up of the engine tests: the 38 call values with layer arrays of
// any extent, crop parameters written straight into the state, a captured
// standard output and a private working directory for the detail output.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "maize/args.h"
#include "maize/phenol.h"
#include "maize/sink.h"
#include "maize/state.h"
#include "maize/units.h"

namespace engine_test {

struct Call {
  int fileid = 1;
  int dynamic = 2;
  // Weather giving 12 degree-days by the daily-mean method (tbase 8).
  float dayl = 13.0f;
  std::vector<float> dlayr{10.0f};
  int leafno = 12;
  std::vector<float> ll{0.10f};
  int nlayr = 1;
  float snow = 0.0f;
  float srad = 20.0f;
  float sump = 10.0f;
  std::vector<float> sw{0.30f};
  float tmax = 28.0f;
  float tmin = 12.0f;
  float twilen = 12.0f;
  float xn = 3.5f;
  int yrdoy = 2024120;
  int yrsim = 2024100;
  float cumdtt = 0, dtt = 0, ears = 0, gpp = 0;
  int isdate = 0, istage = 0, mdate = 0;
  int stgdoy[maize::nstg] = {};
  float sumdtt = 0, xnti = 0, tlno = 0, xstage = 0;
  int yremrg = 0;
  float rue = 0, kcan = 0.85f, kep = 0, p3 = 0, tsen = 0;
  int cday = 0;
  float seedfrac = 0, vegfrac = 0;

  maize::PhenolArgs args() {
    return {&fileid, &dynamic, &dayl,   &dlayr[0], &leafno, &ll[0],  &nlayr,  &snow,
            &srad,   &sump,    &sw[0],  &tmax,     &tmin,   &twilen, &xn,     &yrdoy,
            &yrsim,  &cumdtt,  &dtt,    &ears,     &gpp,    &isdate, &istage, &mdate,
            stgdoy,  &sumdtt,  &xnti,   &tlno,     &xstage, &yremrg, &rue,    &kcan,
            &kep,    &p3,      &tsen,   &cday,     &seedfrac, &vegfrac};
  }
  // stgdoy entry k.
  int stg(int k) const { return stgdoy[k - 1]; }

  // The native entry, layer arrays of extent 1.
  void call_native() {
    mz_phenol(&fileid, &dynamic, &dayl, &dlayr[0], &leafno, &ll[0], &nlayr, &snow, &srad, &sump,
              &sw[0], &tmax, &tmin, &twilen, &xn, &yrdoy, &yrsim, &cumdtt, &dtt, &ears, &gpp,
              &isdate, &istage, &mdate, stgdoy, &sumdtt, &xnti, &tlno, &xstage, &yremrg, &rue,
              &kcan, &kep, &p3, &tsen, &cday, &seedfrac, &vegfrac);
  }

  bool operator==(const Call&) const = default;
};

// A cultivar and ecotype as the loading would leave them.
inline void set_crop(maize::PhenologyState& s) {
  s.tbase = 8.0f;
  s.topt = 34.0f;
  s.ropt = 34.0f;
  s.p2o = 12.5f;
  s.djti = 4.0f;
  s.gdde = 6.0f;
  s.dsgft = 170.0f;
  s.p1 = 200.0f;
  s.p2 = 0.3f;
  s.p5 = 800.0f;
  s.g2 = 800.0f;
  s.g3 = 8.0f;
  s.phint = 40.0f;
  s.pltpop = 8.0f;
  s.sdepth = 5.0f;
  s.dsgt = 15.0f;
  s.dget = 150.0f;
  s.swcg = 0.02f;
  s.noutdo = 20;
}

class Engine : public ::testing::Test {
 protected:
  void SetUp() override {
    maize::pstate = maize::PhenologyState{};
    maize::units::close_all();
    ASSERT_NE(getcwd(home_, sizeof home_), nullptr);
    ASSERT_NE(mkdtemp(dir_), nullptr);
    ASSERT_EQ(chdir(dir_), 0);
    maize::set_line_sink(&Engine::capture, this);
  }
  void TearDown() override {
    maize::set_line_sink(nullptr, nullptr);
    maize::units::close_all();
    std::remove("fort.20");
    std::remove("fort.0");
    EXPECT_EQ(chdir(home_), 0);
    rmdir(dir_);
  }

  // Parameters into the state, then the run initialisation.
  void start() {
    set_crop(maize::pstate);
    maize::init_run(c.args());
  }
  // One daily step on c.yrdoy with layer arrays of the extent of c.dlayr;
  // returns the date of the step and moves c.yrdoy on by one day.
  int day() {
    int date = c.yrdoy;
    maize::daily_step(c.args(), static_cast<int>(c.dlayr.size()));
    ++c.yrdoy;
    return date;
  }
  // Daily steps until istage changes or `limit` steps have run; returns the
  // date of the last step.
  int until_stage_ends(int limit = 400) {
    int from = c.istage, date = 0;
    for (int i = 0; i < limit && c.istage == from; ++i) date = day();
    return date;
  }
  static std::string file(const char* name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  Call c;
  std::vector<std::string> lines;  // standard output

 private:
  static void capture(void* ctx, const char* text, std::size_t len) {
    static_cast<Engine*>(ctx)->lines.emplace_back(text, len);
  }
  char home_[PATH_MAX] = {};
  char dir_[32] = "/tmp/mz-engine-XXXXXX";
};

}  // namespace engine_test
