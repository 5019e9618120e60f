/*
 * Steps the engine day by day through sowing, germination and emergence and checks the stages,
 * dates and failure messages that result. A test alters the call values in c and the parameters in
 * pstate, then calls day(), so what one step leaves in either is the input of the next. start()
 * writes the crop parameters afresh, so a test's own values have to be set after it. Stage 8 waits
 * for germination and 9 for emergence; 1 follows emergence, and a failed crop goes to 6.
 */
#include <sys/stat.h>

#include "engine_fixture.h"

namespace {

using engine_test::Engine;
using maize::pstate;

const std::string no_germination =
    "Crop failure because of lack of germination within 15 days of sowing";
const std::string too_deep = "          Seed ran out of metabolite due to deep planting";

TEST_F(Engine, FirstDailyStepOnlySows) {
  start();
  int d = day();
  EXPECT_EQ(c.istage, 8);
  EXPECT_EQ(c.stg(7), d);
  // The mean of tmax 28 and tmin 12 is 20; less tbase 8 that leaves 12 degree-days, the daily
  // amount the other tests here count with.
  EXPECT_EQ(c.dtt, 12.0f);
  EXPECT_EQ(c.sumdtt, 0.0f);   // the sowing day's thermal time is dropped here
  EXPECT_EQ(c.cumdtt, 12.0f);  // and kept here
  EXPECT_EQ(c.stg(8), 9999999);
  EXPECT_EQ(pstate.ndas, 0);
  EXPECT_EQ(pstate.l0, 1);

  d = day();  // the wet seed layer germinates on the first stage-8 call
  EXPECT_EQ(c.istage, 9);
  EXPECT_EQ(c.stg(8), d);
  EXPECT_EQ(c.sumdtt, 0.0f);
  EXPECT_EQ(c.cumdtt, 0.0f);
  EXPECT_EQ(pstate.p9, 75.0f);  // 6 x 5 + 45
  // A wet seed layer germinates before the day is counted; a call that finds it dry raises ndas
  // first.
  EXPECT_EQ(pstate.ndas, 0);
}

struct LayerCase {
  const char* name;
  std::vector<float> dlayr;
  int nlayr;
  float sdepth;
  int l0;
};

class SeedLayer : public Engine, public ::testing::WithParamInterface<LayerCase> {};

TEST_P(SeedLayer, Search) {
  const LayerCase& p = GetParam();
  c.dlayr = p.dlayr;
  // daily_step gets the size of dlayr as the extent of the layer arrays, so ll and sw must be as
  // long as dlayr.
  c.ll.assign(p.dlayr.size(), 0.1f);
  c.sw.assign(p.dlayr.size(), 0.3f);
  c.nlayr = p.nlayr;
  start();
  // Set after start(), which would otherwise put the depth back to 5.
  pstate.sdepth = p.sdepth;
  day();
  EXPECT_EQ(pstate.l0, p.l0);
  day();  // the germination test reads only the layers passed
  EXPECT_EQ(c.istage, 9);
}

// A depth equal to a layer's bottom belongs to the next layer: 5 gives layer 2, 4.9 gives layer 1.
// A seed at or below the last bottom gets nlayr + 1, so 25 under 5 + 10 + 10 gives 4. With a count
// of zero or less no layer is visited and l0 is 1.
INSTANTIATE_TEST_SUITE_P(
    Layers, SeedLayer,
    ::testing::Values(LayerCase{"at_layer_bottom", {5, 10, 10}, 3, 5.0f, 2},
                      LayerCase{"inside_first", {5, 10, 10}, 3, 4.9f, 1},
                      LayerCase{"below_all", {5, 10, 10}, 3, 25.0f, 4},
                      LayerCase{"far_below_all", {5, 10, 10}, 3, 90.0f, 4},
                      LayerCase{"no_layers", {5, 10, 10}, 0, 5.0f, 1},
                      LayerCase{"negative_layer_count", {5, 10, 10}, -2, 5.0f, 1},
                      // More layers in use than passed: only the passed one is visited.
                      LayerCase{"count_beyond_extent", {5}, 3, 5.0f, 4},
                      LayerCase{"count_beyond_extent_found", {5}, 3, 4.0f, 1},
                      // Layer counts at the top of the integer range: nlayr + 1
                      // wraps, and the germination test still reads layer 1.
                      LayerCase{"count_int_max", {5}, INT_MAX, 5.0f, INT_MIN},
                      LayerCase{"count_below_int_max", {5}, INT_MAX - 1, 5.0f, INT_MAX}),
    [](const auto& info) { return std::string(info.param.name); });

struct GermCase {
  const char* name;
  std::vector<float> sw, ll;  // layers 1 and 2 (dlayr 10 each, seed in layer 1)
  bool germinates;
  int ndas;
};

class Germination : public Engine, public ::testing::WithParamInterface<GermCase> {};

TEST_P(Germination, SeedZoneWater) {
  const GermCase& p = GetParam();
  c.dlayr = {10.0f, 10.0f};
  c.sw = p.sw;
  c.ll = p.ll;
  c.nlayr = 2;
  start();
  // This step only sows; the water test runs on the next one.
  day();
  int d = day();
  EXPECT_EQ(c.istage, p.germinates ? 9 : 8);
  EXPECT_EQ(c.stg(8), p.germinates ? d : 9999999);
  EXPECT_EQ(pstate.ndas, p.ndas);
  EXPECT_TRUE(lines.empty());
}

// swcg 0.02; swsd = 0.65 (sw1 - ll1) + 0.35 (sw2 - ll2)
INSTANTIATE_TEST_SUITE_P(
    Water, Germination,
    ::testing::Values(GermCase{"wet_seed_layer", {0.11f, 0.0f}, {0.10f, 0.30f}, true, 0},
                      GermCase{"dry_layer_wet_below", {0.10f, 0.30f}, {0.10f, 0.10f}, true, 1},
                      GermCase{"dry_both", {0.10f, 0.11f}, {0.10f, 0.10f}, false, 1},
                      GermCase{"dry_below_lower_limit", {0.05f, 0.15f}, {0.10f, 0.10f}, false, 1},
                      // Close to swcg on either side: 0.0208 and 0.01975.
                      GermCase{"weights_just_enough", {0.09f, 0.178f}, {0.10f, 0.10f}, true, 1},
                      GermCase{"weights_just_short", {0.09f, 0.175f}, {0.10f, 0.10f}, false, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Engine, MissingLayersReadTheNearestPassedLayer) {
  // Seed below the only layer passed (l0 = 2): the test uses layer 1 for both.
  c.dlayr = {5.0f};
  start();
  day();
  ASSERT_EQ(pstate.l0, 2);
  c.sw = {0.10f};  // equal to ll: dry, swsd 0 < swcg
  day();
  EXPECT_EQ(c.istage, 8);
  EXPECT_EQ(pstate.ndas, 1);
  c.sw = {0.3f};
  day();
  EXPECT_EQ(c.istage, 9);

  // Stage 8 without a sowing in this run (l0 = 0) reads layer 1 as well.
  pstate.l0 = 0;
  c.istage = 8;
  day();
  EXPECT_EQ(c.istage, 9);
}

TEST_F(Engine, NoGerminationFailsOnTheDryCallThatReachesDsgt) {
  start();
  day();
  c.sw = {0.05f};
  // Fourteen dry calls bring ndas to 14, one short of dsgt 15, so the crop is still waiting and
  // nothing has been reported.
  for (int i = 1; i < 15; ++i) day();
  EXPECT_EQ(c.istage, 8);
  EXPECT_TRUE(lines.empty());
  // Kept to show that the failing day still adds its 12 degree-days.
  float cumdtt = c.cumdtt;
  int d = day();
  EXPECT_EQ(pstate.ndas, 15);
  EXPECT_EQ(c.istage, 6);
  EXPECT_EQ(pstate.pltpop, 0.0f);
  EXPECT_EQ(c.gpp, 1.0f);
  EXPECT_EQ(c.mdate, d);
  EXPECT_EQ(c.stg(8), 9999999);
  EXPECT_EQ(c.cumdtt, cumdtt + 12.0f);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], no_germination);
  EXPECT_EQ(lines[0].size(), 68u);
  EXPECT_EQ(file("fort.20"), no_germination + "\n");

  day();  // from now on stage 6
  EXPECT_EQ(c.istage, 6);
  EXPECT_EQ(c.seedfrac, c.sumdtt / 800.0f);
}

TEST_F(Engine, DryCountFailsEvenWhenTheSeedZoneWouldGerminate) {
  c.dlayr = {10.0f, 10.0f};
  // The weighted sum is 0.35 x 0.20 = 0.07, above swcg, yet the count reaches dsgt on the same
  // call and is checked first.
  c.sw = {0.10f, 0.30f};
  c.ll = {0.10f, 0.10f};
  c.nlayr = 2;
  start();
  pstate.dsgt = 1.0f;  // the message still says 15 days
  day();
  day();
  EXPECT_EQ(c.istage, 6);
  EXPECT_EQ(lines, std::vector<std::string>{no_germination});
}

// Emergence comes from thermal time when yremrg is zero or negative, and otherwise from the date
// alone: date_ahead waits even with 500 degree-days. The p9 against dget check is made only once
// emergence is due, so too_deep_waits_for_emergence stays in stage 9.
struct EmergeCase {
  const char* name;
  int yremrg;       // days from the day of the call when `relative`
  bool relative;
  float sumdtt;     // before the day's 12 degree-days
  float dget;
  int istage;       // after the call
  float carried;    // sumdtt after an emergence
};

class Emergence : public Engine, public ::testing::WithParamInterface<EmergeCase> {};

TEST_P(Emergence, ThermalTimeOrDate) {
  const EmergeCase& p = GetParam();
  start();
  c.istage = 9;
  // The germination step is skipped here, so the p9 it would have left is written by hand.
  pstate.p9 = 75.0f;
  pstate.dget = p.dget;
  c.sumdtt = p.sumdtt;
  c.yremrg = p.relative ? c.yrdoy + p.yremrg : p.yremrg;
  int before = c.yremrg;
  int d = day();
  EXPECT_EQ(pstate.ndas, 1);
  EXPECT_EQ(c.istage, p.istage);
  if (p.istage == 1) {
    EXPECT_EQ(c.stg(9), d);
    // The surplus over p9 is carried on: 70 + 12 - 75 = 7. An emergence forced by date can leave
    // it negative: 0 + 12 - 75 = -63.
    EXPECT_EQ(c.sumdtt, p.carried);
    EXPECT_EQ(c.tlno, 30.0f);
    EXPECT_EQ(c.yremrg, d);
  } else {
    EXPECT_EQ(c.stg(9), 9999999);
    EXPECT_EQ(c.yremrg, before);
  }
  if (p.istage == 6) {
    EXPECT_EQ(lines, std::vector<std::string>{too_deep});
    EXPECT_EQ(file("fort.20"), too_deep + "\n");
    EXPECT_EQ(c.mdate, d);
    EXPECT_EQ(c.gpp, 1.0f);
    EXPECT_EQ(pstate.pltpop, 0.0f);
  } else {
    EXPECT_TRUE(lines.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Emergence,
    ::testing::Values(EmergeCase{"thermal_equal", -99, false, 63, 150, 1, 0},
                      EmergeCase{"thermal_beyond", -99, false, 70, 150, 1, 7},
                      EmergeCase{"thermal_short", -99, false, 62.5f, 150, 9, 0},
                      EmergeCase{"zero_date_is_thermal", 0, false, 63, 150, 1, 0},
                      EmergeCase{"date_ahead", 1, true, 500, 150, 9, 0},
                      EmergeCase{"date_today_little_thermal", 0, true, 0, 150, 1, -63},
                      EmergeCase{"date_passed", -3, true, 0, 150, 1, -63},
                      EmergeCase{"p9_equal_dget", -99, false, 63, 75, 1, 0},
                      EmergeCase{"p9_above_dget", -99, false, 63, 74.99f, 6, 0},
                      EmergeCase{"p9_above_dget_date", 0, true, 0, 74.99f, 6, 0},
                      EmergeCase{"too_deep_waits_for_emergence", -99, false, 0, 10, 9, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Engine, DetailOutputCollectsTheFailuresOfTheProcess) {
  // The old text must be gone at the end: the first failure of a run replaces the file, later ones
  // append to it.
  std::ofstream("fort.20") << "from an earlier process\n";
  start();
  c.istage = 9;
  pstate.dget = 10.0f;
  pstate.p9 = 20.0f;
  // 30 + 12 passes p9 20, so emergence is due, and p9 20 is above dget 10, so it fails as too
  // deep.
  c.sumdtt = 30.0f;
  day();
  c.istage = 8;
  pstate.dsgt = 1.0f;
  c.sw = {0.0f};
  day();
  EXPECT_EQ(lines, (std::vector<std::string>{too_deep, no_germination}));
  EXPECT_EQ(file("fort.20"), too_deep + "\n" + no_germination + "\n");
}

TEST_F(Engine, UnwritableDetailOutputStillReportsAndReturns) {
  // A directory of that name makes opening the file for writing fail.
  ASSERT_EQ(mkdir("fort.20", 0700), 0);
  start();
  c.istage = 8;
  pstate.dsgt = 1.0f;
  c.sw = {0.0f};
  day();
  EXPECT_EQ(c.istage, 6);
  // day() has already moved yrdoy on, so the date of the failing step is one less.
  EXPECT_EQ(c.mdate, c.yrdoy - 1);
  EXPECT_EQ(lines, std::vector<std::string>{no_germination});
  rmdir("fort.20");
}

TEST_F(Engine, FailureBeforeAnyInitialisationWritesUnitZero) {
  // All parameters zero: dsgt 0 fails on the first dry call.
  c.istage = 8;
  c.sw = {0.0f};
  day();
  EXPECT_EQ(c.istage, 6);
  // start() never ran, so noutdo is still 0 and the message goes to fort.0.
  EXPECT_EQ(file("fort.0"), no_germination + "\n");
}

}  // namespace
