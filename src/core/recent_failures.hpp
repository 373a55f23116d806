#pragma once
// Failures of an outside service remembered for a while by key: the pages read some services at
// every view, and each view would otherwise wait on one that can't be reached (up to its time
// limit where packets are dropped). Safe to use from several threads.
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace kestrin::core {

template <class Why>
class RecentFailures {
 public:
  // At most `max_kept` keys are remembered: past that, all are forgotten.
  explicit RecentFailures(std::size_t max_kept) : max_kept_(max_kept) {}

  // The failure kept for the key while it is younger than `secs` at `now`; an older one is
  // forgotten.
  std::optional<Why> find(const std::string& key, double now, double secs) {
    std::lock_guard lock(mutex_);
    auto it = by_key_.find(key);
    if (it == by_key_.end()) return std::nullopt;
    const double age = now - it->second.first;
    if (age >= 0 && age < secs) return it->second.second;
    by_key_.erase(it);
    return std::nullopt;
  }

  void keep(const std::string& key, double now, Why why) {
    std::lock_guard lock(mutex_);
    if (by_key_.size() >= max_kept_ && !by_key_.contains(key)) by_key_.clear();
    by_key_[key] = {now, std::move(why)};
  }

  void forget(const std::string& key) {
    std::lock_guard lock(mutex_);
    by_key_.erase(key);
  }

  void clear() {
    std::lock_guard lock(mutex_);
    by_key_.clear();
  }

 private:
  const std::size_t max_kept_;
  std::mutex mutex_;
  std::map<std::string, std::pair<double, Why>, std::less<>> by_key_;  // when, and why
};

}  // namespace kestrin::core
