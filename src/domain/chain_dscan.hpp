#pragma once
// Directional scans: the paste of the game's D-scan window, its distances, the digest of one
// scan (ships by class and type, on grid, structures, probes and bubbles, drones) and the age
// text of a stored scan. Pure: the type classification comes in as a callable.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrin::domain {

inline constexpr std::size_t DSCANS_KEPT = 5;
inline constexpr double DSCAN_KEEP_SECS = 259200.0;
inline constexpr double DSCAN_ON_GRID_KM = 10000.0;
inline constexpr double KM_PER_AU = 149597870.7;

struct DscanRow {
  std::optional<std::int64_t> type_id;
  std::string name;
  std::string type_name;  // never empty
  std::optional<double> distance_km;
  bool operator==(const DscanRow&) const = default;
};

using NameCounts = std::vector<std::pair<std::string, std::size_t>>;

struct ShipGroupCount {
  std::size_t count = 0;
  std::size_t on_grid = 0;
  bool operator==(const ShipGroupCount&) const = default;
};

struct DscanSummary {
  NameCounts ship_types;
  NameCounts structures;
  NameCounts probes;
  std::map<std::string, ShipGroupCount> ship_groups;  // ascending byte order of the group
  std::size_t ships = 0;
  std::size_t ships_on_grid = 0;
  std::size_t drones = 0;
  std::size_t objects = 0;
  bool operator==(const DscanSummary&) const = default;
};

// (group name, category name) of a row's type, or nothing when it is unknown.
using DscanClassifier = std::function<std::optional<std::pair<std::string, std::string>>(const DscanRow&)>;

// Four or more tab-separated columns (id, name, type, distance) or three (name, type,
// distance); other lines are dropped.
std::vector<DscanRow> parse_dscan_paste(std::string_view text);
// "1,234 km", "500 m", "2.5 AU" in kilometres; nothing for any other form ("-").
std::optional<double> parse_distance_km(std::string_view text);
DscanSummary summarize_dscan(const std::vector<DscanRow>& rows, const DscanClassifier& classify);
// Largest count first, equal counts by name in byte order.
NameCounts sorted_counts(const std::map<std::string, std::size_t>& counts);

// "{}m ago" below an hour, else "{}h {}m ago", from whole minutes (halves up, never negative).
std::string dscan_age_text(double saved_at, double now);

}  // namespace kestrin::domain
