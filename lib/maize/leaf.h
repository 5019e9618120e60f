// The leaf-number rule of a host that has no leaf model: the engine only
// asks whether the leaf number is above 10 (air- rather than soil-temperature
// methods for the day's thermal time).
#pragma once

#include <cmath>
#include <limits>

namespace maize {

// Highest leaf number the rule gives; any value above 10 selects the same
// methods, so a tiny phint cannot overflow the count.
inline constexpr int leaf_cap = 1000;

// Leaf number on a day after emergence: 1 + floor(since / phint), at most
// leaf_cap, where `since` is sumdtt on the emergence day plus the dtt of every
// later day before this one, summed in double precision. Until emergence the
// leaf number is 0. A quotient that is not a number counts as the cap, a
// negative one as 0.
inline int leaf_number(double since, double phint) {
  const double q = since / phint;
  if (!(q < static_cast<double>(leaf_cap - 1))) return leaf_cap;
  if (q < 0.0) return 1;
  return 1 + static_cast<int>(q);
}

// The least `since` whose leaf number is above 10, NaN when phint is not a
// positive finite number (has_eleventh_leaf false). A correctly rounded quotient never falls as its
// dividend grows, so "leaf number above 10" is then `since` at least this:
// the same answer as the rule's, without a division a day.
inline bool has_eleventh_leaf(double phint) { return phint > 0.0 && std::isfinite(phint); }

inline double eleventh_leaf(double phint) {
  if (!has_eleventh_leaf(phint)) return std::numeric_limits<double>::quiet_NaN();
  double s = 10.0 * phint;
  while (s / phint >= 10.0) s = std::nextafter(s, -std::numeric_limits<double>::infinity());
  while (!(s / phint >= 10.0)) s = std::nextafter(s, std::numeric_limits<double>::infinity());
  return s;
}

// The leaf count of a season run without given leaf numbers: 0 until
// emergence (the day stage 9 turns into 1), then the rule above over the
// thermal time since.
struct LeafCount {
  bool emerged = false;
  double since = 0.0;

  int today(float phint) const { return emerged ? leaf_number(since, static_cast<double>(phint)) : 0; }
  // Whether today's leaf number is above 10, with least = eleventh_leaf(phint).
  bool above_ten(double least, float phint) const {
    if (!emerged) return false;
    if (std::isnan(least)) return today(phint) > 10;
    return !(since < least);
  }
  void after(int before, int now, float dtt, float sumdtt) {
    if (emerged) {
      since += static_cast<double>(dtt);
    } else if (now == 1 && before == 9) {
      emerged = true;
      since = static_cast<double>(sumdtt);
    }
  }
};

}  // namespace maize
