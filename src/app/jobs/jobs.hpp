#pragma once
// The background jobs of the dashboard server: the job table, the scheduler and the dispatcher.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "app/jobs/kept_problems.hpp"
#include "core/clock.hpp"
#include "core/seam.hpp"

namespace kestrin::app {

struct Job {
  std::string_view id;
  std::uint64_t every_secs;
  std::string_view description;
};

inline constexpr std::array<Job, 14> JOBS = {{
    {"finance-sync", 3600, "Archive wallets and take a net-worth snapshot"},
    {"mining-sync", 600, "Record mining ledger increases"},
    {"flip-scan", 900, "Rescan the trade hub's order book"},
    {"industry-scan", 1800, "Cost every buildable item at home: hub prices, trade hub history, pilots"},
    {"pi-scan", 3600, "Price every self-contained P2+ chain on the PI system's planets"},
    {"pi-sync", 3600, "Record what each PI colony is set to make today (pi_daily)"},
    {"lp-scan", 1800, "Value every LP store offer your pilots can use: trade hub prices, history, balances"},
    {"industry-sync", 900, "Archive industry jobs with their material cost for the ledger"},
    {"notifier", 600, "Toast new queue, loss, order, and staple alerts"},
    {"tracker", 5, "Poll online locations and record wormhole jumps"},
    {"gank-feed", 6, "Follow zKillboard's live feed for ganks near home"},
    {"gank-sweep", 600, "Re-check recent ganks and sync contact standings"},
    {"haul-scan", 1800, "Price the trade hub's busiest items at the other hubs for hauling"},
    {"update-check", 86400, "Look for a newer Varnholt release (only when this build has an update address)"},
}};

// Seconds before the first run of the job at this index: min(interval, 10 x index + 5).
std::uint64_t first_run_delay(const Job& job, std::size_t index);

// Runs one job on the calling thread by id: what was registered for it, else the feature's run
// function from the feature list; an id without either does nothing.
void run_job(std::string_view id);

// Runs one job by id once now, on a detached thread beside its schedule, and returns at once
// (a sync's own lock keeps two runs of it apart). A run that throws is dropped.
void start_job_now(std::string_view id);

// Puts a run function in place of the feature's for this id while it lives; afterwards the id
// runs what it ran before (tests).
using JobFn = std::function<void()>;
class ScopedJob {
 public:
  ScopedJob(std::string_view id, JobFn fn);
  ~ScopedJob();
  ScopedJob(const ScopedJob&) = delete;
  ScopedJob& operator=(const ScopedJob&) = delete;

 private:
  std::string id_;
  JobFn previous_;
};

// Waits the given seconds; returns false when the loop should end instead (shutdown, tests).
using JobWait = std::function<bool(std::uint64_t secs)>;
using JobRun = std::function<void(std::string_view id)>;

// The loop of one job: first-run delay, then run, wait the interval after the run ended, repeat.
// A run that throws is dropped silently and the schedule goes on.
void job_loop(const Job& job, std::size_t index, const JobWait& wait, const JobRun& run);

// Starts one detached thread per job row, in table order, and returns at once.
void spawn_jobs();
// Test seam: the wait the loops started by spawn_jobs use while this guard lives (the real,
// interruptible wait otherwise). Loops started earlier keep their wait.
core::Seam<JobWait>& job_wait_seam();
using ScopedJobWait = core::ScopedSeam<&job_wait_seam>;
// Ends every running job loop at its next wait (used by a graceful server stop).
void stop_jobs();

inline constexpr std::string_view SCAN_STOPPED = "The scan stopped unexpectedly.";

// How a scan slot holds its last good result: as a value, or shared (a page then takes the
// result under the slot's lock and reads it after letting go).
template <class Result>
using HeldResult = std::optional<Result>;
template <class Result>
using SharedResult = std::shared_ptr<const Result>;

template <class Result, class Held = HeldResult<Result>>
struct ScanSlot;

// The member of a scan's result that holds its notes (none for a result that isn't a class).
template <class Result, bool = std::is_class_v<Result>>
struct ResultNotes {
  using type = std::nullptr_t;
};
template <class Result>
struct ResultNotes<Result, true> {
  using type = std::vector<std::string> Result::*;
};

// How a feature's scan ends, beyond keeping its result or its error.
template <class Result, class Held = HeldResult<Result>>
struct ScanEnding {
  // The error a run that throws leaves.
  std::string_view crash_text = SCAN_STOPPED;
  // The status a run leaves: given its result, or nullptr after a failure or a crash. Without
  // it the status stays as the run last set it.
  std::string (*status)(const Result* result) = nullptr;
  // A last step under the slot's lock once the run has ended, before its outcome is stored; it
  // may change the outcome (the result, or the error text). Throwing counts as a crash.
  void (*finish)(ScanSlot<Result, Held>& slot, std::optional<Result>& result, std::string& error) = nullptr;
  // The notes of a good result (what the run had to do without): kept problems like the error,
  // ended with their causes (drop_scan_problems). None for a result without notes.
  typename ResultNotes<Result>::type notes = nullptr;
};

// The state of one feature's background scan: behind its mutex, the running flag, the
// progress or outcome text, the error of the last failed run with when it was met, and the last
// good result.
template <class Result, class Held>
struct ScanSlot {
  ScanSlot() = default;
  explicit ScanSlot(ScanEnding<Result, Held> how_it_ends) : ending(how_it_ends) {}

  std::mutex mutex;
  bool running = false;
  std::string status;
  std::string error;
  double error_at = 0.0;  // Unix seconds; 0 when not known
  Held result;
  ScanEnding<Result, Held> ending{};
};

template <class Result>
void hold_result(HeldResult<Result>& held, Result&& result) {
  held = std::move(result);
}
template <class Result>
void hold_result(SharedResult<Result>& held, Result&& result) {
  held = std::make_shared<const Result>(std::move(result));
}

// The body of a scan's thread: runs the worker (std::expected<Result, std::string>), then
// under the slot's lock applies the slot's ending and stores the outcome: a value becomes the
// result, an error text the error (the previous result stays), an exception the crash text.
// Running is cleared in every case.
template <class Result, class Held, class Worker>
void run_scan(ScanSlot<Result, Held>& slot, Worker& worker) {
  std::optional<Result> result;
  std::string error;
  try {
    auto r = worker();
    if (r) {
      result = std::move(*r);
    } else {
      error = std::move(r.error());
    }
  } catch (...) {
    result.reset();
    error = std::string(slot.ending.crash_text);
  }
  std::lock_guard lock(slot.mutex);
  try {
    if (slot.ending.finish) slot.ending.finish(slot, result, error);
    if (slot.ending.status) slot.status = slot.ending.status(result ? &*result : nullptr);
  } catch (...) {
    result.reset();
    error = std::string(slot.ending.crash_text);
    slot.status.clear();
  }
  if (result) {
    hold_result(slot.result, std::move(*result));
    if constexpr (std::is_class_v<Result>) {
      if (slot.ending.notes) watch_kept_problems((*slot.result).*(slot.ending.notes));
    }
  }
  if (!error.empty()) {
    slot.error = std::move(error);
    slot.error_at = core::now_unix_secs();
    watch_kept_problem(slot.error);
  }
  slot.running = false;
}

// The held result with the notes that `ends` holds for left out; whether there were any. A
// shared result is shared anew without them (pages may still read the old one).
template <class Result>
bool drop_result_notes(HeldResult<Result>& held, std::vector<std::string> Result::*notes, const ProblemEnds& ends) {
  return std::erase_if((*held).*notes, [&](const std::string& note) { return ends(note); }) > 0;
}
template <class Result>
bool drop_result_notes(SharedResult<Result>& held, std::vector<std::string> Result::*notes, const ProblemEnds& ends) {
  const auto& kept = (*held).*notes;
  if (std::none_of(kept.begin(), kept.end(), [&](const std::string& note) { return ends(note); })) return false;
  auto fewer = std::make_shared<Result>(*held);
  std::erase_if((*fewer).*notes, [&](const std::string& note) { return ends(note); });
  held = std::move(fewer);
  return true;
}

// Drops the slot's kept error and the notes of its result that `ends` holds for; whether it
// dropped any.
template <class Result, class Held>
bool drop_scan_problems(ScanSlot<Result, Held>& slot, const ProblemEnds& ends) {
  std::lock_guard lock(slot.mutex);
  bool dropped = false;
  if (!slot.error.empty() && ends(slot.error)) {
    slot.error.clear();
    slot.error_at = 0.0;
    dropped = true;
  }
  if constexpr (std::is_class_v<Result>) {
    if (slot.ending.notes && slot.result) dropped = drop_result_notes(slot.result, slot.ending.notes, ends) || dropped;
  }
  return dropped;
}

// The slot's error as a page shows it: the text, then when it was met (seen_at_text).
template <class Result, class Held>
std::string scan_error_text(const ScanSlot<Result, Held>& slot) {
  return slot.error + seen_at_text(slot.error_at);
}

// Starts a scan unless one is running: marks the slot running with its first progress text,
// clears the error and starts a detached thread running run_scan, then returns at once.
// Returns whether a scan started.
template <class Result, class Held, class Worker>
bool start_scan(ScanSlot<Result, Held>& slot, std::string first_status, Worker worker) {
  {
    std::lock_guard lock(slot.mutex);
    if (slot.running) return false;
    slot.running = true;
    slot.status = std::move(first_status);
    slot.error.clear();
  }
  try {
    std::thread([&slot, worker = std::move(worker)]() mutable { run_scan(slot, worker); }).detach();
  } catch (...) {
    // No thread could be started: the slot must not stay marked running forever.
    std::lock_guard lock(slot.mutex);
    slot.running = false;
    slot.error = "The scan could not start.";
    slot.error_at = core::now_unix_secs();
    return false;
  }
  return true;
}

}  // namespace kestrin::app
