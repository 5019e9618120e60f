#include "maize/many.h"

#include <algorithm>

namespace maize {
namespace {

// Seasons taken by a thread at a time: enough to make the shared counter
// cheap, few enough to share the last ones out evenly.
constexpr std::size_t chunk = 16;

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
             std::span<const SeasonJob> jobs, const ManyOutputs& out, std::size_t i) {
  const SeasonJob& j = jobs[i];
  SeasonSummary s;
  run_season(params[static_cast<std::size_t>(j.param)], tables[static_cast<std::size_t>(j.table)], j.sow,
             j.stop, s, rows_of(out, i));
  scatter(s, out, i);
}

}  // namespace

std::string check_jobs(std::span<const SeasonJob> jobs, std::size_t nparams,
                       std::span<const SeasonWeather> tables, std::ptrdiff_t daily_stride) {
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const SeasonJob& j = jobs[i];
    const std::string season = "season " + std::to_string(i) + ": ";
    if (j.param < 0 || static_cast<std::size_t>(j.param) >= nparams)
      return season + "parameter set " + std::to_string(j.param) + " does not exist (" +
             std::to_string(nparams) + " given)";
    if (j.table < 0 || static_cast<std::size_t>(j.table) >= tables.size())
      return season + "weather table " + std::to_string(j.table) + " does not exist (" +
             std::to_string(tables.size()) + " given)";
    const int n = tables[static_cast<std::size_t>(j.table)].n;
    if (j.sow < 0 || j.sow >= n)
      return season + "sowing index " + std::to_string(j.sow) + " is outside weather table " +
             std::to_string(j.table) + " (" + std::to_string(n) + " days)";
    if (j.stop <= j.sow || j.stop > n)
      return season + "stop index " + std::to_string(j.stop) + " must be after the sowing index " +
             std::to_string(j.sow) + " and at most " + std::to_string(n);
    if (daily_stride > 0 && j.stop - j.sow > daily_stride)
      return season + "runs " + std::to_string(j.stop - j.sow) + " days, more than the daily rows hold";
  }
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
    const std::size_t from = next_.fetch_add(chunk, std::memory_order_relaxed);
    if (from >= n) break;
    const std::size_t to = std::min(n, from + chunk);
    for (std::size_t i = from; i < to; ++i) run_job(params_, tables_, jobs_, out_, i);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (--running_ == 0) finished_.notify_all();
}

bool ManySeasons::wait_for(std::chrono::milliseconds slice) {
  std::unique_lock<std::mutex> lock(mutex_);
  return finished_.wait_for(lock, slice, [this] { return running_ == 0; });
}

}  // namespace maize
