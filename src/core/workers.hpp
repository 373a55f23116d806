#pragma once
// Scoped fan-out: a few threads that share a list of work items and are all joined before the
// caller goes on. A worker that throws ends only itself; the first exception is raised again
// in the caller once every worker has ended.
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>

namespace kestrin::core {

// Hands out the indexes 0 .. count-1, each once, to whichever worker asks next.
class WorkQueue {
 public:
  explicit WorkQueue(std::size_t count) : count_(count) {}
  // The next index; nothing once all are handed out.
  std::optional<std::size_t> claim();
  std::size_t size() const { return count_; }

 private:
  std::mutex mutex_;
  std::size_t next_ = 0;
  std::size_t count_;
};

// Runs `worker(n)` on `threads` threads (n = 0 .. threads-1) and waits for all of them. The
// caller's page deadline (core/esi/esi_deadline) holds on every thread.
void run_scoped_workers(std::size_t threads, const std::function<void(std::size_t worker)>& worker);

}  // namespace kestrin::core
