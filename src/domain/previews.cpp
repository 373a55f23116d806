/*
 * Turns stored preview settings into a usable record and back, and works out pilot orders, hotkey
 * codes and tile geometry as plain functions without shared state. Loading runs in a fixed order:
 * old versions are migrated on a copy of the JSON, the fields are read one at a time, and
 * normalisation then repairs values that read but are not allowed. The private helpers at the top
 * are strict about JSON types, and only the width gets a lenient conversion before it is read. The
 * rest builds on plain values: client labels are filtered and ordered, sizes are derived from the
 * client's shape, and offsets are laid out from those sizes.
 */
#include "domain/previews.hpp"
#include "domain/json_read.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>

#include "domain/text.hpp"

namespace kestrin::domain {

namespace {

using json = nlohmann::json;

constexpr std::int64_t I32_MIN = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t I32_MAX = std::numeric_limits<std::int32_t>::max();

// A JSON integer (never a fraction) that fits in a signed 64-bit value.
std::optional<std::int64_t> json_i64(const json& v) { return domain::json_as_i64(v); }

std::optional<std::int32_t> json_i32(const json& v) {
  auto i = json_i64(v);
  // The range is checked before the cast, so a large number counts as unreadable instead of
  // wrapping to another value.
  if (!i || *i < I32_MIN || *i > I32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(*i);
}

std::optional<PreviewPoint> json_pair(const json& v) {
  if (!v.is_array() || v.size() != 2) return std::nullopt;
  auto x = json_i32(v[0]);
  auto y = json_i32(v[1]);
  if (!x || !y) return std::nullopt;
  return PreviewPoint{*x, *y};
}

// One entry that isn't a string rejects the whole list, so a partly read list is never returned.
std::optional<std::vector<std::string>> json_strings(const json& v) {
  if (!v.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& e : v) {
    if (!e.is_string()) return std::nullopt;
    out.push_back(e.get<std::string>());
  }
  return out;
}

// A decimal with an optional sign in the signed 64-bit range.
std::optional<std::int64_t> parse_signed(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Checked after one sign is removed, so "+-5", "1.5" and a lone "-" are refused.
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  // from_chars accepts a leading minus but no plus. The minus is put back before parsing, not
  // applied afterwards, so that the lowest 64-bit value still reads.
  std::string digits = neg ? "-" + std::string(s) : std::string(s);
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
  return v;
}

// The width as an integer: numbers (fractions truncated), decimal texts; 300 otherwise.
json width_value(const json& v) {
  if (v.is_number_integer() || v.is_number_unsigned()) return v;
  if (v.is_number_float()) {
    double d = std::trunc(v.get<double>());
    // Written as a negated range test so that NaN fails it too; casting NaN or a value outside the
    // 64-bit range would be undefined. The result can still exceed 32 bits: 1e10 passes here,
    // json_i32 then refuses it and the default width stays.
    if (!(d >= -9.2e18 && d <= 9.2e18)) return 300;
    return static_cast<std::int64_t>(d);
  }
  if (v.is_string()) {
    // The text " 250 " gives 250, while "250.5" gives 300 because only whole decimals parse.
    auto parsed = parse_signed(trim(v.get<std::string>()));
    return parsed ? json(*parsed) : json(300);
  }
  return 300;
}

// Reads one stored field into the record; false when its value doesn't have the field's form.
bool read_field(PreviewSettings& s, const std::string& key, const json& v) {
  // Only the JSON type is tested here. An unknown layout or colour name still reads and is
  // replaced later by normalize_preview_settings.
  auto text = [&](std::string& out) {
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
  };
  auto flag = [&](bool& out) {
    if (!v.is_boolean()) return false;
    out = v.get<bool>();
    return true;
  };
  if (key == "v") {
    auto i = json_i64(v);
    if (!i) return false;
    s.v = *i;
    return true;
  }
  if (key == "width") {
    auto i = json_i32(v);
    if (!i) return false;
    s.width = *i;
    return true;
  }
  if (key == "enabled") return flag(s.enabled);
  if (key == "only_with_eve") return flag(s.only_with_eve);
  if (key == "focus_on_open") return flag(s.focus_on_open);
  if (key == "layout") return text(s.layout);
  if (key == "strip_dir") return text(s.strip_dir);
  if (key == "active_client") return text(s.active_client);
  if (key == "active_colour") return text(s.active_colour);
  if (key == "next_key") return text(s.next_key);
  if (key == "prev_key") return text(s.prev_key);
  if (key == "strip_pos") {
    // A stored null is a valid value meaning no saved position, which is how
    // preview_settings_to_json writes an empty one.
    if (v.is_null()) {
      s.strip_pos.reset();
      return true;
    }
    auto p = json_pair(v);
    if (!p) return false;
    s.strip_pos = *p;
    return true;
  }
  if (key == "keys") {
    if (!v.is_object()) return false;
    // Entries are gathered in a local map and moved over at the end, so one bad entry rejects the
    // field and leaves the record's map as it was.
    std::map<std::string, std::string> m;
    for (const auto& [k, e] : v.items()) {
      if (!e.is_string()) return false;
      m[k] = e.get<std::string>();
    }
    s.keys = std::move(m);
    return true;
  }
  if (key == "pos") {
    if (!v.is_object()) return false;
    std::map<std::string, PreviewPoint> m;
    for (const auto& [k, e] : v.items()) {
      auto p = json_pair(e);
      if (!p) return false;
      m[k] = *p;
    }
    s.pos = std::move(m);
    return true;
  }
  if (key == "hidden" || key == "order") {
    auto list = json_strings(v);
    if (!list) return false;
    (key == "hidden" ? s.hidden : s.order) = std::move(*list);
    return true;
  }
  return false;
}

// Must name the same keys as read_field: a key handled there but absent here is skipped by
// settings_from_json and never loaded.
bool is_field(const std::string& key) {
  static const std::set<std::string> names = {
      "v",      "enabled",       "layout",        "strip_dir", "strip_pos", "active_client", "active_colour",
      "width",  "only_with_eve", "focus_on_open", "next_key",  "prev_key",  "keys",          "pos",
      "hidden", "order"};
  return names.contains(key);
}

bool contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

json preview_settings_to_json(const PreviewSettings& s) {
  json keys = json::object();
  for (const auto& [k, v] : s.keys) keys[k] = v;
  json pos = json::object();
  for (const auto& [k, p] : s.pos) pos[k] = json::array({p.first, p.second});
  json out = json::object();
  out["v"] = s.v;
  out["enabled"] = s.enabled;
  out["layout"] = s.layout;
  out["strip_dir"] = s.strip_dir;
  // The key is written even without a position, as null, so the stored record has the same set of
  // keys each time.
  out["strip_pos"] = s.strip_pos ? json::array({s.strip_pos->first, s.strip_pos->second}) : json(nullptr);
  out["active_client"] = s.active_client;
  out["active_colour"] = s.active_colour;
  out["width"] = s.width;
  out["only_with_eve"] = s.only_with_eve;
  out["focus_on_open"] = s.focus_on_open;
  out["next_key"] = s.next_key;
  out["prev_key"] = s.prev_key;
  out["keys"] = std::move(keys);
  out["pos"] = std::move(pos);
  out["hidden"] = s.hidden;
  out["order"] = s.order;
  return out;
}

PreviewSettings settings_from_json(const std::optional<json>& value) {
  if (!value || !value->is_object()) return PreviewSettings{};
  json obj = *value;
  // A record whose "v" is absent or isn't an integer counts as version 1 and goes through both
  // migrations.
  std::int64_t version = 1;
  if (auto it = obj.find("v"); it != obj.end()) {
    if (auto i = json_i64(*it)) version = *i;
  }
  // The migrations overwrite whatever was stored. Version 1 gets both changes and version 2 only
  // the second; version 3 keeps its own values.
  if (version <= 1) obj["only_with_eve"] = false;
  if (version <= 2) obj["active_client"] = "stay";
  // Has to run before the field loop, where json_i32 would refuse a fraction or a text such as
  // "250".
  if (auto it = obj.find("width"); it != obj.end()) *it = width_value(*it);
  // Each stored field replaces its default only when it reads; the object's keys come in
  // byte order.
  PreviewSettings s;
  for (const auto& [key, v] : obj.items()) {
    if (!is_field(key)) continue;
    // Reading goes into a copy that replaces the record only on success, so a failed field can't
    // leave a partial change behind.
    PreviewSettings trial = s;
    if (read_field(trial, key, v)) s = std::move(trial);
  }
  return normalize_preview_settings(std::move(s));
}

PreviewSettings normalize_preview_settings(PreviewSettings s) {
  // Marks the record as migrated. Once it is stored with 3, a later load no longer resets
  // only_with_eve and active_client.
  s.v = 3;
  s.width = std::clamp(s.width, 160, 640);
  if (s.layout != "free" && s.layout != "strip") s.layout = "strip";
  if (s.strip_dir != "right" && s.strip_dir != "down") s.strip_dir = "down";
  if (s.active_client != "last" && s.active_client != "hide" && s.active_client != "stay") s.active_client = "stay";
  bool known = std::any_of(PREVIEW_COLOURS.begin(), PREVIEW_COLOURS.end(),
                           [&](const PreviewColour& c) { return c.name == s.active_colour; });
  if (!known) s.active_colour = "lime";
  return s;
}

std::string_view colour_hex(std::string_view name) {
  for (const auto& c : PREVIEW_COLOURS) {
    if (c.name == name) return c.hex;
  }
  // Relies on "lime" being the first entry of PREVIEW_COLOURS, which keeps this fallback equal to
  // the one in normalize_preview_settings.
  return PREVIEW_COLOURS[0].hex;
}

// Names in the request that aren't in the current list, and repeats, are dropped first. With
// current A B C D and request D B, the places of B and D are refilled in request order, giving A D
// C B.
std::vector<std::string> reorder_names(const std::vector<std::string>& current,
                                       const std::vector<std::string>& request) {
  std::vector<std::string> picked;
  for (const auto& n : request) {
    if (contains(current, n) && !contains(picked, n)) picked.push_back(n);
  }
  std::vector<std::string> out;
  std::size_t next = 0;
  for (const auto& n : current) {
    // The bound matters when the current list repeats a name: it then has more matching places
    // than picked names, and the surplus places keep their own name.
    if (contains(picked, n) && next < picked.size()) {
      out.push_back(picked[next++]);
    } else {
      out.push_back(n);
    }
  }
  return out;
}

// Saved C X A C with stored A B C gives C A B: X isn't stored, the second C is already placed, and
// B follows as the name without a saved place. The sets hold views into the two arguments, which
// outlive them.
std::vector<std::string> merge_preview_order(const std::vector<std::string>& saved,
                                             const std::vector<std::string>& stored) {
  // A full fleet's names: looked up in sets, not in the lists.
  const std::unordered_set<std::string_view> known(stored.begin(), stored.end());
  std::unordered_set<std::string_view> placed;
  std::vector<std::string> out;
  for (const auto& n : saved) {
    if (known.contains(n) && placed.insert(n).second) out.push_back(n);
  }
  for (const auto& n : stored) {
    if (placed.insert(n).second) out.push_back(n);
  }
  return out;
}

// Splits the text at each plus sign, trims the pieces and compares them without regard to case.
// Modifiers accumulate as flags in any order, while a later key replaces an earlier one. An empty
// piece matches no branch, so empty text and "Ctrl++F5" are errors.
std::expected<KeyCombo, std::string> parse_key_combo(std::string_view text) {
  KeyCombo combo;
  bool have_key = false;
  std::size_t start = 0;
  for (;;) {
    auto cut = text.find('+', start);
    std::string_view raw = text.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start);
    std::string_view piece = trim(raw);
    std::string lower = to_lower_ascii(piece);
    bool ok = true;
    if (lower == "alt") {
      combo.modifiers |= KEY_MOD_ALT;
    } else if (lower == "ctrl" || lower == "control") {
      combo.modifiers |= KEY_MOD_CONTROL;
    } else if (lower == "shift") {
      combo.modifiers |= KEY_MOD_SHIFT;
    } else if (lower.size() >= 2 && lower[0] == 'f' &&
               std::all_of(lower.begin() + 1, lower.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      // Leading zeros are dropped, so "F05" equals "F5": 0x70 + 5 - 1 = 0x74. With more than two
      // digits left n stays 0, so "F100" is refused just like "F0".
      auto digits = std::string_view(lower).substr(1);
      while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
      unsigned n = 0;
      if (digits.size() <= 2) std::from_chars(digits.data(), digits.data() + digits.size(), n);
      if (n >= 1 && n <= 24) {
        combo.key = KEY_F1 + n - 1;
        have_key = true;
      } else {
        ok = false;
      }
    } else if (lower.size() == 1 && lower[0] >= 'a' && lower[0] <= 'z') {
      // Letters use their uppercase code, so "q" and "Q" both give 0x51. A lone "f" arrives here
      // because the function key branch needs at least two characters.
      combo.key = static_cast<std::uint32_t>(lower[0] - 'a' + 'A');
      have_key = true;
    } else if (lower.size() == 1 && lower[0] >= '0' && lower[0] <= '9') {
      combo.key = static_cast<std::uint32_t>(lower[0]);
      have_key = true;
    } else {
      ok = false;
    }
    if (!ok) return std::unexpected(fmt::format("Unknown key in {}: {}", text, piece));
    if (cut == std::string_view::npos) break;
    start = cut + 1;
  }
  // Modifiers alone, such as "Ctrl+Alt", don't make a hotkey.
  if (!have_key) return std::unexpected(fmt::format("No key in {}", text));
  return combo;
}

// The same limits as in normalize_preview_settings; keep the two in step.
std::int32_t clamp_preview_width(std::int32_t width) { return std::clamp(width, 160, 640); }

// The height follows the client's shape, or 0.5625 when either client side isn't positive. Width
// 300 for a 1920 x 1080 client: 294 * 0.5625 = 165.375, rounded to 165, plus 24 gives 300 x 189.
PreviewSize preview_size(std::int32_t width, std::int32_t client_w, std::int32_t client_h) {
  std::int32_t w = clamp_preview_width(width);
  double ratio = client_w > 0 && client_h > 0 ? static_cast<double>(client_h) / client_w : 0.5625;
  double h = std::round((w - 6) * ratio);
  std::int64_t hi = 0;
  if (std::isnan(h)) {
    hi = 0;
  } else if (h >= static_cast<double>(I32_MAX)) {
    hi = I32_MAX;
  } else if (h <= static_cast<double>(I32_MIN)) {
    hi = I32_MIN;
  } else {
    hi = static_cast<std::int64_t>(h);
  }
  // Added in 64 bits so that a height already at the 32-bit limit doesn't overflow before the
  // final clamp.
  hi += 24;
  return {w, static_cast<std::int32_t>(std::clamp<std::int64_t>(hi, I32_MIN, I32_MAX))};
}

PreviewPoint find_free_spot(const PreviewRect& area, std::int32_t w, std::int32_t h,
                            const std::vector<PreviewRect>& occupied, std::int32_t gap) {
  const std::int64_t dx = static_cast<std::int64_t>(area.right) - w - gap;
  const std::int64_t dy = static_cast<std::int64_t>(area.top) + gap;
  const PreviewPoint fallback{static_cast<std::int32_t>(dx), static_cast<std::int32_t>(dy)};
  // An area too narrow or too low for a single tile also gets the corner position, even if that
  // reaches outside the area.
  if (dx < area.left || dy + h > area.bottom || occupied.empty()) return fallback;
  // With an area from 0 to 1000, a width of 300 and a gap of 8, the columns tried are 692, 384 and
  // 76; the next would be -232, left of the area.
  for (std::int64_t x = dx; x >= area.left; x -= static_cast<std::int64_t>(w) + gap) {
    for (std::int64_t y = dy; y + h <= area.bottom; y += static_cast<std::int64_t>(h) + gap) {
      // Rectangles that only share an edge don't overlap. The gap sets the spacing of the tried
      // places but isn't demanded from occupied tiles.
      bool free = std::all_of(occupied.begin(), occupied.end(), [&](const PreviewRect& r) {
        return r.left >= x + w || x >= r.right || y >= r.bottom || r.top >= y + h;
      });
      if (free) return {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
      // A step of zero or less would never reach the end of the loop, so only the first place is
      // tried.
      if (h + gap <= 0) break;
    }
    if (w + gap <= 0) break;
  }
  return fallback;
}

PreviewSortKey client_sort_key(const std::string& name, std::uint32_t pid,
                               const std::map<std::string, std::size_t>& order) {
  auto it = order.find(name);
  // An unranked name gets the number of ranked ones, which puts it last as long as ranks count up
  // from 0: with ranks 0 to 2 it gets 3. Equal ranks fall back to name, then pid.
  return {name.empty(), it == order.end() ? order.size() : it->second, name, pid};
}

// Drops hidden labels, then treats the active one by mode. For A B C with A active, "stay" keeps A
// B C, "hide" gives B C and "last" gives B C A.
std::vector<std::string> strip_members(const std::vector<std::string>& labels, const std::optional<std::string>& active,
                                       std::string_view active_client, const std::vector<std::string>& hidden) {
  std::vector<std::string> kept;
  for (const auto& l : labels) {
    if (!contains(hidden, l)) kept.push_back(l);
  }
  if (active && active_client != "stay") {
    auto it = std::find(kept.begin(), kept.end(), *active);
    // An active client that is hidden was already filtered out, so "last" doesn't bring it back.
    if (it != kept.end()) {
      kept.erase(it);
      if (active_client != "hide") kept.push_back(*active);
    }
  }
  return kept;
}

// Lays tiles end to end with the gap only between them; the total takes the largest size across.
// Two 300 x 189 tiles going down with gap 2 start at 0 and 191, for a total of 300 x 380. Any
// direction other than "down" runs to the right.
StripLayout strip_offsets(const std::vector<PreviewSize>& sizes, std::string_view strip_dir, std::int32_t gap) {
  StripLayout out;
  if (sizes.empty()) return out;
  const bool down = strip_dir == "down";
  std::int32_t along = 0;
  std::int32_t across = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    if (i > 0) along += gap;
    out.offsets.push_back(down ? PreviewPoint{0, along} : PreviewPoint{along, 0});
    along += down ? sizes[i].h : sizes[i].w;
    across = std::max(across, down ? sizes[i].w : sizes[i].h);
  }
  out.total = down ? PreviewSize{across, along} : PreviewSize{along, across};
  return out;
}

std::vector<PreviewPoint> grid_positions(std::size_t count, const PreviewRect& area, std::int32_t cell_w,
                                         std::int32_t cell_h, std::int32_t gap) {
  std::int64_t step = static_cast<std::int64_t>(cell_w) + gap;
  // An area 1920 wide with 300-wide cells and gap 8 gives 1928 / 308 = 6 columns, so index 7 lands
  // in column 1, row 1. A step that isn't positive would break the division and means one column.
  std::int64_t columns = step > 0 ? (static_cast<std::int64_t>(area.right) - area.left + gap) / step : 1;
  // An area narrower than a cell would give 0 columns, and the modulo below would divide by zero.
  // Rows aren't limited by the area's bottom.
  columns = std::max<std::int64_t>(columns, 1);
  std::vector<PreviewPoint> out;
  for (std::size_t k = 0; k < count; ++k) {
    std::int64_t col = static_cast<std::int64_t>(k) % columns;
    std::int64_t row = static_cast<std::int64_t>(k) / columns;
    out.emplace_back(static_cast<std::int32_t>(area.left + gap + step * col),
                     static_cast<std::int32_t>(area.top + gap + (static_cast<std::int64_t>(cell_h) + gap) * row));
  }
  return out;
}

std::string preview_display_name(const std::string& name) { return name.empty() ? "Character select" : name; }

// The pid keeps several clients without a pilot apart, where preview_display_name gives them all
// the same text.
std::string client_label(const std::string& name, std::uint32_t pid) {
  return name.empty() ? fmt::format("client {}", pid) : name;
}

std::string_view security_colour(std::optional<double> security) {
  if (!security) return "#dbe5ee";
  // Rounded before comparing, so the colour matches the one-decimal value: 0.46 becomes 0.5 and is
  // green, 0.04 becomes 0.0 and is red like negative values.
  double r = std::round(*security * 10.0) / 10.0;
  if (r >= 0.5) return "#49d19c";
  if (r > 0.0) return "#f0a93a";
  return "#ef6157";
}

}  // namespace kestrin::domain
