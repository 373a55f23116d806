// Fit statistics: resolving a paste's names, the pilot selector and ESI's skill list, the
// fitting resources' slack, the capacitor outcomes and the bound on drones made from a paste.
#include <gtest/gtest.h>

#include <cmath>

#include "domain/fitstats.hpp"

namespace kestrin::domain {
namespace {

constexpr std::int64_t SHIP = 1, MODULE = 2, CHIP_A = 3, CHIP_B = 4, CHIP_C = 5, CHARGE = 6, DRONE = 7, DRONE_2 = 8;

// The capacitor values default to 0, so tests about names or CPU can leave them out.
DogmaTables small_tables(double cap = 0, double recharge_ms = 0) {
  DogmaTablesBuilder b;
  b.type_info(SHIP, "Hull", 25, 6);
  b.type_info(MODULE, "Booster", 40, 7);
  b.type_info(CHIP_A, "Chip A", 41, 7);
  b.type_info(CHIP_B, "Chip B", 41, 7);
  b.type_info(CHIP_C, "Chip C", 41, 7);
  b.type_info(CHARGE, "Round", 83, 8);
  b.type_info(DRONE, "Drone", 100, 18);
  b.type_info(DRONE_2, "Other Drone", 100, 18);
  // Only the Booster gets this effect. It makes an active state possible, so a Booster without a
  // suffix starts active and a chip just online.
  b.effect(1, DogmaEffect{1, {}});
  b.type_effect(MODULE, 1);
  // The hull's CPU output, set against the chips' own use under attribute 50: 0.1 and 0.2 should
  // just fit.
  b.type_attr(SHIP, 48, 0.3);
  b.type_attr(SHIP, 482, cap);
  b.type_attr(SHIP, 55, recharge_ms);
  b.type_attr(CHIP_A, 50, 0.1);
  b.type_attr(CHIP_B, 50, 0.2);
  b.type_attr(CHIP_C, 50, 0.000000002);
  return std::move(b).build();
}

ResolvedFit resolved(const DogmaTables& t, std::string_view eft) {
  auto fit = resolve_fit(t, eft);
  // The error is read only when the check fails, which matters because a result that holds a value
  // has no error to read.
  EXPECT_TRUE(fit.has_value()) << fit.error();
  // An empty fit lets the calling test go on and report its own failures instead of throwing.
  return fit.value_or(ResolvedFit{});
}

TEST(ResolveFit, NamesStatesAndTheDroneBound) {
  const DogmaTables t = small_tables();
  EXPECT_EQ(resolve_fit(t, "[Hul, x]").error(), "Unknown ship: Hul");
  EXPECT_EQ(resolve_fit(t, "Hull").error(), "A fit starts with a line like [Rifter, My Rifter].");

  // Names match whatever their case. An unknown charge is reported but its module is kept. The
  // drone lines ask for 400 of one type and for the largest 64-bit number of the other, so adding
  // up counts without a bound could overflow or fill memory.
  const ResolvedFit fit = resolved(t,
                                   "[HULL, Mine]\nfoo\nbooster, Bad Charge\nbooster /offline\nchip a, round\n"
                                   "Bar x2\nRound x100\nDrone x200\nDrone x200\nOther Drone x9223372036854775807\n"
                                   "Other Drone x-4\nBaz");
  EXPECT_EQ(fit.ship_type, SHIP);
  EXPECT_EQ(fit.fit_name, "Mine");
  // Baz is the paste's last line, yet it comes before Bar, which has a count and is resolved after
  // the modules.
  EXPECT_EQ(fit.not_recognised, (std::vector<std::string>{"foo", "Bad Charge", "Baz", "Bar"}));  // modules first
  // Checked first because the lines below index into the modules.
  ASSERT_EQ(fit.input.modules.size(), 3u);
  EXPECT_EQ(fit.input.modules[0].state, STATE_ACTIVE);  // an active effect, no charge left
  EXPECT_EQ(fit.input.modules[0].charge, std::nullopt);
  EXPECT_EQ(fit.input.modules[1].state, STATE_OFFLINE);
  EXPECT_EQ(fit.input.modules[2].state, STATE_ONLINE);
  EXPECT_EQ(fit.input.modules[2].charge, CHARGE);
  std::size_t first = 0, second = 0;
  for (const auto& [type, active] : fit.input.drones) {
    EXPECT_TRUE(active);
    (type == DRONE ? first : second) += 1;
  }
  EXPECT_EQ(first, 256u);  // two lines of one type share the bound
  // The bound is for each type, so the first drone's 256 take nothing from the second, and the
  // line with -4 doesn't lower the count.
  EXPECT_EQ(second, 256u);
}

// Far more lines than a ship could hold are cut to the limit when the paste is resolved, before
// the costly step starts.
TEST(ResolveFit, AHugePasteCostsWhatARealFitDoes) {
  // Every module changes every module's CPU by its own CPU: work grows with modules squared, and
  // each value leans on the next module's.
  DogmaTablesBuilder b;
  b.type_info(SHIP, "Hull", 25, 6);
  b.type_info(MODULE, "Chain", 40, 7);
  b.type_attr(MODULE, 50, 1);
  b.type_attr(SHIP, 48, 1e9);
  // The modifier reads attribute 50 and changes attribute 50, so a value can't be worked out
  // without the others.
  b.effect(1, DogmaEffect{0, {Modifier{"shipID", "LocationModifier", 50, 50, 2, std::nullopt, std::nullopt}}});
  b.type_effect(MODULE, 1);
  const DogmaTables t = std::move(b).build();
  std::string eft = "[Hull]\n";
  for (int i = 0; i < 100'000; ++i) eft += "Chain\n";
  const ResolvedFit fit = resolved(t, eft);
  EXPECT_EQ(fit.input.modules.size(), MAX_FIT_MODULES);
  const FitStats stats = compute_fit_stats(t, fit, {});
  // Values that build on each other could grow past what a double holds, so the total is checked
  // for being finite.
  EXPECT_TRUE(std::isfinite(stats.cpu.used));
  EXPECT_GT(stats.cpu.used, 256.0);
}

TEST(PilotSelector, AllFivesOrACharacterId) {
  for (std::string_view all : {"", "all5"}) EXPECT_TRUE(parse_pilot_selector(all)->all_skills_v);
  // A sign is accepted and a negative number is passed through, so this step checks the form of an
  // id and not whether such a pilot exists.
  const std::pair<std::string_view, std::int64_t> ids[] = {{"1001", 1001}, {"+5", 5}, {"-3", -3}};
  for (auto [text, id] : ids) {
    auto c = parse_pilot_selector(text);
    ASSERT_TRUE(c.has_value()) << text;
    EXPECT_FALSE(c->all_skills_v);
    EXPECT_EQ(c->character_id, id);
  }
  // The whole text has to be a number: no trimming, no trailing letters, no value beyond 64 bits.
  // The word for all fives must match in case too.
  for (std::string_view bad : {"abc", "12a", "99999999999999999999", " 1", "ALL5", "all5 "}) {
    EXPECT_EQ(parse_pilot_selector(bad).error(), "Pick a pilot.") << bad;
  }
  const auto levels = skill_levels_from_esi(nlohmann::json::parse(R"({"skills":[
      {"skill_id":3300,"trained_skill_level":3},{"skill_id":3301},{"skill_id":"3302","trained_skill_level":1},
      {"skill_id":3303,"trained_skill_level":2.0},{"skill_id":3304,"trained_skill_level":0}]})"));
  // Entries with a missing level, an id given as text or a level with a decimal point are skipped
  // one by one without losing the rest. Level 0 is kept, as it is a real answer.
  EXPECT_EQ(levels, (SkillsById{{3300, 3}, {3304, 0}}));
  // An object where the list should be gives no skills rather than an exception.
  EXPECT_TRUE(skill_levels_from_esi(nlohmann::json::parse(R"({"skills":{}})")).empty());
}

TEST(FitStats, ResourcesAllowRoundingSlack) {
  const DogmaTables t = small_tables();
  const auto cpu = [&](std::string_view body) {
    return compute_fit_stats(t, resolved(t, std::string("[Hull]\n") + std::string(body)), {}).cpu;
  };
  const ResourceUse exact = cpu("Chip A\nChip B");  // 0.1 + 0.2 is a little above 0.3
  EXPECT_GT(exact.used, exact.output);
  EXPECT_FALSE(exact.over);
  // Chip C adds 0.000000002, which is already too much, so the slack covers rounding and not a
  // real excess however small.
  EXPECT_TRUE(cpu("Chip A\nChip B\nChip C").over);
  // Offline, the same chip uses no CPU and the fit is back within the slack.
  EXPECT_FALSE(cpu("Chip A\nChip B\nChip C /offline").over);
}

TEST(FitStats, CapacitorOutcomes) {
  struct Case {
    const char* what;
    double cap, recharge_ms, need, cycle_ms;
    bool stable;
    // Exactly one group of expectations applies to a case, chosen by the stable flag.
    double percent;                      // when stable
    long long min_minutes, max_minutes;  // when it runs dry
    bool empty_at_once = false;          // "Lasts 0m 0s"
  };
  // With x the root of the fill level, recharge is 10 * 1000 / 100 * (x - x * x) a second. Setting
  // that to the use of 10 gives x = 0.887 as the larger root, so the level settles near 78.7
  // percent. Recharge peaks at x = 0.5 with 25 a second, which is why 25.0001 is just too much.
  const double stable_level = std::pow(0.5 * (1 + std::sqrt(1 - 4 * 100.0 * 10 / (10 * 1000.0))), 2) * 100;
  const Case cases[] = {
      {"no use", 1000, 100000, 0, 1000, true, 100, 0, 0},
      {"no recharge time", 1000, 0, 10, 1000, false, 0, 0, 0, true},
      {"no capacitor", 0, 100000, 10, 1000, false, 0, 0, 0, true},
      {"below peak", 1000, 100000, 10, 1000, true, stable_level, 0, 0},
      {"just above peak", 1000, 100000, 25.0001, 1000, false, 0, 60, 60},
      {"far above peak", 1000, 100000, 200, 1000, false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    DogmaTablesBuilder b;
    b.type_info(SHIP, "Hull", 25, 6);
    b.type_attr(SHIP, 482, c.cap);
    b.type_attr(SHIP, 55, c.recharge_ms);
    b.type_attr(MODULE, 6, c.need);
    b.type_attr(MODULE, 73, c.cycle_ms);
    const DogmaTables t = std::move(b).build();
    ResolvedFit fit;
    // The fit is built by hand, without a paste, so the states are exactly those given. The ship
    // is needed in both places.
    fit.ship_type = SHIP;
    fit.input.ship_type = SHIP;
    fit.input.modules = {{MODULE, STATE_ACTIVE, {}}, {MODULE, STATE_ONLINE, {}}};  // only the active one draws
    const CapacitorStats cap = compute_fit_stats(t, fit, {}).capacitor;
    EXPECT_EQ(cap.stable, c.stable) << c.what;
    if (c.stable) {
      EXPECT_NEAR(cap.stable_percent, c.percent, 1e-9) << c.what;
    } else {
      const auto [minutes, seconds] = minutes_and_seconds(cap.lasts_secs);
      EXPECT_GE(minutes, c.min_minutes) << c.what;
      EXPECT_LE(minutes, c.max_minutes) << c.what;
      EXPECT_LT(seconds, 60) << c.what;
      // Barely above the peak the capacitor would take hours to empty, so the expected 60m 0s is
      // where the count stops, not a moment it runs dry.
      if (c.max_minutes == 60 || c.empty_at_once) {
        EXPECT_EQ(seconds, 0) << c.what;
      }
      // Far above the peak also shows 0 minutes, so the exact zero tells a short life from none at
      // all.
      EXPECT_EQ(cap.lasts_secs == 0.0, c.empty_at_once) << c.what;
    }
    // Use per second, with the cycle turned from milliseconds: 10 every 1000 ms is 10. If the
    // online module drew too, this would be double.
    EXPECT_NEAR(cap.usage, c.need / (c.cycle_ms / 1000), 1e-12) << c.what;
  }
  // Rounded to the second before the split: never "1m 60s".
  EXPECT_EQ(minutes_and_seconds(119.6), (std::pair<long long, long long>{2, 0}));
  // Rounds to the nearest second, so 59.4 stays below the minute.
  EXPECT_EQ(minutes_and_seconds(59.4), (std::pair<long long, long long>{0, 59}));
  EXPECT_EQ(minutes_and_seconds(3600.0000001), (std::pair<long long, long long>{60, 0}));
}

}  // namespace
}  // namespace kestrin::domain
