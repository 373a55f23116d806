#include "app/jobs/jobs.hpp"

#include <chrono>
#include <condition_variable>
#include <map>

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
  s.cv.wait_for(lock, std::chrono::seconds(secs), [&] { return s.stopping; });
  return !s.stopping;
}

struct WaitSlot {
  std::mutex mutex;
  JobWait wait;
};
WaitSlot& JOB_WAIT() {
  static WaitSlot slot;
  return slot;
}

}  // namespace

std::uint64_t first_run_delay(const Job& job, std::size_t index) {
  std::uint64_t stagger = 10u * static_cast<std::uint64_t>(index) + 5u;
  return std::min(job.every_secs, stagger);
}

void register_job(std::string_view id, JobFn fn) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.jobs[std::string(id)] = std::move(fn);
}

void run_job(std::string_view id) {
  JobFn fn;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.jobs.find(id);
    if (it == r.jobs.end()) return;
    fn = it->second;
  }
  if (fn) fn();
}

void job_loop(const Job& job, std::size_t index, const JobWait& wait, const JobRun& run) {
  if (!wait(first_run_delay(job, index))) return;
  while (true) {
    try {
      run(job.id);
    } catch (...) {
      // A failed run keeps its schedule; the feature reports its own problems.
    }
    if (!wait(job.every_secs)) return;
  }
}

void spawn_jobs() {
  {
    auto& s = stopper();
    std::lock_guard lock(s.mutex);
    s.stopping = false;
  }
  JobWait wait;
  {
    auto& slot = JOB_WAIT();
    std::lock_guard lock(slot.mutex);
    wait = slot.wait;
  }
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

ScopedJobWait::ScopedJobWait(JobWait wait) {
  auto& slot = JOB_WAIT();
  std::lock_guard lock(slot.mutex);
  previous_ = std::move(slot.wait);
  slot.wait = std::move(wait);
}

ScopedJobWait::~ScopedJobWait() {
  auto& slot = JOB_WAIT();
  std::lock_guard lock(slot.mutex);
  slot.wait = std::move(previous_);
}

}  // namespace kestrin::app
