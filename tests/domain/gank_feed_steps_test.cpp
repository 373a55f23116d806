// The gank feed's steps: head reads and jumps, merging CONCORD kills and fights, which alerts
// toast and their texts.
#include <gtest/gtest.h>

#include "domain/gank_feed_steps.hpp"

namespace kestrin::domain {
namespace {

// Checks the feed's steps in the order a pass over new records would use them. First comes the
// head: feed_head_threshold says whether a head read is due and how far behind the position may
// be, and seq_after_head turns that into a new position. The merges then keep stored CONCORD kills
// and fights unique and recent. Last, alerts_to_toast picks alerts by time and content, and the
// title and text are built from the chosen ones.
TEST(FeedHead, WhenReadAndWhereItMoves) {
  EXPECT_EQ(feed_head_threshold(0.0, 5000.0, 42), 5000);
  EXPECT_EQ(feed_head_threshold(1000.0, 1901.0, 42), 60);
  EXPECT_EQ(feed_head_threshold(1000.0, 1900.0, 42), std::nullopt);
  EXPECT_EQ(feed_head_threshold(1000.0, 1001.0, 0), 60);

  struct Case {
    const char* head;
    std::int64_t seq, threshold, want;
  };
  // The gap must exceed the threshold: 9000 - 8939 = 61 jumps at 60, while 9000 - 8940 = 60 stays.
  // A head that is not an object with a positive integer sequence leaves the position alone. In
  // the last case the gap does not fit in 64 signed bits, so a plain subtraction would overflow.
  const Case cases[] = {
      {R"({"sequence": 9000})", 0, 5000, 9000},     // unknown position: the head
      {R"({"sequence": 9000})", 8000, 5000, 8000},  // 1000 behind after a start: no jump
      {R"({"sequence": 9000})", 3000, 5000, 9000},  // 6000 behind: jump
      {R"({"sequence": 9000})", 8939, 60, 9000},    // 61 behind later: jump
      {R"({"sequence": 9000})", 8940, 60, 8940},    // 60 behind: no jump
      {R"({"sequence": 0})", 0, 60, 0},
      {R"({"sequence": -5})", 7, 60, 7},
      {R"({"sequence": 9000.0})", 7, 60, 7},
      {R"({"other": 9000})", 7, 60, 7},
      {R"([9000])", 7, 60, 7},
      {R"({"sequence": 9223372036854775807})", -9223372036854775807, 60, 9223372036854775807},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(seq_after_head(c.seq, nlohmann::json::parse(c.head), c.threshold), c.want) << c.head << " " << c.seq;
  }
}

TEST(FeedMerge, KeptOnceAndOlderThanCutoffDropped) {
  std::vector<Concorded> kept = {{1, "2026-03-01T00:00:00Z", 5, 7, 0, 0}, {2, "2026-03-02T00:00:00Z", 5, 8, 0, 0}};
  // Kill 2 comes again and is recognised by its id, kill 1 is twelve hours before the cutoff and
  // goes, and kill 3 is appended.
  merge_concorded(kept, {{2, "2026-03-02T00:00:00Z", 5, 8, 0, 0}, {3, "2026-03-02T01:00:00Z", 5, 9, 0, 0}},
                  "2026-03-01T12:00:00Z");
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].killmail_id, 2);
  EXPECT_EQ(kept[1].killmail_id, 3);

  std::vector<Fight> fights;
  // Both copies arrive in one batch for an empty list, so the merge must also compare new fights
  // with each other.
  merge_fights(fights, {{4, "2026-03-02T00:00:00Z", 5, {1}}, {4, "2026-03-02T00:00:00Z", 5, {1}}},
               "2026-03-01T00:00:00Z");
  EXPECT_EQ(fights.size(), 1u);
}

GankAlert alert(std::string latest, std::uint64_t ganks, std::uint64_t concord, std::uint64_t fights, bool camp) {
  GankAlert a;
  a.latest = std::move(latest);
  a.ganks = ganks;
  a.concord_kills = concord;
  a.fights = fights;
  a.camp = camp;
  a.system_id = 30000001;
  return a;
}

TEST(FeedToasts, WhichAlertsAndTheirTexts) {
  const std::vector<GankAlert> alerts = {
      alert("2026-03-01T12:10:00Z", 1, 0, 0, false),  // shown
      alert("2026-03-01T12:09:00Z", 0, 0, 3, false),  // fights alone, no camp
      alert("2026-03-01T12:08:00Z", 0, 0, 3, true),   // camp: shown
      alert("2026-03-01T12:05:00Z", 0, 1, 0, false),  // already toasted
      alert("2026-03-01T11:40:00Z", 2, 0, 0, false),  // before since
  };
  // The second argument is the oldest time allowed and the third the time last toasted. An alert
  // at exactly 12:05 is not shown again, so that comparison is strict.
  const auto shown = alerts_to_toast(alerts, "2026-03-01T11:45:00Z", "2026-03-01T12:05:00Z");
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].latest, "2026-03-01T12:10:00Z");
  EXPECT_TRUE(shown[1].camp);

  GankAlert a = alert("2026-03-01T12:10:00Z", 2, 1, 1, false);
  a.isk_lost = 1.5e9;
  a.jumps = 1;
  EXPECT_EQ(gank_toast_title(a, "Uedama", "Jita"), "Ganking in Uedama, 1 jump from Jita");
  EXPECT_EQ(gank_toast_text(a, "1.50B"), "2 ganks, 1.50B lost · 1 CONCORD kill · 1 fight · last 12:10");
  // A time too short to hold hours and minutes leaves the end of the text blank instead of reading
  // past the string, and counts of zero are left out.
  GankAlert camp = alert("short", 0, 0, 4, true);
  camp.jumps = 0;
  EXPECT_EQ(gank_toast_title(camp, "Alpha", "Alpha"), "Possible camp in Alpha, 0 jumps from Alpha");
  EXPECT_EQ(gank_toast_text(camp, "0"), "4 fights · last ");
  GankAlert one = alert("2026-03-01T12:10:00Z", 1, 0, 0, false);
  EXPECT_EQ(gank_toast_text(one, "0"), "1 gank · last 12:10");
}

}  // namespace
}  // namespace kestrin::domain
