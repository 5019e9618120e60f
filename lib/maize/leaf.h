// The leaf-number rule of a host that has no leaf model: the engine only
// asks whether the leaf number is above 10 (air- rather than soil-temperature
// methods for the day's thermal time).
#pragma once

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

}  // namespace maize
