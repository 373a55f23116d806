#include "core/answer_json.hpp"

#include <algorithm>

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
  domain::JsonTreeBudget budget(answer_tree_budget(cap_bytes));
  auto value = domain::parse_json_value(body, budget);
  if (!value && value.error() == domain::JSON_TOO_BIG) {
    return std::unexpected(too_many_values_text(source, budget.bound()));
  }
  return value;
}

std::expected<nlohmann::json, std::string> parse_answer_json(const HttpResponse& answer) {
  // A body never passes the cap it was read under; one made without it is held to its own size.
  return parse_answer_json(answer.body, std::max(answer.body_cap, answer.body.size()), answer.source);
}

}  // namespace kestrin::core
