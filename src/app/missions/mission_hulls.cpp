/*
 * Builds the hull table by walking the fixed list in order: a hull name becomes a type id, its
 * type record is read through the static cache, and the skills it asks for are held against the
 * pilot's levels. A step that fails turns into that hull's row text, so the rest of the table
 * still comes out.
 */
#include "app/missions/mission_hulls.hpp"

#include <fmt/format.h>

#include <vector>

#include "app/readmodel/readmodel_types.hpp"
#include "app/web/html.hpp"
#include "core/cache.hpp"
#include "core/esi/esi.hpp"
#include "domain/text.hpp"

namespace kestrin::app {

namespace {

// Caps the skills named in a row: a pilot short of seven sees the first four.
constexpr std::size_t SHOWN_MISSING = 4;

// The class goes in unescaped, so callers pass fixed class names; hull and text may hold markup
// characters.
std::string hull_row(std::string_view hull, std::string_view cls, std::string_view text) {
  return fmt::format("<tr><td>{}</td><td class=\"{}\">{}</td></tr>", html_escape(hull), cls, html_escape(text));
}

}  // namespace

MissionHulls mission_hulls_table(const PilotSummary& summary) {
  MissionHulls out;
  out.listed = static_cast<std::int32_t>(MISSION_HULLS.size());
  const core::StaticCache cache = core::open_static_cache();
  std::optional<std::expected<core::EsiClient, std::string>> client;
  for (std::string_view hull : MISSION_HULLS) {
    const auto type = market_type_by_name(hull);
    if (!type) {
      out.rows +=
          fmt::format("<tr><td>{}</td><td class=\"muted\">Not in the local star map</td></tr>", html_escape(hull));
      continue;
    }
    // Made at the first hull with a known type, then kept. A failed attempt is kept too, so later
    // hulls repeat its error without another try.
    if (!client) client = core::public_esi();
    // Without a client nothing was asked: the row says why, not that nothing is published.
    if (!*client) {
      out.rows += hull_row(hull, "bad", with_cause("Skill requirements not read.", (*client).error()));
      continue;
    }
    std::vector<RequiredSkill> required;
    auto record = core::cached_static_get(cache, **client, fmt::format("/universe/types/{}", type->first));
    if (record) required = required_skills(*record);
    // This stop must come before the comparison: with no requirements nothing would be missing,
    // and the hull would count as flyable.
    if (required.empty()) {
      out.rows += hull_row(hull, "", "Skill requirements not published");
      continue;
    }
    std::vector<std::int64_t> ids;
    for (const auto& r : required) ids.push_back(r.skill_id);
    const TypeNameMap names = resolve_names(**client, ids);
    std::vector<std::string> missing;
    for (const auto& r : required) {
      auto have = summary.skill_levels.find(r.skill_id);
      // An untrained skill counts as missing, like one trained too low: level 4 against a required
      // 5 lists the skill with 5.
      if (have != summary.skill_levels.end() && have->second >= r.level) continue;
      auto name = names.find(r.skill_id);
      missing.push_back(fmt::format("{} {}", name != names.end() ? name->second : std::to_string(r.skill_id), r.level));
    }
    if (missing.empty()) {
      ++out.can_fly;
      out.rows += hull_row(hull, "good", "Can fly");
    } else {
      if (missing.size() > SHOWN_MISSING) missing.resize(SHOWN_MISSING);
      out.rows += hull_row(hull, "", domain::join(missing, ", "));
    }
  }
  return out;
}

std::string select_option(std::string_view value, std::string_view label, std::string_view selected) {
  return fmt::format("<option value=\"{}\"{}>{}</option>", html_escape(value), value == selected ? " selected" : "",
                     html_escape(label));
}

}  // namespace kestrin::app
