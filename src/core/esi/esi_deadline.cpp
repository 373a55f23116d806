/*
 * Keeps the time budget that one page's outside reads share, and words the note shown when it runs
 * out. A scope object puts a deadline in a thread-local slot, where readers on that thread find it
 * and ask how much time is left. A reader that gives up, or meets a failure, records that on the
 * deadline under its mutex. deadline_note then joins the services that gave up with their causes,
 * so it belongs after the reads are done.
 */
#include "core/esi/esi_deadline.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "domain/failure_words.hpp"

namespace kestrin::core {

namespace {

// Null at the start of each thread, so a helper thread has no deadline until a PageDeadlineScope
// is made on it.
thread_local EsiDeadlinePtr CURRENT_PAGE_DEADLINE;

double seconds(std::chrono::milliseconds ms) { return static_cast<double>(ms.count()) / 1000.0; }

// The name a service goes by in the note: its label, or "an outside service" without one.
std::string service_name(std::string_view service) {
  return std::string(service.empty() ? std::string_view("an outside service") : service);
}

}  // namespace

// The end time is worked out from the clamped budget, which is declared first: a budget of -5 ms
// is over at once.
EsiDeadline::EsiDeadline(std::chrono::milliseconds budget)
    : budget_(std::max(budget, std::chrono::milliseconds(0))), at_(std::chrono::steady_clock::now() + budget_) {}

std::chrono::milliseconds EsiDeadline::left() const {
  auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(at_ - std::chrono::steady_clock::now());
  return std::max(rest, std::chrono::milliseconds(0));
}

// The name is stored before the flag is set, so a thread that sees passed() finds the service in
// given_up(). A repeated name is kept once.
void EsiDeadline::mark_passed(std::string_view service) const {
  {
    std::lock_guard lock(mutex_);
    const std::string name = service_name(service);
    if (std::find(services_.begin(), services_.end(), name) == services_.end()) services_.push_back(name);
  }
  passed_.store(true);
}

void EsiDeadline::mark_asked_to_wait() const {
  // Set before passed_, so whoever sees the deadline passed also sees why.
  asked_to_wait_.store(true);
  passed_.store(true);
}

std::vector<std::string> EsiDeadline::given_up() const {
  std::lock_guard lock(mutex_);
  return services_;
}

void EsiDeadline::note_cause(std::string_view service, std::string cause) const {
  const std::string name = service_name(service);
  std::lock_guard lock(mutex_);
  auto it = std::find_if(causes_.begin(), causes_.end(), [&](const auto& c) { return c.first == name; });
  if (it == causes_.end()) {
    causes_.emplace_back(name, std::move(cause));
  } else {
    it->second = std::move(cause);
  }
}

std::string EsiDeadline::cause_of(std::string_view service) const {
  const std::string name = service_name(service);
  std::lock_guard lock(mutex_);
  auto it = std::find_if(causes_.begin(), causes_.end(), [&](const auto& c) { return c.first == name; });
  return it == causes_.end() ? std::string() : it->second;
}

std::string EsiDeadline::message() const {
  return domain::failure_predicate({domain::FailureKind::Silent, seconds(budget_), 0, {}});
}

Seam<std::chrono::milliseconds>& page_esi_budget_seam() {
  static Seam<std::chrono::milliseconds> seam;
  return seam;
}

EsiDeadlinePtr new_page_deadline() {
  auto budget = page_esi_budget_seam().get();
  // A negative budget falls back to the default just as zero does.
  return std::make_shared<EsiDeadline>(budget.count() > 0 ? budget : ESI_PAGE_BUDGET);
}

// The new deadline isn't installed, so two calls without a scope get separate budgets.
EsiDeadlinePtr page_esi_deadline() {
  if (CURRENT_PAGE_DEADLINE) return CURRENT_PAGE_DEADLINE;
  return new_page_deadline();
}

const EsiDeadlinePtr& current_page_deadline() { return CURRENT_PAGE_DEADLINE; }

PageDeadlineScope::PageDeadlineScope(EsiDeadlinePtr deadline)
    : previous_(std::exchange(CURRENT_PAGE_DEADLINE, std::move(deadline))) {}

// Nested scopes must end in reverse order, on the thread that made them.
PageDeadlineScope::~PageDeadlineScope() { CURRENT_PAGE_DEADLINE = std::move(previous_); }

std::string deadline_note(const EsiDeadline* deadline) {
  if (!deadline || !deadline->passed()) return {};
  const bool asked = deadline->asked_to_wait();
  auto services = deadline->given_up();
  if (services.empty() && !asked) services.emplace_back("ESI");
  std::vector<std::pair<std::string, std::string>> causes;
  for (auto& service : services) {
    std::string cause = deadline->cause_of(service);
    causes.emplace_back(std::move(service), std::move(cause));
  }
  std::string why = domain::services_failure_text(causes, seconds(deadline->budget()));
  if (asked) {
    why += std::string(why.empty() ? "" : "; ") +
           domain::failure_text("ESI", domain::Failure{domain::FailureKind::Held, 0.0, 0, {}});
  }
  return fmt::format("{}; this page shows what arrived in time. Reload {}to try again.", why,
                     asked ? "in a minute " : "");
}

}  // namespace kestrin::core
