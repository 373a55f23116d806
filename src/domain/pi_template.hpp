#pragma once
// The colony template text the game client reads from its templates folder, and the names and
// comments of the templates the plan makes.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/pi.hpp"

namespace kestrin::domain {

// The pin structure type ids of one planet type.
struct PinTypes {
  std::int64_t launchpad = 0;
  std::int64_t extractor_unit = 0;
  std::int64_t basic = 0;
  std::int64_t advanced = 0;
  std::optional<std::int64_t> high_tech;
};

// A coordinate with 5 decimals, trailing zeros removed, but never ending in ".".
std::string template_coordinate(double value);
// A JSON string (quotes included) as the game writes it; "" when the text is not valid UTF-8.
std::string template_json_string(std::string_view text);

// One line of JSON: a launchpad at the centre, the extractors and then the factories (tier by
// tier) on a ring around it, each linked and routed through the launchpad.
std::string colony_template_json(std::string_view comment, std::int64_t planet_type_id, std::uint64_t cc_level,
                                 const PinTypes& pins, const ChainPlan& plan,
                                 const std::map<std::int64_t, PiRecipe>& recipes,
                                 const SchematicTiers& schematic_tiers);

// "{planet name up to its last blank} {type} - {product} (CC{level})".
std::string template_name(std::string_view planet_name, std::string_view planet_type, std::string_view product,
                          std::uint64_t cc_level);
// The heads of the extractors joined with "+", such as 6+5.
std::string heads_text(const std::vector<std::pair<std::int64_t, std::uint32_t>>& extractors);
// "{name without its trailing (CC{level})} (CC{level}, {heads} heads)".
std::string template_comment(std::string_view name, std::uint64_t cc_level, std::string_view heads);

}  // namespace kestrin::domain
