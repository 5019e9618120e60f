#include "maize/thermal_table.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <unordered_map>
#include <utility>

#include "maize/many.h"

namespace maize {

void fill_thermal_table(const PhenologyState& s, const SeasonWeather& w, int from, int to, float* out) {
  PhenologyState scratch = s;
  HourlyAhead ahead(w.tmin, w.tmax, w.n);
  // One variant at a time: the hourly sums are made ahead a block of days at
  // a time for one optimum.
  constexpr int entry_of[thermal_variants] = {1, 1, 4, 4};
  constexpr int leafno_of[thermal_variants] = {0, 11, 0, 11};
  for (int k = 0; k < thermal_variants; ++k)
    for (int i = from; i < to; ++i)
      out[(i - from) * thermal_variants + k] = thermal_of_day(scratch, w, ahead, i, entry_of[k], leafno_of[k]);
}

}  // namespace maize

namespace maize {
namespace {

// The thermal-time parameters of a crop, compared bit for bit.
struct ThermalKey {
  std::uint32_t tbase, topt, ropt;
  explicit ThermalKey(const PhenologyState& s)
      : tbase(std::bit_cast<std::uint32_t>(s.tbase)),
        topt(std::bit_cast<std::uint32_t>(s.topt)),
        ropt(std::bit_cast<std::uint32_t>(s.ropt)) {}
  bool operator==(const ThermalKey&) const = default;
};

struct KeyHash {
  std::size_t operator()(const ThermalKey& k) const {
    std::uint64_t h = k.tbase;
    h = h * 0x9E3779B97F4A7C15ull ^ k.topt;
    h = h * 0x9E3779B97F4A7C15ull ^ k.ropt;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

// Each parameter set's number among the distinct thermal-time parameters
// (neighbours in the list are often alike: a sample of other parameters).
std::vector<int> thermal_keys(ParameterSets params, int& distinct) {
  std::vector<int> key(params.size());
  std::unordered_map<ThermalKey, int, KeyHash> seen;
  for (std::size_t i = 0; i < params.size(); ++i) {
    const ThermalKey k(params[i].s);
    if (i > 0 && k == ThermalKey(params[i - 1].s)) {
      key[i] = key[i - 1];
      continue;
    }
    key[i] = seen.try_emplace(k, static_cast<int>(seen.size())).first->second;
  }
  distinct = static_cast<int>(seen.size());
  return key;
}

// A table pays when its seasons would make more days' thermal times on
// their own than the table's four values a day; few seasons to a pair of
// weather and parameters make no tables at all.
constexpr std::size_t seasons_per_pair = 8;
bool pays(std::int64_t season_days, int from, int to) {
  return season_days >= 2 * thermal_variants * static_cast<std::int64_t>(to - from);
}

}  // namespace

SharedThermal::SharedThermal(ParameterSets params, std::span<const SeasonWeather> tables,
                             std::span<const SeasonJob> jobs)
    : params_(params), tables_(tables) {
  if (jobs.size() < seasons_per_pair) return;
  int distinct = 0;
  std::vector<int> key = thermal_keys(params, distinct);
  const std::size_t pairs = static_cast<std::size_t>(distinct) * tables.size();
  if (pairs == 0 || pairs * seasons_per_pair > jobs.size()) return;

  struct Span {
    std::int64_t days = 0;
    int from = 0, to = 0, job = -1, group = -1;
  };
  std::vector<Span> spans(pairs);
  auto pair_of = [&](const SeasonJob& j) {
    return static_cast<std::size_t>(key[static_cast<std::size_t>(j.param)]) * tables.size() +
           static_cast<std::size_t>(j.table);
  };
  // Seasons of a pair mostly come one after another: their span is kept in
  // a local and stored when the pair changes, rather than read and written
  // back through memory for every season.
  std::size_t pair = 0;
  Span s = spans[0];
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const SeasonJob& j = jobs[i];
    if (const std::size_t p = pair_of(j); p != pair) {
      spans[pair] = s;
      pair = p;
      s = spans[pair];
    }
    if (s.job < 0) {
      s.job = static_cast<int>(i);
      s.from = j.sow;
      s.to = j.stop;
    }
    s.from = std::min(s.from, j.sow);
    s.to = std::max(s.to, j.stop);
    s.days += j.stop - j.sow;
  }
  spans[pair] = s;
  std::size_t ngroups = 0, nvalues = 0;
  for (Span& s : spans)
    if (s.job >= 0 && pays(s.days, s.from, s.to)) {
      s.group = static_cast<int>(ngroups++);
      nvalues += static_cast<std::size_t>(s.to - s.from) * thermal_variants;
    }
  if (ngroups == 0) return;
  groups_ = std::make_unique<Group[]>(ngroups);
  values_.resize(nvalues);
  std::size_t at = 0;
  for (const Span& s : spans) {
    if (s.group < 0) continue;
    Group& g = groups_[static_cast<std::size_t>(s.group)];
    const SeasonJob& j = jobs[static_cast<std::size_t>(s.job)];
    g.param = j.param;
    g.table = j.table;
    g.from = s.from;
    g.to = s.to;
    g.values = values_.data() + at;
    g.days = {g.values, s.from};
    at += static_cast<std::size_t>(s.to - s.from) * thermal_variants;
  }
  // A season finds its group by its pair: no pass over the seasons here.
  jobs_ = jobs;
  key_ = std::move(key);
  group_of_.resize(pairs);
  for (std::size_t k = 0; k < pairs; ++k) group_of_[k] = spans[k].group;
}

const ThermalDays* SharedThermal::days_of(std::size_t job) {
  if (group_of_.empty()) return nullptr;
  const SeasonJob& j = jobs_[job];
  const int group = group_of_[static_cast<std::size_t>(key_[static_cast<std::size_t>(j.param)]) * tables_.size() +
                              static_cast<std::size_t>(j.table)];
  if (group < 0) return nullptr;
  Group& g = groups_[static_cast<std::size_t>(group)];
  std::call_once(g.filled, [&] {
    fill_thermal_table(params_[static_cast<std::size_t>(g.param)].s, tables_[static_cast<std::size_t>(g.table)],
                       g.from, g.to, g.values);
  });
  return &g.days;
}

}  // namespace maize
