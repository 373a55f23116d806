#pragma once
// The Level 4 tab of the mission helper: a roster of every stored pilot (can they get level-4
// agents, their best standing, how close, the mission hulls they can fly) and, for each pilot
// who qualifies, the agents they can take within the chosen jumps of where they are.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/web/forms.hpp"
#include "app/web/page_parts.hpp"
#include "nlohmann/json.hpp"

namespace kestrin::app {

inline constexpr std::int32_t DEFAULT_AGENT_JUMPS = 10;
inline constexpr std::int32_t MAX_AGENT_JUMPS = 30;

// A trimmed optional sign and decimal digits that fit 32 bits, clamped to 0..30.
std::optional<std::int32_t> parse_jumps(std::string_view text);

// A pilot's standings as read from ESI, by entity id (ordered, so ties never follow hash order).
struct PilotStandings {
  std::string error;  // empty when the read worked
  std::map<std::int64_t, double> agents;
  std::map<std::int64_t, double> corporations;
  std::map<std::int64_t, double> factions;
};
// The maps of a "/characters/{}/standings" answer.
PilotStandings standings_from_answer(const nlohmann::json& body);

// The whole tab as one "section" fragment. Never fails.
std::string render_agent_finder(const QueryMap& query);
// The same fragment with the roster's rows as its kept piece.
PageParts agent_finder_parts(const QueryMap& query);

}  // namespace kestrin::app
