#include "maize/lanes.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "maize/leaf.h"
#include "maize/season_day.h"

namespace maize {

bool fits_lanes(const LaneSeason& s) {
  if (s.stop - s.sow >= cancel_check_days) return false;
  if (s.w->leafno || s.rows.leafno) return true;
  return has_eleventh_leaf(static_cast<double>(s.p->s.phint));
}

#if defined(__x86_64__) || defined(__i386__)
#define MZ_LANES 1
#include <immintrin.h>
#endif

#ifdef MZ_LANES
bool lanes_supported(LaneWidth width) {
  __builtin_cpu_init();  // also when asked before the constructors have run
  switch (width) {
    case LaneWidth::sse2: return __builtin_cpu_supports("sse2");
    case LaneWidth::avx2: return __builtin_cpu_supports("avx2");
    case LaneWidth::avx512: return __builtin_cpu_supports("avx512f");
  }
  return false;
}
#else
bool lanes_supported(LaneWidth) { return false; }
#endif

namespace {

// How a lane's leaf number is known: given with the weather, counted (for
// daily rows that show it), or only whether it is above 10.
enum class LeafRule : std::int8_t { given, counted, above };

// What a lane holds besides its values: the season, its summary (stage
// days and thermal times written in place), and its own thermal time when
// the season has no shared table.
struct Slot {
  LaneSeason s;
  SeasonSummary sum;
  SeasonTrack track;
  bool rows = false;  // daily rows are written
  std::optional<OwnThermal> own;
};

// eleventh_leaf(phint) of the crops whose seasons the lanes run, kept by
// phint's bits: made once per crop, not once per season.
class EleventhLeaves {
 public:
  double operator()(float phint) {
    std::uint32_t bits;
    std::memcpy(&bits, &phint, sizeof bits);
    Entry& e = entries_[(bits ^ (bits >> 13)) % size];
    if (!e.made || e.bits != bits) e = {bits, true, eleventh_leaf(static_cast<double>(phint))};
    return e.least;
  }

 private:
  static constexpr std::uint32_t size = 64;
  struct Entry {
    std::uint32_t bits = 0;
    bool made = false;
    double least = 0.0;
  };
  Entry entries_[size];
};

// N values of type T side by side.
template <typename T, int N>
struct Vector {
  typedef T type __attribute__((vector_size(sizeof(T) * N)));
};

// The lanes' values, lane l of each array the season of slot l: read and
// written lane by lane as plain arrays, and as vectors of N values (the
// widest registers of the function's target) by the days side by side.
template <int N>
struct Lanes {
  using F = typename Vector<float, N>::type;
  using I = typename Vector<std::int32_t, N>::type;
  using D = typename Vector<double, N>::type;
  using L = typename Vector<std::int64_t, N>::type;

  // The season state of maize/season_day.h.
  alignas(64) std::int32_t istage[N], ndas[N], yremrg[N];
  alignas(64) float dtt[N], sumdtt[N], cumdtt[N], p3[N], p9[N], sind[N];
  // The day, its sowing day, the days run; whether a season is in the lane.
  alignas(64) std::int32_t day[N], sow[N], stop[N], days[N], active[N];
  // The crop's parameters the days side by side read.
  alignas(64) float p1[N], p2[N], p2o[N], djti[N], dsgft[N], p5[N], p5_95[N], dsgt[N], swcg[N], phint_f[N];
  alignas(64) float dget[N], p9_sown[N];
  // Thermal time since sowing and the leaf count (maize/leaf.h).
  alignas(64) double tt[N], since[N], least[N], phint[N];
  alignas(64) std::int32_t emerged[N], settled[N], counted[N], above_rule[N];
  // The day's values, gathered lane by lane, and where they are read.
  alignas(64) float today[N], twilen[N], sw[N], ll[N];
  alignas(64) std::int32_t leafno[N], variant[N], ended[N], ended_stage[N], loud[N], over[N];
  const float* row[N];      // the shared table's values of the lane's day (idle: the zeros)
  std::int32_t row_step[N]; // thermal_variants for a lane that reads a shared table, else 0
  const float* twilens[N];  // the season's weather (idle: the zeros, at day 0)
  const float* sws[N];
  const float* lls[N];
  // Where each lane's leaf number of the day is read, without a branch: its
  // given leaf numbers at the day, or (when not given) its own leaf number,
  // the day masked to 0.
  const std::int32_t* leaf_from[N];
  alignas(64) std::int32_t given_day[N], given_at[N];
  Slot slot[N];
  EleventhLeaves eleventh;
  std::uint32_t own = 0;    // the lanes whose thermal time is their own, a bit each
  bool rows = false;        // some lane writes daily rows
  bool given_any = false;   // some lane has leaf numbers given
};

// Vectors pass only between functions inlined into one of a width (below),
// so no call between targets passes them: the warning that the targets'
// calling conventions differ for them does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

template <typename V, typename T>
[[gnu::always_inline]] inline V get(const T* lanes) {
  V v;
  std::memcpy(&v, lanes, sizeof v);
  return v;
}

template <typename V, typename T>
[[gnu::always_inline]] inline void put(T* lanes, const V& v) {
  std::memcpy(lanes, &v, sizeof v);
}

// The lanes of m set (-1) take value's, the others keep theirs.
template <typename M, typename V, typename T>
[[gnu::always_inline]] inline void put_where(T* lanes, const M& m, const V& value) {
  put(lanes, m ? value : get<V>(lanes));
}

// A comparison's lanes, -1 or 0 each, as a vector in a register: kept
// apart so that the compiler does not merge comparisons of different types
// into masks that it then makes one lane at a time.
template <typename M>
[[gnu::always_inline]] inline M lanes_of(const M& mask) {
  M m = mask;
  asm("" : "+v"(m));
  return m;
}

// a in the lanes of m set (-1), b in the others (0), bit for bit, as and
// and or of the values' bits: GCC 12 makes a select of double vectors lane
// by lane, with a branch each.
template <typename D, typename L>
[[gnu::always_inline]] inline D pick(const L& m, const D& a, const D& b) {
  static_assert(sizeof(D) == sizeof(L));
  L x, y;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  const L bits = (m & x) | (~m & y);
  D d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// Lane l's leaf number is not given: it reads its own.
template <int N>
void not_given(Lanes<N>& v, int l) {
  v.leaf_from[l] = &v.leafno[l];
  v.given_day[l] = 0;
}

// What an idle lane reads each day without a branch: day 0 of these.
alignas(64) constexpr float idle_values[thermal_variants] = {};

// Lane l holds no season: it reads the idle values and its own leaf number.
template <int N>
void idle(Lanes<N>& v, int l) {
  v.active[l] = 0;
  v.day[l] = 0;
  v.row[l] = idle_values;
  v.row_step[l] = 0;
  v.twilens[l] = v.sws[l] = v.lls[l] = idle_values;
  v.own &= ~(1u << l);
  not_given(v, l);
}

template <int N>
void load_state(const Lanes<N>& v, int l, SeasonState& c, Slot& slot) {
  c.istage = v.istage[l];
  c.ndas = v.ndas[l];
  c.yremrg = v.yremrg[l];
  c.dtt = v.dtt[l];
  c.sumdtt = v.sumdtt[l];
  c.cumdtt = v.cumdtt[l];
  c.p3 = v.p3[l];
  c.p9 = v.p9[l];
  c.sind = v.sind[l];
  c.stgdoy = slot.sum.stgdoy;
}

template <int N>
void store_state(Lanes<N>& v, int l, const SeasonState& c) {
  v.istage[l] = c.istage;
  v.ndas[l] = c.ndas;
  v.yremrg[l] = c.yremrg;
  v.dtt[l] = c.dtt;
  v.sumdtt[l] = c.sumdtt;
  v.cumdtt[l] = c.cumdtt;
  v.p3[l] = c.p3;
  v.p9[l] = c.p9;
  v.sind[l] = c.sind;
}

// A season into lane l, as the lean loop starts it.
template <int N>
void start(Lanes<N>& v, int l, const LaneSeason& s) {
  Slot& slot = v.slot[l];
  slot.s = s;
  slot.track = SeasonTrack{};
  for (double& t : slot.sum.stage_tt) t = std::numeric_limits<double>::quiet_NaN();
  const DailyRows& d = s.rows;
  slot.rows = d.istage || d.leafno || d.dtt || d.sumdtt || d.cumdtt;
  v.rows = v.rows || slot.rows;
  const LeafRule rule = s.w->leafno ? LeafRule::given : s.rows.leafno ? LeafRule::counted : LeafRule::above;
  if (s.shared) {
    slot.own.reset();
    v.row[l] = s.shared->v + static_cast<std::ptrdiff_t>(s.sow - s.shared->from) * thermal_variants;
    v.row_step[l] = thermal_variants;
  } else {
    slot.own.emplace(s.p->s, *s.w);
    v.own |= 1u << l;
  }
  v.twilens[l] = s.w->twilen;
  v.sws[l] = s.w->sw;
  v.lls[l] = s.w->ll;
  if (s.w->leafno) {
    v.leaf_from[l] = s.w->leafno;
    v.given_day[l] = -1;
  } else {
    not_given(v, l);
  }
  v.given_any = v.given_any || s.w->leafno;
  const SeasonState c(slot.sum.stgdoy, s.w->yrdoy[s.sow]);
  store_state(v, l, c);
  const PhenologyState& k = s.p->s;
  v.day[l] = s.sow;
  v.sow[l] = s.sow;
  v.stop[l] = s.stop;
  v.days[l] = 0;
  v.active[l] = -1;
  v.p1[l] = k.p1;
  v.p2[l] = k.p2;
  v.p2o[l] = k.p2o;
  v.djti[l] = k.djti;
  v.dsgft[l] = k.dsgft;
  v.p5[l] = k.p5;
  v.p5_95[l] = 0.95f * k.p5;  // as grain filling makes it each day: the same bits
  v.dsgt[l] = k.dsgt;
  v.swcg[l] = k.swcg;
  v.phint_f[l] = k.phint;
  v.dget[l] = k.dget;
  v.p9_sown[l] = k.gdde * k.sdepth + 45.0f;  // as germination makes it: the same bits
  v.tt[l] = 0.0;
  v.since[l] = 0.0;
  v.phint[l] = static_cast<double>(k.phint);
  v.least[l] = rule == LeafRule::above ? v.eleventh(k.phint) : 0.0;
  v.emerged[l] = 0;
  v.settled[l] = 0;
  v.counted[l] = rule == LeafRule::counted ? -1 : 0;
  v.above_rule[l] = rule == LeafRule::above ? -1 : 0;
}

// Lane l's season is over: its summary to the feed.
template <int N>
void finish(Lanes<N>& v, int l, SeasonFeed& feed) {
  Slot& slot = v.slot[l];
  SeasonState c;
  load_state(v, l, c, slot);
  slot.track.tt = v.tt[l];
  summarise(c, slot.track, v.days[l], *slot.s.p, slot.sum);
  feed.done(slot.s, slot.sum);
  idle(v, l);
}

// The next season into lane l, if the feed has one and the run goes on.
template <int N>
void refill(Lanes<N>& v, int l, SeasonFeed& feed, const std::atomic<bool>* cancel) {
  LaneSeason s;
  if (cancel && cancel->load(std::memory_order_relaxed)) return;
  if (feed.next(s)) start(v, l, s);
}

#ifdef MZ_LANES
// The intrinsics' headers leave the unused lanes of their results
// undefined on purpose, which GCC 12 takes for a value used uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// values[l] = columns[l][index[l]] of 16 and 8 lanes, by the processor's
// gathers of 8 and 4 values at 64-bit addresses (the loads only, so the
// same values), stored with one store: its load the next moment then
// reads the stored vector whole.
[[gnu::target("avx512f")]] inline __m256 gather_half(const void* columns, const std::int32_t* index) {
  const __m512i at = _mm512_loadu_si512(columns);
  const __m256i i = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(index));
  return _mm512_i64gather_ps(_mm512_add_epi64(at, _mm512_slli_epi64(_mm512_cvtepi32_epi64(i), 2)), nullptr, 1);
}

[[gnu::target("avx512f")]] inline void gather_16(void* values, const void* const* columns, const std::int32_t* index) {
  const __m512d lo = _mm512_castps_pd(_mm512_castps256_ps512(gather_half(columns, index)));
  const __m256d hi = _mm256_castps_pd(gather_half(columns + 8, index + 8));
  _mm512_storeu_ps(values, _mm512_castpd_ps(_mm512_insertf64x4(lo, hi, 1)));
}

[[gnu::target("avx2")]] inline __m128 gather_quarter(const void* columns, const std::int32_t* index) {
  const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(columns));
  const __m128i i = _mm_loadu_si128(reinterpret_cast<const __m128i*>(index));
  return _mm256_i64gather_ps(nullptr, _mm256_add_epi64(at, _mm256_slli_epi64(_mm256_cvtepi32_epi64(i), 2)), 1);
}

[[gnu::target("avx2")]] inline void gather_8(void* values, const void* const* columns, const std::int32_t* index) {
  _mm256_storeu_ps(static_cast<float*>(values), _mm256_set_m128(gather_quarter(columns + 4, index + 4), gather_quarter(columns, index)));
}
#pragma GCC diagnostic pop
#endif

// values[l] = columns[l][index[l]] of each lane, of 32-bit values (moved
// as they are, not converted).
template <int N, typename T>
[[gnu::always_inline]] inline void gather_lanes(T* values, const T* const* columns, const std::int32_t* index) {
  static_assert(sizeof(T) == sizeof(float) && sizeof(T*) == sizeof(std::int64_t));
#ifdef MZ_LANES
  const void* const* at = reinterpret_cast<const void* const*>(columns);
  if constexpr (N == 16) return gather_16(values, at, index);
  if constexpr (N == 8) return gather_8(values, at, index);
#endif
  for (int l = 0; l < N; ++l) values[l] = columns[l][index[l]];
}

// The day's thermal time of each lane: a shared table's value (an idle
// lane's or own lane's read of the zeros not used); then the own thermal
// time of the lanes that make it.
template <int N>
[[gnu::always_inline]] inline void gather(Lanes<N>& v) {
  gather_lanes<N>(v.today, v.row, v.variant);
  for (int l = 0; l < N; ++l) v.row[l] += v.row_step[l];
  for (std::uint32_t own = v.own; own; own &= own - 1) {
    const int l = __builtin_ctz(own);
    v.today[l] = (*v.slot[l].own)(v.day[l], v.istage[l], v.leafno[l]);
  }
}

// The day's weather value of each lane from its season's column (an idle
// lane's from the zeros), for the days that some lane reads it.
template <int N>
[[gnu::always_inline]] inline void gather_weather(float* values, const float* const* columns, const std::int32_t* day) {
  gather_lanes<N>(values, columns, day);
}

// Lane l's day that the masks do not hold (a crop failure): the lean loop's
// own step, then the leaf count's part of the day.
template <int N>
void loud_day(Lanes<N>& v, int l) {
  Slot& slot = v.slot[l];
  SeasonState c;
  load_state(v, l, c, slot);
  const int before = c.istage;
  slot.track.tt = v.tt[l];
  season_day(c, slot.s.p->s, *slot.s.w, v.day[l], slot.s.sow, v.today[l], slot.track, slot.sum.stage_tt);
  v.tt[l] = slot.track.tt;
  store_state(v, l, c);
  if (!v.settled[l]) {
    LeafCount leaf{v.emerged[l] != 0, v.since[l]};
    leaf.after(before, c.istage, c.dtt, c.sumdtt);
    v.emerged[l] = leaf.emerged ? -1 : 0;
    v.since[l] = leaf.since;
  }
}

template <int N>
void write_rows(Lanes<N>& v) {
  for (int l = 0; l < N; ++l) {
    if (!v.active[l] || !v.slot[l].rows) continue;
    SeasonState c;
    load_state(v, l, c, v.slot[l]);
    write_row(v.slot[l].s.rows, v.days[l], c, v.leafno[l]);
  }
}

// Lane by lane or-ed together, in registers: the halves of the vector
// down to four lanes.
template <typename I>
[[gnu::always_inline]] inline std::int32_t or_lanes(const I& m) {
  constexpr int n = sizeof(I) / sizeof(std::int32_t);
  if constexpr (n > 4) {
    using H = typename Vector<std::int32_t, n / 2>::type;
    H lo, hi;
    std::memcpy(&lo, &m, sizeof lo);
    std::memcpy(&hi, reinterpret_cast<const char*>(&m) + sizeof lo, sizeof hi);
    return or_lanes(lo | hi);
  } else {
    return (m[0] | m[1]) | (m[2] | m[3]);
  }
}

#ifdef MZ_LANES
// The set lanes of a mask of 16, 8 or 4 lanes (each -1 or 0), a bit each,
// by the processor's test of every lane at once.
using Mask16 = Vector<std::int32_t, 16>::type;
using Mask8 = Vector<std::int32_t, 8>::type;
using Mask4 = Vector<std::int32_t, 4>::type;

[[gnu::target("avx512f")]] inline std::uint32_t mask_bits(Mask16 m) {
  return _mm512_test_epi32_mask(reinterpret_cast<__m512i>(m), reinterpret_cast<__m512i>(m));
}

[[gnu::target("avx")]] inline std::uint32_t mask_bits(Mask8 m) {
  return static_cast<std::uint32_t>(_mm256_movemask_ps(reinterpret_cast<__m256>(m)));
}

[[gnu::target("sse2")]] inline std::uint32_t mask_bits(Mask4 m) {
  return static_cast<std::uint32_t>(_mm_movemask_ps(reinterpret_cast<__m128>(m)));
}
#endif

// The lanes of m that are set (-1), a bit each, lane l bit l.
template <int N>
[[gnu::always_inline]] inline std::uint32_t bits_of(const typename Lanes<N>::I& m) {
#ifdef MZ_LANES
  return mask_bits(m);
#else
  using I = typename Lanes<N>::I;
  I bit;
  for (int l = 0; l < N; ++l) bit[l] = 1 << l;
  return static_cast<std::uint32_t>(or_lanes(m & bit));
#endif
}

template <int N>
[[gnu::always_inline]] inline std::uint32_t bits_of(const std::int32_t* lanes) {
  return bits_of<N>(get<typename Lanes<N>::I>(lanes));
}

template <int N>
[[gnu::always_inline]] inline bool any(const std::int32_t* lanes) {
  return bits_of<N>(lanes) != 0;
}

template <int N>
[[gnu::always_inline]] inline bool any(const typename Lanes<N>::I& lanes) {
  return bits_of<N>(lanes) != 0;
}

// The lanes of lo, then those of hi, in registers.
template <typename H, int... lane>
[[gnu::always_inline]] inline auto joined(const H& lo, const H& hi, std::integer_sequence<int, lane...>) {
  return __builtin_shufflevector(lo, hi, lane...);
}

// Lane by lane, whether a is not below b (at least it, or not a number:
// no negated comparison, which the compiler may make one lane at a time),
// as 32-bit lanes. Compared in halves, each as wide as the target's
// registers: GCC 12 makes the comparison of 16 doubles one lane at a time.
template <int N>
[[gnu::always_inline]] inline typename Lanes<N>::I not_below(const double* a, const double* b) {
  using H = typename Vector<double, N / 2>::type;
  using HI = typename Vector<std::int32_t, N / 2>::type;
  HI half[2];
  for (int k = 0; k < 2; ++k) {
    const H x = get<H>(a + k * N / 2), y = get<H>(b + k * N / 2);
    half[k] = __builtin_convertvector(lanes_of(x >= y) | lanes_of(x != x), HI);
  }
  return lanes_of(joined(half[0], half[1], std::make_integer_sequence<int, N>{}));
}

// Lane by lane, leaf_number(since, phint) of maize/leaf.h: the quotient's
// whole part plus 1, 1 for a negative one, leaf_cap from leaf_cap - 1 or
// for one not a number. Made in halves as not_below is.
template <int N>
[[gnu::always_inline]] inline typename Lanes<N>::I leaf_counts(const double* since, const double* phint) {
  using H = typename Vector<double, N / 2>::type;
  using HI = typename Vector<std::int32_t, N / 2>::type;
  constexpr double last = static_cast<double>(leaf_cap - 1);
  HI half[2];
  for (int k = 0; k < 2; ++k) {
    const H q = get<H>(since + k * N / 2) / get<H>(phint + k * N / 2);
    const H whole = pick(lanes_of(q >= 0.0) & lanes_of(q < last), q, H{});
    const HI count = __builtin_convertvector(whole, HI) + 1;
    const HI capped = __builtin_convertvector(lanes_of(q >= last) | lanes_of(q != q), HI);
    half[k] = capped ? HI{} + leaf_cap : count;
  }
  return lanes_of(joined(half[0], half[1], std::make_integer_sequence<int, N>{}));
}

// The leaf number each lane's day sees, before the day's step (as the lean
// loop makes it): given, counted, or 11 once the thermal time since
// emergence reaches the eleventh leaf's (then settled), else 0; and the
// index of the day's value among a shared table's four.
template <int N>
[[gnu::always_inline]] inline void leaf_numbers(Lanes<N>& v) {
  using I = typename Lanes<N>::I;
  const I emerged = get<I>(v.emerged), counted = get<I>(v.counted), above_rule = get<I>(v.above_rule);
  // Once every lane that asks is settled the count is done (most days of a
  // season), and the thermal time since emergence is not looked at.
  I settled = get<I>(v.settled);
  if (any<N>(above_rule & emerged & ~settled)) {
    const I reached = not_below<N>(v.since, v.least) & emerged;
    settled = above_rule & (settled | reached);
    put(v.settled, settled);
  }
  I leafno = settled & 11;
  if (any<N>(v.counted)) {
    I n = leaf_counts<N>(v.since, v.phint);
    n = emerged ? n : I{};
    leafno = counted ? n : leafno;
  }
  put(v.leafno, leafno);
  if (v.given_any) {
    put(v.given_at, get<I>(v.day) & get<I>(v.given_day));
    gather_lanes<N>(v.leafno, v.leaf_from, v.given_at);
  }
  const I s = get<I>(v.istage);
  const I ropt = lanes_of(s >= 4) & lanes_of(s <= 6);
  put(v.variant, (ropt & 2) | (lanes_of(get<I>(v.leafno) > 10) & 1));
}

// Every lane's day side by side: the day's step, the stage's test and the
// stage's end, each lane the lean loop's operations. v.ended marks the
// lanes whose stage ended (v.ended_stage the stage), v.loud those whose day
// runs the lean loop's own step: a crop failure, or an emergence day given.
template <int N>
[[gnu::always_inline]] inline void vector_days(Lanes<N>& v) {
  using F = typename Lanes<N>::F;
  using I = typename Lanes<N>::I;
  using D = typename Lanes<N>::D;
  using L = typename Lanes<N>::L;
  const F dtt = get<F>(v.today);
  const F sum = get<F>(v.sumdtt) + dtt;
  const F cum = get<F>(v.cumdtt) + dtt;
  const F one = F{} + 1.0f;
  const I s = get<I>(v.istage);
  const I active = get<I>(v.active);
  // Floral induction's rate, made only on a day that some lane is in stage
  // 2: the divisor chosen first, then the one division, as the rule's.
  const I st2 = lanes_of(s == 2);
  F sind = get<F>(v.sind);
  if (any<N>(st2)) {
    gather_weather<N>(v.twilen, v.twilens, v.day);
    const F twilen = get<F>(v.twilen), p2o = get<F>(v.p2o), djti = get<F>(v.djti);
    sind = sind + one / (lanes_of(twilen <= p2o) ? djti : ((twilen - p2o) * get<F>(v.p2)) + djti);
  }
  // Germination: on a seed layer short of water the day counter moves on,
  // and the seed fails once the dry days allowed are used up, or waits
  // while the layer is dry.
  const I st8 = lanes_of(s == 8);
  I low = I{}, no_seed = I{}, dry = I{};
  const I ndas = get<I>(v.ndas) + 1;
  if (any<N>(st8)) {
    gather_weather<N>(v.sw, v.sws, v.day);
    gather_weather<N>(v.ll, v.lls, v.day);
    const F sw = get<F>(v.sw), ll = get<F>(v.ll);
    const F swsd = (sw - ll) * 0.65f + (sw - ll) * 0.35f;
    const F counted_days = __builtin_convertvector(ndas, F);
    low = st8 & lanes_of(sw <= ll);
    no_seed = low & lanes_of(counted_days >= get<F>(v.dsgt));
    dry = low & ~no_seed & lanes_of(swsd < get<F>(v.swcg));
  }
  const I wet = st8 & ~no_seed & ~dry;
  // Emergence, without a given day: once sumdtt reaches p9, unless the seed
  // was sown too deep.
  const I st9 = lanes_of(s == 9) & lanes_of(get<I>(v.yremrg) <= 0);
  const I up = st9 & ~lanes_of(sum < get<F>(v.p9));
  const I too_deep = up & lanes_of(get<F>(v.p9) > get<F>(v.dget));
  const I emerges = up & ~too_deep;
  // Each stage's test, its sum below the stage's end; a day of stage 6
  // under 2 degree-days ends it too (its sumdtt p5).
  const I st1 = lanes_of(s == 1), st3 = lanes_of(s == 3), st4 = lanes_of(s == 4), st5 = lanes_of(s == 5);
  const I st6 = lanes_of(s == 6), st7 = lanes_of(s == 7);
  const I below2 = lanes_of(dtt < 2.0f);
  const I ends = active & ((st1 & ~lanes_of(sum < get<F>(v.p1))) | (st2 & ~lanes_of(sind < one)) |
                           (st3 & ~lanes_of(sum < get<F>(v.p3))) | (st4 & ~lanes_of(sum < get<F>(v.dsgft))) |
                           (st5 & ~lanes_of(sum < get<F>(v.p5_95))) |
                           (st6 & (below2 | ~lanes_of(sum < get<F>(v.p5)))) | st7 | wet | emerges);
  const I stepped = active & (st1 | st2 | st3 | st4 | st5 | st6 | st7 | dry | wet | (st9 & ~too_deep));
  // The ends: sowing (sumdtt and ndas from 0), germination (sumdtt and
  // cumdtt from 0, the seed's p9), emergence (sumdtt less p9), juvenile to
  // floral induction (sind from 0), floral induction to silking (the leaf
  // number's p3, sumdtt from 0), silking's sumdtt less p3, and maturity
  // (sumdtt p5 on a short day, cumdtt and dtt 0).
  const I end2 = ends & st2, end6 = ends & st6, sown = ends & st7, germinates = ends & wet;
  const I emerged_now = ends & emerges;
  if (any<N>(end2)) {
    const F phint = get<F>(v.phint_f);
    const F tlno = sum / (phint * 0.5f) + 5.0f;
    put_where(v.p3, end2, (tlno + 0.5f) * phint - sum);
  }
  F new_sum = (ends & st3) ? sum - get<F>(v.p3) : sum;
  new_sum = emerged_now ? sum - get<F>(v.p9) : new_sum;
  new_sum = (end2 | sown | germinates) ? F{} : new_sum;
  new_sum = (end6 & below2) ? get<F>(v.p5) : new_sum;
  const F new_dtt = end6 ? F{} : dtt;
  put_where(v.ndas, stepped & low, ndas);
  put_where(v.ndas, sown, I{});
  put_where(v.dtt, stepped, new_dtt);
  put_where(v.sumdtt, stepped, new_sum);
  put_where(v.cumdtt, stepped, (end6 | germinates) ? F{} : cum);
  put_where(v.sind, ends & st1, F{});
  put_where(v.sind, active & st2, sind);
  put_where(v.p9, germinates, get<F>(v.p9_sown));
  put(v.ended_stage, s);
  const I next = st9 ? I{} + 1 : (st6 ? I{} + mature : s + 1);
  put(v.istage, ends ? next : s);
  const L wide = __builtin_convertvector(stepped, L);
  const D ddtt = __builtin_convertvector(new_dtt, D);
  const L later = __builtin_convertvector(lanes_of(get<I>(v.day) > get<I>(v.sow)), L);
  const D tt = get<D>(v.tt), since = get<D>(v.since);
  put(v.tt, pick(wide & later, tt + ddtt, tt));
  // The leaf count: the thermal time since emergence, from emergence's
  // sumdtt.
  const I counting = stepped & get<I>(v.emerged) & ~get<I>(v.settled);
  const I starts = emerged_now & ~get<I>(v.settled);
  if (any<N>(counting | starts)) {
    const D from = __builtin_convertvector(new_sum, D);
    put(v.since, pick(__builtin_convertvector(starts, L), from,
                      pick(__builtin_convertvector(counting, L), since + ddtt, since)));
    put(v.emerged, get<I>(v.emerged) | starts);
  }
  put(v.ended, ends);
  put(v.loud, active & ~stepped);
}

// The bookkeeping of each lane whose stage ended: the day it ended, and the
// thermal time since sowing at its end; and an emergence's day.
template <int N>
void stage_ends(Lanes<N>& v, std::uint32_t ended) {
  for (; ended; ended &= ended - 1) {
    const int l = __builtin_ctz(ended);
    Slot& slot = v.slot[l];
    const int stage = v.ended_stage[l];
    const int yrdoy = slot.s.w->yrdoy[v.day[l]];
    slot.sum.stgdoy[stage - 1] = yrdoy;
    slot.sum.stage_tt[stage - 1] = v.tt[l];
    if (stage == 9) v.yremrg[l] = yrdoy;
  }
}

// The lanes' next day, and the lanes whose season it ended.
template <int N>
[[gnu::always_inline]] inline void next_day(Lanes<N>& v) {
  using I = typename Lanes<N>::I;
  const I active = get<I>(v.active);
  const I day = get<I>(v.day) - active;  // active lanes hold -1
  put(v.days, get<I>(v.days) - active);
  put(v.day, day);
  put(v.over, active & (lanes_of(get<I>(v.istage) == mature) | lanes_of(day == get<I>(v.stop))));
}

template <int N>
[[gnu::always_inline]] inline void run_kernel(SeasonFeed& feed, const std::atomic<bool>* cancel) {
  auto v = std::make_unique<Lanes<N>>();
  for (int l = 0; l < N; ++l) {
    idle(*v, l);
    refill(*v, l, feed, cancel);
  }
  while (any<N>(v->active)) {
    leaf_numbers(*v);
    gather(*v);
    vector_days(*v);
    stage_ends(*v, bits_of<N>(v->ended));
    for (std::uint32_t loud = bits_of<N>(v->loud); loud; loud &= loud - 1) loud_day(*v, __builtin_ctz(loud));
    if (v->rows) write_rows(*v);
    next_day(*v);
    for (std::uint32_t over = bits_of<N>(v->over); over; over &= over - 1) {
      const int l = __builtin_ctz(over);
      finish(*v, l, feed);
      refill(*v, l, feed, cancel);
    }
  }
}

#ifdef MZ_LANES
[[gnu::target("sse2")]] void run_sse2(SeasonFeed& feed, const std::atomic<bool>* cancel) { run_kernel<4>(feed, cancel); }
[[gnu::target("avx2")]] void run_avx2(SeasonFeed& feed, const std::atomic<bool>* cancel) { run_kernel<8>(feed, cancel); }
[[gnu::target("avx512f")]] void run_avx512(SeasonFeed& feed, const std::atomic<bool>* cancel) {
  run_kernel<16>(feed, cancel);
}
#endif

}  // namespace

void run_lanes(LaneWidth width, SeasonFeed& feed, const std::atomic<bool>* cancel) {
#ifdef MZ_LANES
  switch (width) {
    case LaneWidth::sse2: return run_sse2(feed, cancel);
    case LaneWidth::avx2: return run_avx2(feed, cancel);
    case LaneWidth::avx512: return run_avx512(feed, cancel);
  }
#else
  (void)width, (void)feed, (void)cancel;
#endif
}

}  // namespace maize
