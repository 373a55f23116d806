/*
 * Reads and writes the settings record and resolves it to sets of systems on the star map. Reading
 * goes through one table of key names whose index selects the field, so the object form and the
 * positional array share the same checks. Building the area first settles on a centre system, then
 * gathers high-security systems by jump distance twice, once for alerts and once for the watch.
 * Failures return as message text inside std::expected, without a partial result.
 */
#include "domain/gank_area.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string_view>

#include "domain/json_read.hpp"

namespace kestrin::domain {

namespace {

using json = nlohmann::json;

// A name's position is both its case in read_field and its slot in the array form. Reordering
// names would make stored arrays fill the wrong fields, so a new name goes at the end with a case
// of its own.
constexpr std::array<std::string_view, 9> CFG_KEYS = {"enabled",    "center", "jumps",       "days",       "min_group",
                                                      "characters", "never",  "alert_jumps", "alert_hours"};

bool read_i32(const json& v, std::int32_t& out) {
  auto n = json_as_i64(v);
  // The range is checked before the cast, so an oversized number is refused rather than cut to 32
  // bits.
  if (!n || *n < std::numeric_limits<std::int32_t>::min() || *n > std::numeric_limits<std::int32_t>::max()) {
    return false;
  }
  out = static_cast<std::int32_t>(*n);
  return true;
}

bool read_i64(const json& v, std::int64_t& out) {
  auto n = json_as_i64(v);
  if (!n) return false;
  out = *n;
  return true;
}

bool read_ids(const json& v, std::vector<std::int64_t>& out) {
  if (!v.is_array()) return false;
  out.clear();
  for (const auto& e : v) {
    auto n = json_as_i64(e);
    // A bad element leaves out partly filled. That does no harm in cfg_from_json, which drops the
    // whole record on a failed field.
    if (!n) return false;
    out.push_back(*n);
  }
  return true;
}

bool read_field(std::size_t index, const json& v, Cfg& c) {
  switch (index) {
    case 0:
      if (!v.is_boolean()) return false;
      c.enabled = v.get<bool>();
      return true;
    case 1:
      if (!v.is_string()) return false;
      c.center = v.get<std::string>();
      return true;
    case 2: return read_i32(v, c.jumps);
    case 3: return read_i64(v, c.days);
    case 4:
      // The JSON library tags parsed non-negative integers as unsigned, but a value built from a
      // signed C++ integer as signed. Both are accepted: 2 passes either way, while -1 and 2.0
      // fail.
      if (v.is_number_unsigned()) {
        c.min_group = v.get<std::uint64_t>();
        return true;
      }
      if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
        c.min_group = static_cast<std::uint64_t>(v.get<std::int64_t>());
        return true;
      }
      return false;
    case 5: return read_ids(v, c.characters);
    case 6: return read_ids(v, c.never);
    case 7: return read_i32(v, c.alert_jumps);
    case 8: return read_i64(v, c.alert_hours);
    default: return false;
  }
}

// Folds only A to Z; other bytes, such as those of accented UTF-8 letters, must match exactly,
// whatever the locale.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Exactly 0.45 counts as high-security; a NaN security does not.
bool is_highsec(const SolarSystem& s) { return !std::isnan(s.security) && s.security >= GANK_HIGHSEC_MIN; }

}  // namespace

std::expected<Cfg, std::string> cfg_from_json(const json& value) {
  Cfg c;
  if (value.is_object()) {
    for (std::size_t i = 0; i < CFG_KEYS.size(); ++i) {
      auto it = value.find(CFG_KEYS[i]);
      // An absent key keeps its default, and keys outside the table are ignored. An object holding
      // only "jumps" changes just that field.
      if (it == value.end()) continue;
      if (!read_field(i, *it, c)) {
        return std::unexpected(fmt::format("the gank watch settings have an unfit \"{}\"", CFG_KEYS[i]));
      }
    }
    return c;
  }
  if (value.is_array()) {
    // Keeps the index below within CFG_KEYS. A shorter array is fine: three items set enabled,
    // center and jumps, and the rest keep their defaults.
    if (value.size() > CFG_KEYS.size()) return std::unexpected("the gank watch settings have too many items");
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (!read_field(i, value[i], c)) {
        return std::unexpected(fmt::format("the gank watch settings have an unfit \"{}\"", CFG_KEYS[i]));
      }
    }
    return c;
  }
  return std::unexpected("the gank watch settings are no JSON object");
}

// The keys must be spelled as in CFG_KEYS, because cfg_from_json passes over an unknown name
// silently and the setting would fall back to its default.
json cfg_to_json(const Cfg& c) {
  return json{{"enabled", c.enabled}, {"center", c.center},           {"jumps", c.jumps},
              {"days", c.days},       {"min_group", c.min_group},     {"characters", c.characters},
              {"never", c.never},     {"alert_jumps", c.alert_jumps}, {"alert_hours", c.alert_hours}};
}

std::string gank_center_name(const Cfg& cfg) {
  constexpr std::string_view blanks = " \t\r\n\v\f";
  auto first = cfg.center.find_first_not_of(blanks);
  // An all-blank centre becomes empty, which gank_area_on_map takes as a request for the home
  // system. Without this return, substr would throw on npos.
  if (first == std::string::npos) return {};
  auto last = cfg.center.find_last_not_of(blanks);
  return cfg.center.substr(first, last - first + 1);
}

std::expected<Area, std::string> gank_area_on_map(const StarMap& map, const Cfg& cfg, const std::string& centre_name,
                                                  std::optional<std::int64_t> home) {
  std::string name = centre_name;
  if (name.empty() && home) {
    if (const auto* h = system_by_id(map, *home)) name = h->name;
  }
  if (name.empty())
    return std::unexpected("Set the area (Around) in the settings below: no industry home is known yet.");
  const SolarSystem* centre = nullptr;
  for (const auto& [id, s] : map.systems) {
    // When several names match apart from case, the smallest id wins, so the choice does not
    // depend on the order in which the map is walked.
    if (ascii_iequal(s.name, name) && (!centre || id < centre->id)) centre = &s;
  }
  if (!centre) return std::unexpected(fmt::format("No system called {}.", name));

  Area area;
  area.center = centre->name;
  area.jumps = std::clamp(cfg.jumps, 0, GANK_MAX_JUMPS);
  // The alert radius is capped on its own and not by area.jumps. With jumps 5 and alert_jumps 8,
  // alert systems can lie outside the watched ones.
  if (cfg.alert_jumps >= 1) {
    for (const auto& [id, n] : systems_within_jumps(map, centre->id, std::min(cfg.alert_jumps, GANK_MAX_ALERT_JUMPS))) {
      const auto* s = system_by_id(map, id);
      if (s && is_highsec(*s)) area.alert_systems[id] = n;
    }
  }
  // The ordered set is what makes area.regions ascending and distinct.
  std::set<std::int64_t> regions;
  for (const auto& [id, n] : systems_within_jumps(map, centre->id, area.jumps)) {
    const auto* s = system_by_id(map, id);
    if (!s || !is_highsec(*s)) continue;
    area.systems.insert(id);
    regions.insert(s->region_id);
  }
  area.regions.assign(regions.begin(), regions.end());
  // Uses the centre's id and the clamped jumps, so another spelling of the name, or 45 jumps
  // instead of 30, gives the same key. The alert settings are not part of it, so changing them
  // leaves the key as it is.
  area.key = fmt::format("v2:{}:{}:{}", centre->id, area.jumps, cfg.days);
  return area;
}

}  // namespace kestrin::domain
