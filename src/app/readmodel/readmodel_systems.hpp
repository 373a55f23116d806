#pragma once
// Fixed queries over the agents, systems and stations of universe.db, and the two small reads
// of the user database the routes screen needs (gank counts, stored bookmarks).
// None of them reports an error: failures give the empty result.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/user_db.hpp"

namespace kestrin::app {

// One level-4 mission agent with its system.
struct AgentRow {
  std::int64_t id = 0;
  std::string name;
  std::int64_t level = 0;
  std::string agent_type;
  std::string division;
  bool locator = false;
  std::int64_t corp_id = 0;
  std::string corp_name;
  std::int64_t faction_id = 0;
  std::string faction_name;
  bool pirate = false;
  std::int64_t station_id = 0;
  std::int64_t system_id = 0;
  std::string system_name;
  double security = 0.0;
  bool operator==(const AgentRow&) const = default;
};

// id -> (name, pirate flag)
using PickList = std::unordered_map<std::int64_t, std::pair<std::string, bool>>;

struct AgentPickLists {
  PickList corporations;
  PickList factions;
};

std::optional<std::int64_t> count_agents();
AgentPickLists agent_pick_lists();
// The same lists as the kept object (the Level 4 tab reads them at every view).
std::shared_ptr<const AgentPickLists> shared_agent_pick_lists();
std::vector<AgentRow> level4_agents();
std::vector<std::string> agent_divisions();

// (name, security) of a system; nothing for an id of 0 or below or an unknown system.
std::optional<std::pair<std::string, double>> system_name_security(std::int64_t system_id);
// The system of the first agent sitting in the station.
std::optional<std::int64_t> agent_station_system(std::int64_t station_id);
// The system of an NPC station, else that of an agent's station.
std::optional<std::int64_t> station_system(std::int64_t station_id);

// System id -> stored gank kills, for the requested systems that have any.
std::unordered_map<std::int64_t, std::int64_t> gank_kill_counts(const std::vector<std::int64_t>& system_ids);
// The same over a user database connection already open.
std::unordered_map<std::int64_t, std::int64_t> gank_kill_counts(core::UserDb& db,
                                                                const std::vector<std::int64_t>& system_ids);
// The elements of the stored "bookmarks" array (empty on any failure).
std::vector<nlohmann::json> load_bookmarks(const std::filesystem::path& user_db);
std::vector<nlohmann::json> load_bookmarks(core::UserDb& db);

}  // namespace kestrin::app
