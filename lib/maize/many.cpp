#include "maize/many.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <thread>

#include "maize/lanes.h"

namespace maize {
namespace {

// The calling thread runs seasons only when none is longer than this (some
// milliseconds at most): it looks at signals between seasons, and a Ctrl-C
// must not wait for a season of centuries.
constexpr int caller_days = 1 << 16;

// Seasons taken by a thread at a time: enough to make the shared counter
// cheap and keep threads off each other's cache lines of the results (64
// one-byte entries fill one), few enough to share the last ones out evenly.
std::size_t chunk_for(std::size_t seasons, int threads) {
  const std::size_t even = seasons / (8 * static_cast<std::size_t>(std::max(threads, 1)));
  return std::clamp<std::size_t>(even, 1, 64);
}

// Daily rows of season i.
DailyRows rows_of(const ManyOutputs& out, std::size_t i) {
  if (out.daily_stride <= 0) return {};
  const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(i) * out.daily_stride;
  DailyRows d = out.daily;
  if (d.istage) d.istage += at;
  if (d.leafno) d.leafno += at;
  if (d.dtt) d.dtt += at;
  if (d.sumdtt) d.sumdtt += at;
  if (d.cumdtt) d.cumdtt += at;
  return d;
}

// The result arrays cut where the kernel's page tables are cut (every 2
// MiB of addresses): the pieces the threads of a run fault in first, a
// piece at a time, each in one call rather than a fault per page. Two
// threads faulting pages under the same page table wait for each other's
// lock on it, and threads that each took a slice of every array did so in
// step, array after array; whole pieces keep them apart.
std::vector<ResultPages> result_pages(const ManyOutputs& out, std::size_t seasons) {
  constexpr std::uintptr_t table_span = std::uintptr_t{1} << 21;
  const auto stride = static_cast<std::size_t>(std::max<std::ptrdiff_t>(out.daily_stride, 0));
  const std::pair<void*, std::size_t> arrays[] = {  // each array and its bytes a season
      {out.stgdoy, sizeof(int) * nstg},
      {out.stage_tt, sizeof(double) * nstg},
      {out.tt, sizeof(double)},
      {out.sumdtt, sizeof(float)},
      {out.cumdtt, sizeof(float)},
      {out.p3, sizeof(float)},
      {out.yremrg, sizeof(int)},
      {out.cday, sizeof(int)},
      {out.istage, sizeof(int)},
      {out.days, sizeof(int)},
      {out.failure_day, sizeof(int)},
      {out.failure, 1},
      {out.end, 1},
      {out.daily.istage, sizeof(int) * stride},
      {out.daily.leafno, sizeof(int) * stride},
      {out.daily.dtt, sizeof(float) * stride},
      {out.daily.sumdtt, sizeof(float) * stride},
      {out.daily.cumdtt, sizeof(float) * stride}};
  std::vector<ResultPages> pages;
  for (const auto& [array, per_season] : arrays) {
    if (!array || per_season == 0) continue;
    const auto begin = reinterpret_cast<std::uintptr_t>(array);
    const std::uintptr_t end = begin + seasons * per_season;
    for (std::uintptr_t at = begin; at < end;) {
      const std::uintptr_t next = std::min(end, (at & ~(table_span - 1)) + table_span);
      pages.push_back({at, next});
      at = next;
    }
  }
  return pages;
}

// Fault in the pages of [from, to); a kernel without the call leaves them
// to the writes.
void fault_in(const ResultPages& r) {
#ifdef MADV_POPULATE_WRITE
  static const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t first = r.from & ~(page - 1);
  madvise(reinterpret_cast<void*>(first), r.to - first, MADV_POPULATE_WRITE);
#else
  (void)r;
#endif
}

void scatter(const SeasonSummary& s, const ManyOutputs& out, std::size_t i) {
  if (out.stgdoy) std::copy(s.stgdoy, s.stgdoy + nstg, out.stgdoy + i * nstg);
  if (out.stage_tt) std::copy(s.stage_tt, s.stage_tt + nstg, out.stage_tt + i * nstg);
  if (out.tt) out.tt[i] = s.tt;
  if (out.sumdtt) out.sumdtt[i] = s.sumdtt;
  if (out.cumdtt) out.cumdtt[i] = s.cumdtt;
  if (out.p3) out.p3[i] = s.p3;
  if (out.yremrg) out.yremrg[i] = s.yremrg;
  if (out.cday) out.cday[i] = s.cday;
  if (out.istage) out.istage[i] = s.istage;
  if (out.days) out.days[i] = s.days;
  if (out.failure_day) out.failure_day[i] = s.failure_day;
  if (out.failure) out.failure[i] = static_cast<std::int8_t>(s.failure);
  if (out.end) out.end[i] = static_cast<std::int8_t>(s.end);
}

// Season i by the chosen loop, with its share of the run's thermal tables.
void run_job(ParameterSets params, std::span<const SeasonWeather> tables,
             std::span<const SeasonJob> jobs, const ManyOutputs& out, std::size_t i, SeasonLoop loop,
             SharedThermal& thermal, const std::atomic<bool>* cancel = nullptr) {
  const SeasonJob& j = jobs[i];
  const ParameterSet& p = params[static_cast<std::size_t>(j.param)];
  const SeasonWeather& w = tables[static_cast<std::size_t>(j.table)];
  SeasonSummary s;
  if (loop == SeasonLoop::hosted)
    run_season_hosted(p, w, j.sow, j.stop, s, rows_of(out, i), cancel);
  else
    run_season(p, w, j.sow, j.stop, s, rows_of(out, i), cancel, thermal.days_of(i));
  scatter(s, out, i);
}

// The lane width of a loop, none for the scalar loops.
bool lane_width(SeasonLoop loop, LaneWidth& width) {
  switch (loop) {
    case SeasonLoop::sse2: width = LaneWidth::sse2; return true;
    case SeasonLoop::avx2: width = LaneWidth::avx2; return true;
    case SeasonLoop::avx512: width = LaneWidth::avx512; return true;
    case SeasonLoop::lean:
    case SeasonLoop::hosted: break;
  }
  return false;
}

// The seasons `claim` hands out ([from, to) at a time, false when none is
// left), fed to the lanes; a season the lanes do not hold runs on the lean
// loop as it is reached.
template <typename Claim>
class JobFeed final : public SeasonFeed {
 public:
  JobFeed(ParameterSets params, std::span<const SeasonWeather> tables,
          std::span<const SeasonJob> jobs, const ManyOutputs& out, SharedThermal& thermal, Claim claim)
      : params_(params), tables_(tables), jobs_(jobs), out_(out), thermal_(thermal), claim_(claim) {}

  bool next(LaneSeason& s) override {
    for (;;) {
      if (from_ == to_) {
        // A claim that fails may leave its arguments changed: the range is
        // taken only from one that succeeds, and none is asked for again.
        std::size_t from = 0, to = 0;
        if (over_ || !claim_(from, to)) {
          over_ = true;
          return false;
        }
        from_ = from;
        to_ = to;
      }
      const std::size_t i = from_++;
      const SeasonJob& j = jobs_[i];
      s = {i, &params_[static_cast<std::size_t>(j.param)], &tables_[static_cast<std::size_t>(j.table)], j.sow, j.stop,
           thermal_.days_of(i), rows_of(out_, i)};
      if (fits_lanes(s)) return true;
      run_job(params_, tables_, jobs_, out_, i, SeasonLoop::lean, thermal_);
    }
  }
  void done(const LaneSeason& s, const SeasonSummary& summary) override { scatter(summary, out_, s.index); }

 private:
  ParameterSets params_;
  std::span<const SeasonWeather> tables_;
  std::span<const SeasonJob> jobs_;
  const ManyOutputs& out_;
  SharedThermal& thermal_;
  Claim claim_;
  std::size_t from_ = 0, to_ = 0;
  bool over_ = false;
};

template <typename Claim>
void run_fed(LaneWidth width, ParameterSets params, std::span<const SeasonWeather> tables,
             std::span<const SeasonJob> jobs, const ManyOutputs& out, SharedThermal& thermal, Claim claim,
             const std::atomic<bool>* cancel = nullptr) {
  JobFeed<Claim> feed(params, tables, jobs, out, thermal, claim);
  run_lanes(width, feed, cancel);
}

}  // namespace

namespace {

std::string job_problem(const SeasonJob& j, std::size_t nparams, std::span<const SeasonWeather> tables,
                        std::ptrdiff_t daily_stride) {
  using std::to_string;
  if (j.param < 0 || static_cast<std::size_t>(j.param) >= nparams)
    return "parameter set " + to_string(j.param) + " does not exist (" + to_string(nparams) + " given)";
  if (j.table < 0 || static_cast<std::size_t>(j.table) >= tables.size())
    return "weather table " + to_string(j.table) + " does not exist (" + to_string(tables.size()) + " given)";
  const int n = tables[static_cast<std::size_t>(j.table)].n;
  if (j.sow < 0 || j.sow >= n)
    return "sowing index " + to_string(j.sow) + " is outside weather table " + to_string(j.table) + " (" +
           to_string(n) + " days)";
  if (j.stop <= j.sow || j.stop > n)
    return "stop index " + to_string(j.stop) + " must be after the sowing index " + to_string(j.sow) +
           " and at most " + to_string(n);
  if (daily_stride > 0 && j.stop - j.sow > daily_stride)
    return "runs " + to_string(j.stop - j.sow) + " days, more than the daily rows hold";
  return {};
}

}  // namespace

bool loop_available(SeasonLoop loop) {
  LaneWidth width;
  return !lane_width(loop, width) || lanes_supported(width);
}

// The lanes keep every bit, and 16 of them ran about as fast as the lean
// loop on one season repeated, but with the days that end a stage and the
// day's values gathered lane by lane they ran slower on a mix of crops and
// weather tables (bench/bench_native.py): they run only when asked for.
SeasonLoop default_loop() { return SeasonLoop::lean; }

std::string check_jobs(std::span<const SeasonJob> jobs, std::size_t nparams,
                       std::span<const SeasonWeather> tables, std::ptrdiff_t daily_stride) {
  // The same rules as job_problem's, without making a message: the calling
  // thread checks every season before any runs.
  const auto params = static_cast<unsigned>(std::min<std::size_t>(nparams, INT32_MAX));
  const auto ntables = static_cast<unsigned>(std::min<std::size_t>(tables.size(), INT32_MAX));
  const std::ptrdiff_t longest = daily_stride > 0 ? daily_stride : PTRDIFF_MAX;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const SeasonJob& j = jobs[i];
    if (static_cast<unsigned>(j.param) < params && static_cast<unsigned>(j.table) < ntables) {
      const int n = tables[static_cast<std::size_t>(j.table)].n;
      if (j.sow >= 0 && j.sow < j.stop && j.stop <= n && j.stop - j.sow <= longest) continue;
    }
    return "season " + std::to_string(i) + ": " + job_problem(j, nparams, tables, daily_stride);
  }
  return {};
}

void run_seasons_here(ParameterSets params, std::span<const SeasonWeather> tables,
                      std::span<const SeasonJob> jobs, const ManyOutputs& out, SeasonLoop loop) {
  SharedThermal thermal(params, tables, jobs);
  LaneWidth width;
  if (lane_width(loop, width)) {
    bool claimed = false;
    run_fed(width, params, tables, jobs, out, thermal, [&](std::size_t& from, std::size_t& to) {
      if (claimed) return false;
      claimed = true;
      from = 0;
      to = jobs.size();
      return to > 0;
    });
    return;
  }
  for (std::size_t i = 0; i < jobs.size(); ++i) run_job(params, tables, jobs, out, i, loop, thermal);
}

// The process's engine threads. They wait for runs and take part in the
// first queued run that still has seasons to hand out and room for another
// thread; a thread that has waited two seconds for one ends. The pool is never destroyed (its threads may wait on it until the
// process ends); a child made by fork, which has none of its parent's
// threads, starts a pool of its own.
class SeasonPool {
 public:
  static SeasonPool& get();

  // Queues the run and starts threads up to its limit (throws only when not
  // one thread can be started).
  void submit(ManySeasons& run);
  bool wait_for(ManySeasons& run, std::chrono::milliseconds slice);
  // The run is cancelled: wait until no thread is inside it, then forget it.
  void withdraw(ManySeasons& run);

 private:
  static constexpr int most_threads = 1024;
  static constexpr std::chrono::seconds idle{2};
  static bool done(const ManySeasons& run) { return run.inside_ == 0 && run.exhausted(); }
  void grow(int threads);
  void serve();
  ManySeasons* next_run();
  void forget(ManySeasons& run);

  std::mutex mutex_;
  std::condition_variable work_;
  std::vector<ManySeasons*> queue_;
  int threads_ = 0;
};

namespace {
std::atomic<SeasonPool*> current_pool{nullptr};
SeasonPool* parent_pool = nullptr;  // in a forked child: the parent's, threadless
}  // namespace

SeasonPool& SeasonPool::get() {
  static const bool registered = [] {
    pthread_atfork(nullptr, nullptr, [] { parent_pool = current_pool.exchange(nullptr); });
    return true;
  }();
  (void)registered;
  SeasonPool* p = current_pool.load(std::memory_order_acquire);
  if (p) return *p;
  auto* made = new SeasonPool;
  if (current_pool.compare_exchange_strong(p, made, std::memory_order_acq_rel)) return *made;
  delete made;
  return *p;
}

void SeasonPool::grow(int threads) {
  const int want = std::min(threads, most_threads);
  while (threads_ < want) {
    try {
      std::thread([this] { serve(); }).detach();
    } catch (...) {
      // Fewer threads than asked: the ones started do the work.
      if (threads_ == 0) throw;
      return;
    }
    ++threads_;
  }
}

void SeasonPool::submit(ManySeasons& run) {
  if (run.limit_ == 0) return;  // the caller alone
  {
    std::lock_guard<std::mutex> lock(mutex_);
    grow(run.limit_);
    queue_.push_back(&run);
  }
  // Woken after the lock is let go: a thread woken under it would only wait for it.
  for (int i = 0; i < run.limit_; ++i) work_.notify_one();
}

ManySeasons* SeasonPool::next_run() {
  for (ManySeasons* r : queue_)
    if (r->inside_ < r->limit_ && !r->exhausted()) return r;
  return nullptr;
}

void SeasonPool::forget(ManySeasons& run) {
  queue_.erase(std::remove(queue_.begin(), queue_.end(), &run), queue_.end());
}

void SeasonPool::serve() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ManySeasons* run = nullptr;
    if (!work_.wait_for(lock, idle, [&] { return (run = next_run()) != nullptr; })) {
      --threads_;  // nothing to do for a while: a process that is done with runs keeps no threads
      return;
    }
    ++run->inside_;
    lock.unlock();
    run->work();
    lock.lock();
    --run->inside_;
    if (run->exhausted()) forget(*run);
    if (done(*run)) run->finished_.notify_all();
  }
}

bool SeasonPool::wait_for(ManySeasons& run, std::chrono::milliseconds slice) {
  std::unique_lock<std::mutex> lock(mutex_);
  return run.finished_.wait_for(lock, slice, [&] { return done(run); });
}

void SeasonPool::withdraw(ManySeasons& run) {
  std::unique_lock<std::mutex> lock(mutex_);
  run.finished_.wait(lock, [&] { return run.inside_ == 0; });
  forget(run);
}

ManySeasons::ManySeasons(ParameterSets params, std::span<const SeasonWeather> tables,
                         std::span<const SeasonJob> jobs, const ManyOutputs& out, int threads, SeasonLoop loop)
    : params_(params),
      tables_(tables),
      jobs_(jobs),
      out_(out),
      loop_(loop),
      thermal_(params, tables, jobs),
      pool_(&SeasonPool::get()) {
  const int all = std::max(1, threads);
  caller_works_ = std::none_of(jobs.begin(), jobs.end(),
                               [](const SeasonJob& j) { return j.stop - j.sow > caller_days; });
  limit_ = caller_works_ ? all - 1 : all;
  chunk_ = chunk_for(jobs.size(), all);
  nshares_ = static_cast<std::size_t>(all);
  shares_ = std::make_unique<Share[]>(nshares_);
  for (std::size_t k = 0; k < nshares_; ++k) {
    shares_[k].next.store(jobs.size() * k / nshares_, std::memory_order_relaxed);
    shares_[k].end = jobs.size() * (k + 1) / nshares_;
  }
  unclaimed_.store(jobs.size(), std::memory_order_relaxed);
  pages_ = result_pages(out, jobs.size());
  pool_->submit(*this);
}

ManySeasons::~ManySeasons() {
  cancel();
  pool_->withdraw(*this);
}

bool ManySeasons::claim(std::size_t own, std::size_t& from, std::size_t& to) {
  for (std::size_t k = 0; k < nshares_; ++k) {
    Share& share = shares_[(own + k) % nshares_];
    if (share.next.load(std::memory_order_relaxed) >= share.end) continue;
    from = share.next.fetch_add(chunk_, std::memory_order_relaxed);
    if (from >= share.end) continue;
    to = std::min(share.end, from + chunk_);
    unclaimed_.fetch_sub(to - from, std::memory_order_relaxed);
    return true;
  }
  return false;
}

std::size_t ManySeasons::enter(std::chrono::steady_clock::time_point until) {
  for (std::size_t k; !cancelled() && std::chrono::steady_clock::now() < until &&
                      (k = next_pages_.fetch_add(1, std::memory_order_relaxed)) < pages_.size();)
    fault_in(pages_[k]);
  return entered_.fetch_add(1, std::memory_order_relaxed) % nshares_;
}

void ManySeasons::work() {
  const std::size_t own = enter();
  LaneWidth width;
  if (lane_width(loop_, width)) {
    auto claimed = [&](std::size_t& from, std::size_t& to) { return !cancelled() && claim(own, from, to); };
    run_fed(width, params_, tables_, jobs_, out_, thermal_, claimed, &cancelled_);
    return;
  }
  std::size_t from = 0, to = 0;
  while (!cancelled() && claim(own, from, to))
    for (std::size_t i = from; i < to && !cancelled(); ++i)
      run_job(params_, tables_, jobs_, out_, i, loop_, thermal_, &cancelled_);
}

bool ManySeasons::help(std::chrono::steady_clock::time_point until) {
  if (!caller_entered_) {
    caller_share_ = enter(until);
    caller_entered_ = true;
  }
  const std::size_t own = caller_share_;
  // A claim is refused once the slice is over; the seasons claimed before
  // it run to their end, so none is left half done.
  auto claimed = [&](std::size_t& from, std::size_t& to) {
    return !cancelled() && std::chrono::steady_clock::now() < until && claim(own, from, to);
  };
  LaneWidth width;
  if (lane_width(loop_, width)) {
    run_fed(width, params_, tables_, jobs_, out_, thermal_, claimed, &cancelled_);
  } else {
    std::size_t from = 0, to = 0;
    while (claimed(from, to))
      for (std::size_t i = from; i < to && !cancelled(); ++i)
        run_job(params_, tables_, jobs_, out_, i, loop_, thermal_, &cancelled_);
  }
  return exhausted();
}

bool ManySeasons::wait_for(std::chrono::milliseconds slice) {
  const auto until = std::chrono::steady_clock::now() + slice;
  if (caller_works_ && !help(until)) return false;  // it worked the whole slice
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  return pool_->wait_for(*this, std::max(left, std::chrono::milliseconds(0)));
}

}  // namespace maize
