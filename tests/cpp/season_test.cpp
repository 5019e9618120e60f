/*
 * Drives the crop model day by day through the shared fixture and checks when the stages end and
 * what the outputs hold then. A season with c.sw set to zero has to end early through stage 6. The
 * last test records a season run with day() and replays it through call_native(), comparing the
 * whole call block after each day. Both that block and the global pstate carry values from one day
 * to the next, so both are reset before the replay.
 */
#include <utility>

#include "engine_fixture.h"

namespace {

using engine_test::Call;
using engine_test::Engine;
using maize::pstate;

// The fixture's crop under constant weather of 12 degree-days a day, sown on
// day 120: p9 75, p1 200, 4 days of induction (tlno 17.45, p3 469), dsgft
// 170, p5 800.
TEST_F(Engine, WholeSeasonFromSowingToMaturity) {
  start();
  std::vector<std::pair<int, int>> ends;  // (stage left, date)
  // The cap of 400 days makes a season that never reaches stage 10 fail the comparison below
  // instead of looping forever.
  for (int i = 0; i < 400 && c.istage != 10; ++i) {
    int from = c.istage;
    int d = day();
    if (c.istage != from) ends.emplace_back(from, d);
  }
  const std::vector<std::pair<int, int>> want{
      {7, 2024120}, {8, 2024121}, {9, 2024128}, {1, 2024144}, {2, 2024148},
      {3, 2024188}, {4, 2024202}, {5, 2024251}, {6, 2024254}};
  EXPECT_EQ(ends, want);
  for (auto [stage, date] : want) EXPECT_EQ(c.stg(stage), date) << stage;
  for (int k : {10, 11, 12, 13, 15, 16, 17, 18, 19, 20}) EXPECT_EQ(c.stg(k), 9999999) << k;
  EXPECT_EQ(c.stg(14), c.yrsim);

  EXPECT_EQ(c.mdate, 2024254);
  EXPECT_EQ(c.isdate, 2024188);
  EXPECT_EQ(c.yremrg, 2024128);
  // Adds up the stage lengths from day 121 to day 251; the three days of stage 6 are not counted.
  EXPECT_EQ(pstate.ndas, 7 + 16 + 4 + 40 + 14 + 49);
  EXPECT_EQ(pstate.idurp, 14);
  EXPECT_NEAR(c.tlno, 17.45f, 1e-5f);
  EXPECT_NEAR(c.p3, 469.0f, 1e-3f);
  EXPECT_EQ(c.xnti, 3.5f);
  EXPECT_NEAR(c.gpp, 103.968f, 0.001f);
  EXPECT_NEAR(c.ears, 7.6302f, 0.001f);
  EXPECT_EQ(c.vegfrac, 1.0f);
  EXPECT_EQ(c.seedfrac, 1.0f);
  EXPECT_EQ(c.dtt, 0.0f);
  EXPECT_EQ(c.cumdtt, 0.0f);
  // Surplus thermal time is carried over: 40 days of stage 3 give 480 against p3 469, and the 11
  // left plus 66 days of 12 make 803.
  EXPECT_NEAR(c.sumdtt, 803.0f, 1e-3f);
  EXPECT_TRUE(lines.empty());

  // The season is over: thermal time still adds up, nothing else moves.
  Call over = c;
  day();
  day();
  EXPECT_EQ(c.istage, 10);
  EXPECT_EQ(c.dtt, 12.0f);
  EXPECT_EQ(c.cumdtt, 24.0f);
  EXPECT_EQ(c.sumdtt, over.sumdtt + 12.0f + 12.0f);
  over.dtt = c.dtt;
  over.cumdtt = c.cumdtt;
  over.sumdtt = c.sumdtt;
  over.yrdoy = c.yrdoy;
  EXPECT_EQ(c, over);
}

TEST_F(Engine, FailedSeasonEndsThroughStageSix) {
  start();
  day();
  c.sw = {0.0f};
  int failed = 0;
  while (c.istage == 8) failed = day();
  ASSERT_EQ(c.istage, 6);
  EXPECT_EQ(c.mdate, failed);
  for (int i = 0; i < 4; ++i) day();
  EXPECT_EQ(c.istage, 6);
  // Warm days leave stage 6 running. Here the mean of 9.9 over a base of 8 gives 1.9, which ends
  // it and moves mdate on from the day of failure.
  c.tmax = 11.8f;  // 1.9 degree-days
  c.tmin = 8.0f;
  int d = day();
  EXPECT_EQ(c.istage, 10);
  EXPECT_EQ(c.mdate, d);
  EXPECT_EQ(c.stg(6), d);
  EXPECT_EQ(c.gpp, 1.0f);
  EXPECT_EQ(c.stg(8), 9999999);
  EXPECT_EQ(c.stg(9), 9999999);
  EXPECT_EQ(lines.size(), 1u);
}

TEST_F(Engine, NativeEntryRunsTheSameSeason) {
  // Varied weather so that every method and every output takes part.
  auto weather = [](Call& w, int i) {
    w.tmax = 18.0f + static_cast<float>(i % 17);
    w.tmin = 2.0f + static_cast<float>(i % 11);
    w.leafno = i / 20;
    w.snow = i % 13 == 0 ? 4.0f : 0.0f;
    w.srad = 10.0f + static_cast<float>(i % 7);
    w.dayl = 12.0f + static_cast<float>(i % 5) * 0.5f;
    w.twilen = w.dayl + 0.75f;
    w.sump = 5.0f + static_cast<float>(i % 3);
  };
  const Call start_call = c;
  start();
  std::vector<Call> reference;
  for (int i = 0; i < 300; ++i) {
    weather(c, i);
    day();
    reference.push_back(c);
  }
  ASSERT_EQ(reference.back().istage, 10);

  pstate = maize::PhenologyState{};
  c = start_call;
  start();
  const int dynamic[] = {0, 2, 5, -1};
  for (int i = 0; i < 300; ++i) {
    weather(c, i);
    c.dynamic = dynamic[i % 4];
    c.call_native();
    ++c.yrdoy;
    Call& want = reference[static_cast<std::size_t>(i)];
    // dynamic is the one field meant to differ, so it is copied before the full comparison; its
    // value must not affect the results.
    want.dynamic = c.dynamic;
    ASSERT_EQ(c, want) << "day " << i;
  }
}

}  // namespace
