// The ganker list kept up to date a kill at a time: after any run of added, replaced, removed
// and expired kills its rows are exactly ganker_list's rows of the kills it holds.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>

#include "domain/gank_tally.hpp"

namespace kestrin::domain {
namespace {

// A random kill from small pools, so that pilots, groups, systems and times repeat: equal and
// empty times, NPC corporations, a corporation and an alliance of one id, a pilot named twice
// in one kill, and values whose sum depends on the order they are added in.
Killmail random_kill(std::mt19937_64& rng, std::int64_t id) {
  static const char* TIMES[] = {
      "",           "2026-03-01T10:00:00Z", "2026-03-01T10:00:00Z", "2026-03-02T00:00:00Z", "2026-03-02T00:00:01Z",
      "2026-03-03", "2026-03-04T23:59:59Z", "2026-03-05T00:00:00Z"};
  Killmail k;
  k.killmail_id = id;
  k.time = TIMES[rng() % 8];
  k.system_id = 30000001 + static_cast<std::int64_t>(rng() % 5);
  k.value = static_cast<double>(rng() % 1'000'000) / 7.0 + 0.1;
  const int attackers = static_cast<int>(rng() % 5);
  for (int a = 0; a < attackers; ++a) {
    const std::int64_t pilot = 1 + static_cast<std::int64_t>(rng() % 12);
    switch (rng() % 5) {
      case 0: k.attackers.push_back({pilot, 1000000 + static_cast<std::int64_t>(rng() % 3), 0}); break;  // NPC corp
      case 1: k.attackers.push_back({pilot, 98000001 + static_cast<std::int64_t>(rng() % 3), 0}); break;
      case 2: k.attackers.push_back({pilot, 98000001, 98000001 + static_cast<std::int64_t>(rng() % 2)}); break;
      case 3: k.attackers.push_back({pilot, 0, 0}); break;
      default: k.attackers.push_back(k.attackers.empty() ? Attacker{pilot, 0, 0} : k.attackers.back()); break;
    }
  }
  return k;
}

std::vector<Killmail> in_order(const std::map<std::int64_t, Killmail>& held) {
  std::vector<Killmail> out;
  for (const auto& [id, k] : held) out.push_back(k);
  std::sort(out.begin(), out.end(), [](const Killmail& a, const Killmail& b) {
    return std::tie(a.time, a.killmail_id) < std::tie(b.time, b.killmail_id);
  });
  return out;
}

TEST(GankTally, RowsAreTheGankerListOfTheKillsHeld) {
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    std::mt19937_64 rng(seed);
    GankTally tally;
    std::map<std::int64_t, Killmail> held;
    for (int step = 0; step < 200; ++step) {
      const auto op = rng() % 10;
      if (op < 6) {
        // New ids and, now and then, a new version of a held one.
        const std::int64_t id = 1 + static_cast<std::int64_t>(rng() % 60);
        auto k = random_kill(rng, id);
        tally.add(k);
        held[id] = k;
      } else if (op < 8) {
        const std::int64_t id = 1 + static_cast<std::int64_t>(rng() % 60);
        tally.remove(id);
        held.erase(id);
      } else if (op == 8) {
        const std::string cutoff = random_kill(rng, 0).time;
        tally.drop_before(cutoff);
        std::erase_if(held, [&](const auto& e) { return e.second.time < cutoff; });
      } else {
        const auto kills = in_order(held);
        for (std::uint64_t min_group : {0, 2, 4}) {
          const std::unordered_set<std::int64_t> never =
              rng() % 2 ? std::unordered_set<std::int64_t>{} : std::unordered_set<std::int64_t>{3, 98000002};
          ASSERT_EQ(ganker_values(tally.rows(min_group, never)), ganker_list(kills, "", min_group, never))
              << "seed " << seed << " step " << step << " min_group " << min_group;
        }
      }
      ASSERT_EQ(tally.size(), held.size());
    }
    const auto kills = in_order(held);
    EXPECT_EQ(ganker_values(tally.rows(2, {})), ganker_list(kills, "", 2, {})) << "seed " << seed;
    EXPECT_EQ(tally.earliest_time() ? *tally.earliest_time() : std::string("none"),
              kills.empty() ? std::string("none") : kills.front().time);
  }
}

TEST(GankTally, ValuesSumTheSameWhateverOrderKillsComeAndGoIn) {
  // Values whose float sum depends on order: in time order, backwards, and after the largest
  // went, the tally's sums are the list's, and those are the exact sums.
  const double values[] = {1e16, 1.0, -1e16, 3.5, 0.1, 1e-3};
  std::vector<Killmail> kills;
  for (int i = 0; i < 6; ++i) {
    kills.push_back(Killmail{
        100 + i, "2026-03-0" + std::to_string(1 + i) + "T00:00:00Z", 30000001, values[i], {{7, 98000001, 99000001}}});
  }
  GankTally forwards, backwards;
  for (const auto& k : kills) forwards.add(k);
  for (auto k = kills.rbegin(); k != kills.rend(); ++k) backwards.add(*k);
  const auto rows = ganker_list(kills, "", 1, {});
  ASSERT_EQ(rows.size(), 1u);  // the alliance, which holds the pilot
  EXPECT_NEAR(rows[0].value, 4.601, 1e-9);
  EXPECT_EQ(ganker_values(forwards.rows(1, {})), rows);
  EXPECT_EQ(ganker_values(backwards.rows(1, {})), rows);
  forwards.drop_before("2026-03-02");
  kills.erase(kills.begin());
  EXPECT_EQ(ganker_values(forwards.rows(1, {})), ganker_list(kills, "", 1, {}));
  EXPECT_NEAR(ganker_values(forwards.rows(1, {}))[0].value, -1e16 + 4.601, 2);
  forwards.clear();
  EXPECT_TRUE(ganker_values(forwards.rows(1, {})).empty());
  EXPECT_EQ(forwards.earliest_time(), nullptr);
}

TEST(GankTally, RowsNotTouchedByANewKillAreTheObjectsGivenBefore) {
  GankTally tally;
  tally.add(Killmail{1, "2026-03-01T00:00:00Z", 30000001, 10, {{1, 1000001, 0}}});
  tally.add(Killmail{2, "2026-03-02T00:00:00Z", 30000002, 20, {{2, 1000001, 0}}});
  const auto before = tally.rows(1, {});
  ASSERT_EQ(before.size(), 2u);
  // Pilot 2's second kill moves it to the top; pilot 1's row is the one given before.
  tally.add(Killmail{3, "2026-03-03T00:00:00Z", 30000001, 5, {{2, 1000001, 0}}});
  const auto after = tally.rows(1, {});
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0]->id, 2);
  EXPECT_NE(after[0], before[0]);
  EXPECT_EQ(after[1], before[1]);
  EXPECT_EQ(after[0]->systems, (std::vector<std::pair<std::int64_t, std::uint64_t>>{{30000001, 1}, {30000002, 1}}));
  EXPECT_EQ(*before[0], (Ganker{GankerKind::Pilot, 2, 1, 1, 20, "2026-03-02T00:00:00Z", {{30000002, 1}}}))
      << "a row given out stays as it was";
}

TEST(IskSum, IsExactInAnyOrderAndTakesBadValuesAsBounded) {
  IskSum a, b;
  for (double v : {1e16, 1.0, -1e16}) a.add(v);
  for (double v : {1.0, 1e16, -1e16}) b.add(v);
  EXPECT_EQ(a.value(), 1.0);
  EXPECT_EQ(a, b);
  a.subtract(1.0);
  EXPECT_EQ(a.value(), 0.0);
  IskSum odd;
  odd.add(std::nan(""));
  odd.add(std::numeric_limits<double>::infinity());
  odd.add(250.25);
  EXPECT_EQ(odd.value(), 1e16 + 250.25);
}

}  // namespace
}  // namespace kestrin::domain
