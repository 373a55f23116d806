// Affiliation look-ups: chunks of 1,000, the hour-long cache.
#include <gtest/gtest.h>

#include "app/gankers/gank_affiliations.hpp"
#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/esi/esi.hpp"
#include "fakes/fake_server.hpp"
#include "support/test_env.hpp"

namespace kestrin::app {
namespace {

TEST(GankAffiliations, ChunksAndCacheAge) {
  {
    std::lock_guard lock(AFFILIATION_CACHE.mutex);
    AFFILIATION_CACHE.entries.clear();
  }
  auto c = core::config();
  core::apply_access_settings(c.client_id, "pilot@example.org", c.callback_url);
  test::FakeServer esi;
  std::vector<std::size_t> chunk_sizes;
  esi.handle("POST", "/characters/affiliation", [&](const test::LoggedRequest& r) {
    auto ids = nlohmann::json::parse(r.body);
    chunk_sizes.push_back(ids.size());
    nlohmann::json out = nlohmann::json::array();
    for (const auto& id : ids) {
      out.push_back({{"character_id", id}, {"corporation_id", id.get<std::int64_t>() + 1}, {"alliance_id", 0}});
    }
    return test::FakeReply::json(out.dump());
  });
  test::ScopedEndpoints endpoints{{{"esi", esi.url()}}};
  double now = 1'000'000.0;
  core::ScopedClock clock([&] { return now; });

  std::vector<std::int64_t> ids;
  for (std::int64_t i = 1; i <= 2500; ++i) ids.push_back(90'000'000 + i);
  auto all = lookup_affiliations(ids);
  EXPECT_EQ(chunk_sizes, (std::vector<std::size_t>{1000, 1000, 500}));
  ASSERT_EQ(all.size(), 2500u);
  EXPECT_EQ(all.at(90'000'001), (std::pair<std::int64_t, std::int64_t>{90'000'002, 0}));

  now += 3599;
  EXPECT_EQ(lookup_affiliations({90'000'001}).size(), 1u);
  EXPECT_EQ(chunk_sizes.size(), 3u);
  now += 1;
  EXPECT_EQ(lookup_affiliations({90'000'001}).size(), 1u);
  EXPECT_EQ(chunk_sizes.size(), 4u);
}

}  // namespace
}  // namespace kestrin::app
