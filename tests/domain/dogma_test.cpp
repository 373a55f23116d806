// The modifier engine: which effects are in force, whom each modifier kind reaches, the order
// of operations, the stacking penalty, cycles; and the modifier lists and name lookup of the
// tables it reads.
#include <gtest/gtest.h>

#include <cmath>

#include "domain/dogma.hpp"

namespace kestrin::domain {
namespace {

// Types of the small fits below.
constexpr std::int64_t SHIP = 10, MOD_A = 20, MOD_B = 21, MOD_C = 22, CHARGE = 30, DRONE = 40, SKILL = 50, SKILL_2 = 51;
constexpr std::int64_t TARGET = 500, STACKING = 501;  // a stackable and a non-stackable ship attribute
constexpr std::int64_t SOURCE = 600;                  // the value each source item contributes

Modifier mod(std::string domain, std::string func, std::int64_t modified, std::int64_t op,
             std::optional<std::int64_t> skill = std::nullopt, std::optional<std::int64_t> group = std::nullopt,
             std::int64_t modifying = SOURCE) {
  return Modifier{std::move(domain), std::move(func), modified, modifying, op, group, skill};
}

// A builder with the fit's types and their groups and categories; effects are added per test.
struct Tables {
  DogmaTablesBuilder b;
  std::int64_t next_effect = 1000;
  Tables() {
    b.type_info(SHIP, "Ship", 25, 6);
    b.type_info(MOD_A, "Module A", 60, 7);
    b.type_info(MOD_B, "Module B", 60, 7);
    b.type_info(MOD_C, "Module C", 61, 7);
    b.type_info(CHARGE, "Charge", 83, 8);
    b.type_info(DRONE, "Drone", 100, 18);
    b.type_info(SKILL, "Skill", 255, 16);
    b.type_info(SKILL_2, "Other Skill", 255, 16);
    b.attr(TARGET, DogmaAttr{0.0, true, true});
    b.attr(STACKING, DogmaAttr{0.0, false, true});
    b.type_attr(SHIP, TARGET, 10);
    b.type_attr(SHIP, STACKING, 10);
  }
  // Gives the type one effect of that category holding the modifiers.
  void effect(std::int64_t type, std::int64_t category, std::vector<Modifier> modifiers) {
    b.effect(next_effect, DogmaEffect{category, std::move(modifiers)});
    b.type_effect(type, next_effect++);
  }
  DogmaTables build() { return std::move(b).build(); }
};

FitInput fit_of(std::vector<FitModule> modules, SkillsById skills = {}, std::vector<std::int64_t> drones = {}) {
  FitInput in;
  in.ship_type = SHIP;
  in.modules = std::move(modules);
  in.skills = std::move(skills);
  for (auto d : drones) in.drones.emplace_back(d, true);
  return in;
}

TEST(DogmaEngine, EffectCategoriesByState) {
  Tables t;
  t.b.type_attr(MOD_A, SOURCE, 1);
  t.effect(MOD_A, 0, {mod("shipID", "ItemModifier", TARGET, 2)});
  t.effect(MOD_A, 1, {mod("shipID", "ItemModifier", TARGET, 2, {}, {}, 601)});
  t.effect(MOD_A, 4, {mod("shipID", "ItemModifier", TARGET, 2, {}, {}, 602)});
  t.effect(MOD_A, 5, {mod("shipID", "ItemModifier", TARGET, 2, {}, {}, 603)});
  t.effect(MOD_A, 3, {mod("shipID", "ItemModifier", TARGET, 2, {}, {}, 604)});  // never in force
  t.b.type_attr(MOD_A, 601, 10);
  t.b.type_attr(MOD_A, 602, 100);
  t.b.type_attr(MOD_A, 603, 1000);
  t.b.type_attr(MOD_A, 604, 10000);
  const DogmaTables tables = t.build();
  // base 10 + always 1, active 10, online 100, overloaded 1000
  const std::pair<std::uint8_t, double> cases[] = {{0, 11}, {1, 111}, {2, 121}, {3, 1121}};
  for (auto [state, want] : cases) {
    auto ctx = apply_modifiers(tables, fit_of({{MOD_A, state, {}}}));
    EXPECT_EQ(attribute_value(ctx, SHIP_ITEM, TARGET), want) << int(state);
  }
}

TEST(DogmaEngine, OperationsApplyInTheirFixedOrder) {
  Tables t;
  // One source attribute per operation, applied to ship attribute TARGET (base 10).
  const std::pair<std::int64_t, double> ops[] = {{7, 3},  {6, 50}, {5, 2}, {4, 3},    {3, 5},
                                                 {2, 10}, {1, 4},  {0, 2}, {-1, 100}, {9, 1e9}};
  std::vector<Modifier> list;
  for (auto [op, value] : ops) {
    const std::int64_t attr = 700 + op;
    t.b.type_attr(MOD_A, attr, value);
    if (op != 7) list.push_back(mod("shipID", "ItemModifier", TARGET, op, {}, {}, attr));
  }
  t.effect(MOD_A, 0, list);
  // Two assignments on STACKING from two modules: the one found last wins; a division by 0
  // changes nothing.
  t.b.type_attr(MOD_B, 707, 3);
  t.b.type_attr(MOD_B, 800, 0);
  t.effect(MOD_A, 0, {mod("shipID", "ItemModifier", STACKING, 7, {}, {}, 706)});
  t.effect(MOD_B, 0,
           {mod("shipID", "ItemModifier", STACKING, 7, {}, {}, 707),
            mod("shipID", "ItemModifier", STACKING, 1, {}, {}, 800),
            mod("shipID", "ItemModifier", STACKING, 5, {}, {}, 800)});
  const DogmaTables tables = t.build();
  auto ctx = apply_modifiers(tables, fit_of({{MOD_A, 1, {}}, {MOD_B, 1, {}}}));
  // 100, *2, /4, +10, -5, *3, /2, *(1 + 50/100); operation 9 ignored
  EXPECT_DOUBLE_EQ(attribute_value(ctx, SHIP_ITEM, TARGET), ((100.0 * 2 / 4 + 10 - 5) * 3 / 2) * 1.5);
  EXPECT_EQ(attribute_value(ctx, SHIP_ITEM, STACKING), 3);
}

TEST(DogmaEngine, TargetsOfEachModifierKind) {
  Tables t;
  t.b.type_attr(MOD_A, SOURCE, 1);
  t.b.type_attr(CHARGE, SOURCE, 1);
  t.b.type_attr(SKILL, SOURCE, 1);
  t.b.type_attr(MOD_A, 182, SKILL);  // modules A and the drone require SKILL
  t.b.type_attr(DRONE, 183, SKILL);
  t.b.type_attr(MOD_C, 184, SKILL_2);
  t.effect(MOD_A, 0,
           {mod("otherID", "ItemModifier", 901, 2), mod("itemID", "ItemModifier", 902, 2),
            mod("charID", "ItemModifier", 903, 2), mod("shipID", "LocationModifier", 904, 2),
            mod("charID", "LocationModifier", 905, 2), mod("shipID", "LocationGroupModifier", 906, 2, {}, 61),
            mod("shipID", "LocationGroupModifier", 907, 2), mod("droneID", "ItemModifier", 908, 2),
            mod("shipID", "UnknownModifier", 909, 2)});
  t.effect(CHARGE, 0, {mod("otherID", "ItemModifier", 910, 2)});
  t.effect(SKILL, 0,
           {mod("shipID", "LocationRequiredSkillModifier", 911, 2, -1),
            mod("charID", "OwnerRequiredSkillModifier", 912, 2, -1),
            mod("charID", "LocationRequiredSkillModifier", 913, 2, -1),
            mod("shipID", "LocationRequiredSkillModifier", 914, 2, SKILL_2),
            mod("shipID", "LocationRequiredSkillModifier", 915, 2)});
  const DogmaTables tables = t.build();
  // Items: 0 pilot, 1 ship, 2 module A (charged), 3 module A, 4 module C, 5 charge, 6 skill, 7 drone
  auto ctx = apply_modifiers(tables, fit_of({{MOD_A, 1, CHARGE}, {MOD_A, 1, {}}, {MOD_C, 1, {}}},
                                            {{SKILL, 5}, {SKILL_2, 0}}, {DRONE}));
  ASSERT_EQ(ctx.items().size(), 8u);
  EXPECT_EQ(ctx.items()[5].kind, ItemKind::Charge);
  EXPECT_EQ(ctx.items()[5].module, 2u);
  EXPECT_EQ(ctx.items()[6].kind, ItemKind::Skill);  // SKILL_2 at level 0 makes no item
  EXPECT_EQ(ctx.items()[7].kind, ItemKind::Drone);

  struct Case {
    std::int64_t attr;
    std::vector<double> by_item;  // the attribute's value on items 0..7
  };
  const Case cases[] = {
      {901, {0, 0, 0, 0, 0, 1, 0, 0}},  // "otherID" of a charged module: its charge; uncharged: nothing
      {902, {0, 0, 1, 1, 0, 0, 0, 0}}, {903, {2, 0, 0, 0, 0, 0, 0, 0}},
      {904, {0, 0, 2, 2, 2, 2, 0, 0}},                                   // every module and charge, twice over
      {905, {0, 0, 0, 0, 0, 0, 0, 0}},                                   // a location other than the ship: nothing
      {906, {0, 0, 0, 0, 2, 0, 0, 0}}, {907, {0, 0, 0, 0, 0, 0, 0, 0}},  // no group named
      {908, {0, 0, 0, 0, 0, 0, 0, 0}}, {909, {0, 0, 0, 0, 0, 0, 0, 0}},
      {910, {0, 0, 1, 0, 0, 0, 0, 0}},                                   // "otherID" of a charge: its module
      {911, {0, 0, 1, 1, 0, 0, 0, 0}},                                   // modules and charges requiring the skill
      {912, {0, 0, 1, 1, 0, 0, 0, 1}},                                   // ... and drones
      {913, {0, 0, 0, 0, 0, 0, 0, 0}}, {914, {0, 0, 0, 0, 1, 0, 0, 0}},  // a skill named by id
      {915, {0, 0, 0, 0, 0, 0, 0, 0}},                                   // no skill named
  };
  for (const auto& c : cases) {
    for (std::size_t i = 0; i < c.by_item.size(); ++i) {
      EXPECT_EQ(attribute_value(ctx, i, c.attr), c.by_item[i]) << "attribute " << c.attr << ", item " << i;
    }
  }
  EXPECT_TRUE(requires_skill(ctx, 2, SKILL));
  EXPECT_FALSE(requires_skill(ctx, 4, SKILL));
  EXPECT_THROW(attribute_value(ctx, 8, TARGET), std::out_of_range);
}

TEST(DogmaEngine, SkillLevelIsTheTrainedLevel) {
  Tables t;
  t.b.type_attr(SKILL, 441, -2);
  t.b.type_attr(SKILL, SOURCE, 100);
  t.effect(SKILL, 0,
           {mod("itemID", "ItemModifier", 441, 0, {}, {}, SKILL_LEVEL_ATTR),
            mod("itemID", "ItemModifier", SKILL_LEVEL_ATTR, 2)});
  const DogmaTables tables = t.build();
  auto ctx = apply_modifiers(tables, fit_of({}, {{SKILL, 4}}));
  ASSERT_EQ(ctx.items()[2].kind, ItemKind::Skill);
  EXPECT_EQ(attribute_value(ctx, 2, SKILL_LEVEL_ATTR), 4);  // the +100 aimed at it changes nothing
  EXPECT_EQ(attribute_value(ctx, 2, 441), -8);
}

TEST(DogmaEngine, StackingPenaltyOnlyForModulesOnNonStackableAttributes) {
  const double w1 = std::exp(-std::pow(1 / 2.67, 2));
  struct Case {
    const char* what;
    std::int64_t attr;
    std::vector<double> module_percents;  // one module per entry, operation 6 on the ship
    bool from_skills;                     // the same -20 % twice from two skills instead
    bool from_ship_and_charge;            // -20 % from the hull and from a charge
    double want;
  };
  const Case cases[] = {
      {"two modules, lowering", STACKING, {-20, -20}, false, false, 10 * 0.8 * (1 + (0.8 - 1) * w1)},
      {"stackable attribute", TARGET, {-20, -20}, false, false, 10 * 0.8 * 0.8},
      {"skills", STACKING, {}, true, false, 10 * 0.8 * 0.8},
      {"ship and charge", STACKING, {}, false, true, 10 * 0.8 * 0.8},
      {"raising and lowering apart",
       STACKING,
       {20, -10, 50, -20},
       false,
       false,
       10 * (1.5 * (1 + 0.2 * w1)) * (0.8 * (1 - 0.1 * w1))},
  };
  for (const auto& c : cases) {
    Tables t;
    std::vector<FitModule> modules;
    std::int64_t type = 3000;
    for (double pct : c.module_percents) {
      t.b.type_info(type, "Mod " + std::to_string(type), 60, 7);
      t.b.type_attr(type, SOURCE, pct);
      t.effect(type, 0, {mod("shipID", "ItemModifier", c.attr, 6)});
      modules.push_back({type++, 1, {}});
    }
    SkillsById skills;
    if (c.from_skills) {
      for (std::int64_t s : {SKILL, SKILL_2}) {
        t.b.type_attr(s, SOURCE, -20);
        t.effect(s, 0, {mod("shipID", "ItemModifier", c.attr, 6)});
        skills.set(s, 1);
      }
    }
    if (c.from_ship_and_charge) {
      t.b.type_attr(SHIP, SOURCE, -20);
      t.effect(SHIP, 0, {mod("itemID", "ItemModifier", c.attr, 6)});
      t.b.type_attr(CHARGE, SOURCE, -20);
      t.effect(CHARGE, 0, {mod("shipID", "ItemModifier", c.attr, 6)});
      modules.push_back({MOD_A, 1, CHARGE});
    }
    const DogmaTables tables = t.build();
    auto ctx = apply_modifiers(tables, fit_of(modules, skills));
    EXPECT_NEAR(attribute_value(ctx, SHIP_ITEM, c.attr), c.want, 1e-12) << c.what;
  }
}

TEST(DogmaEngine, ModifierCyclesAreCut) {
  Tables t;
  t.b.type_attr(MOD_A, 950, 2);
  t.effect(MOD_A, 0, {mod("shipID", "ItemModifier", 951, 0, {}, {}, 950)});
  t.effect(SHIP, 0, {mod("itemID", "ItemModifier", 950, 0, {}, {}, 951)});
  // The module's 950 <- the ship's 951 and the ship's 951 <- the module's 950 would loop.
  t.effect(MOD_A, 0, {mod("itemID", "ItemModifier", 950, 0, {}, {}, 952)});
  t.effect(SHIP, 0, {mod("shipID", "LocationModifier", 952, 2, {}, {}, 951)});
  const DogmaTables tables = t.build();
  auto ctx = apply_modifiers(tables, fit_of({{MOD_A, 1, {}}}));
  const double v = attribute_value(ctx, 2, 950);
  EXPECT_TRUE(std::isfinite(v));
  EXPECT_EQ(attribute_value(ctx, 2, 950), v);  // cached
}

TEST(DogmaTables, ModifierListsAndNameLookup) {
  EXPECT_EQ(parse_modifier_list(R"( [{"domain":"shipID","func":"ItemModifier","modifiedAttributeID":48,
      "modifyingAttributeID":49,"operation":6,"groupID":null,"skillTypeID":-1,"extra":"x"}] )"),
            (std::vector<Modifier>{{"shipID", "ItemModifier", 48, 49, 6, std::nullopt, -1}}));
  EXPECT_EQ(parse_modifier_list(R"([{"domain":"itemID","func":"ItemModifier"}])"),
            (std::vector<Modifier>{{"itemID", "ItemModifier", 0, 0, 0, std::nullopt, std::nullopt}}));
  const char* invalid[] = {
      "",
      "x",
      "{}",
      "[1]",
      R"([{"func":"ItemModifier"}])",
      R"([{"domain":"itemID","func":"ItemModifier"},{"domain":"itemID"}])",  // one bad entry spoils all
      R"([{"domain":"itemID","func":"ItemModifier","operation":null}])",
      R"([{"domain":"itemID","func":"ItemModifier","operation":2.0}])",
      R"([{"domain":"itemID","func":"ItemModifier","operation":"2"}])",
      R"([{"domain":"itemID","func":"ItemModifier","groupID":9223372036854775808}])",
      R"([{"domain":1,"func":"ItemModifier"}])",
      R"([] [])",
  };
  for (const char* text : invalid) EXPECT_TRUE(parse_modifier_list(text).empty()) << text;

  DogmaTablesBuilder b;
  b.type_info(587, "Rifter", 25, 6);
  b.type_info(1, "\xC3\x89\x43LAT", 1, 1);  // "ÉCLAT"
  b.type_info(2, "Crate", 1, 1);
  b.type_info(3, "crate", 1, 1);                             // a later row wins the lower-cased name
  b.type_info(4, "\xCE\xA3\xCE\xA4\xCE\x91\xCE\xA3", 1, 1);  // "ΣΤΑΣ"
  const DogmaTables t = std::move(b).build();
  EXPECT_EQ(t.type_by_name("rifter"), 587);
  EXPECT_EQ(t.type_by_name("RIFTER"), 587);
  EXPECT_EQ(t.type_by_name("Rifter "), std::nullopt);
  EXPECT_EQ(t.type_by_name("\xC3\xA9\x63lat"), 1);  // "éclat"
  EXPECT_EQ(t.type_by_name("CRATE"), 3);
  EXPECT_EQ(t.type_by_name("\xCF\x83\xCF\x84\xCE\xB1\xCF\x82"), 4);  // "στας", final sigma
  EXPECT_EQ(t.type_by_name("\xCF\x83\xCF\x84\xCE\xB1\xCF\x83"), std::nullopt);
}

}  // namespace
}  // namespace kestrin::domain
