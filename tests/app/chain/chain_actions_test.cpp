// The chain page's paste actions: importing a chain text, saving D-scans with their trim, the
// D-scan panel and the type lookups behind it.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>

#include "app/chain/chain_import.hpp"
#include "app/chain/chain_types.hpp"
#include "app/chain/dscans.hpp"
#include "app/universe/chain_links.hpp"
#include "chain_fixture.hpp"
#include "core/clock.hpp"
#include "domain/chain_text.hpp"
#include "support/test_env.hpp"

namespace kestrin::app {
namespace {

// Runs the paste actions against throwaway databases and compares the exact text a user would see.
// An import or a save writes to the user database, and the tests then read it back through the
// loader, a direct count or the rendered panel. The D-scan tests add a small type database,
// because a saved scan is sorted into ships and structures only when it is shown. Two tests change
// a type file on disk between lookups to prove that names kept in memory follow the file. Times
// are passed in as arguments, so ages and cutoffs are exact.
bool has(const std::string& page, const std::string& part) { return page.find(part) != std::string::npos; }

using ChainActions = ChainWorld;

TEST_F(ChainActions, ImportAChainText) {
  // Flooring keeps the first and last times whole seconds when they are formatted into the text
  // below.
  const auto db = core::user_db_path();
  // Near the real clock: the reload after the import drops rows expired by it.
  const double now = std::floor(core::now_unix_secs());
  // Has to run before with_universe(): without a star map no system name can be resolved, so the
  // import is refused as a whole and doesn't report line errors.
  EXPECT_EQ(import_chain(db, "Varnholt chain v1\nAlpha > J100001 | - > - | - | first=1 last=2", now),
            "The star map isn't loaded yet.");
  with_universe();
  {
    // The live chain needs a state before the import, since the check further down reads its links
    // through the optional.
    std::lock_guard lock(LIVE_CHAIN.mutex);
    LIVE_CHAIN.state.emplace();
  }
  const std::string text = fmt::format(
      "Varnholt chain v1\n"
      "J100001 > alpha | ABC-123 > - | B274 | first={0} last={1} life=86400 eol=- mass=reduced kind=wormhole | hi\n"
      "Alpha > Nowhere | - > - | - | first={0} last={1}\n"
      "Alpha > J100002 | - > - | - | first={0} last={1} life=inf\n"
      "Alpha > J100002 | - > - | - | first={0} last=inf life=86400\n",
      now - 1000, now - 500);
  EXPECT_EQ(import_chain(db, text, now),
            "Imported 1 wormhole. 1 skipped: expired, or yours is as new. Line 3: unknown system Alpha or Nowhere. "
            "Line 5: times missing.");
  const LinkMap stored = load_wh_links(db, now);
  ASSERT_EQ(stored.size(), 1u);
  // The text says J100001 > alpha, but the link is stored under {ALPHA, J1}. The ends were
  // swapped, and the signature moved with its system: ABC-123 was written on the J100001 side and
  // is now sig_b. The lower-case alpha also shows that system names match in another case.
  const WhLink& l = stored.at({ALPHA, J1});
  EXPECT_EQ(l.sig_b, "ABC-123");
  EXPECT_EQ(l.code, "B274");
  EXPECT_TRUE(l.mass_reduced);
  EXPECT_EQ(l.note, "hi");
  {
    // The live links follow the import.
    std::lock_guard lock(LIVE_CHAIN.mutex);
    EXPECT_EQ(LIVE_CHAIN.state->links.size(), 1u);
  }
  // The export of the stored chain imports as nothing new.
  const StarMapPtr map = star_map();
  // The stored link goes back to text with its own times, so the copy is exactly as new as the row
  // it meets. An import must be newer to replace a link; an equal one is skipped, which makes
  // pasting the same chain twice harmless.
  const std::string again =
      domain::chain_to_text({l}, [&](std::int64_t id) { return domain::chain_system_name(map.get(), id); });
  EXPECT_EQ(import_chain(db, again, now), "Imported 0 wormholes. 1 skipped: expired, or yours is as new.");
  EXPECT_EQ(import_chain(db, "", now), "Nothing to import: paste the text from a chain's Copy button.");
  EXPECT_EQ(import_chain(db, "hello", now), "Line 1: not a chain line.");
}

TEST_F(ChainActions, DscanSavesAndTrim) {
  const auto db = core::user_db_path();
  // The two rows cover both shapes of a D-scan line: one opens with a type id, the other goes
  // straight to the object's name. Both count as objects.
  const std::string paste = "587\tA\tRifter\t1,234 km\nB\tLoki\t2.5 AU\n";
  EXPECT_EQ(save_dscan(db, 7, "nothing here", 100.0),
            "That isn't a D-scan: in game, select all in the D-scan window and copy.");
  EXPECT_EQ(save_dscan(db, 8, paste, 10.0), "D-scan saved: 2 objects.");
  // Saves at 1001 to 1006. The sixth pushes out the oldest, so five stay for system 7 and the one
  // at 1001 is gone. System 8 keeps its single scan, because the limit of five is per system.
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(save_dscan(db, 7, paste, 1000.0 + i), "D-scan saved: 2 objects.");
  // A fresh connection for each count sees what was committed. A count that comes back without a
  // value turns into -1, which none of the expected numbers can match.
  auto count = [&](const std::string& where) {
    auto conn = core::open_user_db(db);
    return conn->query_i64("SELECT COUNT(*) FROM dscans WHERE " + where).value().value_or(-1);
  };
  EXPECT_EQ(count("system_id = 7"), 5);
  EXPECT_EQ(count("system_id = 7 AND at = 1001"), 0);
  EXPECT_EQ(count("system_id = 8"), 1);
  // A save elsewhere drops only scans older than 3 days.
  EXPECT_EQ(save_dscan(db, 9, paste, 10.0 + 259200.5), "D-scan saved: 2 objects.");
  EXPECT_EQ(count("system_id = 8"), 0);
  EXPECT_EQ(count("system_id = 7"), 5);
}

// Adds a type database whose rows are chosen to tell the lookup rules apart. The directory is
// declared before the connection, so the connection is destroyed first and the file is closed
// before its directory goes.
class DscanPanel : public ChainWorld {
 protected:
  void SetUp() override {
    ChainWorld::SetUp();
    auto db = core::Db::open(dir / "types.db");
    ASSERT_TRUE(db);
    // The last two rows share the category Starbase but differ in group. The second has Control
    // Tower in its name only, so a check by name or by category alone would give the wrong answer
    // for it.
    ASSERT_TRUE(db->exec(
        "CREATE TABLE type_info (id INTEGER PRIMARY KEY, name TEXT NOT NULL, group_id INTEGER NOT NULL, group_name "
        "TEXT NOT NULL, category_id INTEGER NOT NULL, category_name TEXT NOT NULL, meta_group INTEGER, portion "
        "INTEGER NOT NULL, volume REAL NOT NULL, market INTEGER NOT NULL);"
        "INSERT INTO type_info VALUES (587, 'Rifter', 25, 'Frigate', 6, 'Ship', NULL, 1, 1, 1),"
        "(35832, 'Astrahus', 1657, 'Citadel', 65, 'Structure', NULL, 1, 1, 1),"
        "(16213, 'Caldari Control Tower', 365, 'Control Tower', 23, 'Starbase', NULL, 1, 1, 1),"
        "(12235, 'Amarr Control Tower Small', 999, 'Other Group', 23, 'Starbase', NULL, 1, 1, 1);"));
    types.emplace(std::move(*db));
  }
  test::TempDir dir;
  std::optional<core::Db> types;
};

TEST_F(DscanPanel, TypeLookups) {
  core::Db* db = &*types;
  // By id, else by the exact name; a name in another case is not found.
  EXPECT_EQ(type_group_category(db, 587, "x"), (GroupCategory{"Frigate", "Ship"}));
  EXPECT_EQ(type_group_category(db, 999999, "Rifter"), (GroupCategory{"Frigate", "Ship"}));
  EXPECT_FALSE(type_group_category(db, std::nullopt, "rifter"));
  EXPECT_FALSE(type_group_category(nullptr, 587, "Rifter"));
  EXPECT_TRUE(is_structure_type(db, 35832));
  EXPECT_TRUE(is_structure_type(db, 16213));
  EXPECT_FALSE(is_structure_type(db, 12235));
  EXPECT_FALSE(is_structure_type(nullptr, 35832));
  // The result follows the input: a repeated name gives its id again and an unknown one is left
  // out, so positions in the two lists need not line up.
  EXPECT_EQ(type_ids_by_names(*db, {"Rifter", "Nope", "Rifter"}), (std::vector<std::int64_t>{587, 587}));
  auto bare = core::Db::open(dir / "bare.db");
  ASSERT_TRUE(bare);
  // A database without a type_info table gives an empty list, not an error.
  EXPECT_TRUE(type_ids_by_names(*bare, {"Rifter"}).empty());
}

TEST_F(DscanPanel, NameLookupsFollowTheFileTheyAreKeptFor) {
  // universe.db keeps the rollback journal; its names are read once per state of the file.
  core::DbOpenOptions plain;
  plain.wal = false;
  auto db = core::Db::open(dir / "universe-plain.db", plain);
  ASSERT_TRUE(db);
  // Two rows share the name Rifter, so the tests below can tell which one a lookup by name picks:
  // 587, until it is deleted.
  ASSERT_TRUE(db->exec(
      "CREATE TABLE type_info (id INTEGER PRIMARY KEY, name TEXT NOT NULL, group_name TEXT NOT NULL, category_name "
      "TEXT NOT NULL);"
      "INSERT INTO type_info VALUES (587, 'Rifter', 'Frigate', 'Ship'), (588, 'Rifter', 'Other', 'Other'),"
      "(35832, 'Astrahus', 'Citadel', 'Structure');"));
  const auto both = type_group_categories_by_name(*db, {"Rifter", "Nope", "Astrahus", "Rifter"});
  EXPECT_EQ(both, (std::map<std::string, GroupCategory>{{"Astrahus", {"Citadel", "Structure"}},
                                                        {"Rifter", {"Frigate", "Ship"}}}));  // the first row
  EXPECT_EQ(type_group_category(&*db, std::nullopt, "Rifter"), (GroupCategory{"Frigate", "Ship"}));
  EXPECT_EQ(type_ids_by_names(*db, {"Astrahus", "Rifter", "rifter"}), (std::vector<std::int64_t>{35832, 587}));
  // The update changes the file, so the names kept from the lookups above no longer count and the
  // next lookup reads again. Without that check it would still answer Frigate.
  ASSERT_TRUE(db->exec("UPDATE type_info SET group_name = 'Assault Frigate' WHERE id = 587"));
  EXPECT_EQ(type_group_category(&*db, std::nullopt, "Rifter"), (GroupCategory{"Assault Frigate", "Ship"}));
  ASSERT_TRUE(db->exec("DELETE FROM type_info WHERE id = 587"));
  // With 587 gone, the second Rifter row becomes the first match.
  EXPECT_EQ(type_ids_by_names(*db, {"Rifter"}), (std::vector<std::int64_t>{588}));
}

TEST_F(DscanPanel, NamesAreReadFromTheFileAsItIsNotFromAnOlderConnection) {
  // An import replaces universe.db while a page build holds a connection to the old file: the
  // names kept for the new file are the new file's.
  core::DbOpenOptions plain;
  plain.wal = false;
  // The connection closes when the lambda returns, so the file is complete and no longer held when
  // it is renamed.
  const auto make = [&](const std::filesystem::path& path, std::int64_t rifter) {
    auto db = core::Db::open(path, plain);
    EXPECT_TRUE(db);
    EXPECT_TRUE(db->exec(
        fmt::format("CREATE TABLE type_info (id INTEGER PRIMARY KEY, name TEXT NOT NULL, group_name TEXT NOT NULL, "
                    "category_name TEXT NOT NULL); INSERT INTO type_info VALUES ({}, 'Rifter', 'Frigate', 'Ship');",
                    rifter)));
  };
  const auto path = dir / "universe-replaced.db";
  make(path, 587);
  auto page = core::Db::open(path, plain);
  ASSERT_TRUE(page);
  ASSERT_TRUE(page->query_i64("SELECT COUNT(*) FROM type_info"));  // the old file is open
  make(dir / "universe-new.db", 588);
  // The rename puts the new file at the same path, while the open connection still belongs to the
  // old one, where Rifter is 587.
  std::filesystem::rename(dir / "universe-new.db", path);
  // The answer is 588 although the old connection is passed in: the names are read from the path,
  // not through that connection. Reading through it would keep 587 under the new file's state, and
  // the later connection would be given the wrong id.
  EXPECT_EQ(type_ids_by_names(*page, {"Rifter"}), (std::vector<std::int64_t>{588}));
  auto later = core::Db::open(path, plain);
  ASSERT_TRUE(later);
  EXPECT_EQ(type_ids_by_names(*later, {"Rifter"}), (std::vector<std::int64_t>{588}));
}

TEST_F(DscanPanel, ScansNewestFirst) {
  const auto db = core::user_db_path();
  EXPECT_TRUE(
      has(render_dscan_panel(db, 7, &*types, 0), "<p class=\"muted small\">No D-scans saved for this system.</p>"));
  // Markup in both the name and the type checks that pasted text can't reach the page as HTML.
  ASSERT_EQ(save_dscan(db, 7, "1\t<script>\t<b>Thing</b>\t5 km", 100.0), "D-scan saved: 1 object.");
  // The Rifters at 5 km and 20,000 km fall on either side of the 10,000 km grid limit, hence 2
  // ships with 1 on grid. The Astrahus line has no type id, so it is classed by its name.
  ASSERT_EQ(save_dscan(db, 7, "587\tA\tRifter\t5 km\n587\tB\tRifter\t20,000 km\nC\tAstrahus\t1 AU", 200.0),
            "D-scan saved: 3 objects.");
  // The newest scan is 3570 s old, or 59.5 minutes, which rounds up to 1h 0m. The older one is
  // 3670 s old, about 61.2 minutes, and shows 1h 1m.
  const std::string panel = render_dscan_panel(db, 7, &*types, 200.0 + 59.5 * 60);
  EXPECT_TRUE(has(panel, "<span class=\"sub\">last 5, kept 3 days</span>"));
  const auto newest = panel.find(
      "<li><span class=\"muted small\">1h 0m ago · 3 objects</span><br><b class=\"bad\">2 "
      "ships</b>, 1 on grid: 2 Frigate (1 on grid)<br><span class=\"muted small\">2x "
      "Rifter</span><br><span class=\"small\">Structures: 1x Astrahus</span></li>");
  const auto older = panel.find("1h 1m ago · 1 object</span><br><b class=\"good\">No ships.</b></li>");
  EXPECT_NE(newest, std::string::npos);
  EXPECT_NE(older, std::string::npos);
  EXPECT_LT(newest, older);
  EXPECT_FALSE(has(panel, "<script>"));
  EXPECT_TRUE(has(panel, "On grid = within 10000 km."));
  // Without universe.db nothing is classified.
  EXPECT_TRUE(
      has(render_dscan_panel(db, 7, nullptr, 200.0), "0m ago · 3 objects</span><br><b class=\"good\">No ships."));
}

}  // namespace
}  // namespace kestrin::app
