#include "core/esi/esi_deadline.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace kestrin::core {

EsiDeadline::EsiDeadline(std::chrono::milliseconds budget)
    : budget_(std::max(budget, std::chrono::milliseconds(0))), at_(std::chrono::steady_clock::now() + budget_) {}

std::chrono::milliseconds EsiDeadline::left() const {
  auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(at_ - std::chrono::steady_clock::now());
  return std::max(rest, std::chrono::milliseconds(0));
}

std::string EsiDeadline::message() const {
  return fmt::format("no answer within {:g} s", static_cast<double>(budget_.count()) / 1000.0);
}

Seam<std::chrono::milliseconds>& page_esi_budget_seam() {
  static Seam<std::chrono::milliseconds> seam;
  return seam;
}

EsiDeadlinePtr page_esi_deadline() {
  auto budget = page_esi_budget_seam().get();
  return std::make_shared<EsiDeadline>(budget.count() > 0 ? budget : ESI_PAGE_BUDGET);
}

}  // namespace kestrin::core
