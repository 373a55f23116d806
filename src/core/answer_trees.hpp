#pragma once
// The one budget that the parsed outside answers in flight share across the whole process
// (ANSWER_TREES), beside each answer's own (core/answer_json): eight pages at once, each with
// six reads of answers packed with values, would otherwise hold some 2 GB of trees and texts.
// The decoded texts being received share a budget of their own (ANSWER_BODIES): one budget for
// both would fill up with texts whose trees wait for room.
//
// A tree's share is set aside before its parse, as much as its text can cost
// (domain::json_tree_bytes_at_most, at most its answer's own budget), and cut to what it took
// once read; so a parse waits, if at all, before it holds anything, never half-way.
//
// In flight means: an ESI answer's tree from its parse until its last holder lets go of it,
// or until the response cache, which bounds what it keeps on its own, takes it; a page set joined
// from ESI's pages while it is held; an answer handed over as a value (parse_answer_json) while
// it is read; a document of the fast readers (simdjson) while it is read. A text is in flight
// from its first byte until the last copy of its response goes. A read that would pass its
// budget waits a little for the others to let go, then fails; real answers stay far below it
// (the assets of 150 pages of 1,000 take some 125 MiB of tree, a page 150 KB of text).
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/esi/esi_deadline.hpp"
#include "core/seam.hpp"

namespace kestrin::core {

enum class AnswerBudget { trees, bodies };
inline constexpr std::size_t ANSWER_TREES_MAX_BYTES = 256 * 1024 * 1024;
inline constexpr std::size_t ANSWER_BODIES_MAX_BYTES = 32 * 1024 * 1024;
// The longest a read waits for the others to let go of what it needs (less under a page
// deadline with less time left).
inline constexpr std::chrono::milliseconds ANSWER_TREES_MAX_WAIT{1500};
// What each hold takes without waiting and without being refused, counted all the same: so an
// answer of a real size (a token, a page of names) is never held up or dropped, whatever the
// other reads hold. The holds in flight may pass their budget by this much each.
inline constexpr std::size_t ANSWER_TREES_FREE_BYTES = 256 * 1024;

// Test seam: smaller budgets and wait (zero: the real ones).
struct AnswerTreesLimits {
  std::size_t trees = 0;
  std::size_t bodies = 0;
  std::chrono::milliseconds wait{0};
};
Seam<AnswerTreesLimits>& answer_trees_limits_seam();
using ScopedAnswerTreesLimits = ScopedSeam<&answer_trees_limits_seam>;

// What one tree, document or text holds of its budget; it gives it back when it goes.
class AnswerTreeHold {
 public:
  // Waits are cut to the time `deadline` has left; without one, to the page deadline of the
  // thread that draws.
  explicit AnswerTreeHold(EsiDeadlinePtr deadline = nullptr, AnswerBudget budget = AnswerBudget::trees)
      : deadline_(std::move(deadline)), budget_(budget) {}
  ~AnswerTreeHold() { release(); }
  AnswerTreeHold(AnswerTreeHold&& other) noexcept;
  AnswerTreeHold& operator=(AnswerTreeHold&& other) noexcept;
  AnswerTreeHold(const AnswerTreeHold&) = delete;
  AnswerTreeHold& operator=(const AnswerTreeHold&) = delete;

  // Takes `bytes` more. Up to ANSWER_TREES_FREE_BYTES in all they are taken at once; beyond,
  // while the others hold too much, it waits for them to let go: ANSWER_TREES_MAX_WAIT at most
  // over all the draws of the hold. A hold that alone would pass the budget doesn't wait, nor
  // does one that holds a share already while every other hold that holds one waits too (texts
  // grow a step at a time: waiting for each other, each holding part, they would only wait out
  // their time together). False when the bytes couldn't be had, and then it holds what it held
  // before.
  bool draw(std::size_t bytes);
  // Gives back what it holds beyond `bytes`.
  void keep(std::size_t bytes);
  void release() { keep(0); }
  std::size_t held() const { return held_; }

 private:
  EsiDeadlinePtr deadline_;
  AnswerBudget budget_;
  std::size_t held_ = 0;
  // When the hold's waits end, set by its first wait.
  std::optional<std::chrono::steady_clock::time_point> waits_end_;
};

// The tree as the ESI client shares its answers, holding its share of the budget until the
// last of its holders lets go of it.
std::shared_ptr<const nlohmann::json> held_tree(nlohmann::json value, AnswerTreeHold hold);

// The memory a simdjson parser takes for a text of `size` bytes, at most (its buffers and the
// padded copy of the text): what a fast reader of an outside answer draws before it parses.
constexpr std::size_t simdjson_parse_bytes(std::size_t size) { return 15 * size + 4096; }

// A budget now: what its holds take together, and the most they took at once since the last
// reset_answer_trees_peak.
struct AnswerTreesUse {
  std::size_t held = 0;
  std::size_t peak = 0;
  std::size_t bound = 0;
};
AnswerTreesUse answer_trees_use(AnswerBudget budget = AnswerBudget::trees);
void reset_answer_trees_peak();

// "was left unread: the answers being read at once would hold more than {bound}" (for the
// texts: "would take more than {bound} of text"), after "the answer" (or "the answer from
// {service}") in the refusal of a read that couldn't have its share.
inline constexpr std::string_view LEFT_UNREAD = "was left unread";
std::string answers_at_once_words(AnswerBudget budget = AnswerBudget::trees);
// Why, alone: "the answers being read at once would hold more than {bound}" (the detail of a
// domain::FailureKind::LeftUnread).
std::string answers_at_once_reason(AnswerBudget budget = AnswerBudget::trees);

}  // namespace kestrin::core
