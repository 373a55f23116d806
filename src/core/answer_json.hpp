#pragma once
// The JSON of outside services' answers, read within a bound on the memory the parsed tree may
// take. The bound is sized from the byte cap the answer was read under, so no answer costs more
// than a small multiple of its cap however many values it packs into its bytes (8 MiB of
// "[{},{},...]", a few KiB once compressed, would build a tree of some 360 MB).
#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "core/answer_trees.hpp"
#include "core/http.hpp"

namespace kestrin::core {

// Bytes of parsed tree allowed for each byte of an answer's cap. Real answers take five to
// seven times their own size and stay far below their caps (a page of 1,000 market orders is
// about 300 KB of ESI's 8 MiB); a text of nothing but empty objects would take over thirty.
inline constexpr std::size_t ANSWER_TREE_BYTES_PER_CAP_BYTE = 4;
constexpr std::size_t answer_tree_budget(std::size_t cap_bytes) { return cap_bytes * ANSWER_TREE_BYTES_PER_CAP_BYTE; }

// "holds too many values (more than {budget} once read)": what follows "the answer" in the
// refusal of an answer past its budget, which always holds TOO_MANY_VALUES.
inline constexpr std::string_view TOO_MANY_VALUES = "holds too many values";
std::string too_many_values_words(std::size_t budget);
// "the answer from {source} holds too many values (more than {budget} once read)"
std::string too_many_values_text(std::string_view source, std::size_t budget);

// "the answer from {source} was left unread: the answers being read at once would hold more
// than {budget}" (core/answer_trees; for the texts' budget "would take more than {budget} of
// text").
std::string answers_at_once_text(std::string_view source, AnswerBudget budget = AnswerBudget::trees);

// The JSON of an answer read under a cap of `cap_bytes` from `source` (the name its errors give
// the service). A text whose tree would pass answer_tree_budget of the cap is refused with
// too_many_values_text, one that couldn't have its share of the process's budget
// (core/answer_trees) with answers_at_once_text; other faults as domain::parse_json_value words
// them.
std::expected<nlohmann::json, std::string> parse_answer_json(std::string_view body, std::size_t cap_bytes,
                                                             std::string_view source);
// The same for a body as http_send gave it, with the cap and service it was read under.
std::expected<nlohmann::json, std::string> parse_answer_json(const HttpResponse& answer);

}  // namespace kestrin::core
