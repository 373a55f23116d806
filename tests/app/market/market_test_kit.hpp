/*
 * Gives each test the same known start. MarketTest calls clear_market_state in SetUp, which
 * empties state that outlives a test: settings, both caches, the character file and the flip scan
 * slot. A fixture built on it calls MarketTest::SetUp first and stores its pilots after that,
 * because the reset deletes them.
 */
#pragma once
// What the market tests share: a fake ESI and Fuzzwork, a clean settings table, static cache
// and response cache for each test, an idle flip scan slot, and builders of ESI's JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/market/market.hpp"
#include "core/cache.hpp"
#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/esi/esi.hpp"
#include "core/user_db.hpp"
#include "domain/dates.hpp"
#include "fakes/fake_server.hpp"
#include "support/pilots.hpp"
#include "support/test_env.hpp"

namespace kestrin::test {

inline void clear_market_state() {
  core::clear_esi_response_cache();
  auto c = core::config();
  core::apply_access_settings(c.client_id, "pilot@example.org", c.callback_url);
  if (auto db = core::open_user_db(core::user_db_path())) (void)db->exec("DELETE FROM settings");
  core::open_static_cache();
  if (auto db = core::open_cache_connection(c.static_cache_path)) {
    (void)db->exec("DELETE FROM ttl");
    (void)db->exec("DELETE FROM static");
  }
  // remove gives false for a file that isn't there, so a test with no pilots stored before it
  // passes here too.
  std::filesystem::remove(c.characters_path);
  std::lock_guard lock(app::FLIP_SCAN.mutex);
  // Only the flag is reset; no scan is stopped by it. A test that starts one waits for its end
  // first.
  app::FLIP_SCAN.running = false;
  app::FLIP_SCAN.status.clear();
  app::FLIP_SCAN.error.clear();
  app::FLIP_SCAN.error_at = 0.0;
  app::FLIP_SCAN.result.reset();
}

class MarketTest : public ::testing::Test {
 protected:
  void SetUp() override { clear_market_state(); }
  void TearDown() override { core::clear_esi_response_cache(); }

  FakeServer esi;
  FakeServer fuzz;
  // Declared after the servers because it needs their URLs; members are destroyed in reverse
  // order, so this goes away while both servers still exist.
  ScopedEndpoints endpoints{{{"esi", esi.url()}, {"fuzzwork", fuzz.url()}}};
};

inline nlohmann::json order_json(std::int64_t id, std::int64_t type, double price, bool buy, std::int64_t volume,
                                 std::int64_t location = 60003760, const std::string& issued = "2024-01-01T00:00:00Z") {
  return {{"order_id", id},          {"type_id", type},         {"price", price},   {"is_buy_order", buy},
          {"volume_remain", volume}, {"location_id", location}, {"issued", issued}, {"range", "region"},
          {"duration", 90},          {"system_id", 30000142}};
}

// `count` days of history ending yesterday (relative to today's UTC date).
inline nlohmann::json history_json(int count, double average, std::int64_t volume, double high, double low) {
  nlohmann::json days = nlohmann::json::array();
  const std::string today = core::today_utc();
  // Oldest day first: a count of 3 gives today minus 3, 2 and 1, and a count of 0 an empty list.
  for (int i = count; i >= 1; --i) {
    days.push_back({{"date", domain::date_minus_days(today, i)},
                    {"average", average},
                    {"volume", volume},
                    {"highest", high},
                    {"lowest", low},
                    {"order_count", 10}});
  }
  return days;
}

}  // namespace kestrin::test
