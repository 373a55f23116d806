/*
 * Raises standings by social skill levels, then decides whether an agent is open or which
 * corporation or faction standing is the best way in. Both decisions use the same formula, in
 * which each level closes an equal share of the gap to the ceiling. The sign of the raw standing
 * picks the skill, and blocking is also tested on the raw value, so no skill level lifts a block.
 */
#include "domain/agents.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace kestrin::domain {

namespace {

double at_level(double s, std::int32_t level) { return s + level * ((STANDING_CEILING - s) * STANDING_GAIN_PER_LEVEL); }

const char* skill_name_for(double standing, bool pirate) {
  if (standing < 0.0) return "Diplomacy";
  return pirate ? "Criminal Connections" : "Connections";
}

}  // namespace

double effective_standing(double standing, std::int32_t level) {
  // Levels outside the range count as its nearest end, so a bad level can't push the result beyond
  // what the skill allows.
  return at_level(standing, std::clamp(level, 0, MAX_SOCIAL_LEVEL));
}

std::optional<std::int32_t> needed_skill_level(double standing, double required) {
  // Searching upwards gives the lowest level that is enough: 0 when the bare standing already
  // meets the requirement, nothing when even the highest level falls short.
  for (std::int32_t level = 0; level <= MAX_SOCIAL_LEVEL; ++level) {
    if (at_level(standing, level) >= required) return level;
  }
  return std::nullopt;
}

std::int32_t social_level_for(double standing, bool pirate, const SocialSkills& skills) {
  // The branches must match skill_name_for, or the advice would name a different skill from the
  // one whose level was applied.
  if (standing < 0.0) return skills.diplomacy;
  return pirate ? skills.criminal_connections : skills.connections;
}

std::optional<AgentAccess> agent_standing_access(std::optional<double> agent, std::optional<double> corporation,
                                                 std::optional<double> faction, bool pirate, const SocialSkills& skills,
                                                 double required) {
  const std::array<std::pair<std::optional<double>, const char*>, 3> order = {
      {{agent, "agent"}, {corporation, "corporation"}, {faction, "faction"}}};
  std::optional<AgentAccess> best;
  bool blocked = false;
  for (const auto& [standing, source] : order) {
    if (!standing) continue;
    // One blocking standing closes the agent even when another source gives the best value, so the
    // flag is gathered over the whole loop and stored only once best is final.
    if (*standing <= BLOCKING_STANDING) blocked = true;
    const double effective = effective_standing(*standing, social_level_for(*standing, pirate, skills));
    // The strict comparison leaves ties with the earlier source: agent, then corporation, then
    // faction.
    if (!best || effective > best->effective) best = AgentAccess{effective, source, false, false};
  }
  if (!best) return std::nullopt;
  best->blocked = blocked;
  best->meets = required <= best->effective && !blocked;
  return best;
}

StandingAdvice best_standing_advice(const std::vector<Standing>& standings, const SocialSkills& skills,
                                    double required) {
  if (standings.empty()) return {"", "no corporation or faction standing yet", 0.0, false};
  struct Kept {
    const Standing* standing;
    double effective;
    std::optional<std::int32_t> needed;
  };
  std::vector<Kept> kept;
  for (const auto& s : standings) {
    // Here a blocking standing only drops its own entry, and the others can still be advised.
    if (s.standing <= BLOCKING_STANDING) continue;
    kept.push_back({&s, effective_standing(s.standing, social_level_for(s.standing, s.pirate, skills)),
                    needed_skill_level(s.standing, required)});
  }
  if (kept.empty()) return {"", "standing at or below -2.0 blocks level 4", 0.0, false};

  auto reached_note = [&](const Kept& k) {
    return fmt::format("{} {} reaches {:.1f} with {}", skill_name_for(k.standing->standing, k.standing->pirate),
                       k.needed.value_or(0), required, k.standing->name);
  };

  std::vector<Kept> now;
  std::copy_if(kept.begin(), kept.end(), std::back_inserter(now),
               [&](const Kept& k) { return k.effective >= required; });
  if (!now.empty()) {
    // The stable sort keeps the caller's order among equal values, so the advice doesn't vary
    // between runs.
    std::stable_sort(now.begin(), now.end(), [](const Kept& a, const Kept& b) { return a.effective > b.effective; });
    return {now.front().standing->name, reached_note(now.front()), now.front().effective, true};
  }
  std::vector<Kept> later;
  std::copy_if(kept.begin(), kept.end(), std::back_inserter(later), [](const Kept& k) { return k.needed.has_value(); });
  if (!later.empty()) {
    std::stable_sort(later.begin(), later.end(), [](const Kept& a, const Kept& b) {
      // The fewest levels win before the highest value: needing level 3 with 4.1 now comes ahead
      // of needing level 4 with 4.6.
      if (*a.needed != *b.needed) return *a.needed < *b.needed;
      return a.effective > b.effective;
    });
    return {later.front().standing->name, reached_note(later.front()), later.front().effective, false};
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
    // No level is enough for any entry here, so they are ranked by what the highest level would
    // give, while the value returned is still the one at the current skills.
    return at_level(a.standing->standing, MAX_SOCIAL_LEVEL) > at_level(b.standing->standing, MAX_SOCIAL_LEVEL);
  });
  return {kept.front().standing->name, "level 5 still short", kept.front().effective, false};
}

}  // namespace kestrin::domain
