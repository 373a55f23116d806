// The killmails behind zKillboard's lists: which listed kills name a readable killmail, reads
// side by side within the pool, kept for good in the static cache, and kills left out.
#include "core/killmails.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/config.hpp"
#include "fakes/fake_server.hpp"
#include "support/test_env.hpp"

namespace kestrin::core {
namespace {

using nlohmann::json;
using test::FakeReply;

// Takes the id and hash as json, not as an integer and a string, so that a case can list a float,
// a text id or a numeric hash.
json listed(json id, json hash) {
  return {{"killmail_id", std::move(id)},
          {"zkb", {{"hash", std::move(hash)}, {"totalValue", 5.0}, {"labels", {"pvp"}}}}};
}

json killmail(std::int64_t id) {
  return {{"killmail_id", id},
          {"killmail_time", "2026-03-01T11:00:00Z"},
          {"solar_system_id", 30000142},
          {"victim", {{"corporation_id", 98000001}, {"damage_taken", 10}, {"ship_type_id", 587}}},
          {"attackers", {{{"character_id", 5}, {"damage_done", 10}, {"final_blow", true}, {"security_status", -6.1}}}}};
}

// A listing gets a path only when its id is a positive JSON integer and its hash is hex text,
// since both go straight into the request path. So 12.0 and "12" fail on type,
// "../../characters/1/wallet" can't lead to another route, and 129 hex digits fail on length
// alone.
TEST(ListedKillmailPath, OnlyAPositiveIdAndAHexHash) {
  const std::pair<json, std::optional<std::string>> cases[] = {
      {listed(123, "abc0DEF9"), "/killmails/123/abc0DEF9/"},
      {listed(0, "abc"), std::nullopt},
      {listed(-4, "abc"), std::nullopt},
      {listed(12.0, "abc"), std::nullopt},
      {listed("12", "abc"), std::nullopt},
      {listed(12, ""), std::nullopt},
      {listed(12, "../../characters/1/wallet"), std::nullopt},
      {listed(12, "ab/cd"), std::nullopt},
      {listed(12, 77), std::nullopt},
      {listed(12, std::string(129, 'a')), std::nullopt},
      {json{{"killmail_id", 12}}, std::nullopt},
      {json::array({1, 2}), std::nullopt},
  };
  for (const auto& [record, want] : cases) EXPECT_EQ(listed_killmail_path(record), want) << record.dump();
}

// A fake ESI that answers any killmail path from the id in it, with ids 422, 500 and 900 set aside
// as failures, and records how many requests overlapped.
class KillmailReads : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto c = config();
    // The public client can be made only with a contact saved, so this comes before client().
    apply_access_settings(c.client_id, "pilot@example.org", c.callback_url);
    clear_esi_response_cache();
    esi.handle("GET", "/killmails/*", [this](const test::LoggedRequest& r) {
      const int now = ++in_flight;
      int seen = most_in_flight.load();
      // Raises the maximum without a lock. When another thread stores first, the failed exchange
      // reloads seen: with now 3 and seen 2, a stored 4 makes seen 4 and ends the loop.
      while (now > seen && !most_in_flight.compare_exchange_weak(seen, now)) {
      }
      std::int64_t id = 0;
      std::sscanf(r.path.c_str(), "/killmails/%ld/", &id);
      FakeReply reply = FakeReply::json(killmail(id).dump());
      if (id == 422) reply = FakeReply::json(R"({"error":"Invalid killmail_id and/or killmail_hash"})", 422);
      if (id == 500) reply = FakeReply::json(R"({"error":"Internal error"})", 500);
      if (id == 900) reply = FakeReply::json(R"({"killmail_id":901})");  // not the killmail asked for
      // Holds each request open long enough for others to arrive; with instant answers the overlap
      // might never be seen.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      --in_flight;
      return reply;
    });
  }
  // The static cache outlives a test, so killmails left in it would answer a later test's reads
  // and upset its request counts.
  void TearDown() override {
    auto db = open_cache_connection(open_static_cache().path);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("DELETE FROM static WHERE key LIKE '/killmails/%'"));
  }
  EsiClient client() { return *public_esi_client(); }

  test::FakeServer esi;
  // Declared after esi, whose url() it needs when it is built.
  test::ScopedEndpoints endpoints{{{"esi", esi.url()}}};
  ScopedSleeper no_waits{[](std::chrono::milliseconds) {}};
  std::atomic<int> in_flight{0}, most_in_flight{0};
};

TEST_F(KillmailReads, SideBySideKeptForGoodInListOrder) {
  std::vector<json> list;
  // Each kill gets a hash of its own: id 1 gives 4099, which is "1003" in hex.
  for (int id = 1; id <= 30; ++id) list.push_back(listed(id, fmt::format("{:x}", id * 4099)));
  const auto reads = read_listed_killmails(open_static_cache(), client(), list);
  ASSERT_EQ(reads.records.size(), 30u);
  EXPECT_EQ(reads.left_out(), 0u);
  // Reads finish in any order, yet record i must still belong to list entry i.
  for (int i = 0; i < 30; ++i) {
    EXPECT_EQ(reads.records[i]["killmail_id"], i + 1);
    EXPECT_EQ(reads.records[i]["zkb"], list[i]["zkb"]);  // the list's block beside the killmail
    EXPECT_EQ(reads.records[i]["victim"]["ship_type_id"], 587);
  }
  EXPECT_EQ(esi.total(), 30);
  EXPECT_GT(most_in_flight.load(), 1);
  EXPECT_LE(most_in_flight.load(), static_cast<int>(KILLMAIL_READ_WORKERS));

  // Read again: from the static cache, no request.
  const auto again = read_listed_killmails(open_static_cache(), client(), list);
  EXPECT_EQ(again.records, reads.records);
  EXPECT_EQ(esi.total(), 30);
}

// The six kills split into two records, two skipped (the listing that isn't hex and the 422) and
// two failed (the 500 and the wrong id).
TEST_F(KillmailReads, KillsLeftOutAreCountedByWhetherAnotherTryMayHelp) {
  // One of each: carries its killmail already (older lists), unreadable listing, ESI refuses it
  // (for good), ESI fails (for now), ESI answers something else (for now), and a good one.
  json carried = killmail(77);
  // No hash here: a record that already carries its killmail is taken as it is, without a request.
  carried["zkb"] = {{"labels", {"ganked"}}};
  const std::vector<json> list = {carried,           listed(5, "not hex"), listed(422, "aa"),
                                  listed(500, "bb"), listed(900, "cc"),    listed(8, "dd")};
  const auto reads = read_listed_killmails(open_static_cache(), client(), list);
  ASSERT_EQ(reads.records.size(), 2u);
  EXPECT_EQ(reads.records[0], carried);
  EXPECT_EQ(reads.records[1]["killmail_id"], 8);
  EXPECT_EQ(reads.listed, 6u);
  EXPECT_EQ(reads.skipped, 2u);
  EXPECT_EQ(reads.failed, 2u);
  // The first error follows list order, and a skipped kill counts for it too: the second entry
  // comes before any failed read.
  EXPECT_EQ(reads.first_error, "zKillboard listed a kill without its id and hash");
  EXPECT_EQ(esi.total(), 4);  // one read each; the other two need none
  // Only killmails are kept: the failed ones are asked for again next time.
  esi.clear_log();
  (void)read_listed_killmails(open_static_cache(), client(), list);
  EXPECT_EQ(esi.count("GET", "/killmails/8/dd/"), 0);
  EXPECT_EQ(esi.count("GET", "/killmails/900/cc/"), 1);

  // With no reads made, only the carried killmail survives. The other five all count as failed,
  // even those a read would have skipped.
  const auto unread = killmails_unread(list, "no contact");
  EXPECT_EQ(unread.records, std::vector<json>{carried});
  EXPECT_EQ(unread.failed, 5u);
  EXPECT_EQ(unread.first_error, "no contact");
}

// Four lists of five kills share one pool of three workers, so the limit holds across batches and
// not for each list. Ids run 1 to 5, 11 to 15 and so on, which shows that each wait returns its
// own batch.
TEST_F(KillmailReads, ListsHandedInOneAfterAnotherAreWaitedForLater) {
  KillmailReader reader(open_static_cache(), client(), 3);
  std::vector<KillmailReader::BatchPtr> batches;
  for (int b = 0; b < 4; ++b) {
    std::vector<json> list;
    for (int i = 1; i <= 5; ++i) list.push_back(listed(b * 10 + i, "ab"));
    batches.push_back(reader.submit(std::move(list)));
  }
  // An empty list has nothing to read, so it is done at once, without a wait.
  batches.push_back(reader.submit({}));
  EXPECT_TRUE(reader.done(batches.back()));
  for (int b = 0; b < 4; ++b) {
    const auto reads = reader.wait(batches[b]);
    ASSERT_EQ(reads.records.size(), 5u);
    EXPECT_EQ(reads.records.front()["killmail_id"], b * 10 + 1);
  }
  EXPECT_LE(most_in_flight.load(), 3);
}

}  // namespace
}  // namespace kestrin::core
