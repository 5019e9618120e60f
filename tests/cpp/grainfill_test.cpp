/*
 * Places the engine directly in stage 4, 5 or 6 and checks grain number, the end of grain filling
 * and maturity. No test grows a crop up to that point: each calls start(), overwrites istage, the
 * thermal time and the inputs it needs, and then takes one or two daily steps. With the fixture's
 * weather a step adds 12 degree-days, so the starting sums are chosen to land on a limit or just
 * short of it.
 */
#include "engine_fixture.h"

namespace {

using engine_test::Engine;
using maize::pstate;

struct GrainCase {
  const char* name;
  float g2, pltpop, sump;
  int idurp;  // stage-4 calls, the ending call included
  float gpp, ears;
};

class GrainNumber : public Engine, public ::testing::WithParamInterface<GrainCase> {};

// Grain number stays between 51 and g2, and the floor wins when g2 is smaller, as with 40. Ears
// drop below pltpop when grain number is low against g2: 87.78 is under 15 percent of 800. Under
// half of g2 they drop at 15 plants but not at 12.
TEST_P(GrainNumber, AtTheStartOfEffectiveGrainFilling) {
  const GrainCase& p = GetParam();
  start();
  pstate.g2 = p.g2;
  pstate.pltpop = p.pltpop;
  c.sump = p.sump;
  c.istage = 4;
  // The step adds one to idurp before using it.
  pstate.idurp = p.idurp - 1;
  c.sumdtt = 158.0f;  // 170 = dsgft: equality ends the stage
  int d = day();
  EXPECT_EQ(c.istage, 5);
  EXPECT_EQ(c.stg(4), d);
  EXPECT_EQ(pstate.idurp, p.idurp);
  EXPECT_EQ(c.sumdtt, 170.0f);
  // The tolerances allow for expected values that are rounded.
  EXPECT_NEAR(c.gpp, p.gpp, 0.005f);
  EXPECT_NEAR(c.ears, p.ears, 0.0005f);
}

// g2, pltpop, sump, idurp -> gpp, ears
INSTANTIATE_TEST_SUITE_P(
    Table, GrainNumber,
    ::testing::Values(GrainCase{"below_15pct_of_g2", 800, 8, 10, 20, 87.78f, 7.2157f},
                      GrainCase{"dense_below_half_g2", 600, 15, 20, 10, 163.33f, 12.0559f},
                      GrainCase{"no_reduction", 700, 7, 30, 10, 248.33f, 7.0f},
                      GrainCase{"sparse_below_half_g2", 600, 12, 20, 10, 163.33f, 12.0f},
                      GrainCase{"no_growth_floor", 800, 8, 0, 10, 51.0f, 6.0320f},
                      GrainCase{"capped_at_g2", 800, 8, 1.0e6f, 10, 800.0f, 8.0f},
                      GrainCase{"floor_above_small_g2", 40, 8, 10, 10, 51.0f, 8.0f},
                      GrainCase{"no_plants", 800, 0, 10, 20, 87.78f, 0.0f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Engine, StageFourBeforeDsgftOnlyTracksProgress) {
  start();
  c.istage = 4;
  pstate.idurp = 0;
  c.sumdtt = 100.0f;
  c.gpp = 33.0f;
  c.ears = 4.0f;
  day();
  EXPECT_EQ(c.istage, 4);
  EXPECT_EQ(pstate.idurp, 1);
  // The sum is 100 + 12 = 112, set against 95 percent of p5, which is 760.
  EXPECT_EQ(c.xstage, ((5.5f * 112.0f) / (0.95f * 800.0f)) + 4.5f);
  EXPECT_EQ(c.seedfrac, 112.0f / 800.0f);
  EXPECT_EQ(c.gpp, 33.0f);
  EXPECT_EQ(c.ears, 4.0f);
}

TEST_F(Engine, GrainFillingEndsAtNinetyFivePercentOfP5) {
  start();
  c.istage = 5;
  // 747.5 + 12 = 759.5 stays half a degree-day short of 0.95 x 800 = 760; the next start value
  // reaches it exactly.
  c.sumdtt = 747.5f;
  day();
  EXPECT_EQ(c.istage, 5);
  EXPECT_EQ(c.seedfrac, 759.5f / 800.0f);
  c.sumdtt = 748.0f;
  int d = day();  // 760
  EXPECT_EQ(c.istage, 6);
  EXPECT_EQ(c.stg(5), d);
  EXPECT_EQ(c.xstage, 9.725f);
  EXPECT_EQ(pstate.ndas, 2);
}

struct MaturityCase {
  const char* name;
  float tmax;    // tmin 8: dtt = tmax / 2 - 4
  float sumdtt;  // before the day
  bool matures;
  float sumdtt_after;
};

class Maturity : public Engine, public ::testing::WithParamInterface<MaturityCase> {};

// A day below 2 degree-days also ends the season: tmax 11.8 gives 1.9, and sumdtt is then raised
// to p5. Thermal time already beyond p5 is kept, so 795 + 12 stays 807.
TEST_P(Maturity, ThermalTimeOrACoolDay) {
  const MaturityCase& p = GetParam();
  start();
  c.istage = 6;
  c.tmax = p.tmax;
  c.tmin = 8.0f;
  c.sumdtt = p.sumdtt;
  c.cumdtt = 1500.0f;
  int d = day();
  EXPECT_EQ(c.sumdtt, p.sumdtt_after);
  if (p.matures) {
    EXPECT_EQ(c.istage, 10);
    EXPECT_EQ(c.stg(6), d);
    EXPECT_EQ(c.mdate, d);
    EXPECT_EQ(c.dtt, 0.0f);
    EXPECT_EQ(c.cumdtt, 0.0f);
    EXPECT_EQ(c.seedfrac, 1.0f);
  } else {
    EXPECT_EQ(c.istage, 6);
    EXPECT_EQ(c.stg(6), 9999999);
    EXPECT_EQ(c.mdate, -99);
    EXPECT_EQ(c.seedfrac, p.sumdtt_after / 800.0f);
    EXPECT_EQ(c.cumdtt, 1500.0f + c.dtt);
  }
  EXPECT_EQ(pstate.ndas, 0);  // stage 6 does not count days
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Maturity,
    ::testing::Values(MaturityCase{"cool_day_ends_season", 11.8f, 100.0f, true, 800.0f},
                      MaturityCase{"two_degree_days_do_not", 12.0f, 100.0f, false, 102.0f},
                      MaturityCase{"reaches_p5", 32.0f, 788.0f, true, 800.0f},
                      MaturityCase{"short_of_p5", 32.0f, 787.5f, false, 799.5f},
                      MaturityCase{"beyond_p5", 32.0f, 795.0f, true, 807.0f}),
    [](const auto& info) { return std::string(info.param.name); });

struct GppCase {
  const char* name;
  float pltpop, gpp_in, gpp_out;
};

class MaturityGpp : public Engine, public ::testing::WithParamInterface<GppCase> {};

TEST_P(MaturityGpp, AtLeastOneGrainWithPlants) {
  start();
  pstate.pltpop = GetParam().pltpop;
  c.istage = 6;
  // Already at p5, so the next step matures the crop whatever the weather adds.
  c.sumdtt = 800.0f;
  c.gpp = GetParam().gpp_in;
  day();
  ASSERT_EQ(c.istage, 10);
  EXPECT_EQ(c.gpp, GetParam().gpp_out);
}

// The minimum of one grain applies only while there are plants; with pltpop 0 the zero is kept.
INSTANTIATE_TEST_SUITE_P(Cases, MaturityGpp,
                         ::testing::Values(GppCase{"no_grains", 8, 0, 1}, GppCase{"negative", 8, -3, 1},
                                           GppCase{"grains_kept", 8, 35, 35},
                                           GppCase{"no_plants", 0, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
