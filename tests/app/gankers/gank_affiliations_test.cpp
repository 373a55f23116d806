// Affiliation look-ups (chunks of 1,000, the hour-long cache), the own side and the friendly
// set with their caches, and the ganker list without them.
#include <gtest/gtest.h>

#include "app/gankers/gank_affiliations.hpp"
#include "app/gankers/gank_watch.hpp"
#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/esi/esi.hpp"
#include "fakes/fake_server.hpp"
#include "gank_test_kit.hpp"
#include "support/pilots.hpp"
#include "support/test_env.hpp"

namespace kestrin::app {
namespace {

// The fake ESI notes the size of each request, so the list of sizes shows both how the ids were
// split and whether a later look-up was served from the cache.
TEST(GankAffiliations, ChunksAndCacheAge) {
  {
    // The cache is shared by the process, and entries from another test would lower the number of
    // ids asked for. The block lets go of the mutex before the look-ups, which use the same cache.
    std::lock_guard lock(AFFILIATION_CACHE.mutex);
    AFFILIATION_CACHE.entries.clear();
  }
  auto c = core::config();
  // ESI calls need a saved contact; the client id and callback stay as they were.
  core::apply_access_settings(c.client_id, "pilot@example.org", c.callback_url);
  test::FakeServer esi;
  std::vector<std::size_t> chunk_sizes;
  esi.handle("POST", "/characters/affiliation", [&](const test::LoggedRequest& r) {
    auto ids = nlohmann::json::parse(r.body);
    chunk_sizes.push_back(ids.size());
    nlohmann::json out = nlohmann::json::array();
    for (const auto& id : ids) {
      // ESI leaves out the alliance of a corporation in none.
      out.push_back({{"character_id", id}, {"corporation_id", id.get<std::int64_t>() + 1}});
    }
    return test::FakeReply::json(out.dump());
  });
  test::ScopedEndpoints endpoints{{{"esi", esi.url()}}};
  double now = 1'000'000.0;
  // The clock reads now by reference, so adding to now is enough to age the cache.
  core::ScopedClock clock([&] { return now; });

  std::vector<std::int64_t> ids;
  for (std::int64_t i = 1; i <= 2500; ++i) ids.push_back(90'000'000 + i);
  auto all = lookup_affiliations(ids);
  // 2,500 ids make two full chunks and a rest of 500, sent in that order.
  EXPECT_EQ(chunk_sizes, (std::vector<std::size_t>{1000, 1000, 500}));
  ASSERT_EQ(all.size(), 2500u);
  // An alliance missing from the reply is kept as 0. The corporation is the id plus 1, as the
  // handler made it.
  EXPECT_EQ(all.at(90'000'001), (std::pair<std::int64_t, std::int64_t>{90'000'002, 0}));

  // At 3,599 s the entry is still good and no request is added. One second later, at exactly
  // 3,600, it has expired and a fourth request goes out.
  now += 3599;
  EXPECT_EQ(lookup_affiliations({90'000'001}).size(), 1u);
  EXPECT_EQ(chunk_sizes.size(), 3u);
  now += 1;
  EXPECT_EQ(lookup_affiliations({90'000'001}).size(), 1u);
  EXPECT_EQ(chunk_sizes.size(), 4u);
}

// Ann and Bo share corporation 98000001 (alliance 99000001); Cy is in an NPC corporation
// under alliance 99000002; Di must log in again.
class GankFriends : public ::testing::Test {
 protected:
  void SetUp() override {
    test::gank::reset_gank_watch();
    const std::vector<std::string> all = {"esi-characters.read_contacts.v1", "esi-corporations.read_contacts.v1",
                                          "esi-alliances.read_contacts.v1"};
    // Di holds the same scopes as Ann, so the needed login is the one reason why her contacts
    // aren't read.
    auto di = test::pilot(4, "Di", all);
    di.needs_relogin = true;
    // Bo lacks the alliance scope. He can still read the corporation's contacts, which makes two
    // possible readers for 98000001.
    test::store_pilots(
        {test::pilot(1, "Ann", all, "", true), test::pilot(2, "Bo", {all[0], all[1]}), test::pilot(3, "Cy", all), di});
    esi.handle("POST", "/characters/affiliation", [](const test::LoggedRequest& r) {
      const std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> known = {
          {1, {98000001, 99000001}}, {2, {98000001, 99000001}}, {3, {1000044, 99000002}},
          {4, {98000004, 0}},        {7, {98000007, 99000001}}, {8, {1000001, 0}}};
      nlohmann::json out = nlohmann::json::array();
      for (const auto& id : nlohmann::json::parse(r.body)) {
        auto it = known.find(id.get<std::int64_t>());
        // An unknown id is left out of the reply without an error, so the caller has to cope with
        // fewer rows than it asked for.
        if (it == known.end()) continue;
        nlohmann::json one = {{"character_id", id}, {"corporation_id", it->second.first}};
        if (it->second.second != 0) one["alliance_id"] = it->second.second;  // ESI leaves out none
        out.push_back(std::move(one));
      }
      return test::FakeReply::json(out.dump());
    });
    // Three standings around the limit: 0.5 makes 500 a friend, while 0 and -10 leave 501 and 502
    // out of the expected set.
    esi.on("GET", "/characters/1/contacts",
           test::FakeReply::json(R"([{"contact_id": 500, "standing": 0.5}, {"contact_id": 501, "standing": 0},
                                    {"contact_id": 502, "standing": -10}])"));
    esi.on("GET", "/characters/2/contacts", test::FakeReply::json("[]"));
    esi.on("GET", "/characters/3/contacts", test::FakeReply::json("[]"));
    esi.on("GET", "/corporations/98000001/contacts", test::FakeReply::json(R"([{"contact_id": 600, "standing": 5}])"));
    esi.on("GET", "/alliances/99000001/contacts", test::FakeReply::json(R"([{"contact_id": 700, "standing": 10}])"));
    esi.on("GET", "/alliances/99000002/contacts", test::FakeReply::json(R"([{"contact_id": 701, "standing": 1}])"));
  }
  test::FakeServer esi;
  test::ScopedEndpoints endpoints{{{"esi", esi.url()}}};
  // ESI gone: requests fail at once, without the client's waits.
  void lose_esi() { closed.emplace(std::map<std::string, std::string>{{"esi", test::closed_port_url()}}); }
  // Declared after endpoints, so the closed address is taken back first and the fake server's
  // address after it.
  std::optional<test::ScopedEndpoints> closed;
  double now = test::gank::NOW;
  // Reads the fixture's now at every call, so a test moves time by adding to it. now is declared
  // first because the clock depends on it.
  core::ScopedClock clock{[this] { return now; }};
  core::ScopedSleeper no_waits{[](std::chrono::milliseconds) {}};
};

TEST_F(GankFriends, FriendlySetReadOncePerEntityAndCached) {
  // The first four are the pilots' corporations and alliances, Di's included; the rest are
  // contacts with a standing above 0. Cy's NPC corporation 1000044 is missing on purpose: its
  // members aren't friends for being in it.
  const IdSet want = {98000001, 99000001, 99000002, 98000004, 500, 600, 700, 701};
  EXPECT_EQ(read_contacts(), want);
  // Ann and Bo could both read this list; it is read once for the corporation, not once per pilot.
  EXPECT_EQ(esi.count("GET", "/corporations/98000001/contacts"), 1);
  EXPECT_EQ(esi.count("GET", "/corporations/1000044/contacts"), 0);
  EXPECT_EQ(esi.count("GET", "/characters/4/contacts"), 0);
  EXPECT_EQ(esi.count("GET", "/corporations/98000004/contacts"), 0);

  // Within 900 s the copy is served, even after a rebuild that found nothing.
  const int asked = esi.total();
  now += 899;
  EXPECT_EQ(read_contacts(), want);
  EXPECT_EQ(esi.total(), asked);
  lose_esi();
  // The copy is now exactly 900 s old and is built again, this time without ESI. Contacts can't be
  // read, so 500 drops out.
  now += 1;
  const IdSet without_esi = read_contacts();
  EXPECT_TRUE(without_esi.contains(98000001));  // the affiliations are still cached
  EXPECT_FALSE(without_esi.contains(500));
  // The poorer set is kept for its own 900 s. The clock stands at 1,799 s in all, well inside the
  // hour for which affiliations are kept.
  now += 899;
  EXPECT_EQ(read_contacts(), without_esi);
}

TEST_F(GankFriends, OwnSideWithNpcCorporationsAndItsHour) {
  // Unlike the friendly set, the own side takes in the NPC corporation 1000044, and the pilots'
  // own ids too. Di counts, since an affiliation needs no login.
  const IdSet want = {1, 2, 3, 4, 98000001, 99000001, 1000044, 99000002, 98000004};
  EXPECT_EQ(own_side_ids(), want);
  ASSERT_EQ(esi.count("POST", "/characters/affiliation"), 1);
  // The four pilots go out in one request, in the order they are stored.
  EXPECT_EQ(esi.requests("POST", "/characters/affiliation")[0].body, "[1,2,3,4]");
  now += 3599;
  EXPECT_EQ(own_side_ids(), want);
  EXPECT_EQ(esi.count("POST", "/characters/affiliation"), 1);
  lose_esi();
  now += 1;
  // After the hour the old affiliations aren't used any longer. What remains is the pilots' own
  // ids, which need no ESI.
  EXPECT_EQ(own_side_ids(), (IdSet{1, 2, 3, 4}));
}

TEST_F(GankFriends, GankerListLeavesOutOwnSideAndFriends) {
  ASSERT_TRUE(save_gank_cfg(test::gank::alpha_cfg(true)));
  // 1 is an own pilot; 7 flies for friendly alliance 99000001 but under a corporation of its
  // own; 8 is in an NPC corporation; ESI knows nothing of 9.
  ASSERT_EQ(store_gank_kills({{1, test::gank::ago(60), test::gank::ALPHA, 5.0, {{1, 98000001, 99000001}}},
                              {2, test::gank::ago(60), test::gank::ALPHA, 5.0, {{7, 98000007, 0}}},
                              {3, test::gank::ago(60), test::gank::BRAVO, 5.0, {{8, 1000001, 0}}},
                              {4, test::gank::ago(60), test::gank::ECHO_LOWSEC, 5.0, {{10, 1000001, 0}}},
                              {5, test::gank::ago(90000), test::gank::ALPHA, 5.0, {{11, 1000001, 0}}},
                              {6, test::gank::ago(60), test::gank::CHARLIE, 5.0, {{9, 1000001, 0}}}}),
            6u);
  auto cfg = test::gank::alpha_cfg(true);
  // One day is 86,400 s, so the kill from 90,000 s ago, with attacker 11, falls out. Attacker 10
  // is left out for the lowsec system of that kill.
  cfg.days = 1;
  std::vector<std::int64_t> ids;
  for (const auto& r : watched_gankers(cfg, own_side_ids())) ids.push_back(r.id);
  // Sorted because the test is about who is on the list, not in which order.
  std::sort(ids.begin(), ids.end());
  // 7 was stored with alliance 0 and is recognised as a friend through the look-up alone. 8 stays
  // on the list, and so does 9, as an unknown affiliation is no reason to leave someone out.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{8, 9}));
  // An affiliation that changed since (8 joined a friendly alliance) is in the next list.
  {
    std::lock_guard lock(AFFILIATION_CACHE.mutex);
    // Stamped with the current time, the entry counts as fresh and is used without asking ESI. It
    // outweighs the NPC corporation stored with the kill.
    AFFILIATION_CACHE.entries[8] = {now, 98000001, 99000001};
  }
  ids.clear();
  for (const auto& r : watched_gankers(cfg, own_side_ids())) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{9}));
  // A centre that isn't a known system gives an empty list, not an error.
  cfg.center = "Nowhere";
  EXPECT_TRUE(watched_gankers(cfg, {}).empty());
}

}  // namespace
}  // namespace kestrin::app
