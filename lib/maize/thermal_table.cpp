#include "maize/thermal_table.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <unordered_map>

#include "maize/many.h"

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
std::vector<int> thermal_keys(std::span<const ParameterSet> params, int& distinct) {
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

// Keeping values pays when a pair of weather and parameters has seasons
// enough to ask for the same days again; few seasons to a pair keep none.
constexpr std::size_t seasons_per_pair = 4;
bool pays(std::int64_t season_days, int from, int to) { return season_days >= 2 * static_cast<std::int64_t>(to - from); }

}  // namespace

SharedThermal::SharedThermal(std::span<const ParameterSet> params, std::span<const SeasonWeather> tables,
                             std::span<const SeasonJob> jobs) {
  if (jobs.size() < seasons_per_pair) return;
  int distinct = 0;
  const std::vector<int> key = thermal_keys(params, distinct);
  const std::size_t pairs = static_cast<std::size_t>(distinct) * tables.size();
  if (pairs * seasons_per_pair > jobs.size()) return;

  struct Span {
    std::int64_t days = 0;
    int from = 0, to = 0, job = -1, group = -1;
  };
  std::vector<Span> spans(pairs);
  auto pair_of = [&](const SeasonJob& j) {
    return static_cast<std::size_t>(key[static_cast<std::size_t>(j.param)]) * tables.size() +
           static_cast<std::size_t>(j.table);
  };
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const SeasonJob& j = jobs[i];
    Span& s = spans[pair_of(j)];
    if (s.job < 0) {
      s.job = static_cast<int>(i);
      s.from = j.sow;
      s.to = j.stop;
    }
    s.from = std::min(s.from, j.sow);
    s.to = std::max(s.to, j.stop);
    s.days += j.stop - j.sow;
  }
  std::size_t ngroups = 0;
  for (Span& s : spans)
    if (s.job >= 0 && pays(s.days, s.from, s.to)) s.group = static_cast<int>(ngroups++);
  if (ngroups == 0) return;
  memos_.reserve(ngroups);
  for (const Span& s : spans)
    if (s.group >= 0) memos_.emplace_back(s.from, s.to);
  group_of_.resize(jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) group_of_[i] = spans[pair_of(jobs[i])].group;
}

}  // namespace maize
