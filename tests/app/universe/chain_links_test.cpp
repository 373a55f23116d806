// The link store: expiry and deletion on load, the mass marks, old rows, saving, reloading.
#include <gtest/gtest.h>

#include "app/universe/chain_links.hpp"
#include "app/universe/chain_live.hpp"
#include "core/clock.hpp"
#include "core/user_db.hpp"
#include "support/test_env.hpp"

namespace kestrin::app {
namespace {

// `life` and `eol_at` stay at the struct's defaults, so a test sets just the field it is about.
// With the default life, the link ends at 87,400, which is `first_seen` 1,000 plus 86,400 s.
WhLink stored_link(std::int64_t a, std::int64_t b) {
  WhLink l;
  l.a = a;
  l.b = b;
  l.kind = "wormhole";
  l.first_seen = 1000.0;
  l.last_seen = 1500.0;
  l.character_id = 7;
  l.note = "n";
  l.code = "B274";
  l.sig_a = "ABC-123";
  l.sig_b = "XYZ-987";
  return l;
}

// The table in the user database and `LIVE_CHAIN` both outlast a test, so rows are cleared on both
// sides of it and the live state is dropped at the end, under its mutex.
class LinkStore : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override {
    clear();
    std::lock_guard lock(LIVE_CHAIN.mutex);
    LIVE_CHAIN.state.reset();
  }
  void clear() {
    auto db = core::open_user_db(path);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("DELETE FROM wh_links"));
  }
  // Counts the table over a connection of its own, so a test can tell a row that was deleted from
  // one the load merely left out. A query without a value gives -1, which can't pass for an empty
  // table.
  std::int64_t rows() {
    auto db = core::open_user_db(path);
    return db->query_i64("SELECT COUNT(*) FROM wh_links")->value_or(-1);
  }
  const std::filesystem::path path = core::user_db_path();
};

TEST_F(LinkStore, LiveUntilExpiryThenDeleted) {
  WhLink plain = stored_link(1, 2);
  WhLink eol = stored_link(3, 4);
  eol.eol_at = 2000.0;
  WhLink late_eol = stored_link(5, 6);
  late_eol.eol_at = 80000.0;
  for (const auto& l : {plain, eol, late_eol}) ASSERT_TRUE(save_wh_link(path, l));

  auto early = load_wh_links(path, 16399.9);
  ASSERT_EQ(early.size(), 3u);
  EXPECT_EQ(early.at({1, 2}), plain);
  EXPECT_EQ(early.at({3, 4}), eol);
  EXPECT_EQ(load_wh_links(path, 16400.0).size(), 2u);  // the end-of-life link ended at 2,000 + 4 h
  EXPECT_EQ(rows(), 2);
  // The late link's end-of-life mark would carry it to 80,000 + 14,400 = 94,400, but it goes at
  // 87,400 with the plain one: the earlier of the two ends counts, and life runs from
  // `first_seen`, not `last_seen`.
  EXPECT_EQ(load_wh_links(path, 87399.9).size(), 2u);
  EXPECT_TRUE(load_wh_links(path, 87400.0).empty());
  EXPECT_EQ(rows(), 0);
}

TEST_F(LinkStore, MassMarksOldRowsAndBadRows) {
  WhLink both = stored_link(1, 2);
  both.mass_critical = true;
  both.mass_reduced = true;
  WhLink reduced = stored_link(3, 4);
  reduced.mass_reduced = true;
  ASSERT_TRUE(save_wh_link(path, both));
  ASSERT_TRUE(save_wh_link(path, reduced));
  {
    auto db = core::open_user_db(path);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec(
        // Written before the code, signature and life columns existed: the defaults apply.
        "INSERT INTO wh_links (a, b, kind, first_seen, last_seen, character_id, eol_at, mass_crit, note) "
        "VALUES (5, 6, 'unconfirmed', 1000, 1000, 0, NULL, 3, '');"
        "INSERT INTO wh_links (a, b, kind, first_seen, last_seen, character_id) VALUES (7, 8, 'x', 1000, 1000, 'ann')"));
    // One column holds both marks. Critical wins over reduced and is stored as 1, which is why the
    // reduced mark of this link is gone after loading.
    EXPECT_EQ(db->query_i64("SELECT mass_crit FROM wh_links WHERE a = 1")->value_or(-1), 1);
  }
  auto links = load_wh_links(path, 2000.0);
  ASSERT_EQ(links.size(), 3u);
  EXPECT_TRUE(links.at({1, 2}).mass_critical);
  EXPECT_FALSE(links.at({1, 2}).mass_reduced);
  EXPECT_TRUE(links.at({3, 4}).mass_reduced);
  const WhLink& old = links.at({5, 6});
  EXPECT_FALSE(old.mass_critical || old.mass_reduced);
  EXPECT_EQ(old.life, 86400.0);
  EXPECT_EQ(old.code, "");
  EXPECT_EQ(rows(), 4);  // the row that doesn't read is skipped, not deleted

  test::TempDir folder;  // not a database
  EXPECT_FALSE(save_wh_link(folder.path(), both));
}

TEST_F(LinkStore, ReloadReplacesTheLiveLinksOnlyOnceTheTrackerRan) {
  // `reload_links` takes no time argument, so the clock is held at 2,000, well before the stored
  // link's end at 87,400.
  core::ScopedClock clock{[] { return 2000.0; }};
  ASSERT_TRUE(save_wh_link(path, stored_link(1, 2)));
  reload_links(path);
  {
    std::lock_guard lock(LIVE_CHAIN.mutex);
    EXPECT_FALSE(LIVE_CHAIN.state);
    // This link exists in memory alone. A reload that merged instead of replacing would leave two
    // links below.
    LIVE_CHAIN.state.emplace().links[{8, 9}] = stored_link(8, 9);
  }
  reload_links(path);
  std::lock_guard lock(LIVE_CHAIN.mutex);
  ASSERT_EQ(LIVE_CHAIN.state->links.size(), 1u);
  EXPECT_EQ(LIVE_CHAIN.state->links.begin()->first, (LinkKey{1, 2}));
}

}  // namespace
}  // namespace kestrin::app
