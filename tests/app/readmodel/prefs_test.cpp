/*
 * Exercises the preference layer on two levels. The fixture tests work on the settings table,
 * mixing the public calls with raw reads and writes of the stored text, so they can plant broken
 * JSON and check exactly what was left behind. The value tests call pure functions that take a
 * JSON value or form fields and return the new value without touching the database. A rule running
 * through the stored lists is that text which can't be parsed is refused and left alone, while
 * valid JSON of the wrong kind is replaced.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app/readmodel/prefs.hpp"
#include "core/user_db.hpp"

namespace kestrin::app {
namespace {

using nlohmann::json;

class PrefsTest : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  // Runs before and after each test, so that no preference leaks into other tests using the same
  // user database.
  static void clear() {
    auto db = core::open_user_db(core::user_db_path());
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(db->exec("DELETE FROM settings"));
  }
  // Bypasses save_pref, which takes a JSON value and so could not store malformed text.
  static void store_text(const std::string& key, const std::string& text) {
    auto db = core::open_user_db(core::user_db_path());
    ASSERT_TRUE(db->run("INSERT OR REPLACE INTO settings VALUES (?1, ?2)", key, text));
  }
  // Returns the text as stored, so the tests can compare bytes, including key order and spacing,
  // and not just parsed values.
  static std::optional<std::string> stored_text(const std::string& key) {
    auto db = core::open_user_db(core::user_db_path());
    return *db->query_text("SELECT value FROM settings WHERE key = ?1", key);
  }
};

TEST_F(PrefsTest, PrefJsonAndSavePref) {
  EXPECT_TRUE(pref_json("nothing").is_null());
  ASSERT_TRUE(save_pref("x", json{{"b", 1}, {"a", "t"}}));
  EXPECT_EQ(stored_text("x"), R"({"a":"t","b":1})");  // compact, keys in byte order
  EXPECT_EQ(pref_json("x")["a"], "t");
  store_text("x", "{not json");
  EXPECT_TRUE(pref_json("x").is_null());
}

TEST_F(PrefsTest, MarketHubReadsAndRefusals) {
  struct Case {
    const char* stored;
    std::int64_t want_station;
  };
  // An integer, or a text of digits with outer spaces or a plus sign, is accepted if it names a
  // trade hub. A float is refused even when it is whole, as in 60008494.0, and so is a station
  // that isn't a hub. Refusals read as 60003760.
  const Case cases[] = {
      {R"({"station_id":60008494})", 60008494},
      {R"({"station_id":"  60008494 "})", 60008494},
      {R"({"station_id":"+60011866"})", 60011866},
      {R"({"station_id":60008494.0})", 60003760},
      {R"({"station_id":60008495})", 60003760},
      {R"({"station_id":"600x"})", 60003760},
      {R"([60008494])", 60003760},
      {"not json", 60003760},
  };
  for (const auto& c : cases) {
    store_text("market_hub", c.stored);
    EXPECT_EQ(user_market_hub().station_id, c.want_station) << c.stored;
  }
  clear();
  EXPECT_EQ(user_market_hub().name, "Jita");

  store_text("market_hub", R"({"station_id":60004588})");
  auto refused = set_market_hub(30000142);  // Jita's system, not its station
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "That isn't one of the five trade hubs.");
  EXPECT_EQ(stored_text("market_hub"), R"({"station_id":60004588})");  // nothing written

  auto hek = set_market_hub(60005686);
  ASSERT_TRUE(hek);
  EXPECT_EQ(hek->name, "Hek");
  EXPECT_EQ(stored_text("market_hub"), R"({"station_id":60005686})");
}

// A location holds one bookmark. Adding 60003760 a second time drops "Home base" and appends "Jita
// again", which is why Amarr comes first in the stored list.
TEST_F(PrefsTest, BookmarksAddReplaceRemove) {
  ASSERT_TRUE(add_bookmark("  Home base ", 60003760, 30000142));
  ASSERT_TRUE(add_bookmark("Amarr", 60008494, 30002187));
  ASSERT_TRUE(add_bookmark("Jita again", 60003760, 30000142));
  EXPECT_EQ(
      stored_text("bookmarks"),
      R"([{"character":"","group":"My bookmarks","location_id":60008494,"name":"Amarr","system_id":30002187},)"
      R"({"character":"","group":"My bookmarks","location_id":60003760,"name":"Jita again","system_id":30000142}])");

  // A name of only whitespace counts as empty, and zero or negative ids are refused with the same
  // message.
  for (auto [name, location, system] : {std::tuple{"   ", 1, 2}, {"\t\n", 1, 2}, {"ok", 0, 2}, {"ok", 1, -2}}) {
    auto r = add_bookmark(name, location, system);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "A bookmark needs a name, a location, and a system.");
  }
  ASSERT_TRUE(remove_bookmark(60008494));
  // Removing a location that has no bookmark still succeeds and changes nothing.
  ASSERT_TRUE(remove_bookmark(999));
  auto left = pref_json("bookmarks");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["name"], "Jita again");

  // Elements of other forms are kept as they are.
  store_text("bookmarks", R"(["odd",{"location_id":"5"},{"location_id":5}])");
  // Only the integer 5 matches; the text "5" is a different value and stays.
  ASSERT_TRUE(remove_bookmark(5));
  EXPECT_EQ(stored_text("bookmarks"), R"(["odd",{"location_id":"5"}])");
  // A stored value that is not an array starts a new list.
  store_text("bookmarks", R"({"a":1})");
  ASSERT_TRUE(add_bookmark("X", 7, 8));
  EXPECT_EQ(pref_json("bookmarks").size(), 1u);
}

TEST_F(PrefsTest, UnreadableStoredValueIsNeverOverwritten) {
  // Writing a new list here would destroy data that might still be recovered, so both adding and
  // removing must fail and leave the text byte for byte. The error names the key.
  store_text("bookmarks", "[{\"name\": \"kept\"");  // cut short
  auto r = add_bookmark("New", 1, 2);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("bookmarks"), std::string::npos) << r.error();
  EXPECT_FALSE(remove_bookmark(1));
  EXPECT_EQ(stored_text("bookmarks"), "[{\"name\": \"kept\"");

  // update_pref hands the current value to the callback and stores what it returns. With
  // unreadable text, as in the second call, it fails and the stored text stays.
  auto staples = update_pref("staples", [](const json& v) { return edit_staples(v, 34, "Tritanium", 1.5); });
  ASSERT_TRUE(staples);  // absent key: starts empty
  store_text("staples", "{oops");
  EXPECT_FALSE(update_pref("staples", [](const json& v) { return edit_staples(v, 35, "Pyerite", 2.0); }));
  EXPECT_EQ(stored_text("staples"), "{oops");
}

// Each change reads the whole list and writes it back, so two overlapping changes could lose one.
// The ids 1000 + t * 10 + i are distinct because i stays below 10, so 8 threads with 5 additions
// must leave exactly 40 entries.
TEST_F(PrefsTest, ConcurrentChangesOfOneKeyAllLand) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 5; ++i) {
        auto r = add_bookmark("b", 1000 + t * 10 + i, 30000142);
        EXPECT_TRUE(r) << r.error();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(pref_json("bookmarks").size(), 40u);
}

TEST(PrefValues, StaplesSortedEntries) {
  // A value that isn't an object starts an empty one. Passing no name removes the entry, so 36 is
  // added and then gone.
  json staples = edit_staples(json("not an object"), 34, "tritanium", 10.5);
  staples = edit_staples(staples, 35, "Pyerite", 11.0);
  staples = edit_staples(staples, 36, "Mexallon", 12.0);
  staples = edit_staples(staples, 36, std::nullopt, 13.0);
  EXPECT_EQ(staples, json::parse(R"({"34":{"added":10.5,"name":"tritanium"},"35":{"added":11.0,"name":"Pyerite"}})"));

  // Keys that aren't whole integers, "abc" and "1.5", are skipped. The rest sort by name without
  // regard to case, and equal names keep key order: "pyerite" (11) stays before "Pyerite" (12),
  // which a plain byte comparison would reverse.
  json value = json::parse(R"({"34":{"name":"Tritanium"},"abc":{"name":"Bad key"},"+40":{},"11":{"name":"pyerite"},
                               "12":{"name":"Pyerite"},"1.5":{"name":"Zero"}})");
  using E = std::vector<std::pair<std::int64_t, std::string>>;
  // Keys in byte order first: "+40" < "11" < "12" < "34"; "+40" has no name and shows its key.
  EXPECT_EQ(sorted_object_entries(value), (E{{40, "+40"}, {11, "pyerite"}, {12, "Pyerite"}, {34, "Tritanium"}}));
  EXPECT_TRUE(sorted_object_entries(json::array()).empty());
}

TEST(PrefValues, PlexVaultFromForm) {
  // Only fields starting with "vault:" and followed by a name count. Commas and spaces inside a
  // number are ignored, a negative amount becomes 0, and "12x" is dropped altogether. The bytes C2
  // A0 are a no-break space, trimmed like the tab.
  auto vault = plex_vault_from_form({{"vault:", "5"},
                                     {"vault:Main", "1,250 000"},
                                     {"vault:Alt", "-5"},
                                     {"vault:Bad", "12x"},
                                     {"vault:Tab", "\t+7\xC2\xA0"},
                                     {"other", "9"}});
  EXPECT_EQ(vault, json::parse(R"({"Main":1250000,"Alt":0,"Tab":7})"));
}

TEST(PrefValues, MissionMarks) {
  // Outer spaces are trimmed before the cut to 300: cutting first would leave two spaces and 298
  // letters.
  const std::string long_note = "  " + std::string(399, 'n') + "\xC3\xA9  ";
  json marks = mission_mark_entry(json(nullptr), "The Blockade", "skip", long_note, "2026-12-21");
  ASSERT_TRUE(marks.contains("The Blockade"));
  EXPECT_EQ(marks["The Blockade"]["note"].get<std::string>(), std::string(300, 'n'));
  EXPECT_EQ(marks["The Blockade"]["mark"], "skip");
  EXPECT_EQ(marks["The Blockade"]["at"], "2026-12-21");
  // The limit counts characters, not bytes: 299 letters and one two-byte character fit, making 301
  // bytes, and the second such character is cut whole.
  json short_note = mission_mark_entry(marks, "Gone Berserk", "fav", std::string(299, 'x') + "\xC3\xA9\xC3\xA9", "d");
  EXPECT_EQ(short_note["Gone Berserk"]["note"].get<std::string>(), std::string(299, 'x') + "\xC3\xA9");
  // The mark "clear" removes the mission's entry instead of storing a mark.
  EXPECT_FALSE(mission_mark_entry(marks, "The Blockade", "clear", "", "d").contains("The Blockade"));
}

}  // namespace
}  // namespace kestrin::app
