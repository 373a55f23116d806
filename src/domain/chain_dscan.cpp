/*
 * Reads a pasted directional scan into rows and digests the rows into counts. parse_dscan_paste
 * splits lines and columns and hands the distance column to parse_distance_km; summarize_dscan
 * asks the classifier for each row's group and category and orders its tallies through
 * sorted_counts. A distance that doesn't read leaves the row in place but keeps it off grid.
 */
#include "domain/chain_dscan.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "domain/text.hpp"

namespace kestrin::domain {

std::vector<DscanRow> parse_dscan_paste(std::string_view text) {
  std::vector<DscanRow> out;
  std::vector<std::string_view> lines = split_view(text, '\n');
  if (text.ends_with('\n')) lines.pop_back();
  const std::size_t broken = text.ends_with('\n') ? lines.size() : lines.size() - 1;  // lines ending in "\n"
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (i < broken && line.ends_with('\r')) line.remove_suffix(1);
    std::vector<std::string_view> cols = split_view(line, '\t');
    for (auto& c : cols) c = trim_unicode(c);
    DscanRow row;
    if (cols.size() >= 4) {
      row.type_id = parse_i64_strict(cols[0]);
      // With four or more columns the first must be a whole number, otherwise the line is dropped;
      // it is not retried in the three-column form.
      if (!row.type_id) continue;
      row.name = std::string(cols[1]);
      row.type_name = std::string(cols[2]);
      row.distance_km = parse_distance_km(cols[3]);
    } else if (cols.size() == 3) {
      row.name = std::string(cols[0]);
      row.type_name = std::string(cols[1]);
      row.distance_km = parse_distance_km(cols[2]);
    } else {
      continue;
    }
    if (row.type_name.empty()) continue;
    out.push_back(std::move(row));
  }
  return out;
}

std::optional<double> parse_distance_km(std::string_view text) {
  std::string cleaned;
  const std::string_view t = trim_unicode(text);
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == ',') continue;
    // A no-break space is two bytes in UTF-8: this steps over the first and the loop over the
    // second. The plain blank stays, because it parts number from unit: "1,234 km" becomes "1234
    // km" and splits at position 4.
    if (t.substr(i).starts_with("\xC2\xA0")) {
      ++i;
      continue;
    }
    cleaned += t[i];
  }
  const auto blank = cleaned.find(' ');
  if (blank == std::string::npos) return std::nullopt;
  const auto number = parse_f64_decimal(std::string_view(cleaned).substr(0, blank));
  if (!number) return std::nullopt;
  const std::string_view unit = trim_unicode(std::string_view(cleaned).substr(blank + 1));
  if (unit == "km") return *number;
  if (unit == "m") return *number / 1000.0;
  if (unit == "AU") return *number * KM_PER_AU;
  return std::nullopt;
}

DscanSummary summarize_dscan(const std::vector<DscanRow>& rows, const DscanClassifier& classify) {
  DscanSummary s;
  s.objects = rows.size();
  std::map<std::string, std::size_t> ship_types, structures, probes;
  for (const auto& row : rows) {
    const auto kind = classify(row);
    // A row of unknown type still counts in objects, which was set from all rows, but in no other
    // tally.
    if (!kind) continue;
    const auto& [group, category] = *kind;
    const bool on_grid = row.distance_km && *row.distance_km <= DSCAN_ON_GRID_KM;
    if (category == "Ship") {
      ++s.ships;
      ShipGroupCount& g = s.ship_groups[group];
      ++g.count;
      if (on_grid) {
        ++s.ships_on_grid;
        ++g.on_grid;
      }
      ++ship_types[row.type_name];
    } else if (category == "Drone" || category == "Fighter") {
      ++s.drones;
    } else if (category == "Starbase" || category == "Structure" || category == "Deployable" ||
               category == "Sovereignty Structures") {
      ++structures[row.type_name];
    } else if (group.find("Probe") != std::string::npos || group.find("Warp Disrupt") != std::string::npos) {
      ++probes[row.type_name];
    }
  }
  s.ship_types = sorted_counts(ship_types);
  s.structures = sorted_counts(structures);
  s.probes = sorted_counts(probes);
  return s;
}

NameCounts sorted_counts(const std::map<std::string, std::size_t>& counts) {
  NameCounts out(counts.begin(), counts.end());
  // The map hands over its names in ascending order and the stable sort keeps that order among
  // equal counts.
  std::stable_sort(out.begin(), out.end(), [](const auto& x, const auto& y) { return x.second > y.second; });
  return out;
}

std::string dscan_age_text(double saved_at, double now) {
  // Rounding comes before the hour test, so 59.5 minutes becomes 60 and reads "1h 0m ago". A scan
  // saved later than now counts as 0 minutes.
  const double minutes = std::floor(std::max(0.0, (now - saved_at) / 60.0) + 0.5);
  if (minutes >= 60.0) {
    const auto whole = static_cast<std::int64_t>(minutes);
    return fmt::format("{}h {}m ago", whole / 60, whole % 60);
  }
  return fmt::format("{:.0f}m ago", minutes);
}

}  // namespace kestrin::domain
