// Cached history averages over a static cache file seeded with ttl rows.
#include "app/readmodel/readmodel_history.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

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

TEST(HistoryAverages, ReadingTheNewestDaysOnlyGivesTheWholeReadsAnswer) {
  // 45 days whose texts hold every character the walk back must step over.
  std::string tricky = "[";
  for (int d = 0; d < 45; ++d) {
    if (d) tricky += ",";
    tricky += fmt::format(
        R"({{"date":"x\"],{{[,\\","average":{},"volume":{},"nested":[{{"a":[1,2]}},"}}]"],"o":{{"k":","}}}})", d * 1.5,
        d);
  }
  tricky += "]";
  std::string long_array = "[";
  for (int d = 0; d < 40; ++d) long_array += fmt::format("{}{{\"volume\":{},\"average\":{}}}", d ? ", " : "", d, 2 * d);
  long_array += "]  \n";
  const std::string bodies[] = {
      tricky,
      long_array,
      R"([{"volume":1,"average":2},{"volume":3,"average":"4"}])",  // fewer than 30, a text price
      R"([{"volume":1,"volume":9,"average":2}])",                  // the last of a repeated name
      R"( [ 7 , "x" , [1,2] , {"volume":5} ] )",                   // elements that are no object
      R"([{"volume":1e400}])",                                     // out of range: the whole reader
      R"([{"volume":18446744073709551615,"average":-1}])",
      "[]",
      "{\"volume\":1}",
      "[{\"volume\":1},]",  // no JSON
      "[{\"volume\":1}",
      "",
      "[\"\\\\\"]",  // a string holding one backslash
  };
  // The long ones are read from their tails.
  EXPECT_GT(array_tail_start(tricky, 30).value_or(0), 1000u);
  EXPECT_GT(array_tail_start(long_array, 30).value_or(0), 1u);
  for (const auto& body : bodies) {
    EXPECT_EQ(fast_history_average(10000002, "history:34", body),
              domain::history_average_of(10000002, "history:34", body))
        << body;
  }
  EXPECT_EQ(fast_history_average(10000002, "history:1:34", tricky), std::nullopt);  // another region's key

  struct Case {
    std::string_view text;
    std::size_t count;
    std::optional<std::size_t> start;
  };
  const Case cases[] = {
      {"[1,2,3]", 2, 3},
      {"[1,2,3]", 3, 1},
      {"[1,2,3]", 9, 1},
      {" [1,[2,3],4] ", 2, 4},
      {R"(["a,b",1])", 1, 7},
      {R"(["a\",b",1])", 1, 9},
      {"[]", 30, 1},
      {"[1,2", 1, std::nullopt},
      {"{1,2}", 1, std::nullopt},
      {"1,2]", 1, std::nullopt},
      {"[1,{2]", 1, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(array_tail_start(c.text, c.count), c.start) << c.text << " " << c.count;
}

}  // namespace
}  // namespace kestrin::app
