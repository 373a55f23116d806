#pragma once
// A time limit that the ESI reads of one page share, so a page never waits on ESI for longer
// than its budget, however many reads and retries it makes.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "core/seam.hpp"

namespace kestrin::core {

// The time one page may spend on its outside reads.
inline constexpr std::chrono::milliseconds ESI_PAGE_BUDGET{12'000};

// Requests made under a deadline are cut short when it passes, and a wait that would end
// after it is not slept. Safe to share between threads.
class EsiDeadline {
 public:
  explicit EsiDeadline(std::chrono::milliseconds budget);
  EsiDeadline(const EsiDeadline&) = delete;
  EsiDeadline& operator=(const EsiDeadline&) = delete;

  std::chrono::milliseconds budget() const { return budget_; }
  // Time left, never negative.
  std::chrono::milliseconds left() const;
  // Whether a read gave up because of the deadline (set by the ESI client).
  bool passed() const { return passed_.load(); }
  void mark_passed() const { passed_.store(true); }
  // "no answer within {} s": the message of a read that gave up.
  std::string message() const;

 private:
  std::chrono::milliseconds budget_;
  std::chrono::steady_clock::time_point at_;
  mutable std::atomic<bool> passed_{false};
};

using EsiDeadlinePtr = std::shared_ptr<EsiDeadline>;

// A deadline of ESI_PAGE_BUDGET from now (or of the budget that the seam sets).
EsiDeadlinePtr page_esi_deadline();

// The page budget in use: zero means ESI_PAGE_BUDGET.
Seam<std::chrono::milliseconds>& page_esi_budget_seam();
using ScopedPageEsiBudget = ScopedSeam<&page_esi_budget_seam>;

}  // namespace kestrin::core
