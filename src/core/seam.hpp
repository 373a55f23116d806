#pragma once
// Test seams: a process-wide replaceable value, and the guard that replaces it for a scope.
#include <atomic>
#include <mutex>
#include <type_traits>
#include <utility>

namespace kestrin::core {

// One replaceable value (a function to call instead of the real one, a folder, a key). Code
// reads it with get(); an empty value means "the real thing".
template <class T>
class Seam {
 public:
  using value_type = T;

  T get() const {
    // A seam nothing ever replaced (the running program's) is read without the lock: the clock
    // and the pilot list are asked for many times a view by every request's thread.
    if (!replaced_.load(std::memory_order_acquire)) return T{};
    std::lock_guard lock(mutex_);
    return value_;
  }
  // Puts `value` in place and returns what was there.
  T exchange(T value) {
    std::lock_guard lock(mutex_);
    replaced_.store(true, std::memory_order_release);
    return std::exchange(value_, std::move(value));
  }

 private:
  mutable std::mutex mutex_;
  std::atomic<bool> replaced_{false};
  T value_{};
};

// Replaces the value of the seam that `SeamOf()` returns until the guard goes away; the
// arguments build the new value. Guards nest: each puts back what it found.
template <auto SeamOf>
class ScopedSeam {
  using SeamType = std::remove_reference_t<decltype(SeamOf())>;
  using T = typename SeamType::value_type;

 public:
  template <class... Args>
  explicit ScopedSeam(Args&&... args) : previous_(SeamOf().exchange(T{std::forward<Args>(args)...})) {}
  ~ScopedSeam() { SeamOf().exchange(std::move(previous_)); }
  ScopedSeam(const ScopedSeam&) = delete;
  ScopedSeam& operator=(const ScopedSeam&) = delete;

 private:
  T previous_;
};

}  // namespace kestrin::core
