// What the user sees when a save fails in the database: each step of the save failing in turn
// (open, prepare, step, commit; a full disk or a locked file) through the dashboard, with the
// failure's text in the action's message, the page note or the status line, and the stored
// data as it was before or whole with the new data.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sqlite3.h>

#include <atomic>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/web/html.hpp"
#include "core/config.hpp"
#include "core/db.hpp"
#include "core/sde/sde_schema.hpp"
#include "core/sde/sde_sync.hpp"
#include "core/status.hpp"
#include "core/user_db.hpp"
#include "fakes/fake_server.hpp"
#include "fixtures/sde_archive.hpp"
#include "support/dashboard.hpp"
#include "support/fault_walk.hpp"
#include "support/pilots.hpp"
#include "support/test_env.hpp"

namespace kestrin::app {
namespace {

using nlohmann::json;

struct Code {
  int code;
  const char* text;
};
const std::vector<Code> CODES{{SQLITE_FULL, "database or disk is full"}, {SQLITE_BUSY, "database is locked"}};

// Runs `act` (which answers the text the user sees) with the Nth call of each kind failing,
// N = 1, 2, 3, 5, 8, ... until a run no longer reaches the fault; `check(ok, text)` looks at
// the stored data: a run that did not say SQLite's text must have saved. Returns the faults
// delivered.
template <class Act, class Check>
int walk(Act act, Check check) {
  int delivered = 0;
  for (core::DbOp op : test::WALK_DB_OPS) {
    for (const auto& [code, text] : CODES) {
      for (int n = 1, next = 2; n < 100000; std::swap(n, next), next += n) {
        SCOPED_TRACE(fmt::format("{} #{} fails with {}", test::walk_op_name(op), n, text));
        std::string shown;
        bool fired = false;
        {
          core::DbFaultScope fault(op, n, code);
          shown = act();
          fired = fault.fired();
        }
        const bool failed = shown.find(text) != std::string::npos;
        check(!failed, shown);
        if (!fired) break;
        ++delivered;
      }
    }
  }
  return delivered;
}

json stored(const std::string& key) {
  auto value = core::get_setting(core::user_db_path(), key);
  EXPECT_TRUE(value) << value.error();
  return value && *value ? **value : json();
}

TEST(FaultTexts, APreviewSettingsSaveSaysWhyItFailedAndKeepsTheOldSettings) {
  test::TestDashboard dash;
  int width = 200;
  ASSERT_EQ(test::post_action(dash, "/previews/settings", "width=200").status, 200);
  int saved = 200;
  const int delivered = walk(
      [&] {
        ++width;
        auto r = test::post_action(dash, "/previews/settings", fmt::format("width={}", width));
        EXPECT_EQ(r.status, 200) << r.body;
        if (r.reply.value("ok", false)) return std::string("saved");
        return r.reply.value("message", std::string("no message"));
      },
      [&](bool ok, const std::string& shown) {
        if (!ok) {
          EXPECT_TRUE(shown.starts_with("Couldn't save: ")) << shown;
        }
        const int now = stored("previews").value("width", 0);
        if (ok) saved = width;
        EXPECT_EQ(now, saved) << shown;
      });
  EXPECT_GT(delivered, 8);
}

TEST(FaultTexts, ABookmarkSaveShowsWhyItFailedOnThePageAndKeepsTheList) {
  test::TestDashboard dash;
  std::vector<std::int64_t> saved;
  std::int64_t location = 60000000;
  const int delivered = walk(
      [&] {
        ++location;
        auto r = test::post_action(dash, "/bookmarks/add",
                                   fmt::format("name=Spot+{}&location_id={}&system_id=30000142", location, location));
        EXPECT_EQ(r.status, 200);
        return r.body;
      },
      [&](bool ok, const std::string& page) {
        const bool says_saved = page.find("Bookmark saved.") != std::string::npos;
        EXPECT_EQ(says_saved, ok);
        if (ok) saved.push_back(location);
        std::vector<std::int64_t> now;
        for (const auto& b : stored("bookmarks")) now.push_back(b.value("location_id", std::int64_t{0}));
        EXPECT_EQ(now, saved);
      });
  EXPECT_GT(delivered, 8);
}

TEST(FaultTexts, AStaticDataImportShowsWhyItFailedInTheStatusLineAndKeepsTheInstalledBuild) {
  test::TempDir dir;
  test::full_sde_archive().write(dir / "a.zip");
  std::string archive = test::read_file(dir / "a.zip");
  std::atomic<std::int64_t> offered{100};
  test::FakeServer sde;
  sde.handle("GET", "/tranquility/latest.jsonl", [&](const test::LoggedRequest&) {
    return test::FakeReply::text(fmt::format("{{\"_key\":\"sde\",\"buildNumber\":{}}}\n", offered.load()));
  });
  auto archive_reply = [&](const test::LoggedRequest&) {
    test::FakeReply zip;
    zip.body = archive;
    zip.content_type = "application/zip";
    return zip;
  };
  for (int b = 100; b < 400; ++b) {
    sde.handle("GET", fmt::format("/tranquility/eve-online-static-data-{}-jsonl.zip", b), archive_reply);
  }
  test::ScopedEndpoints endpoints{{{"sde", sde.url()}}};
  core::apply_access_settings("", "pilot@example.invalid", "http://localhost:8765/callback");
  const auto db = core::universe_db_path();
  test::TestDashboard dash;
  dash.send("POST", "/access/sde", {"Origin: http://" + dash.host(), dash.cookie()});
  ASSERT_EQ(core::installed_sde_build(db), 100) << core::status_text();

  std::int64_t installed = 100;
  const int delivered = walk(
      [&] {
        ++offered;
        auto r = dash.send("POST", "/access/sde", {"Origin: http://" + dash.host(), dash.cookie()});
        const std::string status = core::status_text();
        EXPECT_NE(r.body.find("<p>" + html_escape(status) + "</p>"), std::string::npos) << status;
        return status;
      },
      [&](bool ok, const std::string& status) {
        if (ok) {
          EXPECT_EQ(status, fmt::format("SDE ready (build {})", offered.load()));
          installed = offered.load();
        } else {
          EXPECT_TRUE(status.starts_with(fmt::format("SDE ready (build {}). Update failed: ", installed))) << status;
        }
        EXPECT_EQ(core::installed_sde_build(db), installed) << status;
        auto universe = core::Db::open(db);
        ASSERT_TRUE(universe);
        EXPECT_EQ(universe->query_text("PRAGMA integrity_check")->value_or(""), "ok");
        EXPECT_GT(universe->query_i64("SELECT count(*) FROM systems")->value_or(0), 0);
      });
  std::filesystem::remove(db);
  EXPECT_GT(delivered, 8);
}

}  // namespace
}  // namespace kestrin::app
