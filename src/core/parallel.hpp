#pragma once
// Independent tasks run side by side on a small fixed pool of threads, joined before return.
#include <cstddef>
#include <functional>

namespace kestrin::core {

// Runs task(0) .. task(count - 1) on at most `workers` threads (at least one; none for a
// single task, which runs on the caller's thread) and returns once all have ended. Tasks are
// taken in index order. An exception of a task is caught on its thread; the first one is
// thrown again here after every thread has been joined. The caller's page deadline
// (core/esi/esi_deadline) holds on every thread.
void run_side_by_side(std::size_t count, std::size_t workers, const std::function<void(std::size_t)>& task);

}  // namespace kestrin::core
