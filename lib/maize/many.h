// Many seasons at once on a pool of threads: each season names a parameter
// set, a weather table (shared by any number of seasons) and its sowing and
// stop days. Results are the same for any number of threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "maize/season.h"
#include "maize/thermal_table.h"

namespace maize {

struct SeasonJob {
  int param = 0;  // index of the parameter set
  int table = 0;  // index of the weather table
  int sow = 0;    // index in the table of the sowing day
  int stop = 0;   // end index (exclusive)
};

// Where the results go: arrays of one entry (stgdoy, stage_tt: nstg entries)
// per season, and, when `days` > 0, daily rows of `days` entries per season.
struct ManyOutputs {
  int* stgdoy = nullptr;
  double* stage_tt = nullptr;
  double* tt = nullptr;
  float* sumdtt = nullptr;
  float* cumdtt = nullptr;
  float* p3 = nullptr;
  int* yremrg = nullptr;
  int* cday = nullptr;
  int* istage = nullptr;
  int* days = nullptr;
  int* failure_day = nullptr;
  std::int8_t* failure = nullptr;
  std::int8_t* end = nullptr;
  DailyRows daily{};
  std::ptrdiff_t daily_stride = 0;  // entries per season in the daily arrays
};

// Which loop runs the seasons: the lean loop (the default), seasons side by
// side in the lanes of SSE2, AVX2 or AVX-512F registers (maize/lanes.h), or
// the loop that drives the engine's daily step as a host does (to measure
// and check the others against). Every loop gives the same results to the
// bit.
enum class SeasonLoop : std::int8_t { lean, hosted, sse2, avx2, avx512 };

// The loops by name: "scalar" (the lean loop), "hosted", "sse2", "avx2", "avx512".
struct LoopName {
  const char* name;
  SeasonLoop loop;
};
inline constexpr LoopName loop_names[] = {{"scalar", SeasonLoop::lean},
                                          {"hosted", SeasonLoop::hosted},
                                          {"sse2", SeasonLoop::sse2},
                                          {"avx2", SeasonLoop::avx2},
                                          {"avx512", SeasonLoop::avx512}};
// The loops this processor can run, and the one a run takes unless told.
bool loop_available(SeasonLoop loop);
SeasonLoop default_loop();

// The first job that cannot run, as "season N: ..." (empty when all can).
std::string check_jobs(std::span<const SeasonJob> jobs, std::size_t nparams,
                       std::span<const SeasonWeather> tables, std::ptrdiff_t daily_stride);

class SeasonPool;

// Addresses [from, to) of results that a thread faults in at once.
struct ResultPages {
  std::uintptr_t from = 0, to = 0;
};

// A run of many seasons on `threads` threads: the calling thread, which
// works on the run while it waits (unless a season is very long), and up to
// threads - 1 (else threads) of the process's
// pool of engine threads (started as they are first needed and kept for the
// runs that follow within seconds, so a short run does not pay for starting
// threads). The pool's threads start at once; the caller waits in slices
// (to look at signals meanwhile, from one thread) and may cancel; the
// destructor cancels and waits until no pool thread is inside the run.
class ManySeasons {
 public:
  ManySeasons(ParameterSets params, std::span<const SeasonWeather> tables,
              std::span<const SeasonJob> jobs, const ManyOutputs& out, int threads,
              SeasonLoop loop = SeasonLoop::lean);
  ManySeasons(const ManySeasons&) = delete;
  ManySeasons& operator=(const ManySeasons&) = delete;
  ~ManySeasons();

  // Runs seasons on the calling thread for about `slice`, then waits for
  // the pool's threads for what is left of it: true once every season has
  // run (or the run was cancelled).
  bool wait_for(std::chrono::milliseconds slice);
  void cancel() noexcept { cancelled_.store(true, std::memory_order_relaxed); }
  bool cancelled() const noexcept { return cancelled_.load(std::memory_order_relaxed); }

 private:
  friend class SeasonPool;
  void work();
  // The seasons of the calling thread until `until`; true when none is left.
  bool help(std::chrono::steady_clock::time_point until);
  // The share of a thread that enters the run, once it has faulted in the
  // pieces of the results that no thread has taken yet (the calling thread
  // only until `until`: it looks at signals after that).
  std::size_t enter(std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max());
  // No season left to hand out.
  bool exhausted() const noexcept { return cancelled() || unclaimed_.load(std::memory_order_relaxed) == 0; }
  // Seasons [from, to) for a thread whose own share is `own`: from its own
  // share first, then from the others'; false when none is left.
  bool claim(std::size_t own, std::size_t& from, std::size_t& to);

  ParameterSets params_;
  std::span<const SeasonWeather> tables_;
  std::span<const SeasonJob> jobs_;
  ManyOutputs out_;
  SeasonLoop loop_;
  SharedThermal thermal_;
  std::size_t chunk_ = 1;
  // The results' pages, faulted in by the threads as they enter the run,
  // each piece by one thread.
  std::vector<ResultPages> pages_;
  alignas(64) std::atomic<std::size_t> next_pages_{0};
  // Each thread's share of the seasons, consecutive ones: a thread then
  // writes rows of the results that no other thread writes. A thread done
  // with its share helps with the others'.
  struct alignas(64) Share {
    std::atomic<std::size_t> next{0};
    std::size_t end = 0;
  };
  std::unique_ptr<Share[]> shares_;
  std::size_t nshares_ = 1;
  std::atomic<std::size_t> entered_{0};    // threads that have entered, for their shares
  std::atomic<std::size_t> unclaimed_{0};  // seasons not handed out yet
  // Read by every thread between seasons and days: a line of its own, away
  // from the counters every claim writes.
  alignas(64) std::atomic<bool> cancelled_{false};
  char after_cancelled_[63] = {};
  std::size_t caller_share_ = 0;
  bool caller_works_ = true;  // false when a season is too long for it to look at signals often
  bool caller_entered_ = false;
  SeasonPool* pool_;
  int limit_ = 0;   // pool threads inside the run at most (the caller is one more)
  int inside_ = 0;  // pool threads inside the run now, under the pool's mutex
  std::condition_variable finished_;
};

// Run every season on the calling thread.
void run_seasons_here(ParameterSets params, std::span<const SeasonWeather> tables,
                      std::span<const SeasonJob> jobs, const ManyOutputs& out,
                      SeasonLoop loop = SeasonLoop::lean);

}  // namespace maize
