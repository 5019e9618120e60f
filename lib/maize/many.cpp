#include "maize/many.h"

#include <algorithm>

namespace maize {
namespace {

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

void run_job(std::span<const ParameterSet> params, std::span<const SeasonWeather> tables,
             std::span<const SeasonJob> jobs, const ManyOutputs& out, std::size_t i,
             const std::atomic<bool>* cancel = nullptr) {
  const SeasonJob& j = jobs[i];
  SeasonSummary s;
  run_season(params[static_cast<std::size_t>(j.param)], tables[static_cast<std::size_t>(j.table)], j.sow,
             j.stop, s, rows_of(out, i), cancel);
  scatter(s, out, i);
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

bool job_fits(const SeasonJob& j, std::size_t nparams, std::span<const SeasonWeather> tables,
              std::ptrdiff_t daily_stride) {
  if (j.param < 0 || static_cast<std::size_t>(j.param) >= nparams) return false;
  if (j.table < 0 || static_cast<std::size_t>(j.table) >= tables.size()) return false;
  const int n = tables[static_cast<std::size_t>(j.table)].n;
  return j.sow >= 0 && j.sow < n && j.stop > j.sow && j.stop <= n &&
         (daily_stride <= 0 || j.stop - j.sow <= daily_stride);
}

}  // namespace

std::string check_jobs(std::span<const SeasonJob> jobs, std::size_t nparams,
                       std::span<const SeasonWeather> tables, std::ptrdiff_t daily_stride) {
  for (std::size_t i = 0; i < jobs.size(); ++i)
    if (!job_fits(jobs[i], nparams, tables, daily_stride))
      return "season " + std::to_string(i) + ": " + job_problem(jobs[i], nparams, tables, daily_stride);
  return {};
}

void run_seasons_here(std::span<const ParameterSet> params, std::span<const SeasonWeather> tables,
                      std::span<const SeasonJob> jobs, const ManyOutputs& out) {
  for (std::size_t i = 0; i < jobs.size(); ++i) run_job(params, tables, jobs, out, i);
}

ManySeasons::ManySeasons(std::span<const ParameterSet> params, std::span<const SeasonWeather> tables,
                         std::span<const SeasonJob> jobs, const ManyOutputs& out, int threads)
    : params_(params), tables_(tables), jobs_(jobs), out_(out) {
  const int n = std::max(1, threads);
  chunk_ = chunk_for(jobs.size(), n);
  threads_.reserve(static_cast<std::size_t>(n));
  for (int t = 0; t < n; ++t) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++running_;
    }
    try {
      threads_.emplace_back([this] { work(); });
    } catch (...) {
      // Fewer threads than asked: the ones started do the work.
      std::lock_guard<std::mutex> lock(mutex_);
      --running_;
      if (threads_.empty()) throw;
      break;
    }
  }
}

ManySeasons::~ManySeasons() {
  cancel();
  for (std::thread& t : threads_) t.join();
}

void ManySeasons::work() {
  const std::size_t n = jobs_.size();
  while (!cancelled()) {
    const std::size_t from = next_.fetch_add(chunk_, std::memory_order_relaxed);
    if (from >= n) break;
    const std::size_t to = std::min(n, from + chunk_);
    for (std::size_t i = from; i < to && !cancelled(); ++i) run_job(params_, tables_, jobs_, out_, i, &cancelled_);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (--running_ == 0) finished_.notify_all();
}

bool ManySeasons::wait_for(std::chrono::milliseconds slice) {
  std::unique_lock<std::mutex> lock(mutex_);
  return finished_.wait_for(lock, slice, [this] { return running_ == 0; });
}

}  // namespace maize
