#include "app/market/market_marks.hpp"

#include <atomic>
#include <thread>

#include "app/readmodel/prefs.hpp"
#include "market_test_kit.hpp"

namespace kestrin::app {
namespace {

using nlohmann::json;

class MarketMarksTest : public test::MarketTest {
 protected:
  std::atomic<double> now{1'700'000'000.0};
  core::ScopedClock clock{[this] { return now.load(); }};

  json stored(std::string_view key) {
    auto v = core::get_setting(core::user_db_path(), key);
    return v && *v ? **v : json(nullptr);
  }
};

TEST_F(MarketMarksTest, ButtonMarksAreSavedAndAge) {
  EXPECT_EQ(mark_flip("buy", "Ann", 0, 0, 5), (MarkReply{false, "That item has no type."}));
  EXPECT_EQ(stored("flips_placed"), nullptr);  // a refusal saves nothing

  EXPECT_EQ(mark_flip("buy", "Ann", 34, 0, 0),
            (MarkReply{true, "Marked ordered. It stays hidden until your orders update."}));
  EXPECT_EQ(stored("flips_placed"), json::parse(R"({"34":{"at":1700000000.0,"price":null,"type_id":34}})"));
  EXPECT_TRUE(recent_flip_marks().empty());  // no price: hides the flip, claims no order
  EXPECT_EQ(recent_mark_keys("flips_placed", 2700), (std::set<std::string>{"34"}));

  EXPECT_TRUE(mark_flip("sell", "Ann", 35, 0, 12.5).ok);
  EXPECT_TRUE(mark_flip("modify", "Ann", 35, 99, 12.4).ok);
  EXPECT_EQ(stored("sell_listed")["Ann:35"]["price"], 12.5);
  EXPECT_EQ(stored("orders_modified")["99"]["type_id"], 35);
  EXPECT_EQ(recent_flip_marks(), (std::vector<domain::FlipMark>{{35, 12.5, 1'700'000'000.0, false}}));

  now = 1'700'002'699.0;
  EXPECT_EQ(recent_mark_keys("flips_placed", 2700), (std::set<std::string>{"34"}));
  now = 1'700'002'700.0;  // exactly 2700 s: no longer fresh, and the next save of the kind drops it
  EXPECT_TRUE(recent_mark_keys("flips_placed", 2700).empty());
  EXPECT_TRUE(mark_flip("buy", "", 36, 0, 7).ok);
  EXPECT_EQ(stored("flips_placed").size(), 1u);
  EXPECT_TRUE(stored("flips_placed").contains("36"));
  EXPECT_EQ(recent_flip_marks().front(), (domain::FlipMark{36, 7.0, 1'700'002'700.0, true}));
}

TEST_F(MarketMarksTest, ConcurrentSavesKeepEveryMark) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 4; ++i) save_flip_mark("buy", domain::MarkItem{1.0, "", "", 1000 + t * 10 + i});
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(recent_mark_keys("flips_placed", 2700).size(), 16u);
}

TEST_F(MarketMarksTest, AnUnreadableSettingIsLeftAlone) {
  // A stored text that isn't JSON: the save must not start from an empty object over it.
  auto db = core::open_user_db(core::user_db_path());
  ASSERT_TRUE(db);
  auto wrote = db->exec(R"(INSERT OR REPLACE INTO settings (key, value) VALUES ('flips_placed', '{"34": {"at": 1'))");
  ASSERT_TRUE(wrote) << wrote.error();
  save_flip_mark("buy", domain::MarkItem{5.0, "", "", 35});
  auto text = db->query_text("SELECT value FROM settings WHERE key = ?1", std::string_view("flips_placed"));
  ASSERT_TRUE(text && *text);
  EXPECT_EQ(**text, R"({"34": {"at": 1)");
  EXPECT_TRUE(recent_mark_keys("flips_placed", 2700).empty());
  EXPECT_TRUE(mark_flip("buy", "", 35, 0, 5).ok);  // the answer doesn't change

  // A value of another kind is replaced by an object at the next save.
  ASSERT_TRUE(core::set_setting(core::user_db_path(), "sell_listed", json::array({1, 2})));
  save_flip_mark("sell", domain::MarkItem{5.0, "", "Ann", 35});
  EXPECT_EQ(stored("sell_listed").size(), 1u);
  EXPECT_TRUE(stored("sell_listed").contains("Ann:35"));
}

}  // namespace
}  // namespace kestrin::app
