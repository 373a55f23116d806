// Fault walks over the database layer: for every open, prepare, step and commit of a save, the
// Nth call fails with each of the codes SQLite reports for a locked, full, failing or damaged
// file; the stored data stays as it was (or is whole with the new data) and the error names it.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "core/db.hpp"
#include "core/sde/sde_planets.hpp"
#include "core/sde/sde_schema.hpp"
#include "core/user_db.hpp"
#include "support/fault_walk.hpp"
#include "support/test_env.hpp"

namespace kestrin::core {
namespace {
using nlohmann::json;

// Runs `save` with the Nth call of each kind failing, N = 1, 2, ... until a run no longer
// reaches the fault. After each run `check(ok)` looks at what is stored. Returns how many
// faults were delivered.
template <class Save, class Check>
int walk(Save save, Check check) {
  int delivered = 0;
  for (DbOp op : test::WALK_DB_OPS) {
    for (const auto& [code, text] : test::WALK_DB_CODES) {
      for (int n = 1; n < 500; ++n) {
        SCOPED_TRACE(fmt::format("{} #{} fails with {}", test::walk_op_name(op), n, text));
        std::expected<void, std::string> result;
        bool fired = false;
        {
          DbFaultScope fault(op, n, code);
          result = save();
          fired = fault.fired();
        }
        check(result.has_value());
        if (!fired) {
          EXPECT_TRUE(result.has_value()) << result.error();
          break;
        }
        ++delivered;
        if (!result) {
          EXPECT_NE(result.error().find(text), std::string::npos) << result.error();
        }
      }
    }
  }
  return delivered;
}

TEST(DbFaultWalk, SettingsSaveKeepsTheOldValueOrStoresTheNew) {
  test::TempDir dir;
  auto path = dir / "kestrin.db";
  ASSERT_TRUE(set_setting(path, "previews", json{{"enabled", true}}));
  int round = 0;
  int delivered = walk(
      [&] {
        ++round;
        return set_setting(path, "previews", json{{"round", round}});
      },
      [&](bool ok) {
        auto stored = get_setting(path, "previews");
        ASSERT_TRUE(stored) << stored.error();
        ASSERT_TRUE(stored->has_value());
        if (ok) {
          EXPECT_EQ(**stored, (json{{"round", round}}));
        } else {
          // The value of the last save that succeeded (or the first one).
          EXPECT_TRUE(**stored == (json{{"enabled", true}}) || (**stored).contains("round")) << **stored;
          EXPECT_NE(**stored, (json{{"round", round}}));
        }
      });
  EXPECT_GT(delivered, 8);
}

TEST(DbFaultWalk, MigrationFromTheFirstVersionIsAllOrNothingPerStep) {
  test::TempDir dir;
  int delivered = 0;
  int run = 0;
  for (DbOp op : test::WALK_DB_OPS) {
    for (const auto& [code, text] : test::WALK_DB_CODES) {
      for (int n = 1; n < 2000; ++n) {
        SCOPED_TRACE(fmt::format("{} #{} fails with {}", test::walk_op_name(op), n, text));
        auto path = dir / fmt::format("old-{}.db", ++run);
        {
          auto db = Db::open(path);
          ASSERT_TRUE(db);
          ASSERT_TRUE(
              db->exec(fmt::format("BEGIN IMMEDIATE; {}; PRAGMA user_version = 1; COMMIT;", user_db_migrations()[0])));
        }
        std::expected<void, std::string> result;
        bool fired = false;
        {
          DbFaultScope fault(op, n, code);
          auto db = open_user_db(path);
          if (!db) result = std::unexpected(db.error());
          fired = fault.fired();
        }
        // Whatever happened, a later open finishes the migration and the file is sound.
        auto db = open_user_db(path);
        ASSERT_TRUE(db) << db.error();
        EXPECT_EQ(db->query_i64("PRAGMA user_version")->value_or(-1), USER_DB_VERSION);
        EXPECT_EQ(db->query_text("PRAGMA integrity_check")->value_or(""), "ok");
        std::filesystem::remove(path);
        if (!fired) {
          EXPECT_TRUE(result.has_value()) << result.error();
          break;
        }
        ++delivered;
        if (!result) {
          EXPECT_NE(result.error().find(text), std::string::npos) << result.error();
        }
      }
    }
  }
  EXPECT_GT(delivered, 40);
}

std::vector<PlanetLine> planets_of(const std::filesystem::path& path) {
  std::vector<PlanetLine> out;
  auto db = Db::open(path);
  EXPECT_TRUE(db);
  auto r = db->each("SELECT id, system_id, type_id, celestial_index FROM planets ORDER BY id", [&](const Row& row) {
    out.push_back({*row.i64(0), *row.i64(1), *row.i64(2), *row.i64(3)});
  });
  EXPECT_TRUE(r) << r.error();
  return out;
}

TEST(DbFaultWalk, StaticDataWriteKeepsTheOldTablesOrHoldsTheNewWhole) {
  test::TempDir dir;
  auto path = dir / "universe.db";
  const std::vector<PlanetLine> before{{40000001, 30000142, 11, 1}, {40000002, 30000142, 13, 2}};
  std::vector<PlanetLine> after;
  for (std::int64_t i = 0; i < 5; ++i) after.push_back({40100000 + i, 30000144, 2016, i + 1});
  ASSERT_TRUE(write_sde_planets(path, before));
  ASSERT_EQ(planets_of(path), before);
  int delivered = walk([&] { return write_sde_planets(path, after); },
                       [&](bool ok) {
                         auto now = planets_of(path);
                         if (ok) {
                           EXPECT_EQ(now, after);
                           // Back to the old tables for the next run.
                           ASSERT_TRUE(write_sde_planets(path, before));
                         } else {
                           EXPECT_EQ(now, before);
                         }
                       });
  EXPECT_GT(delivered, 8);
}

}  // namespace
}  // namespace kestrin::core
