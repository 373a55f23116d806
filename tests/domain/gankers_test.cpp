// The ganker list: groups against lone pilots, the never list, ordering, friendly rows.
#include <gtest/gtest.h>

#include "domain/dates.hpp"
#include "domain/gankers.hpp"

namespace kestrin::domain {
namespace {

Killmail kill(std::int64_t id, std::string time, std::int64_t system, double value, std::vector<Attacker> attackers) {
  return {id, std::move(time), system, value, std::move(attackers)};
}

// Pilots 1 and 2 fly for alliance 500; 3 for corp 900 (no alliance); 4 for an NPC corp.
const std::vector<Killmail> KILLS = {
    kill(10, "2026-03-01T10:00:00Z", 7, 100, {{1, 800, 500}, {2, 801, 500}}),
    kill(11, "2026-03-02T10:00:00Z", 8, 50, {{1, 800, 500}, {3, 900, 0}}),
    kill(12, "2026-03-03T10:00:00Z", 8, 10, {{3, 900, 0}, {4, 1000125, 0}}),
    kill(13, "2026-02-01T00:00:00Z", 8, 10, {{5, 901, 0}}),
};

struct Row {
  GankerKind kind;
  std::int64_t id;
  std::uint64_t kills;
};

std::vector<Row> rows_of(const std::vector<Ganker>& g) {
  std::vector<Row> out;
  for (const auto& r : g) out.push_back({r.kind, r.id, r.kills});
  return out;
}

bool operator==(const Row& a, const Row& b) { return a.kind == b.kind && a.id == b.id && a.kills == b.kills; }
void PrintTo(const Row& r, std::ostream* os) { *os << static_cast<int>(r.kind) << ":" << r.id << "x" << r.kills; }

TEST(GankerList, GroupsPilotsAndTheNeverList) {
  using K = GankerKind;
  struct Case {
    const char* what;
    std::uint64_t min_group;
    std::unordered_set<std::int64_t> never;
    std::vector<Row> rows;
  };
  const Case cases[] = {
      {"min_group 0 acts as 1", 0, {}, {{K::Corp, 900, 2}, {K::Alliance, 500, 2}, {K::Pilot, 4, 1}}},
      {"corp under the bar", 3, {}, {{K::Pilot, 3, 2}, {K::Pilot, 1, 2}, {K::Pilot, 4, 1}, {K::Pilot, 2, 1}}},
      {"alliance on the never list", 2, {500}, {{K::Corp, 900, 2}, {K::Pilot, 4, 1}}},
      {"pilot on the never list", 3, {3}, {{K::Pilot, 1, 2}, {K::Pilot, 4, 1}, {K::Pilot, 2, 1}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rows_of(ganker_list(KILLS, "2026-03-01T10:00:00Z", c.min_group, c.never)), c.rows) << c.what;
  }
}

TEST(GankerList, AggregatesAndTies) {
  auto rows = ganker_list(KILLS, "2026-03-01T10:00:00Z", 2, {});
  ASSERT_EQ(rows.size(), 3u);
  const Ganker& alliance = rows[1];
  EXPECT_EQ(alliance, (Ganker{GankerKind::Alliance, 500, 2, 2, 150.0, "2026-03-02T10:00:00Z", {{7, 1}, {8, 1}}}));

  // A pilot once in a listed corp and later in an unlisted one is not listed alone.
  std::vector<Killmail> moved = {kill(1, "2026-03-01T00:00:00Z", 7, 0, {{1, 900, 0}}),
                                 kill(2, "2026-03-01T00:00:01Z", 7, 0, {{2, 900, 0}}),
                                 kill(3, "2026-03-01T00:00:02Z", 7, 0, {{1, 901, 0}})};
  EXPECT_EQ(rows_of(ganker_list(moved, "", 2, {})), (std::vector<Row>{{GankerKind::Corp, 900, 2}}));

  // Equal kills and last: the smaller id first.
  std::vector<Killmail> tied = {kill(1, "2026-03-01T00:00:00Z", 7, 0, {{9, 0, 0}, {8, 0, 0}})};
  EXPECT_EQ(rows_of(ganker_list(tied, "", 2, {})),
            (std::vector<Row>{{GankerKind::Pilot, 8, 1}, {GankerKind::Pilot, 9, 1}}));
}

TEST(GankerList, RepeatedKillsAndPilotsCountOnce) {
  // Killmail 1 twice (the second copy elsewhere and later), pilot 1 twice in one kill.
  const std::vector<Killmail> kills = {
      kill(1, "2026-03-01T00:00:00Z", 7, 10, {{1, 900, 0}, {1, 900, 0}, {2, 900, 0}}),
      kill(2, "2026-03-02T00:00:00Z", 8, 5, {{1, 900, 0}}),
      kill(1, "2026-03-03T00:00:00Z", 9, 10, {{1, 900, 0}, {3, 1000125, 0}}),
  };
  auto rows = ganker_list(kills, "", 1, {});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (Ganker{GankerKind::Corp, 900, 2, 2, 15.0, "2026-03-02T00:00:00Z", {{7, 1}, {8, 1}}}));
  // Pilot 3 is first seen in the repeated copy: that copy counts for him.
  EXPECT_EQ(rows[1], (Ganker{GankerKind::Pilot, 3, 1, 1, 10.0, "2026-03-03T00:00:00Z", {{9, 1}}}));

  // One id for an alliance, a corporation and a pilot, with equal kills and times.
  const std::vector<Killmail> same_id = {kill(5, "2026-03-01T00:00:00Z", 7, 0, {{40, 1000125, 0}, {41, 40, 0}}),
                                         kill(6, "2026-03-01T00:00:00Z", 7, 0, {{42, 1, 40}})};
  EXPECT_EQ(rows_of(ganker_list(same_id, "", 1, {})),
            (std::vector<Row>{{GankerKind::Alliance, 40, 1}, {GankerKind::Corp, 40, 1}, {GankerKind::Pilot, 40, 1}}));
}

TEST(GankerList, DropFriendly) {
  std::vector<Ganker> rows = {{GankerKind::Alliance, 500, 1, 1, 0, "", {}},
                              {GankerKind::Pilot, 1, 1, 1, 0, "", {}},
                              {GankerKind::Pilot, 2, 1, 1, 0, "", {}},
                              {GankerKind::Pilot, 3, 1, 1, 0, "", {}}};
  Affiliations aff = {{1, {800, 600}}, {3, {0, 0}}};
  auto kept = drop_friendly(rows, aff, {600, 2});
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].id, 500);
  EXPECT_EQ(kept[1].id, 3);
  EXPECT_EQ(drop_friendly(rows, {}, {600}).size(), 4u);
  EXPECT_EQ(drop_friendly(rows, aff, {}).size(), 4u);
}

TEST(GankerList, IsoTimes) {
  EXPECT_EQ(unix_secs_to_iso(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(unix_secs_to_iso(-1), "1969-12-31T23:59:59Z");
  EXPECT_EQ(unix_secs_to_iso(0.9), "1970-01-01T00:00:00Z");
}

}  // namespace
}  // namespace kestrin::domain
