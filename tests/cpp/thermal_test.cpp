/*
 * Checks the daily thermal time for each way it can be calculated, chosen by temperatures, snow
 * and leaf number. A table of rows runs through one parameterized test, each with a fresh state,
 * so no row depends on another. A separate test calls the function twice on one state to see which
 * intermediate values are renewed and which are left alone.
 */
#include "maize/thermal.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

using maize::PhenologyState;
using maize::Weather;

struct Row {
  // Becomes part of the test name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  float tmax, tmin, snow, srad, dayl;
  // Up to 10 the soil method applies, from 11 the hourly one: the same 20/6 day gives 6.1616 and
  // then 5.3183.
  int leafno;
  float tbase, topt;
  int istage;
  // Replaces topt in stages 4 to 6: with 30, a 38/22 day gives 19.4660 in stage 4, but 21.1394 in
  // stage 3, where topt 34 holds.
  float ropt;
  float dtt;  // to four decimals
};

// GoogleTest finds this operator in the type's own namespace and prints the row's name on failure
// instead of its raw bytes.
std::ostream& operator<<(std::ostream& os, const Row& r) { return os << r.name; }

class ThermalRules : public ::testing::TestWithParam<Row> {};

TEST_P(ThermalRules, DayThermalTime) {
  const Row& r = GetParam();
  PhenologyState s{};
  s.tbase = r.tbase;
  s.topt = r.topt;
  s.ropt = r.ropt;
  float dtt = maize::thermal_time(s, Weather{r.tmax, r.tmin, r.snow, r.srad, r.dayl, r.leafno}, r.istage);
  // Half a unit in the fourth decimal, the precision of the table.
  EXPECT_NEAR(dtt, r.dtt, 0.00005f);
  EXPECT_GE(dtt, 0.0f);
}

// tmax, tmin, snow, srad, dayl, leafno, tbase, topt, istage, ropt -> dtt
INSTANTIATE_TEST_SUITE_P(
    Table, ThermalRules,
    ::testing::Values(
        Row{"a_below_base", 7.9f, 2, 0, 20, 12, 5, 8, 34, 1, 34, 0},
        Row{"b_night_above_optimum", 40, 36, 0, 20, 12, 5, 8, 34, 1, 34, 26},
        Row{"c_snow", 5, -10, 10, 0, 10, 3, 0, 34, 1, 34, 1.275f},
        Row{"d_soil", 20, 6, 0, 20, 14, 5, 8, 34, 1, 34, 6.1616f},
        Row{"d_soil_2", 25, 10, 0, 18, 13, 5, 8, 34, 1, 34, 10.5854f},
        Row{"d_soil_night_raised_to_base", 2, -4, 0, 10, 10, 4, 0, 34, 1, 34, 0.0889f},
        Row{"e_hourly", 30, 5, 0, 20, 14, 12, 8, 34, 1, 34, 9.9493f},
        Row{"e_daily_mean", 28, 12, 0, 20, 14, 12, 8, 34, 1, 34, 12},
        Row{"e_hourly_ropt_stage4", 38, 22, 0, 20, 14, 12, 8, 34, 4, 30, 19.4660f},
        Row{"e_hourly_ropt_stage6", 38, 22, 0, 20, 14, 12, 8, 34, 6, 30, 19.4660f},
        Row{"e_hourly_topt_stage3", 38, 22, 0, 20, 14, 12, 8, 34, 3, 30, 21.1394f},
        Row{"e_hourly_topt_stage10", 38, 22, 0, 20, 14, 12, 8, 34, 10, 30, 21.1394f},
        // Strict comparisons.
        Row{"a_not_at_base_hourly", 8.5f, 2, 0, 20, 14, 12, 8, 34, 1, 34, 0.0587f},
        Row{"a_not_at_base_mean", 8, 10, 0, 20, 14, 12, 8, 34, 1, 34, 1},
        Row{"b_not_at_optimum", 40, 34, 5, 20, 14, 5, 8, 34, 1, 34, 29},
        Row{"leafno_10_soil", 20, 6, 0, 20, 14, 10, 8, 34, 1, 34, 6.1616f},
        Row{"leafno_11_hourly", 20, 6, 0, 20, 14, 11, 8, 34, 1, 34, 5.3183f},
        // Snow capped at 15; snow method without frost is the plain mean.
        Row{"c_snow_15", 5, -10, 15, 0, 10, 3, 0, 34, 1, 34, 1.5f},
        Row{"c_snow_above_15", 5, -10, 40, 0, 10, 3, 0, 34, 1, 34, 1.5f},
        Row{"c_snow_no_frost", 20, 6, 3, 20, 14, 5, 8, 34, 1, 34, 5},
        // Negative results clamp to zero.
        Row{"c_snow_below_base", 5, -10, 10, 0, 10, 3, 4, 34, 1, 34, 0},
        Row{"d_soil_day_below_base", 9, -2, 0, 0, 12, 5, 8, 34, 1, 34, 0},
        Row{"e_hourly_all_below_base", 8, 2, 0, 20, 14, 12, 8, 34, 1, 34, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ThermalState, KeepsCorrectedAndSoilTemperatures) {
  PhenologyState s{};
  s.tbase = 0.0f;
  s.topt = 34.0f;
  s.ropt = 25.0f;
  maize::thermal_time(s, Weather{5, -10, 10, 0, 10, 3}, 5);
  // The snow method averages these two: (5 - 2.45) / 2 over a base of 0 is the 1.275 of row
  // c_snow.
  EXPECT_NEAR(s.tempcn, -2.45f, 1e-5f);
  EXPECT_EQ(s.tempcx, 5.0f);
  EXPECT_EQ(s.dopt, 25.0f);

  s.tbase = 8.0f;
  s.th = 99.0f;
  maize::thermal_time(s, Weather{20, 6, 0, 20, 14, 5}, 1);
  // The mean of 17.2336 and 11.0896 is 14.1616; less the base of 8 that is the 6.1616 of row
  // d_soil.
  EXPECT_NEAR(s.tdsoil, 17.2336f, 0.00005f);
  EXPECT_NEAR(s.tnsoil, 11.0896f, 0.00005f);
  EXPECT_EQ(s.th, 99.0f);  // the soil method leaves the hourly value alone
  EXPECT_EQ(s.dopt, 34.0f);
  // Back to the plain tmin: the snow correction of the first call must not linger in the state.
  EXPECT_EQ(s.tempcn, 6.0f);
}

}  // namespace
