#pragma once
// The chain page tests' world: the small universe of universe_chain.sql (or none), empty chain
// tables, no live state and an empty time-limited cache; put back at the end.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/universe/chain_live.hpp"
#include "app/universe/star_map.hpp"
#include "core/cache.hpp"
#include "core/config.hpp"
#include "core/sde/sde_schema.hpp"
#include "core/user_db.hpp"
#include "fixtures/universe_fixture.hpp"

namespace kestrin::app {

class ChainWorld : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override {
    reset();
    std::filesystem::remove(core::universe_db_path());
  }
  void reset() {
    forget_star_map();
    {
      std::lock_guard lock(LIVE_CHAIN.mutex);
      LIVE_CHAIN.state.reset();
    }
    auto db = core::open_user_db(core::user_db_path());
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("DELETE FROM wh_links; DELETE FROM jumps; DELETE FROM signatures; DELETE FROM dscans"));
    auto cache = core::open_cache_connection(core::open_static_cache().path);
    ASSERT_TRUE(cache);
    ASSERT_TRUE(cache->exec("DELETE FROM ttl"));
  }
  // Saves a contact (so the public ESI client can be made) until the test ends.
  void apply_contact(const std::string& contact) {
    const auto cfg = core::config();
    core::apply_access_settings(cfg.client_id, contact, cfg.callback_url);
  }
  // Drops the killmails a test kept in the static cache.
  void forget_killmails() {
    auto cache = core::open_cache_connection(core::open_static_cache().path);
    ASSERT_TRUE(cache);
    ASSERT_TRUE(cache->exec("DELETE FROM static WHERE key LIKE '/killmails/%'"));
  }
  void with_universe() {
    test::write_universe_fixture(core::universe_db_path(), "universe_chain.sql");
    forget_star_map();
    ASSERT_TRUE(star_map());
  }
  void sql(const std::string& text) {
    auto db = core::open_user_db(core::user_db_path());
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec(text)) << text;
  }
  // A tracked pilot at a system.
  void pilot_at(std::int64_t id, const std::string& name, std::int64_t system, bool online = true,
                std::int64_t ship = 0) {
    std::lock_guard lock(LIVE_CHAIN.mutex);
    if (!LIVE_CHAIN.state) LIVE_CHAIN.state.emplace();
    TrackedPilot p;
    p.name = name;
    p.online = online;
    p.location = domain::TrackedLocation{1.0, system, ship, false};
    LIVE_CHAIN.state->pilots[id] = p;
  }

  static constexpr std::int64_t ALPHA = 30000001;    // high-sec
  static constexpr std::int64_t CHARLIE = 30000003;  // high-sec, two gates from Alpha
  static constexpr std::int64_t J1 = 31000001;       // C3
  static constexpr std::int64_t J2 = 31000002;       // C3
};

}  // namespace kestrin::app
