#include "core/answer_json.hpp"

#include <algorithm>

#include "core/answer_trees.hpp"
#include "domain/json_read.hpp"

namespace kestrin::core {

std::string too_many_values_words(std::size_t budget) {
  return std::string(TOO_MANY_VALUES) + " (more than " + byte_size_text(budget) + " once read)";
}

std::string too_many_values_text(std::string_view source, std::size_t budget) {
  return "the answer from " + std::string(source) + " " + too_many_values_words(budget);
}

std::expected<nlohmann::json, std::string> parse_answer_json(std::string_view body, std::size_t cap_bytes,
                                                             std::string_view source) {
  // The tree is the caller's once it is read: it counts against the process's budget while it
  // is read.
  domain::JsonTreeBudget budget(answer_tree_budget(cap_bytes));
  AnswerTreeHold hold;
  if (!hold.draw(std::min(budget.bound(), domain::json_tree_bytes_at_most(body.size())))) {
    return std::unexpected(answers_at_once_text(source));
  }
  auto value = domain::parse_json_value(body, budget);
  if (!value && value.error() == domain::JSON_TOO_BIG) {
    return std::unexpected(too_many_values_text(source, budget.bound()));
  }
  return value;
}

std::string answers_at_once_text(std::string_view source, AnswerBudget budget) {
  return "the answer from " + std::string(source) + " " + answers_at_once_words(budget);
}

std::expected<nlohmann::json, std::string> parse_answer_json(const HttpResponse& answer) {
  // A body never passes the cap it was read under; one made without it is held to its own size.
  return parse_answer_json(answer.body, std::max(answer.body_cap, answer.body.size()), answer.source);
}

}  // namespace kestrin::core
