#include "core/answer_trees.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "core/http.hpp"

namespace kestrin::core {
namespace {

struct Budget {
  std::mutex mutex;
  std::condition_variable freed;
  std::size_t held = 0;
  std::size_t peak = 0;
  std::size_t holding = 0;  // holds that hold a share
  std::size_t waiting = 0;  // of those, the ones waiting for more
};

// Never destroyed: a thread still reading at exit (a token refresh saving on its own, a
// connection's worker) keeps drawing from them while the statics go.
Budget& ANSWER_TREES() {
  static auto* trees = new Budget;
  return *trees;
}

Budget& ANSWER_BODIES() {
  static auto* bodies = new Budget;
  return *bodies;
}

Budget& budget_of(AnswerBudget budget) { return budget == AnswerBudget::trees ? ANSWER_TREES() : ANSWER_BODIES(); }

std::size_t bound_of(AnswerBudget budget) {
  const auto limits = answer_trees_limits_seam().get();
  if (budget == AnswerBudget::trees) return limits.trees != 0 ? limits.trees : ANSWER_TREES_MAX_BYTES;
  return limits.bodies != 0 ? limits.bodies : ANSWER_BODIES_MAX_BYTES;
}

std::chrono::milliseconds wait_now(const EsiDeadline* deadline) {
  const auto limits = answer_trees_limits_seam().get();
  auto wait = limits.wait.count() != 0 ? limits.wait : ANSWER_TREES_MAX_WAIT;
  if (deadline == nullptr) deadline = current_page_deadline().get();
  if (deadline != nullptr) wait = std::min(wait, deadline->left());
  return wait;
}

struct HeldTree {
  AnswerTreeHold hold;  // given back after the tree is freed
  nlohmann::json value;
};

}  // namespace

Seam<AnswerTreesLimits>& answer_trees_limits_seam() {
  static Seam<AnswerTreesLimits> seam;
  return seam;
}

AnswerTreeHold::AnswerTreeHold(AnswerTreeHold&& other) noexcept
    : deadline_(std::move(other.deadline_)),
      budget_(other.budget_),
      held_(std::exchange(other.held_, 0)),
      waits_end_(other.waits_end_) {}

AnswerTreeHold& AnswerTreeHold::operator=(AnswerTreeHold&& other) noexcept {
  if (this != &other) {
    release();
    deadline_ = std::move(other.deadline_);
    budget_ = other.budget_;
    held_ = std::exchange(other.held_, 0);
    waits_end_ = other.waits_end_;
  }
  return *this;
}

bool AnswerTreeHold::draw(std::size_t bytes) {
  if (bytes == 0) return true;
  const bool free = bytes <= ANSWER_TREES_FREE_BYTES && held_ <= ANSWER_TREES_FREE_BYTES - bytes;
  const std::size_t bound = bound_of(budget_);
  // What no wait can give: more than the budget with this hold's own share.
  if (!free && (bytes > bound || held_ > bound - bytes)) return false;
  Budget& budget = budget_of(budget_);
  std::unique_lock lock(budget.mutex);
  const auto fits = [&] { return budget.held <= bound - bytes; };
  if (!free && !fits()) {
    // A hold that holds a share waits only while another that holds one goes on (and so will
    // let go): were they all to wait, none would ever be let go of in time.
    const bool holds = held_ > 0;
    if (holds && budget.waiting + 1 >= budget.holding) return false;
    const auto now = std::chrono::steady_clock::now();
    if (!waits_end_) waits_end_ = now + wait_now(deadline_.get());
    if (*waits_end_ <= now) return false;
    if (holds) ++budget.waiting;
    const bool had = budget.freed.wait_until(lock, *waits_end_, fits);
    if (holds) --budget.waiting;
    if (!had) return false;
  }
  if (held_ == 0) ++budget.holding;
  budget.held += bytes;
  budget.peak = std::max(budget.peak, budget.held);
  held_ += bytes;
  return true;
}

void AnswerTreeHold::keep(std::size_t bytes) {
  if (held_ <= bytes) return;
  const std::size_t freed = held_ - bytes;
  held_ = bytes;
  Budget& budget = budget_of(budget_);
  {
    std::lock_guard lock(budget.mutex);
    budget.held -= freed;
    if (held_ == 0) --budget.holding;
  }
  budget.freed.notify_all();
}

std::shared_ptr<const nlohmann::json> held_tree(nlohmann::json value, AnswerTreeHold hold) {
  auto owner = std::make_shared<HeldTree>(HeldTree{std::move(hold), std::move(value)});
  const nlohmann::json* tree = &owner->value;
  return {std::move(owner), tree};
}

AnswerTreesUse answer_trees_use(AnswerBudget which) {
  Budget& budget = budget_of(which);
  std::lock_guard lock(budget.mutex);
  return {budget.held, budget.peak, bound_of(which)};
}

void reset_answer_trees_peak() {
  for (Budget* budget : {&ANSWER_TREES(), &ANSWER_BODIES()}) {
    std::lock_guard lock(budget->mutex);
    budget->peak = budget->held;
  }
}

std::string answers_at_once_reason(AnswerBudget budget) {
  if (budget == AnswerBudget::bodies) {
    return "the answers being read at once would take more than " + byte_size_text(bound_of(budget)) + " of text";
  }
  return "the answers being read at once would hold more than " + byte_size_text(bound_of(budget));
}

std::string answers_at_once_words(AnswerBudget budget) {
  return std::string(LEFT_UNREAD) + ": " + answers_at_once_reason(budget);
}

}  // namespace kestrin::core
