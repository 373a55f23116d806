#pragma once
// The one reader of JSON text, depth-limited, and readers of one member of a JSON record with
// fixed fallbacks (those never fail).
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kestrin::domain {

// The parse of every JSON text the program reads, from outside services, files or its own
// stores: exactly one value, blanks, tabs, CR and LF around it, nesting at most JSON_MAX_DEPTH
// arrays or objects deep. A deeper text is refused as it is read, so no tree deeper than that
// is ever built, and code that walks a parsed tree recursively stays within a bounded depth.
inline constexpr int JSON_MAX_DEPTH = 128;
inline constexpr std::string_view JSON_TOO_DEEP = "recursion limit exceeded";
std::expected<nlohmann::json, std::string> parse_json_value(std::string_view text);
// The same through the library's parser callback, which may drop values as they are read (a
// dropped top-level value reads as null).
std::expected<nlohmann::json, std::string> parse_json_value(std::string_view text,
                                                            const nlohmann::json::parser_callback_t& callback);

// The memory a tree of the JSON library takes, counted as its values are added, against a bound.
// The count errs high: every heap block is rounded up with its bookkeeping, every array element
// takes twice its slot (an array grows by doubling), every member of an object a tree node, and a
// repeated member counts again. Each call adds one value (inside an array: its slot there too)
// and is false once the count has passed the bound; the count goes on.
class JsonTreeBudget {
 public:
  explicit JsonTreeBudget(std::size_t bound) : bound_(bound) {}
  bool scalar(bool in_array);
  bool string(std::size_t size, bool in_array);
  bool container(bool object, bool in_array);
  // A member's name and node, without its value.
  bool member(std::size_t name_size);
  // The slots of an array's `count` elements at once, for a builder that reserves them before
  // adding the elements (which it then adds as outside an array).
  bool elements(std::size_t count);
  std::size_t spent() const { return spent_; }
  std::size_t bound() const { return bound_; }

 private:
  bool spend(std::size_t bytes);
  std::size_t bound_;
  std::size_t spent_ = 0;
};
// The most a budget can count for a text of `size` bytes: 40 bytes a byte (chains of nested
// empty arrays, "[[[]]]", come nearest; a list of empty objects counts 32), and a little more for
// the shortest texts. What a reader may set aside before it parses, to have no less than the
// tree it builds.
constexpr std::size_t json_tree_bytes_at_most(std::size_t size) { return 40 * size + 1024; }

// A text whose tree would pass the budget is refused as it is read, as one nested too deeply
// is, so no tree beyond the bound is ever built.
inline constexpr std::string_view JSON_TOO_BIG = "value budget exceeded";
std::expected<nlohmann::json, std::string> parse_json_value(std::string_view text, JsonTreeBudget& budget);
// The library's error text without its bracketed id ("[json.exception.parse_error.101] "), and
// text after the value called "trailing characters".
std::string json_reader_text(std::string what);

// The member as a float (any number kind); 0.0 when absent or not a number.
double json_f64(const nlohmann::json& value, std::string_view name);
// The member as a signed 64-bit integer; 0 when absent, not an integer (3.0 included) or
// an unsigned value above the signed range.
std::int64_t json_i64(const nlohmann::json& value, std::string_view name);
// The value itself as a signed 64-bit integer: nothing for a float (3.0 included), any other
// kind, or an unsigned value above the signed range.
std::optional<std::int64_t> json_as_i64(const nlohmann::json& v);
// The member as a signed 64-bit integer (json_as_i64), or nothing when absent.
std::optional<std::int64_t> json_member_i64(const nlohmann::json& value, std::string_view name);
// A copy of the member's text; empty when absent or not a string.
std::string json_string(const nlohmann::json& value, std::string_view name);

}  // namespace kestrin::domain
