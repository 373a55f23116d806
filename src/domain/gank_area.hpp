#pragma once
// The gank watch's settings record (Cfg) read strictly from its stored JSON, and the watched
// area it describes on the star map: the high-security systems around a centre, their
// regions, the smaller live-alert area and the key that names area and window.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "domain/chain_map.hpp"

namespace kestrin::domain {

struct Cfg {
  bool enabled = false;
  std::string center;  // as typed; empty: the industry home system
  std::int32_t jumps = 10;
  std::int64_t days = 90;
  std::uint64_t min_group = 2;
  std::vector<std::int64_t> characters;  // empty: every stored pilot
  std::vector<std::int64_t> never;
  std::int32_t alert_jumps = 3;  // 0: no alert
  std::int64_t alert_hours = 2;
  bool operator==(const Cfg&) const = default;
};

struct Area {
  std::string center;  // as the star map writes it
  std::set<std::int64_t> systems;
  std::vector<std::int64_t> regions;  // ascending, distinct
  std::map<std::int64_t, std::int32_t> alert_systems;
  std::string key;
  std::int32_t jumps = 0;
  bool operator==(const Area&) const = default;
};

inline constexpr double GANK_HIGHSEC_MIN = 0.45;
inline constexpr std::int32_t GANK_MAX_JUMPS = 30;
inline constexpr std::int32_t GANK_MAX_ALERT_JUMPS = 10;

// An object by key or an array by position (at most nine items); any value of the wrong type
// or range is an error for the whole record.
std::expected<Cfg, std::string> cfg_from_json(const nlohmann::json& value);
// All nine keys, numbers as integers.
nlohmann::json cfg_to_json(const Cfg& cfg);

// The centre as typed with white space cut from both ends.
std::string gank_center_name(const Cfg& cfg);

// The area around centre_name (already trimmed; when empty, the home system's name when the
// map knows home). Errors: "Set the area (Around) in the settings below: no industry home is
// known yet." and "No system called {}.".
std::expected<Area, std::string> gank_area_on_map(const StarMap& map, const Cfg& cfg, const std::string& centre_name,
                                                  std::optional<std::int64_t> home);

}  // namespace kestrin::domain
