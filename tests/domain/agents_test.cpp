// Effective standing, the access test of one agent and the roster's standing advice.
#include "domain/agents.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrin::domain {
namespace {

TEST(EffectiveStanding, FormulaClampsAndNeededLevels) {
  // Each level closes 4% of the gap to 10. From -1.0 the gap is 11, so five levels add 2.2 and
  // give 1.2. Levels outside 0 to 5 are clamped, as the next two checks show.
  EXPECT_DOUBLE_EQ(effective_standing(-1.0, 5), -1.0 + 5 * (11 * 0.04));
  EXPECT_DOUBLE_EQ(effective_standing(3.0, 9), effective_standing(3.0, 5));
  EXPECT_DOUBLE_EQ(effective_standing(3.0, -4), 3.0);
  EXPECT_EQ(needed_skill_level(5.0, 5.0), 0);
  // Level 4 gives 3.8 + 4 * 0.248 = 4.792, still short; level 5 gives 5.04. From 3.6 even level 5
  // stops at 4.88, hence no level at all.
  EXPECT_EQ(needed_skill_level(3.8, 5.0), 5);
  EXPECT_EQ(needed_skill_level(3.6, 5.0), std::nullopt);
  EXPECT_EQ(needed_skill_level(3.0, 5.0), std::nullopt);
}

TEST(AgentAccess, BlockingAndSources) {
  const SocialSkills none;
  EXPECT_FALSE(agent_standing_access(std::nullopt, std::nullopt, std::nullopt, false, none, 5.0));

  // The standings go in as agent, corporation, faction; the highest effective one decides and
  // names the source.
  auto faction = agent_standing_access(std::nullopt, 4.0, 6.0, false, none, 5.0);
  ASSERT_TRUE(faction);
  EXPECT_DOUBLE_EQ(faction->effective, 6.0);
  EXPECT_STREQ(faction->source, "faction");
  EXPECT_TRUE(faction->meets);

  // One standing at or below -2.0 blocks access even when another is high enough. The effective
  // value still reports the best one, 9.0.
  auto blocked = agent_standing_access(-2.5, 9.0, std::nullopt, false, none, 5.0);
  ASSERT_TRUE(blocked);
  EXPECT_TRUE(blocked->blocked);
  EXPECT_FALSE(blocked->meets);
  EXPECT_DOUBLE_EQ(blocked->effective, 9.0);

  EXPECT_TRUE(agent_standing_access(-2.0, 9.0, std::nullopt, false, none, 5.0)->blocked);
  EXPECT_FALSE(agent_standing_access(-1.99, 9.0, std::nullopt, false, none, 5.0)->blocked);

  // A tie keeps the earlier standing; a pirate agent's standings use Criminal Connections.
  EXPECT_STREQ(agent_standing_access(6.0, 6.0, 6.0, false, none, 5.0)->source, "agent");
  // With level 5 the 3.8 becomes 5.04, but only when the pirate flag is set; otherwise it stays
  // 3.8.
  SocialSkills crim;
  crim.criminal_connections = 5;
  EXPECT_TRUE(agent_standing_access(std::nullopt, 3.8, std::nullopt, true, crim, 5.0)->meets);
  EXPECT_FALSE(agent_standing_access(std::nullopt, 3.8, std::nullopt, false, crim, 5.0)->meets);
}

TEST(StandingAdvice, ChoosesReachableThenClosest) {
  SocialSkills none;
  EXPECT_EQ(best_standing_advice({}, none, 5.0).note, "no corporation or faction standing yet");
  EXPECT_EQ(best_standing_advice({{"Blocked", -2.0, false}}, none, 5.0).note,
            "standing at or below -2.0 blocks level 4");

  // Both corporations already meet 5.0, and the tie goes to the one listed first.
  auto now = best_standing_advice({{"Low", 1.0, false}, {"Corp A", 5.0, false}, {"Corp B", 5.0, false}}, none, 5.0);
  EXPECT_TRUE(now.reachable);
  EXPECT_EQ(now.name, "Corp A");
  EXPECT_EQ(now.note, "Connections 0 reaches 5.0 with Corp A");

  // Near needs level 3 (4.5 + 3 * 0.22 = 5.16), Far needs level 5, so the smaller step wins.
  auto later = best_standing_advice({{"Far", 3.8, false}, {"Near", 4.5, false}}, none, 5.0);
  EXPECT_FALSE(later.reachable);
  EXPECT_EQ(later.name, "Near");
  EXPECT_EQ(later.note, "Connections 3 reaches 5.0 with Near");

  // A negative standing is raised by Diplomacy: level 2 gives about -1.03, level 3 about -0.55.
  auto dip = best_standing_advice({{"Hostile", -1.99, false}}, SocialSkills{0, 5, 0}, -1.0);
  EXPECT_EQ(dip.note, "Diplomacy 3 reaches -1.0 with Hostile");

  SocialSkills two;
  two.connections = 2;
  // Even at level 5 these reach only 2.8 and 3.6, so the closer one is named. Its effective value
  // uses the trained level 2: 2.64.
  auto short_ = best_standing_advice({{"Corp", 1.0, false}, {"Faction", 2.0, false}}, two, 5.0);
  EXPECT_EQ(short_.name, "Faction");
  EXPECT_EQ(short_.note, "level 5 still short");
  EXPECT_DOUBLE_EQ(short_.effective, effective_standing(2.0, 2));
  EXPECT_FALSE(short_.reachable);
}

}  // namespace
}  // namespace kestrin::domain
