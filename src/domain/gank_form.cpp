/*
 * Builds a Cfg from the name and value pairs of a submitted form, starting from a copy of the
 * loaded one so that fields not set here survive. A number is looked up by name, trimmed, parsed
 * and clamped, with the loaded value standing in when it is missing or does not parse. The ticked
 * pilots are then checked against the stored ones. Bad input leads to a fallback, not to an error.
 */
#include "domain/gank_form.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <set>
#include <string_view>
#include <type_traits>

#include "domain/text.hpp"

namespace kestrin::domain {

namespace {

// Optional sign (a '-' only where allowed), then one or more ASCII digits that fit T.
template <class T>
std::optional<T> parse_decimal(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    if (negative && std::is_unsigned_v<T>) return std::nullopt;
    s.remove_prefix(1);
  }
  // With the sign cut off, the rest must be digits alone, so a bare "-", an inner space or a
  // second sign as in "+-5" gives nothing.
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  // Read the magnitude unsigned, then fit it with the sign.
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  if constexpr (std::is_unsigned_v<T>) {
    if (magnitude > std::numeric_limits<T>::max()) return std::nullopt;
    return static_cast<T>(magnitude);
  } else {
    const auto max = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
    if (negative) {
      // The negative range reaches one further than the positive. For a 32-bit T, max + 1 is
      // 2147483648, which T cannot hold before negation, so it maps straight to min().
      if (magnitude > max + 1) return std::nullopt;
      return magnitude == max + 1 ? std::numeric_limits<T>::min() : static_cast<T>(-static_cast<T>(magnitude));
    }
    if (magnitude > max) return std::nullopt;
    return static_cast<T>(magnitude);
  }
}

const std::string* first_value(const std::vector<std::pair<std::string, std::string>>& pairs, std::string_view name) {
  for (const auto& [n, v] : pairs) {
    if (n == name) return &v;
  }
  return nullptr;
}

template <class T>
T number_field(const std::vector<std::pair<std::string, std::string>>& pairs, std::string_view name, T loaded) {
  const std::string* value = first_value(pairs, name);
  if (!value) return loaded;
  return parse_decimal<T>(trim(*value)).value_or(loaded);
}

}  // namespace

Cfg cfg_from_form(const Cfg& loaded, const std::vector<std::pair<std::string, std::string>>& pairs,
                  const std::optional<std::vector<std::int64_t>>& stored_pilots) {
  Cfg cfg = loaded;
  const std::string* center = first_value(pairs, "center");
  cfg.center = center ? std::string(trim(*center)) : std::string();
  const std::string* enabled = first_value(pairs, "enabled");
  cfg.enabled = enabled && trim(*enabled) == "1";
  cfg.jumps = std::clamp(number_field<std::int32_t>(pairs, "jumps", loaded.jumps), 0, GANK_MAX_JUMPS);
  // The clamp covers the fallback too: "400" gives 365, and "abc" with 0 loaded gives 1.
  cfg.days = std::clamp<std::int64_t>(number_field<std::int64_t>(pairs, "days", loaded.days), 1, 365);
  cfg.min_group = std::clamp<std::uint64_t>(number_field<std::uint64_t>(pairs, "min_group", loaded.min_group), 1, 50);
  cfg.alert_jumps =
      std::clamp(number_field<std::int32_t>(pairs, "alert_jumps", loaded.alert_jumps), 0, GANK_MAX_ALERT_JUMPS);
  cfg.alert_hours =
      std::clamp<std::int64_t>(number_field<std::int64_t>(pairs, "alert_hours", loaded.alert_hours), 1, 24);

  std::vector<std::int64_t> ticked;
  for (const auto& [name, value] : pairs) {
    if (name != "char") continue;
    if (auto id = parse_decimal<std::int64_t>(value)) ticked.push_back(*id);
  }
  cfg.characters.clear();
  if (stored_pilots) {
    const std::set<std::int64_t> stored(stored_pilots->begin(), stored_pilots->end());
    std::set<std::int64_t> seen;
    std::vector<std::int64_t> chosen;
    for (auto id : ticked) {
      if (stored.contains(id) && seen.insert(id).second) chosen.push_back(id);
    }
    // seen holds only stored ids, so equal sizes mean that all of them were ticked and the list
    // stays empty. With 1, 2 and 3 stored, ticks 3, 1, 3, 9 give [3, 1], since 2 < 3.
    if (seen.size() < stored.size()) cfg.characters = std::move(chosen);
  }
  return cfg;
}

}  // namespace kestrin::domain
