/*
 * Reads the EVE-Scout answer into plain records, then joins them with a map of jump counts to rank
 * the exits near one place. Unusable elements are dropped one by one, so a bad entry does not cost
 * the rest of the list. The two label functions only translate words for display.
 */
#include "domain/chain_scout.hpp"

#include <algorithm>

#include "domain/json_read.hpp"

namespace kestrin::domain {

std::vector<EveScoutConnection> parse_evescout_connections(const nlohmann::json& answer) {
  std::vector<EveScoutConnection> out;
  if (!answer.is_array()) return out;
  for (const auto& e : answer) {
    if (!e.is_object() || json_string(e, "signature_type") != "wormhole") continue;
    const auto id = json_member_i64(e, "in_system_id");
    if (!id) continue;
    EveScoutConnection c;
    c.in_system_id = *id;
    c.in_system_name = json_string(e, "in_system_name");
    c.in_region_name = json_string(e, "in_region_name");
    c.in_system_class = json_string(e, "in_system_class");
    c.in_signature = json_string(e, "in_signature");
    c.out_system_name = json_string(e, "out_system_name");
    c.out_signature = json_string(e, "out_signature");
    c.max_ship_size = json_string(e, "max_ship_size");
    // Missing hours become 0, which ranks the row behind those with time left at the same
    // distance.
    c.remaining_hours = json_member_i64(e, "remaining_hours").value_or(0);
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<ScoutRow> nearest_connections(const std::vector<EveScoutConnection>& connections, const JumpMap& jumps,
                                          std::size_t limit) {
  std::vector<ScoutRow> out;
  for (const auto& c : connections) {
    // Exits into wormhole classes are dropped even if the jump map holds their system.
    if (c.in_system_class != "hs" && c.in_system_class != "ls" && c.in_system_class != "ns") continue;
    auto it = jumps.find(c.in_system_id);
    // A system absent from the jump map has no known distance, so it is left out.
    if (it == jumps.end()) continue;
    out.emplace_back(c, it->second);
  }
  // Exits at 3 jumps with 10 and 4 hours left come in that order, both before one at 5 jumps with
  // 20 hours. Full ties keep list order, which needs the stable sort.
  std::stable_sort(out.begin(), out.end(), [](const ScoutRow& x, const ScoutRow& y) {
    if (x.second != y.second) return x.second < y.second;
    return x.first.remaining_hours > y.first.remaining_hours;
  });
  // The guard matters because resize would also pad a shorter list with blank rows.
  if (out.size() > limit) out.resize(limit);
  return out;
}

std::string ship_size_label(std::string_view size) {
  if (size == "small") return "frigates, destroyers";
  if (size == "medium") return "battlecruisers";
  if (size == "large") return "battleships";
  if (size == "xlarge") return "freighters";
  if (size == "capital") return "capitals";
  return std::string(size);
}

std::string_view exit_class_css(std::string_view system_class) {
  if (system_class == "hs") return "good";
  if (system_class == "ls") return "warnc";
  return "bad";
}

}  // namespace kestrin::domain
