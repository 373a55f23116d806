/*
 * Turns a buy, sell or modify click into a timed entry in a JSON object and reads entries back
 * while they are young. `check_flip_mark` validates the input and yields an item, `mark_place`
 * chooses its setting, key and lifetime, and `with_mark` returns a new object for the caller to
 * store. Readers use the same strict age test as the writer, so at equal lifetimes an entry stops
 * counting at the age at which the next write drops it.
 */
#include "domain/flip_marks.hpp"

#include <fmt/format.h>

#include <cmath>

#include "domain/text.hpp"

namespace kestrin::domain {
namespace {

double number_or_zero(const nlohmann::json& v) { return v.is_number() ? v.get<double>() : 0.0; }

double entry_price(const nlohmann::json& entry) {
  if (!entry.is_object()) return 0.0;
  auto it = entry.find("price");
  return it == entry.end() ? 0.0 : number_or_zero(*it);
}

}  // namespace

MarkPlace mark_place(std::string_view kind, const MarkItem& item) {
  if (kind == "sell") return {SELL_LISTED, fmt::format("{}:{}", item.pilot, item.type_id), LISTED_KEPT_SECS};
  if (kind == "buy") return {FLIPS_PLACED, std::to_string(item.type_id), PLACED_KEPT_SECS};
  // Only this branch uses `item.key` as given; the two above build theirs from type and pilot, in
  // the same form as `check_flip_mark`.
  return {ORDERS_MODIFIED, item.key, MODIFIED_KEPT_SECS};
}

std::variant<MarkAccepted, std::string> check_flip_mark(std::string_view kind, std::string_view pilot,
                                                        std::int64_t type_id, std::int64_t order_id, double price) {
  MarkAccepted out;
  if (kind == "buy") {
    if (type_id < 1) return std::string("That item has no type.");
    out.item.key = std::to_string(type_id);
    out.message = "Marked ordered. It stays hidden until your orders update.";
  } else if (kind == "sell") {
    if (pilot.empty() || type_id <= 0) return std::string("Say which pilot listed it.");
    out.item.key = fmt::format("{}:{}", pilot, type_id);
    out.item.pilot = std::string(pilot);
    out.message = "Marked listed. It stays hidden until the hangar updates.";
  } else if (kind == "modify") {
    if (order_id < 1) return std::string("That order has no id.");
    out.item.key = std::to_string(order_id);
    out.item.pilot = std::string(pilot);
    out.message = "Marked re-priced. It stays quiet until the market data catches up.";
  } else {
    return std::string("Unknown mark.");
  }
  // A zero, negative, infinite or NaN price doesn't refuse the mark, it only leaves the price
  // unset. `with_mark` then stores null: `fresh_mark_keys` still finds the entry,
  // `fresh_flip_marks` passes over it.
  if (price > 0.0 && std::isfinite(price)) out.item.price = price;
  out.item.type_id = type_id;
  return out;
}

// A result of 0 makes an unreadable entry as old as `now` itself, so the age tests drop it once
// `now` reaches the lifetime.
double mark_saved_at(const nlohmann::json& entry) {
  if (entry.is_number()) return entry.get<double>();
  if (!entry.is_object()) return 0.0;
  auto it = entry.find("at");
  return it == entry.end() ? 0.0 : number_or_zero(*it);
}

nlohmann::json with_mark(const nlohmann::json& stored, const MarkPlace& place, const MarkItem& item, double now) {
  nlohmann::json out = nlohmann::json::object();
  if (stored.is_object()) {
    for (const auto& [key, entry] : stored.items()) {
      // With 2700 seconds kept and `now` at 10000, an entry saved at 7301 stays and one saved at
      // 7300 goes.
      if (now - mark_saved_at(entry) < place.kept_secs) out[key] = entry;
    }
  }
  nlohmann::json entry = nlohmann::json::object();
  entry["at"] = now;
  entry["price"] = item.price ? nlohmann::json(*item.price) : nlohmann::json(nullptr);
  entry["type_id"] = item.type_id;
  // Set after the copy, so a new mark replaces an older one under the same key and restarts its
  // time.
  out[place.key] = std::move(entry);
  return out;
}

std::set<std::string> fresh_mark_keys(const nlohmann::json& stored, double kept_secs, double now) {
  std::set<std::string> keys;
  if (!stored.is_object()) return keys;
  for (const auto& [key, entry] : stored.items()) {
    if (now - mark_saved_at(entry) < kept_secs) keys.insert(key);
  }
  return keys;
}

std::vector<FlipMark> fresh_flip_marks(const nlohmann::json& placed, const nlohmann::json& listed, double now) {
  std::vector<FlipMark> marks;
  if (placed.is_object()) {
    for (const auto& [key, entry] : placed.items()) {
      const double at = mark_saved_at(entry);
      const double price = entry_price(entry);
      // Written as negations so that a NaN fails as well. A bare-number entry has no price and
      // ends here too.
      if (!(now - at < PLACED_KEPT_SECS) || !(price > 0.0)) continue;
      if (auto type_id = parse_i64_strict(key)) marks.push_back(FlipMark{*type_id, price, at, true});
    }
  }
  if (listed.is_object()) {
    for (const auto& [key, entry] : listed.items()) {
      const double at = mark_saved_at(entry);
      const double price = entry_price(entry);
      if (!(now - at < LISTED_KEPT_SECS) || !(price > 0.0)) continue;
      const auto colon = key.find(':');
      if (colon == std::string::npos) continue;
      std::string_view rest = std::string_view(key).substr(colon + 1);
      // Keeps the text between the first colon and the next one, or the end: "p:34" and "p:34:7"
      // both give 34.
      rest = rest.substr(0, rest.find(':'));
      if (auto type_id = parse_i64_strict(rest)) marks.push_back(FlipMark{*type_id, price, at, false});
    }
  }
  return marks;
}

}  // namespace kestrin::domain
