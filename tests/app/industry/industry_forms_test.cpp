/*
 * Posts form fields as lists of name and value pairs to the save functions, then checks both the
 * returned message and the JSON left in the settings. Saving the industry settings also starts a
 * scan on another thread. The fixture therefore swaps the scan's body for a counter and its
 * follow-up for a no-op, and waits until the scan is idle before it resets the shared state. The
 * cases pin down what bad input does field by field: keep the old value, clear it, clamp it or
 * take a default.
 */
#include "app/industry/industry_forms.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/industry/industry.hpp"
#include "app/readmodel/industry_settings.hpp"
#include "app/readmodel/prefs.hpp"
#include "industry_test_kit.hpp"

namespace kestrin::app {
namespace {

using nlohmann::json;

// Polls the shared scan state for about 5 seconds (500 × 10 ms) and returns false if the scan
// still runs then. The inner block frees the mutex before the sleep, so the scan thread can take
// it to report its end.
bool wait_idle() {
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard lock(INDUSTRY_SCAN.mutex);
      if (!INDUSTRY_SCAN.running) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The scan body captures this fixture, so no scan may still run when its members are destroyed.
// TearDown waits for that with EXPECT, not ASSERT, so the reset happens even after a timeout. The
// counter is atomic because the scan thread raises it, and it is declared before the body so that
// it outlives it.
class IndustryFormsTest : public ::testing::Test {
 protected:
  void SetUp() override { test::clear_industry_state(); }
  void TearDown() override {
    EXPECT_TRUE(wait_idle());
    test::reset_industry_slot();
  }
  // A good industry scan hands over to nothing here, so no invention thread outlives a test.
  ScopedInventionStart no_invention{[] {}};
  std::atomic<int> scans{0};
  ScopedIndustryScan body{[this]() -> std::expected<IndustryScan, std::string> {
    ++scans;
    return IndustryScan{};
  }};
};

TEST_F(IndustryFormsTest, SettingsMergeTrimAndStartAScan) {
  // The unknown key "extra" has to survive the save, which shows that the form is merged into the
  // stored object and doesn't replace it.
  ASSERT_TRUE(save_pref("industry", json{{"home", 60003760}, {"buy_hub", 60008494}, {"share_pct", 20}, {"extra", 1}}));
  // Empty text removes home but keeps buy_hub. Of two facility fields the first counts, trimmed
  // even of the wide space U+3000. A share of -3 leaves the stored 20, and nan is dropped. An
  // infinite per_jump is accepted, but JSON has no infinity, so it is stored as null.
  EXPECT_EQ(save_industry_settings({{"home", ""},
                                    {"buy_hub", ""},
                                    {"facility", "Azbel\u3000 "},
                                    {"facility", "Raitaru"},
                                    {"share_pct", "-3"},
                                    {"per_jump", "inf"},
                                    {"load_m3", "nan"},
                                    {"structure_tax_pct", "2.5"}}),
            INDUSTRY_SETTINGS_SAVED);
  EXPECT_EQ(pref_json("industry"), (json{{"buy_hub", 60008494},
                                         {"share_pct", 20},
                                         {"extra", 1},
                                         {"facility", "Azbel"},
                                         {"per_jump", nullptr},
                                         {"structure_tax_pct", 2.5}}));
  // The counter may only be read once the thread is done.
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(scans, 1);

  // Limits are applied on loading: a share of 250% is read as 1.0. A hub of 0 is stored as it is,
  // and the loader puts 60008494 in its place.
  EXPECT_EQ(save_industry_settings({{"share_pct", "250"}, {"buy_hub", "0"}, {"home", "+42"}}), INDUSTRY_SETTINGS_SAVED);
  auto loaded = load_industry_settings();
  EXPECT_EQ(loaded.share, 1.0);
  EXPECT_EQ(loaded.buy_hub, 60008494);
  EXPECT_EQ(loaded.home, 42);
  EXPECT_EQ(pref_json("industry")["buy_hub"], 0);
}

TEST_F(IndustryFormsTest, UnreadableStoredValueStopsTheSave) {
  auto db = core::open_user_db(core::user_db_path());
  ASSERT_TRUE(db);
  // Written by SQL, because saving through the preference functions would store well-formed JSON.
  ASSERT_TRUE(db->exec("INSERT OR REPLACE INTO settings(key, value) VALUES ('industry', '{broken')"));
  ASSERT_TRUE(db->exec("INSERT OR REPLACE INTO settings(key, value) VALUES ('industry_plan', '[1,')"));
  EXPECT_NE(save_industry_settings({{"facility", "Azbel"}}), INDUSTRY_SETTINGS_SAVED);
  EXPECT_NE(edit_industry_plan({{"type_id", "34"}}), PLAN_ADDED);
  // Both stored texts are still the unreadable ones, not replaced by fresh values.
  EXPECT_FALSE(read_pref_strict(core::user_db_path(), "industry"));
  EXPECT_FALSE(read_pref_strict(core::user_db_path(), "industry_plan"));
  // A refused save must not start a scan either.
  EXPECT_EQ(scans, 0);
}

TEST_F(IndustryFormsTest, SlotPlanDefaultsClampsAndSkipList) {
  // The form lists each shown pilot as "pilot" and each ticked one as "use"; the skip list is the
  // difference. B is sent twice and stays twice. Text that is no number gives bp_max its default,
  // and 1000 hours are cut to 720, but a margin of 150 passes.
  EXPECT_EQ(save_slot_plan({{"bp_max_m", "abc"},
                            {"away_hours", "1000"},
                            {"min_margin_pct", "150"},
                            {"pilot", "A"},
                            {"use", "A"},
                            {"pilot", "B"},
                            {"pilot", "B"}}),
            SLOT_PLAN_UPDATED);
  EXPECT_EQ(pref_json("industry_slots"), (json{{"bp_max", 50000000.0},
                                               {"min_daily", 5.0},
                                               {"min_margin_pct", 150.0},
                                               {"ore_pct", 0.0},
                                               {"away_hours", 720.0},
                                               {"skip", {"B", "B"}}}));
  // The field is in millions, so 5 is stored as 5,000,000. Zero hours rise to 1. Browsers send
  // nothing for an unticked box, so no "use" at all means that both pilots are skipped.
  EXPECT_EQ(save_slot_plan({{"bp_max_m", "5"}, {"away_hours", "0"}, {"pilot", "A"}, {"pilot", "B"}}),
            SLOT_PLAN_UPDATED);
  auto stored = pref_json("industry_slots");
  EXPECT_EQ(stored["bp_max"], 5000000.0);
  EXPECT_EQ(stored["away_hours"], 1.0);
  EXPECT_EQ(stored["skip"], (json{"A", "B"}));
}

TEST_F(IndustryFormsTest, MakeFilterBounds) {
  struct Case {
    const char *margin, *daily, *shown;
    double want_margin, want_daily, want_shown;
  };
  // Margins stop at 100, and the number of shown rows is held between 5 and 250. Empty text, NaN
  // and words give the defaults 8, 10 and 25. A negative daily value also gives its default, 10,
  // and isn't raised to 0.
  const Case cases[] = {
      {"150", "-1", "1", 100, 10, 5},
      {"", "3", "1000", 8, 3, 250},
      {"NaN", "x", "", 8, 10, 25},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(save_make_filter({{"min_margin_pct", c.margin}, {"min_daily", c.daily}, {"shown", c.shown}}),
              MAKE_BAR_UPDATED);
    EXPECT_EQ(pref_json("industry_make"),
              (json{{"min_margin_pct", c.want_margin}, {"min_daily", c.want_daily}, {"shown", c.want_shown}}))
        << c.margin << " " << c.daily << " " << c.shown;
  }
}

TEST_F(IndustryFormsTest, TargetsSetAndRemove) {
  // The id is parsed as a number and written back as the key, so "+034" and "34" name the same
  // target.
  EXPECT_EQ(save_industry_target({{"type_id", "+034"}, {"qty", "20"}}), TARGET_SAVED);
  EXPECT_EQ(save_industry_target({{"type_id", "35"}, {"qty", "5"}}), TARGET_SAVED);
  EXPECT_EQ(pref_json("industry_targets"), (json{{"34", 20}, {"35", 5}}));
  // Anything but a positive number removes the target. It is stored anew in each round, since the
  // round before deleted it.
  for (const char* qty : {"0", "-2", "", "many"}) {
    ASSERT_TRUE(save_pref("industry_targets", json{{"34", 20}}));
    EXPECT_EQ(save_industry_target({{"type_id", "34"}, {"qty", qty}}), TARGET_REMOVED) << qty;
    EXPECT_EQ(pref_json("industry_targets"), json::object());
  }
  EXPECT_EQ(save_industry_target({{"type_id", "tritanium"}, {"qty", "5"}}), BAD_ITEM);
  EXPECT_EQ(pref_json("industry_targets"), json::object());
}

TEST_F(IndustryFormsTest, PlanAddAndRemove) {
  // A missing action means add. Runs below 1 become 1, and a missing builder is stored as empty
  // text.
  EXPECT_EQ(edit_industry_plan({{"type_id", "1"}, {"runs", "0"}}), PLAN_ADDED);
  EXPECT_EQ(edit_industry_plan({{"action", "add"}, {"type_id", "2"}, {"runs", "-4"}, {"builder", " Ann "}}),
            PLAN_ADDED);
  EXPECT_EQ(edit_industry_plan({{"type_id", "3"}, {"runs", "7"}}), PLAN_ADDED);
  const json three = json::array({{{"type_id", 1}, {"runs", 1}, {"builder", ""}},
                                  {{"type_id", 2}, {"runs", 1}, {"builder", "Ann"}},
                                  {{"type_id", 3}, {"runs", 7}, {"builder", ""}}});
  EXPECT_EQ(pref_json("industry_plan"), three);

  // An index past the end reports success and changes nothing, while a negative one is rejected as
  // a bad line.
  EXPECT_EQ(edit_industry_plan({{"action", "remove"}, {"index", "7"}}), PLAN_REMOVED);
  EXPECT_EQ(edit_industry_plan({{"action", "remove"}, {"index", "-1"}}), BAD_LINE);
  EXPECT_EQ(edit_industry_plan({{"action", "Remove"}, {"index", "0"}}), BAD_ITEM);  // capital R adds
  EXPECT_EQ(pref_json("industry_plan"), three);

  // The first of two action fields counts. The index starts at 0, so 1 takes out the middle line.
  EXPECT_EQ(edit_industry_plan({{"action", "remove"}, {"index", "1"}, {"action", "add"}}), PLAN_REMOVED);
  EXPECT_EQ(pref_json("industry_plan"), json::array({three[0], three[2]}));
}

TEST_F(IndustryFormsTest, QuickPostsToOneKeyAreNotLost) {
  std::vector<std::thread> posts;
  // Each post reads the stored object, adds its own id and writes it back. If two of them
  // overlapped, the later write would drop the other's id and fewer than 8 would remain.
  for (int i = 1; i <= 8; ++i)
    posts.emplace_back([i] { (void)save_industry_target({{"type_id", std::to_string(i)}, {"qty", "1"}}); });
  for (auto& t : posts) t.join();
  EXPECT_EQ(pref_json("industry_targets").size(), 8u);
}

}  // namespace
}  // namespace kestrin::app
