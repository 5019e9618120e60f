/*
 * Tests the engine's entry points: init_run, phenol with its phase codes, and the daily step as
 * seen through the stage and thermal-time outputs. The Engine fixture supplies a Call, c, with the
 * caller's arguments, while the rest of the state lives in the process-wide pstate, so most tests
 * set both before they call. A failed loading has to leave phenol as an exception, whereas the
 * native entry turns it into a line of text and exit code 1.
 */
#include <cstring>

#include "engine_fixture.h"
#include "maize/loading.h"

namespace {

using engine_test::Call;
using engine_test::Engine;
using maize::pstate;

TEST_F(Engine, RunInitialisationSetsTheStartOfARun) {
  engine_test::set_crop(pstate);
  // Leftovers of an earlier run and of the caller.
  pstate.ndas = 40;
  pstate.l0 = 3;
  pstate.l = 3;
  pstate.p9 = 80.0f;
  pstate.dopt = 30.0f;
  pstate.tnsoil = pstate.tdsoil = pstate.th = pstate.tempcx = pstate.ratein = 7.0f;
  pstate.sind = 0.6f;
  pstate.sumdtt_2 = 300.0f;
  pstate.idurp = 9;
  pstate.tempcn = 4.0f;
  pstate.cumdep = 15.0f;
  c.istage = 5;
  c.cumdtt = c.sumdtt = c.dtt = c.gpp = c.p3 = c.seedfrac = c.vegfrac = 3.0f;
  c.xstage = 8.0f;
  c.mdate = c.isdate = c.yremrg = 2024200;
  c.tmax = 45.0f;
  c.tmin = 30.0f;  // weather plays no part
  c.kcan = 0.85f;

  maize::init_run(c.args());
  // The first result is kept to compare with the second. It covers the caller's arguments; pstate
  // is checked field by field below.
  Call once = c;
  maize::init_run(c.args());
  EXPECT_EQ(c, once);  // a second initialisation changes nothing

  EXPECT_EQ(c.istage, 7);
  EXPECT_EQ(c.dtt, 0.0f);
  EXPECT_EQ(c.sumdtt, 0.0f);
  EXPECT_EQ(c.cumdtt, 0.0f);
  EXPECT_EQ(c.gpp, 0.0f);
  EXPECT_EQ(c.p3, 0.0f);
  EXPECT_EQ(c.seedfrac, 0.0f);
  EXPECT_EQ(c.vegfrac, 0.0f);
  EXPECT_EQ(c.xstage, 0.1f);
  EXPECT_EQ(c.yremrg, -99);
  EXPECT_EQ(c.mdate, -99);
  EXPECT_EQ(c.isdate, 0);
  EXPECT_EQ(c.kep, 0.85f / 0.93f * 0.75f);
  // Stage dates count from 1. Stage 14 gets the start of the simulation, and the others a number
  // above any date, which marks them as not reached.
  for (int k = 1; k <= maize::nstg; ++k) EXPECT_EQ(c.stg(k), k == 14 ? c.yrsim : 9999999) << k;
  EXPECT_EQ(pstate.ndas, 0);
  EXPECT_EQ(pstate.l0, 0);
  EXPECT_EQ(pstate.l, 0);
  EXPECT_EQ(pstate.p9, 0.0f);
  EXPECT_EQ(pstate.dopt, 0.0f);
  // All five were set to 7 above, so a single one left alone would make the sum 7.
  EXPECT_EQ(pstate.tnsoil + pstate.tdsoil + pstate.th + pstate.tempcx + pstate.ratein, 0.0f);
  // Set by their own stages before anything reads them.
  EXPECT_EQ(pstate.sind, 0.6f);
  EXPECT_EQ(pstate.sumdtt_2, 300.0f);
  EXPECT_EQ(pstate.idurp, 9);
  EXPECT_EQ(pstate.tempcn, 4.0f);
  EXPECT_EQ(pstate.cumdep, 15.0f);
  // Crop parameters are the loading's.
  EXPECT_EQ(pstate.p1, 200.0f);
  EXPECT_EQ(pstate.noutdo, 20);
}

class EveryOtherPhaseCode : public Engine, public ::testing::WithParamInterface<int> {};

TEST_P(EveryOtherPhaseCode, IsADailyStep) {
  start();
  c.dynamic = GetParam();
  c.fileid = 7;
  // Codes without a meaning of their own run as a daily step: stage 7 moves on to 8 and the day
  // adds 12 degree-days. The file name is formed from fileid on this path too.
  maize::phenol(c.args(), 1);
  EXPECT_EQ(c.istage, 8);
  EXPECT_EQ(c.cumdtt, 12.0f);
  EXPECT_EQ(std::string(pstate.fileio, 11), "TALVO 7.INP");
}

INSTANTIATE_TEST_SUITE_P(Codes, EveryOtherPhaseCode, ::testing::Values(0, 2, 5, -1));

TEST_F(Engine, RunInitialisationLoadsFirstAndLetsItsFailurePass) {
  // No run-input file in this directory.
  c.dynamic = maize::runinit;
  c.fileid = 42;
  // A marker: init_run would set the stage to 7, so a 3 that survives shows that the exception
  // came first.
  c.istage = 3;
  EXPECT_THROW(maize::phenol(c.args(), 1), maize::LoadError);
  EXPECT_EQ(std::string(pstate.fileio, 11), "TALVO42.INP");
  EXPECT_EQ(c.istage, 3);  // the state initialisation did not run
}

// The sink gets the text with its length and no line end, so the newline is added here. The
// pattern in the death test expects it.
void to_stderr(void*, const char* text, std::size_t len) {
  std::fwrite(text, 1, len, stderr);
  std::fputc('\n', stderr);
}

TEST(NativeEntry, LoadingFailureWritesItsCodeAndExitsWithOne) {
  // The threadsafe style runs the test program anew for the child instead of only forking, which
  // matters once other tests have started threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Call c;
  c.dynamic = maize::runinit;
  c.fileid = 42;
  // The change of directory stays in the child. If it fails the child exits with 2, which does not
  // match the expected 1. The pattern asks for one line only: a blank, the code and a newline.
  EXPECT_EXIT(
      {
        // A directory without run-input files, in the child process only.
        if (chdir("/") != 0) std::exit(2);
        maize::set_line_sink(to_stderr, nullptr);
        c.call_native();
      },
      ::testing::ExitedWithCode(1), "^ (A[2-6]|b)\n$");
}

class NoBranch : public Engine, public ::testing::WithParamInterface<int> {};

TEST_P(NoBranch, OnlyThermalTimeAdvances) {
  start();
  c.istage = GetParam();
  c.sumdtt = 50.0f;
  c.cumdtt = 70.0f;
  pstate.ndas = 5;
  Call before = c;
  maize::PhenologyState state = pstate;
  day();
  EXPECT_EQ(c.dtt, 12.0f);
  EXPECT_EQ(c.sumdtt, 62.0f);
  EXPECT_EQ(c.cumdtt, 82.0f);
  // The fields that may change are copied into the old record, so one comparison covers all the
  // others.
  before.dtt = c.dtt;
  before.sumdtt = c.sumdtt;
  before.cumdtt = c.cumdtt;
  before.yrdoy = c.yrdoy;
  EXPECT_EQ(c, before);
  EXPECT_EQ(pstate.ndas, state.ndas);
  EXPECT_EQ(pstate.pltpop, state.pltpop);
  EXPECT_TRUE(lines.empty());
}

INSTANTIATE_TEST_SUITE_P(Codes, NoBranch, ::testing::Values(10, 0, 11, -1, -7, 100));

TEST_F(Engine, OneStagePerCallWhateverTheThermalTime) {
  start();
  // Every threshold lies below the 62 degree-days of one day, which come from a mean of 70 less a
  // base of 8. A step that looped over stages would pass several at once; each call must move on
  // by one.
  pstate.p1 = 1.0f;
  pstate.dget = 1.0e6f;
  pstate.gdde = 0.0f;  // p9 45
  pstate.topt = 100.0f;
  c.tmin = 60.0f;
  c.tmax = 80.0f;  // 62 degree-days a day, beyond p9 and p1
  const int path[] = {8, 9, 1, 2};
  for (int next : path) {
    day();
    EXPECT_EQ(c.istage, next);
  }
}

}  // namespace
