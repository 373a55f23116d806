#pragma once
// What the industry tests share: a fake ESI and Fuzzwork, clean settings, caches and pilots
// for each test, and idle industry and invention scan slots.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "app/industry/industry.hpp"
#include "app/readmodel/home_system.hpp"
#include "core/cache.hpp"
#include "core/config.hpp"
#include "core/esi/esi.hpp"
#include "core/user_db.hpp"
#include "fakes/fake_server.hpp"
#include "support/test_env.hpp"

namespace kestrin::test {

inline void reset_industry_slot() {
  std::lock_guard lock(app::INDUSTRY_SCAN.mutex);
  app::INDUSTRY_SCAN.running = false;
  app::INDUSTRY_SCAN.status.clear();
  app::INDUSTRY_SCAN.error.clear();
  app::INDUSTRY_SCAN.error_at = 0.0;
  app::INDUSTRY_SCAN.result.reset();
  app::note_scan_home_system(0);
}

inline void reset_invention_slot() {
  std::lock_guard lock(app::INVENTION_SCAN.mutex);
  app::INVENTION_SCAN.running = false;
  app::INVENTION_SCAN.error.clear();
  app::INVENTION_SCAN.error_at = 0.0;
  app::INVENTION_SCAN.result.reset();
}

inline void clear_industry_state() {
  core::clear_esi_response_cache();
  auto c = core::config();
  core::apply_access_settings(c.client_id, "pilot@example.org", c.callback_url);
  if (auto db = core::open_user_db(core::user_db_path())) {
    (void)db->exec("DELETE FROM settings");
    (void)db->exec("DELETE FROM industry_jobs");
  }
  core::open_static_cache();
  if (auto db = core::open_cache_connection(c.static_cache_path)) (void)db->exec("DELETE FROM ttl");
  std::filesystem::remove(c.characters_path);
  reset_industry_slot();
  reset_invention_slot();
}

class IndustryTest : public ::testing::Test {
 protected:
  void SetUp() override { clear_industry_state(); }
  void TearDown() override {
    core::clear_esi_response_cache();
    reset_industry_slot();
    reset_invention_slot();
  }

  // A good industry scan hands over to nothing here, so no invention thread outlives a test.
  app::ScopedInventionStart no_invention{[] {}};
  FakeServer esi;
  FakeServer fuzz;
  ScopedEndpoints endpoints{{{"esi", esi.url()}, {"fuzzwork", fuzz.url()}}};
};

}  // namespace kestrin::test
