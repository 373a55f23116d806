// The pilots of the PI scan (planetary skills and colonies from ESI) and the survey of their
// running extractors.
#include "app/pi/pi_pilots.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "app/pi/pi_scan.hpp"
#include "app/web/html.hpp"
#include "core/esi/esi.hpp"
#include "core/store.hpp"
#include "domain/json_read.hpp"

namespace kestrin::app {

namespace {

// Turns the stored characters into what the PI plan needs from ESI. read_pi_pilots takes each
// one's planetary skill levels and colonies; survey_extractors goes through the characters again,
// opens colony after colony and hands the readings of their pins to domain::survey_from_readings.
// Both skip characters that need a new login and look at the granted scopes before they ask. A
// failed call costs only the data it was for, and the loop goes on.
constexpr std::string_view SCOPE_SKILLS = "esi-skills.read_skills.v1";
constexpr std::string_view SCOPE_PLANETS = "esi-planets.manage_planets.v1";

bool has_pi_scope(const core::Character& c, std::string_view scope) {
  return std::find(c.scopes.begin(), c.scopes.end(), scope) != c.scopes.end();
}

// A skill the static data lacks and one missing from the pilot's list both count as 0. The clamp
// also keeps a negative level from wrapping when read_pi_pilots casts the result to unsigned.
std::int64_t level_of(const std::map<std::int64_t, std::int64_t>& levels, const std::optional<std::int64_t>& id) {
  if (!id) return 0;
  auto it = levels.find(*id);
  return it == levels.end() ? 0 : std::clamp<std::int64_t>(it->second, 0, 5);
}

std::string text_of(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::vector<PiPilot> read_pi_pilots(const PiSkillIds& skills, std::vector<std::string>& notes) {
  std::vector<PiPilot> pilots;
  auto store = core::open_characters();
  // A store that doesn't open gives an empty list without a note.
  if (!store) return pilots;
  for (const auto& c : core::list_characters(*store)) {
    if (c.needs_relogin) continue;
    set_pi_status(fmt::format("Reading {}…", c.name));
    auto client = core::character_esi(c.character_id);
    if (!client) {
      notes.push_back(with_cause(fmt::format("{} skills and colonies:", c.name), client.error(), c.name));
      continue;
    }
    std::map<std::int64_t, std::int64_t> levels;
    // Without the scope `levels` stays empty and no note is written, so the pilot is read as
    // untrained.
    if (has_pi_scope(c, SCOPE_SKILLS)) {
      if (auto answer = core::esi_get(*client, fmt::format("/characters/{}/skills", c.character_id))) {
        const auto& body = **answer;
        if (auto it = body.is_object() ? body.find("skills") : body.end(); it != body.end() && it->is_array())
          for (const auto& s : *it)
            levels[domain::json_i64(s, "skill_id")] = domain::json_i64(s, "trained_skill_level");
      } else {
        // Planned as untrained: fewer planets and a lower command center than the pilot has.
        notes.push_back(fmt::format("{} skills: {}", c.name, core::fmt_esi_error(answer.error())));
      }
    }
    PiPilot p;
    p.name = c.name;
    p.character_id = c.character_id;
    p.cc_level = static_cast<std::uint64_t>(level_of(levels, skills.command_center_upgrades));
    p.cce_level = static_cast<std::uint8_t>(level_of(levels, skills.customs_code_expertise));
    // One planet needs no training: level 0 gives 1 slot, level 4 gives 5, and the clamp in
    // level_of caps it at 6.
    p.planet_slots = 1 + static_cast<std::uint64_t>(level_of(levels, skills.interplanetary_consolidation));
    if (has_pi_scope(c, SCOPE_PLANETS)) {
      auto answer = core::esi_get(*client, fmt::format("/characters/{}/planets", c.character_id));
      if (!answer) {
        notes.push_back(fmt::format("{} colonies: {}", c.name, core::fmt_esi_error(answer.error())));
      } else if ((*answer)->is_array()) {
        for (const auto& e : **answer)
          p.colonies.push_back({"", text_of(e, "planet_type"), domain::json_i64(e, "planet_id"),
                                domain::json_i64(e, "upgrade_level"), domain::json_i64(e, "num_pins")});
      }
    }
    // Reached even when the skills or colonies call failed. Such a pilot stays in the list, but
    // with cc_level 0 rank_and_plan gives it no planet.
    pilots.push_back(std::move(p));
  }
  return pilots;
}

ExtractorSurvey survey_extractors(std::vector<std::string>& notes) {
  set_pi_status("Reading your extractors…");
  std::vector<domain::ExtractorReading> readings;
  auto store = core::open_characters();
  if (!store) return {};
  for (const auto& c : core::list_characters(*store)) {
    if (c.needs_relogin || !has_pi_scope(c, SCOPE_PLANETS)) continue;
    auto client = core::character_esi(c.character_id);
    if (!client) {
      notes.push_back(with_cause(fmt::format("{} extractors:", c.name), client.error(), c.name));
      continue;
    }
    auto planets = core::esi_get(*client, fmt::format("/characters/{}/planets", c.character_id));
    if (!planets || !(*planets)->is_array()) continue;
    for (const auto& e : **planets) {
      const std::int64_t system = domain::json_i64(e, "solar_system_id");
      const std::int64_t planet = domain::json_i64(e, "planet_id");
      // The pins are read from the colony's own answer, so each colony costs one more request. The
      // system id comes from the list entry and travels with each reading, as the survey is kept
      // by system.
      auto details = core::esi_get(*client, fmt::format("/characters/{}/planets/{}", c.character_id, planet));
      if (!details) {
        notes.push_back(fmt::format("{} colony {}: {}", c.name, planet, core::fmt_esi_error(details.error())));
        continue;
      }
      const auto& body = **details;
      auto pins = body.is_object() ? body.find("pins") : body.end();
      if (pins == body.end() || !pins->is_array()) continue;
      for (const auto& pin : *pins) {
        // A pin without a reading gives an empty optional and adds nothing.
        if (auto r = domain::extractor_reading(pin, system)) readings.push_back(*r);
      }
    }
  }
  return domain::survey_from_readings(readings);
}

}  // namespace kestrin::app
