/*
 * Checks the calculations behind a manufacturing job: structure bonuses, job time, full cost,
 * research time, the sorting of pilots and blueprints, and lookups by ship group and ore name. The
 * structure bonus feeds into the cost context, so its material and cost factors reach the
 * quantities and the job fee. The sorting functions return a negative, zero or positive number and
 * leave ties to the caller, which is why the tests use a stable sort.
 */
#include "domain/industry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace kestrin::domain {
namespace {

IndustryPilot named(std::string name, TrainedSkills skills = {}) {
  IndustryPilot p;
  p.name = std::move(name);
  p.skills = std::move(skills);
  return p;
}

OwnedBlueprint at(std::int32_t me, std::int32_t te) {
  OwnedBlueprint b;
  b.me = me;
  b.te = te;
  return b;
}

TEST(StructureBonus, FacilityRigsAndSecurity) {
  struct Case {
    const char* facility;
    const char* me_rig;
    const char* te_rig;
    double security;
    StructureBonus want;
  };
  // Rig bonuses grow as security falls: a t1 material rig gives 2% in high security and 2 * 2.1 =
  // 4.2% in null, and the t2 rig's 2.4% is multiplied by 1.9 at 0.3. Names must match exactly: an
  // unknown facility gets no bonus at all, while an unknown rig only loses its own part.
  const Case cases[] = {
      {"raitaru", "t1", "t1", 0.5, {0.9702, 0.68, 0.97}},
      {"sotiyo", "t2", "t2", 0.3, {0.944856, 0.3808, 0.95}},
      {"azbel", "none", "none", -0.2, {0.99, 0.8, 0.96}},
      {"npc", "t2", "t2", -1.0, {1, 1, 1}},
      {"Raitaru", "t1", "t1", 0.9, {1, 1, 1}},
      {"raitaru", "T1", "t3", 0.5, {0.99, 0.85, 0.97}},
      {"raitaru", "t1", "t1", 0.45, {0.9702, 0.68, 0.97}},                          // 0.45 is high security
      {"raitaru", "t1", "t1", 0.0, {0.99 * (1 - 0.042), 0.85 * (1 - 0.42), 0.97}},  // 0.0 is null
  };
  for (const auto& c : cases) {
    auto b = structure_bonus(c.facility, c.me_rig, c.te_rig, c.security);
    SCOPED_TRACE(std::string(c.facility) + " " + c.me_rig + " " + c.te_rig + " " + std::to_string(c.security));
    EXPECT_NEAR(b.material, c.want.material, 1e-12);
    EXPECT_NEAR(b.time, c.want.time, 1e-12);
    EXPECT_NEAR(b.cost, c.want.cost, 1e-12);
  }
}

TEST(ManufacturingTime, ClampsEfficiencyAndSkills) {
  // 3600 * 0.8 * 0.8 * 0.85 = 1958.4. Levels above the maximum give the same time, and negative
  // ones leave the base time unchanged.
  EXPECT_NEAR(manufacturing_time(3600, 20, 5, 5), 1958.4, 1e-9);
  EXPECT_NEAR(manufacturing_time(3600, 25, 7, 9), 1958.4, 1e-9);
  EXPECT_DOUBLE_EQ(manufacturing_time(3600, -3, -1, -2), 3600.0);
}

TEST(MaterialCost, QuantitiesPricesFeesAndHauling) {
  Blueprint bp;
  bp.product_id = 100;
  // A product quantity of 0 is read as one unit per run, as checked below.
  bp.product_qty = 0;
  bp.materials = {{34, 100}, {35, 1}, {36, 10}};
  CostContext ctx;
  ctx.buy_prices = {{34, 5.0}, {35, 0.0}};  // 35 priced 0, 36 not priced at all
  ctx.adjusted_prices = {{34, 4.0}, {35, 10.0}};
  ctx.volumes = {{34, 0.01}, {100, 10.0}};
  ctx.cost_index = 0.05;
  ctx.facility_tax = 0.01;
  ctx.sales_fee_rate = 0.05;
  ctx.per_jump = 1000.0;
  ctx.load_m3 = 100.0;
  ctx.collateral_cap = 1e6;
  ctx.own_per_m3 = 2.0;
  ctx.hub_jumps = 3;
  ctx.bonus = structure_bonus("raitaru", "t1", "t1", 0.5);

  auto cost = material_cost(bp, 10, 5000.0, ctx);
  ASSERT_EQ(cost.lines.size(), 3u);
  // 100 units * 0.9 for ME 10 * 0.9702 for the structure and rig is 87.318, and part of a unit
  // cannot be bought.
  EXPECT_EQ(cost.lines[0], (CostLine{34, 88, 5.0}));  // 87.32 rounded up
  EXPECT_EQ(cost.lines[1], (CostLine{35, 1, 0.0}));   // never below one unit
  EXPECT_EQ(cost.lines[2].quantity, 9);
  // A price of 0 counts as missing, just like no price, so the materials total of 440 covers only
  // type 34.
  EXPECT_EQ(cost.missing, (std::vector<std::int64_t>{35, 36}));
  EXPECT_EQ(cost.units_per_run, 1);
  EXPECT_DOUBLE_EQ(cost.materials, 440.0);
  // Uses the reduced quantity of 88; types without a known volume add nothing.
  EXPECT_NEAR(cost.haul_in, 88 * 0.01 * 2.0, 1e-12);
  // The fee is based on the blueprint's full quantities, 100 and 1, not the reduced ones. Type 36
  // has no adjusted price and adds nothing.
  EXPECT_NEAR(cost.job_fee, (0.05 + 0.01 + 0.04) * (100 * 4.0 + 10.0) * 0.97, 1e-9);
  // Courier share: the larger of 10/100 and 5000/1e6.
  EXPECT_NEAR(cost.haul_out, 2.0 * 10.0 + 3 * 1000.0 * 0.1, 1e-9);
  EXPECT_NEAR(cost.sale_fees, 250.0, 1e-9);
  EXPECT_DOUBLE_EQ(cost.revenue, 5000.0);

  // ME above 10 counts as 10, below 0 as 0.
  EXPECT_EQ(material_cost(bp, 15, 5000.0, ctx).lines, cost.lines);
  EXPECT_EQ(material_cost(bp, -4, 5000.0, ctx).lines, material_cost(bp, 0, 5000.0, ctx).lines);
}

TEST(OreShare, AllSomeOrNone) {
  const std::vector<CostLine> lines = {{34, 10, 5.0}, {35, 5, 10.0}};
  // No lines at all must not count as everything being covered.
  EXPECT_EQ(ore_share({}, {34}), (OreShare{false, 0.0}));
  EXPECT_EQ(ore_share(lines, {34, 35}), (OreShare{true, 1.0}));
  EXPECT_EQ(ore_share(lines, {}), (OreShare{false, 0.0}));
  // The share goes by value, not quantity: both lines are worth 50, so covering one gives 0.5.
  EXPECT_EQ(ore_share(lines, {34}), (OreShare{false, 0.5}));
  // An unpriced line outside the set leaves no valid share.
  EXPECT_EQ(ore_share({{34, 10, 5.0}, {99, 1, 0.0}}, {34}), (OreShare{false, 0.0}));
}

TEST(ResearchTime, LevelsStepsAndBonus) {
  EXPECT_NEAR(research_time(105, 0, 10, 1, 0), 441679.0, 1e-6);
  // A step of 2 turns 4 to 20 into levels 2 to 10, so the total lacks the first two levels' 355
  // seconds.
  EXPECT_NEAR(research_time(105, 4, 20, 2, 0.5), 441324.0 * 0.5, 1e-6);
  // The bonus is limited so that at least a tenth of the time remains, and a negative bonus counts
  // as none.
  EXPECT_NEAR(research_time(105, 0, 10, 1, 1.5), 441679.0 * 0.1, 1e-6);
  EXPECT_NEAR(research_time(105, 0, 10, 1, -1), 441679.0, 1e-6);
  EXPECT_EQ(research_time(105, 10, 10, 1, 0), 0.0);
  EXPECT_EQ(research_time(105, 8, 4, 1, 0), 0.0);
  EXPECT_EQ(research_time(105, 0, 10, 0, 0), 0.0);  // a step below 1 gives no time, no division
  // Each single level costs its own multiplier.
  for (int level = 0; level < 10; ++level) {
    // A base of 105 makes the scale 1, so the result equals the table entry itself.
    EXPECT_NEAR(research_time(105, level, level + 1, 1, 0), RESEARCH_LEVELS[level], 1e-6) << level;
  }
}

TEST(ResearchOrder, UnfinishedFirstThenNameThenMe) {
  const IndustryPilot ann = named("Ann");
  const IndustryPilot bo = named("Bo");
  const OwnedBlueprint done = at(10, 20);
  // TE 18 is still short of 20, so this counts as unfinished despite its full ME.
  const OwnedBlueprint almost = at(10, 18);
  const OwnedBlueprint low = at(2, 0);
  const OwnedBlueprint low_too = at(2, 4);
  // For one pilot the higher ME comes first, so Bo's ME 10 precedes his ME 2 entries, whose
  // different TE does not separate them. The entries hold pointers, so the pilots and blueprints
  // must outlive the list.
  std::vector<ResearchEntry> list = {{&ann, &done}, {&bo, &almost}, {&bo, &low}, {&bo, &low_too}, {&ann, &low}};
  std::stable_sort(list.begin(), list.end(), [](auto& a, auto& b) { return research_order(a, b) < 0; });
  EXPECT_EQ(list[0].pilot, &ann);
  EXPECT_EQ(list[0].blueprint, &low);
  EXPECT_EQ(list[1].blueprint, &almost);
  EXPECT_EQ(list[2].blueprint, &low);
  EXPECT_EQ(list[3].blueprint, &low_too);  // equal ones keep their order
  EXPECT_EQ(list[4].blueprint, &done);
}

TEST(Skills, LevelsSlotsAndPilotOrder) {
  const SkillIds ids = {
      {"Mass Production", 1}, {"Advanced Mass Production", 2}, {"Industry", 3}, {"Advanced Industry", 4}};
  const IndustryPilot a = named("A", {{1, 4}, {2, 1}, {3, 5}, {4, 2}});
  const IndustryPilot b = named("B", {{1, 5}, {2, 0}, {3, 3}, {4, 0}});
  const IndustryPilot c = named("C", {{1, 3}, {2, 3}, {3, 5}, {4, 5}});
  const IndustryPilot b_twin = named("B2", b.skills);

  EXPECT_EQ(skill_level(a, ids, "Industry"), 5);
  // A skill missing from the name map gives level 0 rather than an error.
  EXPECT_EQ(skill_level(a, ids, "Laboratory Operation"), 0);
  EXPECT_EQ(skill_level(a, {}, "Industry"), 0);
  EXPECT_EQ(skill_level(IndustryPilot{}, ids, "Industry"), 0);
  EXPECT_EQ(skill_slots(5, 5), 11);
  // Levels are held between 0 and 5 before being added to the one basic slot: 1 + 5 + 0 = 6.
  EXPECT_EQ(skill_slots(7, -2), 6);
  EXPECT_EQ(skill_slots(0, 0), 1);

  // C leads with 7 slots. A and the two B pilots have 6 each, so A's better industry skills
  // decide, and the identical B pilots keep their input order.
  std::vector<const IndustryPilot*> pilots = {&b_twin, &a, &b, &c};
  std::stable_sort(pilots.begin(), pilots.end(),
                   [&](const IndustryPilot* x, const IndustryPilot* y) { return pilot_order(*x, *y, ids) < 0; });
  std::vector<std::string> names;
  for (const auto* p : pilots) names.push_back(p->name);
  EXPECT_EQ(names, (std::vector<std::string>{"C", "A", "B2", "B"}));
}

TEST(PackagedShipVolume, ByGroupName) {
  struct Case {
    const char* category;
    const char* group;
    double volume;
    double want;
  };
  // A known group replaces the given volume, even 0, while other groups keep it. Battlecruiser
  // must not be taken for Cruiser, and the category must be exactly Ship, as the lower-case row
  // shows.
  const Case cases[] = {
      {"Ship", "Battlecruiser", 216000, 15000},
      {"Ship", "Cruiser", 0, 10000},
      {"Ship", "Freighter", 1.0e6, 1.0e6},
      {"ship", "Frigate", 28600, 28600},
      {"Module", "Frigate", 5, 5},
      {"Ship", "Expedition Frigate", 10, 2500},
      {"Ship", "Mining Barge", 1, 3750},
      {"Ship", "Blockade Runner", 3, 3},
      {"Ship", "Industrial Command Ship", 1, 20000},
      {"Ship", "Command Destroyer", 1, 5000},
      {"Ship", "Heavy Assault Cruiser", 1, 10000},
  };
  for (const auto& c : cases) EXPECT_EQ(packaged_ship_volume(c.category, c.group, c.volume), c.want) << c.group;
}

TEST(OreProcessingSkill, ByOreWord) {
  EXPECT_EQ(ore_processing_skill("Dark Ochre"), "Variegated Ore Processing");
  EXPECT_EQ(ore_processing_skill("Mercoxit"), "Mercoxit Ore Processing");
  // The ore word is found behind other words, so compressed and dense variants share the plain
  // ore's skill.
  EXPECT_EQ(ore_processing_skill("Compressed Dense Veldspar"), "Simple Ore Processing");
  EXPECT_EQ(ore_processing_skill("Tritanium"), std::nullopt);
  EXPECT_EQ(ore_processing_skill(""), std::nullopt);
}

}  // namespace
}  // namespace kestrin::domain
