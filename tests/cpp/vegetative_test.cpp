/*
 * Drives the crop engine one day at a time through stages 1 to 4 and checks thermal time, stage
 * changes and the vegetative fraction. Each test calls start(), overwrites the stage and
 * accumulators in c and pstate to land just short of a threshold, then calls day(), whose return
 * value is the date expected in stg. Most comparisons are exact, so the grouping of the expected
 * float expressions matters.
 */
#include <cmath>

#include "engine_fixture.h"

namespace {

using engine_test::Engine;
using maize::pstate;

// With the fixture's crop: dtt 12 per day, dopt - tbase = 26, so the
// juvenile divisor J = 26 x 25 + 200 = 850.
constexpr float J = 850.0f;

TEST_F(Engine, JuvenileEndsWhenSumdttReachesP1) {
  start();
  c.istage = 1;
  // 187 + 12 = 199 stays one short of the 200 that ends the stage; 188 + 12 = 200 below meets it
  // exactly.
  c.sumdtt = 187.0f;
  c.vegfrac = 0.9f;  // overwritten, not compared
  pstate.sind = 0.7f;
  day();
  EXPECT_EQ(c.istage, 1);
  EXPECT_EQ(c.xstage, 199.0f / 200.0f);
  EXPECT_EQ(c.vegfrac, 199.0f / J);
  EXPECT_EQ(pstate.sind, 0.7f);

  c.sumdtt = 188.0f;
  int d = day();
  EXPECT_EQ(c.istage, 2);
  EXPECT_EQ(c.stg(1), d);
  EXPECT_EQ(c.xstage, 1.0f);
  EXPECT_EQ(c.vegfrac, 200.0f / J);
  EXPECT_EQ(c.sumdtt, 200.0f);  // not reset: it keeps counting into stage 2
  EXPECT_EQ(pstate.sind, 0.0f);
  EXPECT_EQ(pstate.ndas, 2);
}

TEST_F(Engine, FloralInductionTakesDjtiShortDaysThenSetsTlnoAndP3) {
  start();
  c.istage = 2;
  pstate.sind = 0.0f;
  c.sumdtt = 352.0f;  // 400 after the fourth day
  c.twilen = 12.5f;   // equal to p2o: the short-day rate 1 / djti
  // The value uses sind from before the day's increment: 1 + 0.5 x 0.75 = 1.375 on the day sind
  // reaches 1.
  const float xstage[] = {1.0f, 1.125f, 1.25f, 1.375f};
  for (int i = 0; i < 3; ++i) {
    day();
    EXPECT_EQ(c.xstage, xstage[i]);
    EXPECT_EQ(c.istage, 2);
    EXPECT_EQ(pstate.ratein, 0.25f);
  }
  int d = day();
  EXPECT_EQ(c.xstage, xstage[3]);
  EXPECT_EQ(pstate.sind, 1.0f);
  EXPECT_EQ(c.istage, 3);
  EXPECT_EQ(c.stg(2), d);
  EXPECT_EQ(c.tlno, 25.0f);
  EXPECT_EQ(c.p3, 620.0f);
  EXPECT_EQ(c.xnti, 3.5f);
  EXPECT_EQ(pstate.sumdtt_2, 400.0f);
  EXPECT_EQ(c.sumdtt, 0.0f);
  // 400 / J is above 400 / (400 + 620 + 170), so the end of the stage keeps it.
  EXPECT_EQ(c.vegfrac, 400.0f / J);
}

TEST_F(Engine, FloralInductionEndRaisesVegfracWhenTheRatioIsLarger) {
  start();
  c.istage = 2;
  // One day at this phase's rate carries sind past 1, so the stage ends at once.
  pstate.sind = 0.9f;
  pstate.phint = 10.0f;
  c.sumdtt = 88.0f;  // 100: tlno 25, p3 155
  c.vegfrac = 0.0f;
  day();
  ASSERT_EQ(c.istage, 3);
  EXPECT_EQ(c.p3, 155.0f);
  // 100 / 425 = 0.235 beats 100 / 850 = 0.118, so the larger ratio replaces the juvenile one.
  EXPECT_EQ(c.vegfrac, 100.0f / ((100.0f + 155.0f) + 170.0f));
}

struct InductionCase {
  const char* name;
  float twilen;
  float ratein;
};

class InductionRate : public Engine, public ::testing::WithParamInterface<InductionCase> {};

TEST_P(InductionRate, SlowsAboveP2o) {
  start();
  c.istage = 2;
  // Starting at 0.5 keeps sind below 1 for every case, so the stage does not end and the sum stays
  // readable.
  pstate.sind = 0.5f;
  c.twilen = GetParam().twilen;
  day();
  EXPECT_EQ(pstate.ratein, GetParam().ratein);
  EXPECT_EQ(pstate.sind, 0.5f + GetParam().ratein);
}

// p2o 12.5, djti 4, p2 0.3
INSTANTIATE_TEST_SUITE_P(
    Daylength, InductionRate,
    ::testing::Values(InductionCase{"short", 10.0f, 0.25f}, InductionCase{"at_p2o", 12.5f, 0.25f},
                      InductionCase{"one_hour_over", 13.5f, 1.0f / (1.0f * 0.3f + 4.0f)},
                      InductionCase{"three_hours_over", 15.5f, 1.0f / (3.0f * 0.3f + 4.0f)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Engine, LargerVegfracPassedInIsKeptUntilSilking) {
  start();
  c.vegfrac = 0.95f;
  c.istage = 2;
  pstate.sind = 0.0f;
  c.sumdtt = 100.0f;
  day();
  // Stage 2 offers only 112 / 850 and stage 3 only 412 / 1020, so neither may lower 0.95.
  EXPECT_EQ(c.vegfrac, 0.95f);
  c.istage = 3;
  c.p3 = 620.0f;
  pstate.sumdtt_2 = 400.0f;
  c.sumdtt = 0.0f;
  day();
  EXPECT_EQ(c.vegfrac, 0.95f);
}

TEST_F(Engine, SilkingEndsOnP3AndCarriesTheExcess) {
  start();
  c.istage = 3;
  c.p3 = 620.0f;
  pstate.sumdtt_2 = 400.0f;
  pstate.idurp = 5;
  c.sumdtt = 596.0f;
  day();
  EXPECT_EQ(c.istage, 3);
  EXPECT_EQ(c.xstage, ((3.0f * 608.0f) / 620.0f) + 1.5f);
  EXPECT_EQ(c.vegfrac, (608.0f + 400.0f) / (400.0f + 620.0f));
  EXPECT_EQ(c.isdate, 0);

  int d = day();  // 620: equality ends the stage
  EXPECT_EQ(c.istage, 4);
  EXPECT_EQ(c.stg(3), d);
  EXPECT_EQ(c.isdate, d);
  EXPECT_EQ(c.sumdtt, 0.0f);
  EXPECT_EQ(c.xstage, 4.5f);
  EXPECT_EQ(c.vegfrac, 1.0f);
  EXPECT_EQ(pstate.idurp, 0);

  c.istage = 3;
  // p3 is still 620, so 700 + 12 - 620 = 92 carries into stage 4.
  c.sumdtt = 700.0f;
  day();
  EXPECT_EQ(c.sumdtt, 92.0f);
}

TEST_F(Engine, OptimumTemperatureFollowsTheEntryCode) {
  start();
  pstate.ropt = 30.0f;
  c.tmax = 38.0f;
  c.tmin = 22.0f;  // hourly method, cut at dopt
  c.istage = 3;
  // Small enough for a single day's dtt to end the stage. That day still uses topt because the
  // stage held on entry selects the optimum.
  c.p3 = 10.0f;
  pstate.sumdtt_2 = 400.0f;
  day();  // ends stage 3 with topt
  ASSERT_EQ(c.istage, 4);
  EXPECT_NEAR(c.dtt, 21.1394f, 0.00005f);
  day();  // stage 4 with ropt
  EXPECT_NEAR(c.dtt, 19.4660f, 0.00005f);
}

TEST_F(Engine, ZeroDivisorsGiveNonFiniteValuesAndTheStageGoesOn) {
  start();
  c.istage = 3;
  c.p3 = 0.0f;  // a caller that skipped stage 2
  pstate.sumdtt_2 = 0.0f;
  day();
  // 3 x 12 / 0 is infinity in float arithmetic, while 12 >= 0 still ends the stage.
  EXPECT_TRUE(std::isinf(c.xstage));
  EXPECT_EQ(c.istage, 4);
}

}  // namespace
