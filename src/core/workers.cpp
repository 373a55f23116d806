/*
 * Fans a worker function out over threads and deals out indexes from a counter under a lock, so no
 * two claims get the same one.
 */
#include "core/workers.hpp"

#include <exception>
#include <thread>
#include <vector>

#include "core/esi/esi_deadline.hpp"

namespace kestrin::core {

std::optional<std::size_t> WorkQueue::claim() {
  std::lock_guard lock(mutex_);
  if (next_ >= count_) return std::nullopt;
  return next_++;
}

void run_scoped_workers(std::size_t threads, const std::function<void(std::size_t worker)>& worker) {
  std::mutex failure_mutex;
  std::exception_ptr failure;
  // Read on the calling thread, then set up again inside each new one.
  const EsiDeadlinePtr deadline = current_page_deadline();
  {
    // Leaving this block joins the threads, so failure can be read without its lock and the
    // captured references outlive their users.
    std::vector<std::jthread> pool;
    pool.reserve(threads);
    for (std::size_t n = 0; n < threads; ++n) {
      pool.emplace_back([&, n] {
        PageDeadlineScope page(deadline);
        try {
          worker(n);
        } catch (...) {
          std::lock_guard lock(failure_mutex);
          if (!failure) failure = std::current_exception();
        }
      });
    }
  }  // every thread is joined here
  if (failure) std::rethrow_exception(failure);
}

}  // namespace kestrin::core
