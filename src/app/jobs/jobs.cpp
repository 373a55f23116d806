/*
 * Runs each row of the job table on a detached thread that waits, runs its job by id and waits
 * again. Two shared states, each behind its own mutex, steer this: a registry of replacement
 * functions, looked up before the feature list, and a stop flag that ends the waits. Stopping
 * joins no thread, so a job under way isn't interrupted.
 */
#include "app/jobs/jobs.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <utility>

#include "app/features.hpp"
#include "core/thread_caches.hpp"

namespace kestrin::app {
namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string, JobFn, std::less<>> jobs;
};
Registry& registry() {
  static Registry r;
  return r;
}

struct Stopper {
  std::mutex mutex;
  std::condition_variable cv;
  bool stopping = false;
};
Stopper& stopper() {
  static Stopper s;
  return s;
}

bool real_wait(std::uint64_t secs) {
  auto& s = stopper();
  std::unique_lock lock(s.mutex);
  // The predicate lets a stop set before the wait count at once, and sends a spurious wakeup back
  // to waiting.
  s.cv.wait_for(lock, std::chrono::seconds(secs), [&] { return s.stopping; });
  return !s.stopping;
}

}  // namespace

core::Seam<JobWait>& job_wait_seam() {
  static core::Seam<JobWait> seam;
  return seam;
}

std::uint64_t first_run_delay(const Job& job, std::size_t index) {
  // Index 3 gives 35 s; a 5 s job at index 9 starts after 5 s, not 95.
  std::uint64_t stagger = 10u * static_cast<std::uint64_t>(index) + 5u;
  return std::min(job.every_secs, stagger);
}

ScopedJob::ScopedJob(std::string_view id, JobFn fn) : id_(id) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto& slot = r.jobs[id_];
  // Guards for one id must end in reverse order, or a function whose guard is gone comes back.
  previous_ = std::exchange(slot, std::move(fn));
}

ScopedJob::~ScopedJob() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (previous_) {
    r.jobs[id_] = std::move(previous_);
  } else {
    r.jobs.erase(id_);
  }
}

void run_job(std::string_view id) {
  JobFn fn;
  {
    // Copied out so the job runs without the lock, and may itself run or register jobs.
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.jobs.find(id);
    if (it != r.jobs.end()) fn = it->second;
  }
  if (!fn) {
    for (const auto& job : feature_jobs()) {
      if (job.id == id) fn = job.run;
    }
  }
  if (fn) fn();
}

void start_job_now(std::string_view id) {
  try {
    std::thread([id = std::string(id)] {
      try {
        run_job(id);
      } catch (...) {
        // As in the job loop: the feature reports its own problems.
      }
    }).detach();
  } catch (...) {
    // No thread could be started: the job runs at its next turn.
  }
}

void job_loop(const Job& job, std::size_t index, const JobWait& wait, const JobRun& run) {
  if (!wait(first_run_delay(job, index))) return;
  while (true) {
    try {
      run(job.id);
    } catch (...) {
      // A failed run keeps its schedule; the feature reports its own problems.
    }
    // Until the next run, the thread keeps nothing cached for itself.
    core::release_thread_caches();
    if (!wait(job.every_secs)) return;
  }
}

void spawn_jobs() {
  {
    auto& s = stopper();
    std::lock_guard lock(s.mutex);
    // A stop left from before would end each new loop at its first wait.
    s.stopping = false;
  }
  JobWait wait = job_wait_seam().get();
  if (!wait) wait = real_wait;
  for (std::size_t i = 0; i < JOBS.size(); ++i) {
    std::thread([i, wait] { job_loop(JOBS[i], i, wait, [](std::string_view id) { run_job(id); }); }).detach();
  }
}

void stop_jobs() {
  auto& s = stopper();
  {
    std::lock_guard lock(s.mutex);
    s.stopping = true;
  }
  s.cv.notify_all();
}

}  // namespace kestrin::app
