// Gank watch records: the strict State reader, its sorted JSON form and the attackers text.
#include <gtest/gtest.h>

#include "domain/gank_state.hpp"

namespace kestrin::domain {
namespace {

using nlohmann::json;

// Checks that the watch's state survives being stored as JSON. The reader accepts missing and
// extra keys but refuses the whole state when a present key has the wrong type, even deep inside a
// list. The writer is checked for key order and then read back through the same reader, so both
// must change together. The attackers text is a separate format with its own reader, which is
// strict about missing values too.
TEST(GankState, ReaderIsStrictInTypesAndLenientInPresence) {
  const json concord_ok = {{"killmail_id", 5},  {"time", "2026-01-01T00:00:00Z"}, {"system_id", 30000142},
                           {"character_id", 9}, {"corporation_id", 98000001},     {"alliance_id", 0}};
  json concord_short = concord_ok;
  concord_short.erase("alliance_id");
  struct Case {
    const char* what;
    json stored;
    bool fits;
  };
  // One bad entry spoils the whole: the list with a complete and a short concord entry gives no
  // state, rather than a state with one entry. Entries inside lists must be complete, though
  // top-level keys may be missing.
  const Case cases[] = {
      {"only seq", {{"seq", 42}}, true},
      {"seq as float", {{"seq", 42.0}}, false},
      {"seq as text", {{"seq", "42"}}, false},
      {"seq null", {{"seq", nullptr}}, false},
      {"extra key", {{"seq", 42}, {"foo", {1, 2}}}, true},
      {"concord entry complete", {{"seq", 42}, {"concord", {concord_ok}}}, true},
      {"concord entry without alliance_id", {{"seq", 42}, {"concord", {concord_ok, concord_short}}}, false},
      {"negative loading_done", {{"loading_done", -1}}, false},
      {"errors with a number", {{"errors", {"a", 1}}}, false},
      {"applied with a float id", {{"applied", {{"7", {1, 2.5}}}}}, false},
      {"fight with text attackers",
       {{"fights", {{{"killmail_id", 1}, {"time", "t"}, {"system_id", 2}, {"attackers", {"x"}}}}}},
       false},
      {"not an object", json::array({1}), false},
  };
  for (const auto& c : cases) {
    auto s = state_from_json(c.stored);
    EXPECT_EQ(s.has_value(), c.fits) << c.what;
    if (s && c.stored.contains("seq")) {
      EXPECT_EQ(s->seq, 42) << c.what;
    }
  }
  // There is no seq here, so the state is read from the concord list alone.
  auto with_concord = state_from_json({{"concord", {concord_ok}}});
  ASSERT_TRUE(with_concord);
  EXPECT_EQ(with_concord->concord, (std::vector<Concorded>{{5, "2026-01-01T00:00:00Z", 30000142, 9, 98000001, 0}}));
}

TEST(GankState, WrittenSortedAndReadBackWhole) {
  // Five fields, such as apply_at and sweep_at, keep their defaults; their keys must still be
  // written.
  State s;
  s.seq = 77;
  s.loaded = "k1";
  s.loading_done = 3;
  s.applied["123"] = {4, 5};
  s.errors = {"zKillboard answered 429"};
  s.concord = {{1, "2026-01-01T00:00:00Z", 2, 3, 4, 5}};
  s.fights = {{6, "2026-01-01T00:00:01Z", 2, {8, 9}}};
  s.toasted = "2026-01-01T00:00:00Z";
  s.apply_missed_at = "2026-01-01T00:00:02Z";
  const std::string text = state_to_json(s).dump();
  const char* keys[] = {"applied", "apply_at", "apply_missed_at", "concord",     "errors", "errors_at", "feed_at",
                        "fights",  "loaded",   "loading_done",    "loading_key", "seq",    "sweep_at",  "toasted"};
  std::size_t at = 0;
  for (const char* k : keys) {
    // Each search starts where the last key was found, so a key out of order is not found. The
    // quotes and colon keep "errors" from matching "errors_at".
    auto found = text.find("\"" + std::string(k) + "\":", at);
    ASSERT_NE(found, std::string::npos) << k;
    at = found;
  }
  auto back = state_from_json(json::parse(text));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);
}

TEST(GankState, AttackersText) {
  EXPECT_EQ(attackers_text({}), "[]");
  // The keys stand in a fixed order with character_id first. A default nlohmann object would sort
  // them and put alliance_id first, so dumping one would not give this text.
  EXPECT_EQ(
      attackers_text({{1, 2, 0}, {3, 4, 5}}),
      R"([{"character_id":1,"corporation_id":2,"alliance_id":0},{"character_id":3,"corporation_id":4,"alliance_id":5}])");
  auto back = attackers_from_json(json::parse(attackers_text({{1, 2, 0}, {3, 4, 5}})));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (std::vector<Attacker>{{1, 2, 0}, {3, 4, 5}}));
  // No alliance is written as 0; a null is refused, and so is a float id, and either one rejects
  // the whole list.
  EXPECT_FALSE(attackers_from_json(json::parse(R"([{"character_id":1,"corporation_id":2,"alliance_id":null}])")));
  EXPECT_FALSE(attackers_from_json(json::parse(R"([{"character_id":1.0,"corporation_id":2,"alliance_id":0}])")));
  EXPECT_FALSE(attackers_from_json(json::parse(R"({"character_id":1})")));
}

}  // namespace
}  // namespace kestrin::domain
