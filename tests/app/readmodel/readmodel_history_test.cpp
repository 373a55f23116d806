// Cached history averages over a static cache file seeded with ttl rows.
#include "app/readmodel/readmodel_history.hpp"

#include <gtest/gtest.h>

#include "support/test_env.hpp"

namespace kestrin::app {
namespace {

TEST(HistoryAverages, ReadsTheHubRegionsRowsExpiredOnesToo) {
  test::TempDir dir{"history-avg"};
  auto cache = core::static_cache_at(dir / "cache.db");
  ASSERT_TRUE(core::ttl_put(cache, "history:34", nlohmann::json::array({{{"volume", 10}, {"average", 5.0}}}), 600));
  ASSERT_TRUE(core::ttl_put(cache, "history:35", nlohmann::json::array({{{"volume", 4}, {"average", 2}}}), -600));
  ASSERT_TRUE(core::ttl_put(cache, "history:10000043:36", nlohmann::json::array({{{"volume", 1}}}), 600));
  ASSERT_TRUE(core::ttl_put(cache, "jita_book:34", nlohmann::json::array({{{"volume", 1}}}), 600));
  ASSERT_TRUE(core::ttl_put(cache, "history:37",
                            nlohmann::json::parse(R"([{"volume":9,"average":3},{"volume":"x"},{}])"), 600));
  const auto& jita = domain::TRADE_HUBS[0];
  const auto& amarr = domain::TRADE_HUBS[1];
  auto forge = cached_history_averages(cache, jita);
  ASSERT_EQ(forge.size(), 3u);
  EXPECT_EQ(forge[0], (domain::HistoryAverage{34, 10, 5}));
  EXPECT_EQ(forge[1], (domain::HistoryAverage{35, 4, 2}));  // expired, still counted
  EXPECT_EQ(forge[2], (domain::HistoryAverage{37, 3, 1}));  // missing fields count in the divisor
  auto domain_region = cached_history_averages(cache, amarr);
  ASSERT_EQ(domain_region.size(), 1u);
  EXPECT_EQ(domain_region[0].type_id, 36);
  // A cache that can't be opened reads as no data.
  EXPECT_TRUE(cached_history_averages(core::StaticCache{dir / "missing" / "dir" / "cache.db"}, jita).empty());
}

}  // namespace
}  // namespace kestrin::app
