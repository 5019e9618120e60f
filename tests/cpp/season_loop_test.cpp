// The native season loop against the engine's own daily steps on the process
// record (as a host drives it), and the pool of threads against one thread.
#include <cmath>
#include <cstring>
#include <random>
#include <thread>

#include "engine_fixture.h"
#include "maize/leaf.h"
#include "maize/many.h"
#include "maize/season.h"
#include "maize/thermal_table.h"

namespace {

using engine_test::Engine;

// Daily weather as one vector per variable, in the layout that SeasonWeather points into.
struct Table {
  std::vector<int> yrdoy, leafno;
  std::vector<float> tmax, tmin, srad, snow, dayl, twilen, sw, ll;
  // The view holds bare pointers, so the table must outlive it and must not grow. A null leafno
  // tells the season loop to count leaves itself.
  maize::SeasonWeather view(bool with_leafno) const {
    return {yrdoy.data(), tmax.data(), tmin.data(), srad.data(), snow.data(), dayl.data(), twilen.data(),
            sw.data(),    ll.data(),   with_leafno ? leafno.data() : nullptr, static_cast<int>(yrdoy.size())};
  }
};

// Weather that visits every thermal-time method: frost and snow, hot days,
// days crossing tbase or dopt (hourly), dry spells in the seed layer.
Table random_table(std::mt19937& rng, int n) {
  // Every value is drawn from one generator in a fixed order. Adding or moving a draw changes all
  // later tables and crops of a test.
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  Table t;
  for (int i = 0; i < n; ++i) {
    t.yrdoy.push_back(2021100 + i);
    // Means run from -4 to 36 and ranges up to 18, so single days can reach 45 at the top and -13
    // at the bottom.
    float mean = -4.0f + 40.0f * u(rng);
    float range = 18.0f * u(rng);
    t.tmax.push_back(mean + range * 0.5f);
    t.tmin.push_back(mean - range * 0.5f);
    t.srad.push_back(30.0f * u(rng));
    t.snow.push_back(u(rng) < 0.1f ? 25.0f * u(rng) : 0.0f);
    t.dayl.push_back(9.0f + 7.0f * u(rng));
    t.twilen.push_back(t.dayl.back() + 0.8f);
    t.ll.push_back(0.1f);
    // Three days in ten have 0.05, below the limit ll of 0.1, and count as dry. The others lie
    // above it.
    t.sw.push_back(u(rng) < 0.3f ? 0.05f : 0.1f + 0.2f * u(rng));
    t.leafno.push_back(static_cast<int>(20.0f * u(rng)));
  }
  return t;
}

maize::ParameterSet random_crop(std::mt19937& rng) {
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  maize::ParameterSet p;
  // set_crop fills a complete set first, so the parameters that are not varied below still have
  // usable values.
  engine_test::set_crop(p.s);
  p.s.p1 = 100.0f + 250.0f * u(rng);
  p.s.p5 = 500.0f + 500.0f * u(rng);
  p.s.phint = 30.0f + 30.0f * u(rng);
  p.s.sdepth = 2.0f + 20.0f * u(rng);  // deep sowing fails to emerge
  p.s.dsgt = 3.0f + 12.0f * u(rng);
  p.s.tbase = 6.0f + 4.0f * u(rng);
  p.s.topt = 28.0f + 6.0f * u(rng);
  p.cday = 15;
  return p;
}

// What a host does: a run initialisation, then one daily step per day with
// the leaf rule, until maturity or the stop day.
maize::SeasonSummary host_loop(engine_test::Call& c, const maize::ParameterSet& p, const Table& t, bool with_leafno,
                               int sow, int stop, std::vector<int>& leaves) {
  // The engine's daily step works on the process-wide record, so the parameters are copied there
  // before init_run. The returned summary has only days and failure_day filled; the caller takes
  // the rest from c.
  maize::pstate = p.s;
  c = engine_test::Call{};
  c.yrsim = t.yrdoy[sow];
  c.cday = p.cday;
  // One soil layer, ten deeper than the seed, so the seed lies in the first layer at any sowing
  // depth.
  c.dlayr = {p.s.sdepth + 10.0f};
  maize::init_run(c.args());
  maize::SeasonSummary s{};
  s.failure_day = -1;
  bool emerged = false;
  double since = 0.0;
  int days = 0;
  for (int i = sow; i < stop; ++i) {
    c.yrdoy = t.yrdoy[i];
    c.tmax = t.tmax[i];
    c.tmin = t.tmin[i];
    c.srad = t.srad[i];
    c.snow = t.snow[i];
    c.dayl = t.dayl[i];
    c.twilen = t.twilen[i];
    c.sw = {t.sw[i]};
    c.ll = {t.ll[i]};
    // Leaves are set before the step, from the thermal time up to the day before. The table's
    // numbers win when given; otherwise the count is 0 until emergence.
    c.leafno = with_leafno ? t.leafno[i] : emerged ? maize::leaf_number(since, p.s.phint) : 0;
    leaves.push_back(c.leafno);
    const int before = c.istage;
    maize::daily_step(c.args(), 1);
    // The day of emergence starts the sum with sumdtt, what the step left for the new stage, and
    // not with the whole dtt. Later days add their full dtt.
    if (emerged)
      since += c.dtt;
    else if (before == 9 && c.istage == 1) {
      emerged = true;
      since = c.sumdtt;
    }
    // Stage 6 counts as a failure only when it is entered from stage 8 or 9, before emergence. The
    // first such day is kept.
    if (before != 6 && c.istage == 6 && (before == 8 || before == 9) && s.failure_day < 0) s.failure_day = i;
    ++days;
    // Stage 10 ends the season. The day that reaches it is already counted.
    if (c.istage == 10) break;
  }
  s.days = days;
  return s;
}

// Shares its name with maize::SeasonLoop, the choice of loop, which is therefore always written
// with its namespace in this code.
class SeasonLoop : public Engine {};

TEST_F(SeasonLoop, EqualsTheHostLoopOnEveryOutputOfEveryDay) {
  // The fixed seed makes each run test the same 300 seasons, so a season number in a message can
  // be repeated.
  std::mt19937 rng(20261222);
  int failures = 0, matured = 0, hourly = 0;
  for (int season = 0; season < 300; ++season) {
    const maize::ParameterSet p = random_crop(rng);
    const Table t = random_table(rng, 260);
    const bool with_leafno = season % 3 == 0;
    const int sow = season % 7;
    // Every fifth season is cut after some 60 to 105 days, so that endings before maturity are
    // covered too.
    const int stop = season % 5 == 0 ? 60 + season % 50 : 260;

    std::vector<int> leaves;
    lines.clear();
    const maize::SeasonSummary want = host_loop(c, p, t, with_leafno, sow, stop, leaves);
    // The host loop writes its failure message through the engine, so the count is taken before
    // the lines are cleared for the native loop.
    const auto messages = lines.size();

    std::vector<int> istage(260), leafno(260);
    std::vector<float> dtt(260), sumdtt(260), cumdtt(260);
    maize::SeasonSummary got{};
    lines.clear();
    maize::run_season(p, t.view(with_leafno), sow, stop, got,
                      {istage.data(), leafno.data(), dtt.data(), sumdtt.data(), cumdtt.data()});
    EXPECT_TRUE(lines.empty()) << "the native loop writes nothing";

    // Fatal, because got.days is used as an index below. Daily rows count from the sowing day, so
    // the last one is at days - 1.
    ASSERT_EQ(got.days, want.days) << season;
    EXPECT_EQ(0, std::memcmp(got.stgdoy, c.stgdoy, sizeof got.stgdoy)) << season;
    EXPECT_EQ(got.istage, c.istage) << season;
    // Compares bit patterns: a difference in the sign of zero or in the last digit would count,
    // and equal NaNs would pass.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(got.sumdtt), std::bit_cast<std::uint32_t>(c.sumdtt)) << season;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(got.cumdtt), std::bit_cast<std::uint32_t>(c.cumdtt)) << season;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(got.p3), std::bit_cast<std::uint32_t>(c.p3)) << season;
    EXPECT_EQ(got.yremrg, c.yremrg) << season;
    EXPECT_EQ(got.failure_day, want.failure_day) << season;
    // The native loop reports a failure in the summary where the engine writes one line, so the
    // two have to agree.
    EXPECT_EQ(got.failure != maize::Failure::none, messages == 1) << season;
    EXPECT_EQ(leafno[static_cast<std::size_t>(got.days - 1)], leaves.back()) << season;
    failures += got.end == maize::SeasonEnd::failed;
    matured += got.end == maize::SeasonEnd::matured;
    // Days with more than ten leaves are the ones counted for the hourly method.
    for (int i = 0; i < got.days; ++i) hourly += leafno[static_cast<std::size_t>(i)] > 10;
  }
  // The random seasons reach every ending and the hourly method.
  EXPECT_GT(failures, 10);
  EXPECT_GT(matured, 10);
  EXPECT_GT(hourly, 1000);
}

// Goes field by field instead of comparing the whole struct, since padding bytes could differ.
// Floats are compared as bits.
bool same_summary(const maize::SeasonSummary& a, const maize::SeasonSummary& b) {
  return std::memcmp(a.stgdoy, b.stgdoy, sizeof a.stgdoy) == 0 &&
         std::memcmp(a.stage_tt, b.stage_tt, sizeof a.stage_tt) == 0 &&
         std::bit_cast<std::uint64_t>(a.tt) == std::bit_cast<std::uint64_t>(b.tt) &&
         std::bit_cast<std::uint32_t>(a.sumdtt) == std::bit_cast<std::uint32_t>(b.sumdtt) &&
         std::bit_cast<std::uint32_t>(a.cumdtt) == std::bit_cast<std::uint32_t>(b.cumdtt) &&
         std::bit_cast<std::uint32_t>(a.p3) == std::bit_cast<std::uint32_t>(b.p3) && a.yremrg == b.yremrg &&
         a.cday == b.cday && a.istage == b.istage && a.days == b.days && a.failure_day == b.failure_day &&
         a.failure == b.failure && a.end == b.end;
}

// The lean loop's short cuts (a thermal table shared by seasons, the leaf
// count's comparison instead of a division) against the host-call loop.
TEST(LeanLoop, SharedThermalTimesAndLeafComparisonKeepEveryBit) {
  std::mt19937 rng(5);
  for (int season = 0; season < 300; ++season) {
    maize::ParameterSet p = random_crop(rng);
    // Seasons 0, 100 and 200 get an interval of 0, and seasons 50, 150 and 250 one of -40.
    if (season % 50 == 0) p.s.phint = season % 100 == 0 ? 0.0f : -40.0f;  // the rule's own odd cases
    const Table t = random_table(rng, 260);
    const bool with_leafno = season % 4 == 0;
    const int sow = season % 11;
    const int stop = season % 3 == 0 ? 40 + season % 90 : 260;
    const maize::SeasonWeather w = t.view(with_leafno);
    maize::SeasonSummary want{}, own{}, shared{};
    // The hosted loop is the reference for both lean runs, one that works out its own thermal
    // times and one that takes them from a table.
    maize::run_season_hosted(p, w, sow, stop, want);
    maize::run_season(p, w, sow, stop, own);
    // Built for the same crop, weather, sowing and stop as the season that uses it. It must stay
    // alive during the run, which gets only a pointer to its days.
    const maize::ThermalTable table(p.s, w, sow, stop);
    maize::run_season(p, w, sow, stop, shared, {}, nullptr, &table.days());
    EXPECT_TRUE(same_summary(own, want)) << season;
    EXPECT_TRUE(same_summary(shared, want)) << season;
  }
}

TEST(LeafRule, TheEleventhLeafComparisonAnswersAsTheRule) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (int k = 0; k < 20000; ++k) {
    const double phint = static_cast<double>(1e-3f + 100.0f * u(rng));
    // The smallest thermal time that gives an eleventh leaf. With an interval of 40 the rule first
    // yields 11 at 400.
    const double least = maize::eleventh_leaf(phint);
    // Tries the limit itself and the next double below it, where a comparison and a division would
    // most easily disagree, then 10 * phint and a random value.
    for (double since : {least, std::nextafter(least, 0.0), 10.0 * phint, static_cast<double>(2000.0f * u(rng))}) {
      maize::LeafCount leaf{true, since};
      EXPECT_EQ(leaf.above_ten(least, static_cast<float>(phint)), maize::leaf_number(since, phint) > 10) << since;
    }
  }
  // No limit exists for an interval of zero or less, and NaN stands for that.
  EXPECT_TRUE(std::isnan(maize::eleventh_leaf(0.0)));
  EXPECT_TRUE(std::isnan(maize::eleventh_leaf(-1.0)));
}

// The count is whole intervals plus one, held between 1 and 1000: 400 / 40 gives 10 and so leaf
// 11, and 39959.9 / 40 gives 998 and so 999. A zero interval or a NaN gives the cap, and a
// negative sum gives 1.
TEST(LeafRule, CountsWholeIntervalsAndIsCapped) {
  struct Case {
    double since, phint;
    int leaf;
  } cases[] = {
      {0.0, 40.0, 1},     {39.999, 40.0, 1}, {40.0, 40.0, 2},       {400.0, 40.0, 11},
      {1e9, 1e-7, 1000},  {5.0, 0.0, 1000},  {0.0, 0.0, 1000},      {std::nan(""), 40.0, 1000},
      {-80.0, 40.0, 1},   {39960.0, 40.0, 1000}, {39959.9, 40.0, 999},
  };
  for (const Case& k : cases) EXPECT_EQ(maize::leaf_number(k.since, k.phint), k.leaf) << k.since << " " << k.phint;
}

// A set of seasons that share few crops and tables. The views point into the tables' vectors, so
// they are made after the tables and the struct has to outlive each run.
struct Many {
  std::vector<maize::ParameterSet> params;
  std::vector<Table> tables;
  std::vector<maize::SeasonWeather> views;
  std::vector<maize::SeasonJob> jobs;

  explicit Many(int n) {
    std::mt19937 rng(7);
    for (int k = 0; k < 5; ++k) params.push_back(random_crop(rng));
    for (int k = 0; k < 3; ++k) tables.push_back(random_table(rng, 300));
    for (const Table& t : tables) views.push_back(t.view(false));
    // Sowing runs from 0 to 39 and the stop from 284 to 300, so every job is valid for its 300-day
    // table.
    for (int i = 0; i < n; ++i) jobs.push_back({i % 5, i % 3, i % 40, 300 - i % 17});
  }
};

// Compares raw memory, so NaNs with the same bits are equal and zeros of different sign are not,
// unlike the == of a vector of floats.
template <typename T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

// Storage for every output of n seasons: 20 stage slots and 300 daily cells each. Cells start at
// zero, so a loop that wrote past the end of its season would differ from one that did not.
struct Results {
  std::vector<int> stgdoy, days, failure_day, istage, yremrg, leafno, daily_istage;
  std::vector<double> tt, stage_tt;
  std::vector<std::int8_t> end, failure;
  std::vector<float> dtt, sumdtt, cumdtt, p3, daily_sumdtt, daily_cumdtt;
  // Daily rows of every value, only the thermal time's, or none.
  enum Rows { all, dtt_only, none };
  Rows rows;
  explicit Results(std::size_t n, Rows with = dtt_only)
      : stgdoy(n * 20), days(n), failure_day(n), istage(n), yremrg(n), leafno(n * 300), daily_istage(n * 300),
        tt(n), stage_tt(n * 20), end(n), failure(n), dtt(n * 300), sumdtt(n), cumdtt(n), p3(n),
        daily_sumdtt(n * 300), daily_cumdtt(n * 300), rows(with) {}
  // Hands out pointers into the vectors, so the object must stay in place until the run is over.
  // Rows that are not wanted keep the pointers a new ManyOutputs has.
  maize::ManyOutputs out() {
    maize::ManyOutputs o;
    o.stgdoy = stgdoy.data();
    o.days = days.data();
    o.failure_day = failure_day.data();
    o.istage = istage.data();
    o.tt = tt.data();
    o.stage_tt = stage_tt.data();
    o.end = end.data();
    o.failure = failure.data();
    o.yremrg = yremrg.data();
    o.sumdtt = sumdtt.data();
    o.cumdtt = cumdtt.data();
    o.p3 = p3.data();
    if (rows != none) {
      o.daily.dtt = dtt.data();
      o.daily_stride = 300;
    }
    if (rows == all) {
      o.daily.istage = daily_istage.data();
      o.daily.leafno = leafno.data();
      o.daily.sumdtt = daily_sumdtt.data();
      o.daily.cumdtt = daily_cumdtt.data();
    }
    return o;
  }
  // Also compares the vectors that were not handed out. They are zero on both sides when both were
  // made with the same rows.
  bool operator==(const Results& r) const {
    return stgdoy == r.stgdoy && days == r.days && failure_day == r.failure_day && istage == r.istage &&
           yremrg == r.yremrg && leafno == r.leafno && daily_istage == r.daily_istage && same_bits(tt, r.tt) &&
           same_bits(stage_tt, r.stage_tt) && end == r.end && failure == r.failure && same_bits(dtt, r.dtt) &&
           same_bits(sumdtt, r.sumdtt) && same_bits(cumdtt, r.cumdtt) && same_bits(p3, r.p3) &&
           same_bits(daily_sumdtt, r.daily_sumdtt) && same_bits(daily_cumdtt, r.daily_cumdtt);
  }
};

TEST(ManySeasons, SameResultsForAnyNumberOfThreads) {
  Many m(2000);
  Results one(m.jobs.size());
  // The reference runs in the calling thread and does not use the pool.
  maize::run_seasons_here(m.params, m.views, m.jobs, one.out());
  for (int threads : {1, 2, 7, 16}) {
    Results r(m.jobs.size());
    maize::ManySeasons run(m.params, m.views, m.jobs, r.out(), threads);
    // wait_for returns true once the run is over, so the loop polls until then.
    while (!run.wait_for(std::chrono::milliseconds(5))) {
    }
    EXPECT_TRUE(one == r) << threads << " threads";
  }
}

// Runs started from several threads at once share the pool's threads, each
// within its own limit, and each gets the results of a run on its own.
TEST(ManySeasons, RunsAtOnceFromSeveralThreads) {
  Many m(600);
  Results one(m.jobs.size());
  maize::run_seasons_here(m.params, m.views, m.jobs, one.out());
  const int limits[] = {1, 3, 8, 16, 2, 5};
  // All results exist before a thread starts, so the vector never moves them while a run writes
  // into them.
  std::vector<Results> results(std::size(limits), Results(m.jobs.size()));
  std::vector<std::thread> callers;
  for (std::size_t k = 0; k < std::size(limits); ++k)
    callers.emplace_back([&, k] {
      // Three runs in a row overwrite the same results, so runs start and end while others are
      // still going.
      for (int again = 0; again < 3; ++again) {
        maize::ManySeasons run(m.params, m.views, m.jobs, results[k].out(), limits[k]);
        while (!run.wait_for(std::chrono::milliseconds(5))) {
        }
      }
    });
  // The results may be read only after every caller has joined.
  for (std::thread& t : callers) t.join();
  for (std::size_t k = 0; k < std::size(limits); ++k) EXPECT_TRUE(one == results[k]) << limits[k] << " threads";
}

TEST(ManySeasons, CancelStopsEarlyAndJoins) {
  Many m(200000);
  Results r(m.jobs.size());
  maize::ManySeasons run(m.params, m.views, m.jobs, r.out(), 4);
  run.cancel();
  EXPECT_TRUE(run.wait_for(std::chrono::seconds(10)));
  // Still the zero that Results starts with: the cancel came before the last of the 200000 seasons
  // was claimed.
  EXPECT_EQ(r.days.back(), 0);  // never reached
}

// A season that never leaves stage 9 (too cold to emerge) over n days: one
// column of 0.3 (tmax, tmin, sw, day lengths, srad) above one of 0.1 (ll).
struct ColdYears {
  std::vector<int> yrdoy;
  std::vector<float> warm, low;
  // yrdoy is declared first and therefore initialised first, so its size can be used for the other
  // two.
  explicit ColdYears(int n) : yrdoy(static_cast<std::size_t>(n), 2021001), warm(yrdoy.size(), 0.3f), low(yrdoy.size(), 0.1f) {}
  maize::SeasonWeather view() const {
    // One array serves six variables, which keeps a table of millions of days small. Its water
    // value 0.3 lies above the 0.1 of ll, so only the cold holds the season back.
    const float* w = warm.data();
    return {yrdoy.data(), w, w, w, nullptr, w, w, w, low.data(), nullptr, static_cast<int>(yrdoy.size())};
  }
};

TEST(SeasonLoopCancel, AStopRequestEndsALongSeasonAtTheNextCheck) {
  const ColdYears cold(3 * maize::cancel_check_days);
  maize::ParameterSet p;
  engine_test::set_crop(p.s);
  maize::SeasonSummary out{};
  // The flag is set before the season starts, yet it is looked at only every cancel_check_days, so
  // the run still does one day less than that.
  std::atomic<bool> stop{true};
  maize::run_season(p, cold.view(), 0, cold.view().n, out, {}, &stop);
  EXPECT_EQ(out.days, maize::cancel_check_days - 1);
  // With the flag cleared the same season runs through all its days, so the flag alone caused the
  // early end.
  stop = false;
  maize::run_season(p, cold.view(), 0, cold.view().n, out, {}, &stop);
  EXPECT_EQ(out.days, cold.view().n);
}

TEST(ManySeasons, CancelDoesNotWaitForALongSeason) {
  const ColdYears cold(1 << 22);  // some 0.1 s a season
  maize::ParameterSet p;
  engine_test::set_crop(p.s);
  const std::vector<maize::ParameterSet> params{p};
  const std::vector<maize::SeasonWeather> views{cold.view()};
  const std::vector<maize::SeasonJob> jobs(2, {0, 0, 0, cold.view().n});
  // The -1 marks a season that wrote no result. days is the only output asked for.
  std::vector<int> days(2, -1);
  maize::ManyOutputs out;
  out.days = days.data();
  // With one thread the second season can start only after the first ends, which is what the last
  // check needs.
  maize::ManySeasons run(params, views, jobs, out, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(10));  // inside the first season
  run.cancel();
  EXPECT_TRUE(run.wait_for(std::chrono::seconds(10)));
  EXPECT_LT(days[0], cold.view().n);  // stopped inside the first season
  EXPECT_EQ(days[1], -1);             // and the second never started
}

// Each bad job sits at index 1 between valid ones, and the message must name that season and the
// limit it breaks. Indices count from 0, and a stop equal to the table length is allowed.
TEST(ManySeasons, RefusesJobsThatCannotRunNamingTheSeason) {
  Many m(3);
  struct Case {
    maize::SeasonJob job;
    const char* message;
  } cases[] = {
      {{5, 0, 0, 10}, "season 1: parameter set 5 does not exist (5 given)"},
      {{0, -1, 0, 10}, "season 1: weather table -1 does not exist (3 given)"},
      {{0, 0, 300, 301}, "season 1: sowing index 300 is outside weather table 0 (300 days)"},
      {{0, 0, 10, 10}, "season 1: stop index 10 must be after the sowing index 10 and at most 300"},
      {{0, 0, 10, 301}, "season 1: stop index 301 must be after the sowing index 10 and at most 300"},
  };
  for (const Case& k : cases) {
    m.jobs[1] = k.job;
    EXPECT_EQ(maize::check_jobs(m.jobs, m.params.size(), m.views, 0), k.message);
  }
  // The last argument is the room in the daily rows, with 0 for no rows. Against 299 the season of
  // 100 days fits and the one of 300 does not.
  m.jobs[0] = {0, 0, 0, 100};
  m.jobs[1] = {0, 0, 0, 300};
  EXPECT_EQ(maize::check_jobs(m.jobs, m.params.size(), m.views, 0), "");
  EXPECT_EQ(maize::check_jobs(m.jobs, m.params.size(), m.views, 299), "season 1: runs 300 days, more than the daily rows hold");
}

// Seasons for the lanes: crops with the leaf rule's odd cases, tables with
// and without leaf numbers, seasons stopped early, and more seasons on some
// pairs of crop and weather than others, so that some share a thermal table
// and others make their own.
struct LaneWorld {
  std::vector<maize::ParameterSet> params;
  std::vector<Table> tables;
  std::vector<maize::SeasonWeather> views;
  std::vector<maize::SeasonJob> jobs;

  explicit LaneWorld(int n) {
    std::mt19937 rng(23);
    for (int k = 0; k < 9; ++k) params.push_back(random_crop(rng));
    // The two odd crops replace random intervals, so lanes with ordinary seasons run beside lanes
    // where the leaf rule has no limit.
    params[7].s.phint = 0.0f;
    params[8].s.phint = -40.0f;
    for (int k = 0; k < 4; ++k) tables.push_back(random_table(rng, 300));
    // Only the last table brings its own leaf numbers; seasons on the other three count leaves.
    for (int k = 0; k < 4; ++k) views.push_back(tables[static_cast<std::size_t>(k)].view(k == 3));
    for (int i = 0; i < n; ++i) {
      // At least every third season takes crop 0, which makes its pairs with the tables frequent.
      // The others spread over all nine crops.
      const int param = i % 3 == 0 ? 0 : static_cast<int>(rng() % params.size());
      const int sow = static_cast<int>(rng() % 40);
      // About a quarter stop early, at most on day 189, so lanes finish at different times and
      // have to be filled again.
      const int stop = rng() % 4 == 0 ? sow + 1 + static_cast<int>(rng() % 150) : 300;
      jobs.push_back({param, static_cast<int>(rng() % views.size()), sow, stop});
    }
  }
};

// Leaves out the loops this processor cannot run, since calling one of those would end in an
// illegal instruction.
std::vector<maize::SeasonLoop> lane_loops() {
  std::vector<maize::SeasonLoop> loops;
  for (auto loop : {maize::SeasonLoop::sse2, maize::SeasonLoop::avx2, maize::SeasonLoop::avx512})
    if (maize::loop_available(loop)) loops.push_back(loop);
  return loops;
}

// Every lane width this processor has against the lean loop, bit for bit
// on every output, with every kind of daily rows, here and on threads.
TEST(Lanes, EveryWidthGivesTheLeanLoopsBits) {
  const LaneWorld m(3000);
  EXPECT_FALSE(lane_loops().empty());
  for (Results::Rows rows : {Results::all, Results::dtt_only, Results::none}) {
    Results want(m.jobs.size(), rows);
    // The lean loop gives the reference anew for each kind of rows, because unwanted rows must
    // stay untouched in both results.
    maize::run_seasons_here(m.params, m.views, m.jobs, want.out(), maize::SeasonLoop::lean);
    for (maize::SeasonLoop loop : lane_loops()) {
      Results here(m.jobs.size(), rows);
      maize::run_seasons_here(m.params, m.views, m.jobs, here.out(), loop);
      EXPECT_TRUE(want == here) << static_cast<int>(loop) << " rows " << rows;
      for (int threads : {3, 16}) {
        Results r(m.jobs.size(), rows);
        maize::ManySeasons run(m.params, m.views, m.jobs, r.out(), threads, loop);
        while (!run.wait_for(std::chrono::milliseconds(5))) {
        }
        EXPECT_TRUE(want == r) << static_cast<int>(loop) << " rows " << rows << ", " << threads << " threads";
      }
    }
  }
}

// Few seasons (no shared thermal tables), more threads than seasons, and
// threads that run out of seasons to claim while their lanes still run.
TEST(Lanes, FewSeasonsOnManyThreads) {
  struct Case {
    int seasons, threads;
  } cases[] = {{5, 64}, {40, 2}, {40, 3}};
  // Repeats each case 20 times, since the way threads claim the few seasons depends on timing and
  // differs from run to run.
  for (const Case& k : cases) {
    const LaneWorld m(k.seasons);
    Results want(m.jobs.size(), Results::all);
    maize::run_seasons_here(m.params, m.views, m.jobs, want.out(), maize::SeasonLoop::lean);
    for (maize::SeasonLoop loop : lane_loops())
      for (int again = 0; again < 20; ++again) {
        Results r(m.jobs.size(), Results::all);
        maize::ManySeasons run(m.params, m.views, m.jobs, r.out(), k.threads, loop);
        while (!run.wait_for(std::chrono::milliseconds(5))) {
        }
        // Fatal, so a mismatch stops the test at once instead of repeating the message for each
        // round.
        ASSERT_TRUE(want == r) << static_cast<int>(loop) << ", " << k.seasons << " seasons on " << k.threads;
      }
  }
}

TEST(Lanes, TheProcessorsWidthsAreThoseItReports) {
  // The builtin returns some nonzero number for yes, so it is turned into a bool before the
  // comparison.
  EXPECT_EQ(maize::loop_available(maize::SeasonLoop::avx2), __builtin_cpu_supports("avx2") != 0);
  EXPECT_EQ(maize::loop_available(maize::SeasonLoop::avx512), __builtin_cpu_supports("avx512f") != 0);
  // The lanes are used only on request: a run that names no loop gets the lean one, whatever the
  // processor offers.
  EXPECT_EQ(maize::default_loop(), maize::SeasonLoop::lean);
}

}  // namespace
