/*
 * Turns a typed faction name into fitting advice by way of one constant table. The look-up
 * lower-cases the text and walks the table row by row, returning a pointer into it or null. The
 * advice builder takes a found row, so callers must handle null first, and maps its damage types
 * to hardeners, missiles and drones through exact, case-sensitive comparisons.
 */
#include "domain/missions.hpp"

#include "domain/text.hpp"
#include "domain/unicode_case.hpp"

namespace kestrin::domain {

// Row order matters to the look-up, and the damage order inside a row matters to the advice, which
// reads only the first two entries. Damage names must be spelled exactly as the mapping functions
// below compare them.
const std::vector<FactionProfile> NPC_FACTIONS = {
    {"Angel Cartel", {"Explosive", "Kinetic"}, {"Explosive", "Kinetic"}},
    {"Blood Raiders", {"EM", "Thermal"}, {"EM", "Thermal"}},
    {"Guristas", {"Kinetic", "Thermal"}, {"Kinetic", "Thermal"}},
    {"Sansha's Nation", {"EM", "Thermal"}, {"EM", "Thermal"}},
    {"Serpentis", {"Thermal", "Kinetic"}, {"Thermal", "Kinetic"}},
    {"Rogue Drones", {"Explosive", "Kinetic", "EM", "Thermal"}, {"EM", "Thermal"}},
    {"Mordu's Legion", {"Kinetic", "Thermal"}, {"Kinetic", "Thermal"}},
    {"Mercenaries", {"Kinetic", "Thermal"}, {"Kinetic", "Thermal"}},
    {"Amarr Empire", {"EM", "Thermal"}, {"EM", "Thermal"}},
    {"Ammatar Mandate", {"EM", "Thermal"}, {"EM", "Thermal"}},
    {"Khanid Kingdom", {"EM", "Thermal"}, {"EM", "Thermal"}},
    {"Caldari State", {"Kinetic", "Thermal"}, {"Kinetic", "Thermal"}},
    {"Gallente Federation", {"Thermal", "Kinetic"}, {"Thermal", "Kinetic"}},
    {"Minmatar Republic", {"Explosive", "Kinetic"}, {"Explosive", "Kinetic"}},
    {"Thukker Tribe", {"Explosive", "Thermal"}, {"Explosive", "Thermal"}},
};

namespace {

std::string_view missile_for(std::string_view type) {
  if (type == "EM") return "Mjolnir";
  if (type == "Thermal") return "Inferno";
  if (type == "Kinetic") return "Scourge";
  if (type == "Explosive") return "Nova";
  return "";
}

std::string_view drones_for(std::string_view type) {
  if (type == "Explosive") return "Minmatar drones (Warrior, Valkyrie, Berserker)";
  if (type == "Kinetic") return "Caldari drones (Hornet, Vespa, Wasp)";
  if (type == "Thermal") return "Gallente drones (Hobgoblin, Hammerhead, Ogre)";
  if (type == "EM") return "Amarr drones (Acolyte, Infiltrator, Praetor)";
  return "";
}

}  // namespace

const FactionProfile* faction_profile(std::string_view text) {
  const std::string lower = to_lower_unicode(text);
  for (const auto& row : NPC_FACTIONS) {
    const std::string name = to_lower_unicode(row.name);
    // Both tests run on one row before the next, so an earlier row's stem would win over a later
    // row's exact name.
    if (name == lower) return &row;
    auto words = split_unicode_whitespace(name);
    if (words.empty()) continue;
    std::string_view stem = words.front();
    while (!stem.empty() && (stem.back() == 's' || stem.back() == '\'')) stem.remove_suffix(1);
    // "sansha's" is cut to "sansha", so "Sansha Nation" still matches. An empty stem must be
    // skipped because it would be a prefix of every text.
    if (!stem.empty() && lower.starts_with(stem)) return &row;
  }
  return nullptr;
}

FactionAdvice faction_damage_advice(const FactionProfile& profile) {
  FactionAdvice advice;
  advice.name = std::string(profile.name);
  for (std::size_t i = 0; i < profile.deals.size() && i < 2; ++i) {
    advice.tank.push_back(std::string(profile.deals[i]) + " hardener");
  }
  std::vector<std::string> missiles;
  // Rogue Drones, weak to EM then Thermal, give "Mjolnir (EM), Inferno (Thermal)" and the Amarr
  // drones.
  for (std::size_t i = 0; i < profile.weak_to.size() && i < 2; ++i) {
    missiles.push_back(std::string(missile_for(profile.weak_to[i])) + " (" + std::string(profile.weak_to[i]) + ")");
  }
  advice.missiles = join(missiles, ", ");
  if (!profile.weak_to.empty()) advice.drones = std::string(drones_for(profile.weak_to.front()));
  return advice;
}

}  // namespace kestrin::domain
