#pragma once
// The Character page: the Overview and Skills tabs from the pilot summary (with the Trade
// skills and Mission hulls panels by role), the ESI list tabs for the rest.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/pilot_data/pilot.hpp"
#include "app/readmodel/pilot_list.hpp"
#include "app/web/forms.hpp"
#include "core/esi/esi.hpp"
#include "domain/hubs.hpp"

namespace kestrin::app {

struct TradeSkillTarget {
  std::string_view skill;
  std::int32_t target;
};

inline constexpr std::array<TradeSkillTarget, 7> TRADE_SKILL_TARGETS = {{
    {"Trade", 5},
    {"Retail", 5},
    {"Wholesale", 5},
    {"Tycoon", 4},
    {"Accounting", 5},
    {"Broker Relations", 5},
    {"Advanced Broker Relations", 4},
}};

std::string render_character_page(std::int64_t character_id, std::string_view tab, bool refresh);
// The body of a character screen tab that another feature builds for a stored pilot.
using PilotTabBuilder = std::string (*)(const PilotRow& pilot);
// The character screen: checks the pilot is stored here, then its page for the path's tab
// (Overview when none), or `wallet_tab` of the pilot for the tab "wallet" when one is given;
// "refresh=1" in the query reads ESI again.
std::string render_character_screen(std::optional<std::int64_t> character_id,
                                    const std::optional<std::string>& path_tab, const QueryMap& query,
                                    PilotTabBuilder wallet_tab = nullptr);

// What the pages say when the trade skills' ids couldn't be looked up (the failure follows).
inline constexpr std::string_view TRADE_SKILLS_UNREAD = "Couldn't look up the trade skills";

// The pilot's level of each of the seven trade skills, by name (a skill the pilot lacks is 0);
// the failure's text when the id look-up fails.
std::expected<domain::SkillLevels, std::string> trade_skill_levels(
    const std::map<std::int64_t, std::int32_t>& skill_levels, const core::EsiClient& client);

// The mission hulls of the missions feature (MissionHulls, beside the pilot summary).
using MissionHullsTable = std::function<MissionHulls(const PilotSummary&)>;
// Installed by the missions feature; without it the panel is left out.
void set_mission_hulls_table(MissionHullsTable table);

}  // namespace kestrin::app
