#pragma once
// Marks of what the user just did in game (a buy order placed, items listed, an order
// re-priced): which setting and key a mark goes under, how long it counts, and reading the
// stored marks back. Pure: the stored JSON and the time come in as values.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrin::domain {

inline constexpr std::string_view FLIPS_PLACED = "flips_placed";
inline constexpr std::string_view SELL_LISTED = "sell_listed";
inline constexpr std::string_view ORDERS_MODIFIED = "orders_modified";
inline constexpr double PLACED_KEPT_SECS = 2700.0;
inline constexpr double LISTED_KEPT_SECS = 4200.0;
inline constexpr double MODIFIED_KEPT_SECS = 1500.0;

// A fresh buy or sell mark with its price.
struct FlipMark {
  std::int64_t type_id = 0;
  double price = 0.0;
  double marked_at = 0.0;
  bool is_buy = false;
  bool operator==(const FlipMark&) const = default;
};

// What a mark is saved from (the trade ticket hands its items over in this form).
struct MarkItem {
  std::optional<double> price;
  std::string key;
  std::string pilot;
  std::int64_t type_id = 0;
  bool operator==(const MarkItem&) const = default;
};

// Where a mark of a kind goes: "sell" -> sell_listed under "{pilot}:{type}", "buy" ->
// flips_placed under the type id, anything else -> orders_modified under the item's key.
struct MarkPlace {
  std::string_view setting;
  std::string key;
  double kept_secs = 0.0;
  bool operator==(const MarkPlace&) const = default;
};
MarkPlace mark_place(std::string_view kind, const MarkItem& item);

// A mark from a page button, checked: the item to save and the answer, or the refusal text.
struct MarkAccepted {
  MarkItem item;
  std::string message;
};
std::variant<MarkAccepted, std::string> check_flip_mark(std::string_view kind, std::string_view pilot,
                                                        std::int64_t type_id, std::int64_t order_id, double price);

// When an entry was saved: its "at", a bare number itself, 0 for anything else.
double mark_saved_at(const nlohmann::json& entry);
// The stored object without entries at least `kept_secs` old, with the mark set under its key
// ({"at", "price" or null, "type_id"}); a stored value that is no object starts empty.
nlohmann::json with_mark(const nlohmann::json& stored, const MarkPlace& place, const MarkItem& item, double now);
// Keys of the entries younger than `kept_secs`; none when the value is no object.
std::set<std::string> fresh_mark_keys(const nlohmann::json& stored, double kept_secs, double now);
// Fresh buy marks (flips_placed), then fresh sell marks (sell_listed), each in key order,
// only those with a price above 0 and a key that names a type.
std::vector<FlipMark> fresh_flip_marks(const nlohmann::json& placed, const nlohmann::json& listed, double now);

}  // namespace kestrin::domain
