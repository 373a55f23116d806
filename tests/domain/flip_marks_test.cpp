/*
 * Exercises the life of a flip mark. A button press is checked by kind and becomes a MarkItem,
 * mark_place turns that item into a setting, key and keeping time, with_mark stores it while
 * dropping old entries, and the two fresh_ readers decide which marks still count. The steps share
 * one rule of age: a mark stands while it is younger than its keeping time and is gone once it
 * reaches it. Times are plain seconds passed in as now, so no clock is involved.
 */
#include <gtest/gtest.h>

#include "domain/flip_marks.hpp"

namespace kestrin::domain {
namespace {

using nlohmann::json;

TEST(FlipMarks, ButtonMarksAreCheckedByKind) {
  struct Case {
    const char* kind;
    const char* pilot;
    std::int64_t type_id;
    std::int64_t order_id;
    const char* answer;
    bool ok;
  };
  // What must be filled in depends on the kind: a buy needs a type, a sell needs both pilot and
  // type and gives one answer for either gap, and a modify needs just the order id, so it passes
  // with no pilot and type 0.
  const Case cases[] = {
      {"buy", "", 0, 0, "That item has no type.", false},
      {"buy", "", 34, 0, "Marked ordered. It stays hidden until your orders update.", true},
      {"sell", "", 34, 0, "Say which pilot listed it.", false},
      {"sell", "Ann", 0, 0, "Say which pilot listed it.", false},
      {"sell", "Ann", 34, 0, "Marked listed. It stays hidden until the hangar updates.", true},
      {"modify", "Ann", 34, 0, "That order has no id.", false},
      {"modify", "", 0, 9, "Marked re-priced. It stays quiet until the market data catches up.", true},
      {"other", "Ann", 34, 9, "Unknown mark.", false},
      {"undercut", "Ann", 34, 9, "Unknown mark.", false},
  };
  for (const auto& c : cases) {
    auto r = check_flip_mark(c.kind, c.pilot, c.type_id, c.order_id, 5.0);
    if (c.ok) {
      // The assertion has to stop the test here, because std::get throws when the variant holds
      // the other alternative.
      ASSERT_TRUE(std::holds_alternative<MarkAccepted>(r)) << c.kind;
      EXPECT_EQ(std::get<MarkAccepted>(r).message, c.answer);
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.kind;
      EXPECT_EQ(std::get<std::string>(r), c.answer);
    }
  }
  auto sell = std::get<MarkAccepted>(check_flip_mark("sell", "Ann", 34, 0, 12.5));
  EXPECT_EQ(sell.item, (MarkItem{12.5, "Ann:34", "Ann", 34}));
  EXPECT_EQ(mark_place("sell", sell.item), (MarkPlace{SELL_LISTED, "Ann:34", 4200}));
  // The order id becomes the key as text, 77 giving "77", while a sell joins pilot and type as
  // "Ann:34".
  auto modify = std::get<MarkAccepted>(check_flip_mark("modify", "Ann", 34, 77, 0));
  EXPECT_FALSE(modify.item.price);  // no price above 0
  EXPECT_EQ(mark_place("modify", modify.item), (MarkPlace{ORDERS_MODIFIED, "77", 1500}));
  // The ticket's undercut mode goes under the item's own key.
  EXPECT_EQ(mark_place("undercut", MarkItem{std::nullopt, "123", "Ann", 34}),
            (MarkPlace{ORDERS_MODIFIED, "123", 1500}));
  // A buy is filed under its type id, so the item's own key "x" is ignored.
  EXPECT_EQ(mark_place("buy", MarkItem{std::nullopt, "x", "", 34}), (MarkPlace{FLIPS_PLACED, "34", 2700}));
}

TEST(FlipMarks, SavingPrunesAndAges) {
  const double now = 10'000;
  const MarkPlace place{FLIPS_PLACED, "34", PLACED_KEPT_SECS};
  json stored = {{"1", {{"at", now - 2700}, {"price", 5}, {"type_id", 1}}},  // exactly 2700 s: gone
                 {"2", {{"at", now - 2699}, {"price", 5}, {"type_id", 2}}},
                 {"3", now - 100},        // a bare number is its time
                 {"4", {{"price", 5}}}};  // no time: long ago
  json next = with_mark(stored, place, MarkItem{std::nullopt, "", "", 34}, now);
  // 10000 - 2699 gives 7301. JSON numbers compare by value, so the parsed integers match the
  // stored doubles; the dump check that follows pins the exact text.
  EXPECT_EQ(next, json::parse(R"({"2":{"at":7301,"price":5,"type_id":2},"3":9900,
                                  "34":{"at":10000,"price":null,"type_id":34}})"));
  EXPECT_EQ(next["34"].dump(), R"({"at":10000.0,"price":null,"type_id":34})");
  // Stored data that is not an object counts as empty and is replaced, not merged.
  EXPECT_EQ(with_mark(json::array({1, 2}), MarkPlace{FLIPS_PLACED, "35", PLACED_KEPT_SECS}, MarkItem{2.5, "", "", 35},
                      now),
            json::parse(R"({"35":{"at":10000,"price":2.5,"type_id":35}})"));

  EXPECT_EQ(fresh_mark_keys(stored, PLACED_KEPT_SECS, now), (std::set<std::string>{"2", "3"}));
  EXPECT_TRUE(fresh_mark_keys(json::array(), 100, now).empty());
}

TEST(FlipMarks, FreshMarksWithPrices) {
  const double now = 10'000;
  json placed = {{"34", {{"at", now - 60}, {"price", 5.5}}},
                 {"35", {{"at", now - 60}, {"price", nullptr}}},  // hides by key only
                 {"+36", {{"at", now - 2699}, {"price", 7}}},
                 {"x", {{"at", now}, {"price", 7}}},
                 {"37", {{"at", now - 2700}, {"price", 7}}}};
  // The type is read between the first colon and the next one, so "Bo:41:extra" still yields 41.
  // Listed marks last 4200 s against 2700 s for placed ones.
  json listed = {{"Ann:40", {{"at", now - 4199}, {"price", 9}}},
                 {"Bo:41:extra", {{"at", now}, {"price", 3}}},
                 {"42", {{"at", now}, {"price", 3}}},  // no colon: not a type, still a key
                 {"Cy:43", {{"at", now - 4200}, {"price", 3}}}};
  // The last field tells a placed mark (true) from a listed one (false).
  const std::vector<FlipMark> want = {
      {34, 5.5, now - 60, true}, {36, 7, now - 2699, true}, {40, 9, now - 4199, false}, {41, 3, now, false}};
  auto marks = fresh_flip_marks(placed, listed, now);
  ASSERT_EQ(marks.size(), 4u);
  // Key order within each setting: "+36" sorts before "34".
  EXPECT_EQ(marks[0], want[1]);
  EXPECT_EQ(marks[1], want[0]);
  EXPECT_EQ(marks[2], want[2]);
  EXPECT_EQ(marks[3], want[3]);
  EXPECT_TRUE(fresh_mark_keys(listed, LISTED_KEPT_SECS, now).contains("42"));
  // Settings of the wrong JSON type yield no marks instead of throwing.
  EXPECT_TRUE(fresh_flip_marks(json(nullptr), json("x"), now).empty());
}

}  // namespace
}  // namespace kestrin::domain
