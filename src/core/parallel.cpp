#include "core/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/esi/esi_deadline.hpp"

namespace kestrin::core {

void run_side_by_side(std::size_t count, std::size_t workers, const std::function<void(std::size_t)>& task) {
  if (count == 0) return;
  if (count == 1) {
    task(0);
    return;
  }
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::exception_ptr first_error;
  // The helpers read for the caller's page: its deadline holds on their threads too.
  const EsiDeadlinePtr deadline = current_page_deadline();
  auto work = [&] {
    PageDeadlineScope page(deadline);
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
      try {
        task(i);
      } catch (...) {
        std::lock_guard lock(mutex);
        if (!first_error) first_error = std::current_exception();
      }
    }
  };
  {
    std::vector<std::jthread> pool;
    const std::size_t n = std::clamp<std::size_t>(workers, 1, count);
    pool.reserve(n);
    try {
      for (std::size_t i = 0; i < n; ++i) pool.emplace_back(work);
    } catch (const std::system_error&) {
      // No further thread could be started: the ones running (or this one) do the rest.
      if (pool.empty()) work();
    }
  }
  if (first_error) std::rethrow_exception(first_error);
}

}  // namespace kestrin::core
