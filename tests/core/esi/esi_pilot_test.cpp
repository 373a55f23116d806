// Pilot clients and the static cache in front of ESI.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/cache.hpp"
#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/esi/esi.hpp"
#include "core/store.hpp"
#include "core/token.hpp"
#include "fakes/fake_server.hpp"
#include "support/test_env.hpp"

namespace kestrin::core {
namespace {
using test::FakeReply;

// Each test starts with one stored pilot, an empty response cache, the "esi" endpoint pointed at a
// fake server and sleeps that return at once. Members are built in the order they are declared:
// the endpoints take their URL from the fake server and the cache file lies in the temporary
// directory, so those two must stay first.
class EsiPilotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This cache and the refresh failures belong to the process, not to the fixture, so leftovers
    // of an earlier test could decide this one's answers.
    clear_esi_response_cache();
    clear_refresh_failures();
    auto c = config();
    apply_access_settings(c.client_id, "pilot@example.org", c.callback_url);
    // An hour ahead, so the stored token is still valid and is sent as it is.
    store_only_pilot(now_unix_secs() + 3600);
    cache = static_cache_at(test_dir.path() / "static_cache.db");
  }
  // Ann Bee (90000001) as the one stored pilot, her access token "at-good" valid until then.
  static void store_only_pilot(double expires_at) {
    const auto path = config().characters_path;
    // Removed first, so that no pilot of an earlier test is left beside this one.
    std::filesystem::remove(path);
    CharacterStore s;
    s.path = path;
    Character p;
    p.character_id = 90000001;
    p.name = "Ann Bee";
    p.owner_hash = "owner";
    p.refresh_token = "rt";
    p.access_token = "at-good";
    p.expires_at = expires_at;
    upsert_character(s, p);
    // A fatal assertion needs a void function, and on failure it leaves only this function, not
    // the test that called it.
    ASSERT_TRUE(save_characters(s));
  }
  void TearDown() override { clear_esi_response_cache(); }

  test::TempDir test_dir;
  test::FakeServer esi;
  test::ScopedEndpoints endpoints{{{"esi", esi.url()}}};
  ScopedSleeper sleeper{[](std::chrono::milliseconds) {}};
  StaticCache cache;
};

TEST_F(EsiPilotTest, PilotClientsCarryTheStoredToken) {
  esi.on("GET", "/characters/90000001/wallet", FakeReply::json("12.5"));
  auto client = character_esi(90000001);
  ASSERT_TRUE(client) << client.error();
  ASSERT_TRUE(esi_get(*client, "/characters/90000001/wallet"));
  EXPECT_EQ(esi.requests()[0].header("Authorization"), "Bearer at-good");

  // The live variant is held to the same token while that token is valid.
  auto live = character_esi_live(90000001);
  ASSERT_TRUE(live);
  // The wallet was just read; without this the second read could come from the cache and there
  // would be no second request to look at.
  clear_esi_response_cache();
  ASSERT_TRUE(esi_get(*live, "/characters/90000001/wallet"));
  EXPECT_EQ(esi.requests()[1].header("Authorization"), "Bearer at-good");

  // No pilot 42 is stored, so no client is made and the count stays at the two wallet reads.
  auto unknown = character_esi(42);
  EXPECT_FALSE(unknown);
  EXPECT_EQ(esi.total(), 2);
}

// Without a contact no ESI request can be sent: a pilot's client is refused with that before its
// token is looked up, so an expired one isn't refreshed at EVE SSO for nothing.
TEST_F(EsiPilotTest, AClientThatCantBeMadeLooksUpNoToken) {
  test::FakeServer sso;
  test::ScopedEndpoints with_sso{{{"esi", esi.url()}, {"sso", sso.url()}}};
  // Expired a minute ago: looking this token up would call for a refresh, which would show as a
  // request at the fake SSO.
  store_only_pilot(now_unix_secs() - 60);
  auto c = config();
  apply_access_settings(c.client_id, "", c.callback_url);
  auto client = character_esi(90000001);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error(), "ESI: " + std::string(CONTACT_UNSET));
  EXPECT_EQ(sso.total(), 0);
  EXPECT_EQ(esi.total(), 0);
}

TEST_F(EsiPilotTest, StaticAnswersAreFetchedOnce) {
  // The first request gets the 500 and a later one the name, so a failure that was stored would
  // show up in the second call.
  esi.script("GET", "/universe/types/34",
             {FakeReply::json(R"({"error":"down"})", 500), FakeReply::json(R"({"name":"Tritanium"})")});
  auto client = public_esi_client();
  ASSERT_TRUE(client);
  EXPECT_FALSE(cached_static_get(cache, *client, "/universe/types/34"));
  auto first = cached_static_get(cache, *client, "/universe/types/34");
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ((*first)["name"], "Tritanium");
  // With the response cache empty, only the static cache can give the third answer without a
  // request.
  clear_esi_response_cache();
  auto again = cached_static_get(cache, *client, "/universe/types/34");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  EXPECT_GE(esi.count("GET", "/universe/types/34"), 2);
  EXPECT_LE(esi.count("GET", "/universe/types/34"), 5) << "the error answer is retried, the stored one is not";
  // The bounds above leave room for retries; the exact count taken here must not move when the
  // stored answer is used.
  int before = esi.count("GET", "/universe/types/34");
  ASSERT_TRUE(cached_static_get(cache, *client, "/universe/types/34"));
  EXPECT_EQ(esi.count("GET", "/universe/types/34"), before);
}

TEST_F(EsiPilotTest, NamesComeFromTheCacheFirst) {
  auto client = public_esi_client();
  ASSERT_TRUE(client);
  // Zero, a negative id and one of 10^12 are dropped before a request is built, so the result is
  // empty.
  EXPECT_TRUE(resolve_names_cached(cache, *client, {0, -5, 1'000'000'000'000}).empty());
  EXPECT_EQ(esi.total(), 0);

  // Id 1002 is stored as the number 7, which is no name: it counts as missing and is asked for
  // again, while 1001 is used as stored.
  ASSERT_TRUE(static_put(cache, {{"name:1001", nlohmann::json("Known")}, {"name:1002", nlohmann::json(7)}}));
  esi.handle("POST", "/universe/names", [](const test::LoggedRequest& r) {
    auto ids = nlohmann::json::parse(r.body);
    nlohmann::json out = nlohmann::json::array();
    for (auto id : ids)
      out.push_back({{"id", id}, {"name", fmt::format("N{}", id.get<long long>())}, {"category", "character"}});
    return FakeReply::json(out.dump());
  });
  auto names = resolve_names_cached(cache, *client, {1001, 1002, 1003});
  EXPECT_EQ(names, (NameMap{{1001, "Known"}, {1002, "N1002"}, {1003, "N1003"}}));
  ASSERT_EQ(esi.count("POST", "/universe/names"), 1);
  // Only the two ids without a usable name are sent, in one request.
  EXPECT_EQ(nlohmann::json::parse(esi.requests("POST", "/universe/names")[0].body),
            nlohmann::json::parse("[1002,1003]"));
  auto stored = static_get_many(cache, {"name:1002", "name:1003"});
  // The fetched name has replaced the 7.
  EXPECT_EQ(stored["name:1002"], "N1002");

  // A second lookup asks nobody.
  EXPECT_EQ(resolve_names_cached(cache, *client, {1002, 1003}).size(), 2u);
  EXPECT_EQ(esi.count("POST", "/universe/names"), 1);
}

}  // namespace
}  // namespace kestrin::core
