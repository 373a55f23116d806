#pragma once
// A mission guide read from the wikitext of one wiki mission page: header, details, briefing,
// sections with their text lines and NPC tables; and the order in which to fight each table.
#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/mission_header.hpp"

namespace kestrin::domain {

// One "NPCTableRow" call.
struct NpcRow {
  std::string cell1;  // the NPC ("sentry" is special)
  std::string cell2;
  std::string cell3;
  std::string ewar;
  std::string trigger;
  std::string notes;  // its "cargo" and "note" parameters
  bool point = false;
  bool operator==(const NpcRow&) const = default;
};

// One NPC table: its "NPCTableHead" text and its rows in page order.
struct NpcGroup {
  std::string title;
  std::vector<NpcRow> rows;
  bool operator==(const NpcGroup&) const = default;
};

struct GuideSection {
  std::string title;
  unsigned level = 0;  // the heading's '=' count; 3 for the "Mission" section of lead-in tables
  std::vector<std::string> lines;
  std::vector<NpcGroup> groups;
  bool operator==(const GuideSection&) const = default;
};

struct MissionGuide {
  std::string title;  // as passed in
  std::optional<MissionHeader> header;
  std::vector<std::string> factions;
  std::map<std::string, std::string> details;  // keys of DETAIL_LABELS with a value
  std::string briefing;
  std::vector<std::string> intro;
  std::vector<std::string> blitz;
  std::vector<GuideSection> sections;
};

// The "Missiondetails" parameters shown, in display order, with their labels.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 11> DETAIL_LABELS = {{
    {"Objective", "Objective"},
    {"Type", "Type"},
    {"DamageToResist", "They deal (tank)"},
    {"DamageToDeal", "They're weak to (shoot)"},
    {"WebPoint", "Webs and scrams"},
    {"EWAR", "EWAR"},
    {"ShipSizeLimit", "Ship size limit"},
    {"ShipSuggestion", "Suggested ships"},
    {"StandingLoss", "Standing loss"},
    {"Rewards", "Rewards"},
    {"Extra", "Also"},
}};

// The key is the prefix, or the prefix followed by ASCII digits only (Objective, Objective2).
bool key_has_numbered_prefix(std::string_view key, std::string_view prefix);
// Without the lines that begin "this article details" or mention "video" (any letter case).
std::vector<std::string> drop_noise_lines(const std::vector<std::string>& lines);
// Never fails: whatever the page lacks comes out empty or absent.
MissionGuide parse_mission_guide(std::string_view title, std::string_view wikitext);

// One NPC of a ranked table with its tactical hint (possibly empty).
struct RankedNpc {
  NpcRow row;
  std::string hint;
  bool operator==(const RankedNpc&) const = default;
};

// The sections that hold at least one NPC table, in order.
std::vector<const GuideSection*> sections_with_npcs(const MissionGuide& guide);
// The table's rows by npc_priority (tackle first, triggers last), page order kept among equals.
std::vector<RankedNpc> ranked_npc_rows(const NpcGroup& group);
// 0 tackle, 1 other electronic warfare, 2 plain, 3 sentry, 4 trigger.
double npc_priority(const NpcRow& row);
// Mentions warp scrambling, disruption, points or webs (any letter case).
bool is_tackle_text(std::string_view text);
std::string npc_hint(const NpcRow& row);

}  // namespace kestrin::domain
