#pragma once
// Standing arithmetic of mission agents: effective standing with the social skills, whether a
// pilot's standings open one agent, and the roster's advice on the best standing to work on.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrin::domain {

inline constexpr double STANDING_CEILING = 10.0;
inline constexpr double STANDING_GAIN_PER_LEVEL = 0.04;
inline constexpr std::int32_t MAX_SOCIAL_LEVEL = 5;
inline constexpr double BLOCKING_STANDING = -2.0;  // at or below blocks

struct Standing {
  std::string name;
  double standing = 0.0;
  bool pirate = false;
};

struct SocialSkills {
  std::int32_t connections = 0;
  std::int32_t diplomacy = 0;
  std::int32_t criminal_connections = 0;
};

struct AgentAccess {
  double effective = 0.0;
  const char* source = "agent";  // "agent", "corporation" or "faction"
  bool meets = false;
  bool blocked = false;
};

struct StandingAdvice {
  std::string name;
  std::string note;
  double effective = 0.0;
  bool reachable = false;
};

// s + L * (10 - s) * 0.04 with L clamped to 0..5.
double effective_standing(double standing, std::int32_t level);
// The smallest level 0..5 that brings the standing to `required`; nothing when 5 falls short.
std::optional<std::int32_t> needed_skill_level(double standing, double required);
// The skill level that applies to a standing: Diplomacy below 0, else (Criminal) Connections.
std::int32_t social_level_for(double standing, bool pirate, const SocialSkills& skills);

// Nothing when all three standings are absent.
std::optional<AgentAccess> agent_standing_access(std::optional<double> agent, std::optional<double> corporation,
                                                 std::optional<double> faction, bool pirate, const SocialSkills& skills,
                                                 double required);
// Over corporation and faction standings; ties keep the input order.
StandingAdvice best_standing_advice(const std::vector<Standing>& standings, const SocialSkills& skills,
                                    double required);

}  // namespace kestrin::domain
