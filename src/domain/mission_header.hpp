#pragma once
// Which mission a wiki page describes: name, faction and agent level, read from the page title
// ("Name (Faction) (Level 4)") or from the page's "Missiondetails" template.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kestrin::domain {

struct MissionHeader {
  std::string title;        // the trimmed page title
  std::string name;         // never empty
  std::string faction;      // possibly empty
  std::uint32_t level = 0;  // 0 when unknown
  bool operator==(const MissionHeader&) const = default;
};

// "{before} ({inner})" at the end of the trimmed text: the part before the last " (" (white
// space at its end removed) and the inner text, which is non-empty and holds no parenthesis.
std::optional<std::pair<std::string_view, std::string_view>> split_paren_suffix(std::string_view text);
// "level ..." (at least six bytes, the word in any letter case).
bool is_level_text(std::string_view text);
// "1 of 3": three words, digits, "of", digits.
bool is_part_count_text(std::string_view text);

// Titles of the form "Name (Faction) (Level D)" or "Name (Level D)".
std::optional<MissionHeader> parse_mission_title(std::string_view title);
// Titles of the form "Name (Faction)" without a level part; level 0.
std::optional<MissionHeader> parse_faction_title(std::string_view title);

// The first digit after a "level" (any letter case) that is 1 to 5.
std::optional<std::uint32_t> level_from_text(std::string_view text);
// The level of the first "Missiondetails" call: its "level" parameters, then its "name" ones.
std::optional<std::uint32_t> missiondetails_level(std::string_view wikitext);
// The header of the first "Missiondetails" call, the title standing in for a missing name or
// faction; nothing without a call or with an empty name.
std::optional<MissionHeader> parse_missiondetails(std::string_view title, std::string_view wikitext);

}  // namespace kestrin::domain
