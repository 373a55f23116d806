#include "app/lp/lp_scan.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "app/market/market_test_kit.hpp"

namespace kestrin::app {
namespace {

using nlohmann::json;
using test::FakeReply;

class LpCacheTest : public test::MarketTest {
 protected:
  double now = 1.7e9;
  core::ScopedClock clock{[this] { return now; }};
  core::ScopedSleeper sleeper{[](std::chrono::milliseconds) {}};
};

TEST_F(LpCacheTest, KeepsAnswersAndMissingStoresForTheirLifetime) {
  esi.on("GET", "/loyalty/stores/1000/offers", FakeReply::json(R"([{"offer_id":1}])"));
  esi.on("GET", "/loyalty/stores/2000/offers", FakeReply::json(R"({"error":"not found"})", 404));

  for (int round = 0; round < 2; ++round) {
    auto found = cached_lp_get("lpoffers:1000", LP_OFFERS_TTL_SECS, "/loyalty/stores/1000/offers");
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, json::parse(R"([{"offer_id":1}])"));
    auto missing = cached_lp_get("lpoffers:2000", LP_OFFERS_TTL_SECS, "/loyalty/stores/2000/offers");
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_EQ(*missing, json::array());
    core::clear_esi_response_cache();
  }
  EXPECT_EQ(esi.count("GET", "/loyalty/stores/1000/offers"), 1);
  EXPECT_EQ(esi.count("GET", "/loyalty/stores/2000/offers"), 1);

  now += LP_OFFERS_TTL_SECS + 1;  // a day later the missing store is asked again
  ASSERT_TRUE(cached_lp_get("lpoffers:2000", LP_OFFERS_TTL_SECS, "/loyalty/stores/2000/offers"));
  EXPECT_EQ(esi.count("GET", "/loyalty/stores/2000/offers"), 2);
}

TEST_F(LpCacheTest, OtherFailuresStoreNothing) {
  std::atomic<bool> down = true;
  esi.handle("GET", "/corporations/1000", [&](const test::LoggedRequest&) {
    return down ? FakeReply::json(R"({"error":"down"})", 500) : FakeReply::json(R"({"name":"Corp"})");
  });
  auto failed = cached_lp_get("lp:corp:1000", LP_CORP_TTL_SECS, "/corporations/1000");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("500"), std::string::npos) << failed.error();
  EXPECT_FALSE(core::ttl_get(core::open_static_cache(), "lp:corp:1000").value_or(std::nullopt).has_value());

  down = false;
  core::clear_esi_response_cache();
  auto read = cached_lp_get("lp:corp:1000", LP_CORP_TTL_SECS, "/corporations/1000");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ((*read)["name"], "Corp");
}

}  // namespace
}  // namespace kestrin::app
