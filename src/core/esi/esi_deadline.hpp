#pragma once
// A time limit that the outside reads of one page share, so a page never waits on ESI or any
// other outside service for longer than its budget, however many reads and retries it makes.
// The router installs one on the thread that builds each page; every outside reader honours it.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
  // Whether a read gave up because of the deadline (set by the reader that gave up).
  bool passed() const { return passed_.load(); }
  // A read of `service` ("ESI", "Fuzzwork", "the EVE University wiki", ...; empty when the
  // reader names none) gave up.
  void mark_passed(std::string_view service = "ESI") const;
  // A read of ESI gave up because ESI asked for a wait (its error or rate limit, a 429) that
  // would end after the deadline: ESI answered, it did not keep silent.
  void mark_asked_to_wait() const;
  // The services whose reads gave up, in the order they first did; ESI's asked waits aside.
  std::vector<std::string> given_up() const;
  bool asked_to_wait() const { return asked_to_wait_.load(); }
  // What a request of `service` under this deadline ran into when it got no answer other than
  // silence (a predicate of domain::failure_predicate: "refused the connection", ...): what the
  // page's note says of the service should its reads give up. The last one noted counts.
  void note_cause(std::string_view service, std::string cause) const;
  // The cause noted for the service; empty when none was (it kept silent).
  std::string cause_of(std::string_view service) const;
  // "didn't answer within {} s": the message of a read that gave up.
  std::string message() const;

 private:
  std::chrono::milliseconds budget_;
  std::chrono::steady_clock::time_point at_;
  mutable std::atomic<bool> passed_{false};
  mutable std::atomic<bool> asked_to_wait_{false};
  mutable std::mutex mutex_;
  mutable std::vector<std::string> services_;
  mutable std::vector<std::pair<std::string, std::string>> causes_;
};

using EsiDeadlinePtr = std::shared_ptr<EsiDeadline>;

// The page budget in use: zero means ESI_PAGE_BUDGET.
Seam<std::chrono::milliseconds>& page_esi_budget_seam();
using ScopedPageEsiBudget = ScopedSeam<&page_esi_budget_seam>;

// A new deadline of the page budget from now.
EsiDeadlinePtr new_page_deadline();
// The deadline of the page this thread builds; a new one when none is installed.
EsiDeadlinePtr page_esi_deadline();

// The deadline installed on this thread (null when none): the outside readers' limit.
const EsiDeadlinePtr& current_page_deadline();

// Installs a deadline on this thread for the scope and puts back the one it found. Work that a
// page hands to helper threads and waits for carries the page's deadline onto them with it.
class PageDeadlineScope {
 public:
  explicit PageDeadlineScope(EsiDeadlinePtr deadline);
  ~PageDeadlineScope();
  PageDeadlineScope(const PageDeadlineScope&) = delete;
  PageDeadlineScope& operator=(const PageDeadlineScope&) = delete;

 private:
  EsiDeadlinePtr previous_;
};

// "{services} didn't answer within {} s; this page shows what arrived in time. Reload to try
// again." for a deadline that passed, a service whose requests ran into something else saying
// that instead ("ESI refused the connection; ..."); where ESI asked for a wait that outlasted
// it, "ESI asked the program to slow down" in place of or after the services that kept silent,
// and "Reload in a minute to try again." (ESI's waits are a minute at most). Empty otherwise
// (and without a deadline).
std::string deadline_note(const EsiDeadline* deadline);

}  // namespace kestrin::core
