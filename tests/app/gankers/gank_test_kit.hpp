#pragma once
// Shared set-up of the gank watch's job tests: a clean user database and caches, no stored
// pilots, the small chain star map (Alpha - Bravo - Charlie - Delta high-sec, Echo low-sec),
// settings around Alpha, stored ganks and zKillboard records.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <string>

#include "app/gankers/gank_affiliations.hpp"
#include "app/gankers/gank_feed.hpp"
#include "app/gankers/gank_settings.hpp"
#include "app/gankers/gank_store.hpp"
#include "app/universe/star_map.hpp"
#include "core/cache.hpp"
#include "core/esi/esi.hpp"
#include "core/sde/sde_schema.hpp"
#include "core/user_db.hpp"
#include "domain/dates.hpp"
#include "fakes/fake_server.hpp"
#include "fixtures/universe_fixture.hpp"
#include "support/pilots.hpp"

namespace kestrin::test::gank {

inline constexpr std::int64_t ALPHA = 30000001, BRAVO = 30000002, CHARLIE = 30000003, DELTA = 30000004;
inline constexpr std::int64_t ECHO_LOWSEC = 30000005;
inline constexpr std::int64_t NPC_CORP = 1000001;
// 2026-03-01T12:00:00Z
inline constexpr double NOW = 1'772'366'400.0;

// Drops the killmails that tests kept in the static cache.
inline void forget_killmails() {
  auto cache = core::open_cache_connection(core::open_static_cache().path);
  ASSERT_TRUE(cache);
  ASSERT_TRUE(cache->exec("DELETE FROM static WHERE key LIKE '/killmails/%'"));
}

inline void reset_gank_watch() {
  auto db = core::open_user_db(core::user_db_path());
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("DELETE FROM settings; DELETE FROM gank_kills"));
  {
    std::lock_guard lock(app::AFFILIATION_CACHE.mutex);
    app::AFFILIATION_CACHE.entries.clear();
  }
  for (auto* cache : {&app::OWN_SIDE_CACHE, &app::CONTACTS_CACHE}) {
    std::lock_guard lock(cache->mutex);
    cache->slot.reset();
  }
  {
    std::lock_guard lock(app::GANK_FEED_CHECKED_AT.mutex);
    app::GANK_FEED_CHECKED_AT.secs = 0.0;
  }
  core::clear_esi_response_cache();
  forget_killmails();
  write_universe_fixture(core::universe_db_path(), "universe_chain.sql");
  app::forget_star_map();
  // No pilots stored by an earlier test (whose contact went with the settings): a test that
  // needs pilots stores its own.
  store_pilots({});
}

inline app::Cfg alpha_cfg(bool enabled) {
  app::Cfg cfg;
  cfg.enabled = enabled;
  cfg.center = "Alpha";
  return cfg;
}

inline std::string ago(double secs) { return domain::unix_secs_to_iso(NOW - secs); }

// One gank an hour ago in Alpha by the given pilots, each in an NPC corporation.
inline app::Killmail gank(std::int64_t id, std::vector<std::int64_t> pilots, std::int64_t system = ALPHA,
                          double secs_ago = 3600) {
  app::Killmail k{id, ago(secs_ago), system, 1e8, {}};
  for (auto p : pilots) k.attackers.push_back({p, NPC_CORP, 0});
  return k;
}

// A zKillboard record of a gank (labelled "ganked") by pilot 7.
inline nlohmann::json gank_record(std::int64_t id, std::int64_t system, const std::string& time) {
  return {{"killmail_id", id},
          {"killmail_time", time},
          {"solar_system_id", system},
          {"attackers", {{{"character_id", 7}, {"corporation_id", NPC_CORP}, {"security_status", -6.0}}}},
          {"victim", {{"character_id", 9}}},
          {"zkb", {{"totalValue", 1e8}, {"labels", {"ganked"}}}}};
}

// The hash zKillboard lists for a test kill (hexadecimal, like ESI's).
inline std::string kill_hash(std::int64_t id) { return fmt::format("{:040x}", id); }

// zKillboard's list entry for a gank as its API answers: id, hash and the zkb block, no killmail.
inline nlohmann::json listed_gank(std::int64_t id) {
  return {{"killmail_id", id},
          {"zkb",
           {{"locationID", 50000001},
            {"hash", kill_hash(id)},
            {"fittedValue", 1e7},
            {"droppedValue", 0.0},
            {"destroyedValue", 1e8},
            {"totalValue", 1e8},
            {"points", 1},
            {"npc", false},
            {"solo", false},
            {"awox", false},
            {"labels", {"ganked"}}}}};
}

// ESI's killmail of that gank, as /killmails/{id}/{hash}/ answers (optional members missing).
inline nlohmann::json esi_killmail(std::int64_t id, std::int64_t system, const std::string& time) {
  return {{"killmail_id", id},
          {"killmail_time", time},
          {"solar_system_id", system},
          {"attackers",
           {{{"character_id", 7},
             {"corporation_id", NPC_CORP},
             {"security_status", -6.0},
             {"damage_done", 1000},
             {"final_blow", true},
             {"ship_type_id", 24700},
             {"weapon_type_id", 3146}}}},
          {"victim",
           {{"character_id", 9}, {"corporation_id", NPC_CORP}, {"damage_taken", 1000}, {"ship_type_id", 648}}}};
}

// A fake ESI serving the killmails a test puts in (404 for any other).
class KillmailEsi {
 public:
  KillmailEsi() {
    server.handle("GET", "/killmails/*", [this](const LoggedRequest& r) {
      std::lock_guard lock(mutex_);
      auto it = bodies_.find(r.path);
      if (it == bodies_.end()) return FakeReply::json(R"({"error":"Killmail not found"})", 404);
      return FakeReply::json(it->second);
    });
  }
  void put(std::int64_t id, std::int64_t system, const std::string& time) {
    std::lock_guard lock(mutex_);
    bodies_[fmt::format("/killmails/{}/{}/", id, kill_hash(id))] = esi_killmail(id, system, time).dump();
  }
  int reads() const {
    int n = 0;
    for (const auto& r : server.requests()) n += r.path.starts_with("/killmails/") ? 1 : 0;
    return n;
  }

  FakeServer server;

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> bodies_;
};

inline std::int64_t stored_kills() {
  auto db = core::open_user_db(core::user_db_path());
  std::int64_t n = -1;
  if (db) {
    (void)db->each("SELECT COUNT(*) FROM gank_kills", [&](const core::Row& row) { n = row.i64(0).value_or(-1); });
  }
  return n;
}

}  // namespace kestrin::test::gank
