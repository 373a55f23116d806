#include "core/esi/esi_deadline.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace kestrin::core {

namespace {

thread_local EsiDeadlinePtr CURRENT_PAGE_DEADLINE;

std::string seconds_text(std::chrono::milliseconds ms) {
  return fmt::format("{:g}", static_cast<double>(ms.count()) / 1000.0);
}

}  // namespace

EsiDeadline::EsiDeadline(std::chrono::milliseconds budget)
    : budget_(std::max(budget, std::chrono::milliseconds(0))), at_(std::chrono::steady_clock::now() + budget_) {}

std::chrono::milliseconds EsiDeadline::left() const {
  auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(at_ - std::chrono::steady_clock::now());
  return std::max(rest, std::chrono::milliseconds(0));
}

void EsiDeadline::mark_passed(std::string_view service) const {
  {
    std::lock_guard lock(mutex_);
    const std::string name(service.empty() ? std::string_view("an outside service") : service);
    if (std::find(services_.begin(), services_.end(), name) == services_.end()) services_.push_back(name);
  }
  passed_.store(true);
}

void EsiDeadline::mark_asked_to_wait() const {
  asked_to_wait_.store(true);
  passed_.store(true);
}

std::vector<std::string> EsiDeadline::given_up() const {
  std::lock_guard lock(mutex_);
  return services_;
}

std::string EsiDeadline::message() const { return "no answer within " + seconds_text(budget_) + " s"; }

Seam<std::chrono::milliseconds>& page_esi_budget_seam() {
  static Seam<std::chrono::milliseconds> seam;
  return seam;
}

EsiDeadlinePtr new_page_deadline() {
  auto budget = page_esi_budget_seam().get();
  return std::make_shared<EsiDeadline>(budget.count() > 0 ? budget : ESI_PAGE_BUDGET);
}

EsiDeadlinePtr page_esi_deadline() {
  if (CURRENT_PAGE_DEADLINE) return CURRENT_PAGE_DEADLINE;
  return new_page_deadline();
}

const EsiDeadlinePtr& current_page_deadline() { return CURRENT_PAGE_DEADLINE; }

PageDeadlineScope::PageDeadlineScope(EsiDeadlinePtr deadline)
    : previous_(std::exchange(CURRENT_PAGE_DEADLINE, std::move(deadline))) {}

PageDeadlineScope::~PageDeadlineScope() { CURRENT_PAGE_DEADLINE = std::move(previous_); }

std::string deadline_note(const EsiDeadline* deadline) {
  if (!deadline || !deadline->passed()) return {};
  const bool asked = deadline->asked_to_wait();
  auto services = deadline->given_up();
  if (services.empty() && !asked) services.emplace_back("ESI");
  std::string why;
  if (!services.empty()) {
    std::string who = services.front();
    for (std::size_t i = 1; i < services.size(); ++i) {
      who += (i + 1 == services.size() ? " and " : ", ") + services[i];
    }
    if (!who.empty() && who.front() >= 'a' && who.front() <= 'z')
      who.front() = static_cast<char>(who.front() - 'a' + 'A');
    why = fmt::format("{} didn't answer within {} s", who, seconds_text(deadline->budget()));
  }
  if (asked) why += std::string(why.empty() ? "" : "; ") + "ESI asked the program to slow down";
  return fmt::format("{}; this page shows what arrived in time. Reload {}to try again.", why,
                     asked ? "in a minute " : "");
}

}  // namespace kestrin::core
