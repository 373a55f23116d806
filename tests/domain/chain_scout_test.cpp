// EVE-Scout connections: reading the answer and the nearest exits of one place.
#include <gtest/gtest.h>

#include "domain/chain_scout.hpp"

namespace kestrin::domain {
namespace {

using nlohmann::json;

// Checks the path from the scout service's JSON answer to the rows shown for one place. The answer
// is first parsed into connections, with unusable entries dropped; these are then matched with a
// jump map, filtered, ordered and cut to a limit. sig builds one well-formed wormhole entry, and
// the malformed ones are written out in the test. The last checks cover the texts and style names
// for ship sizes and exit classes.
json sig(std::int64_t in, std::string cls, std::int64_t hours, std::string name) {
  return json{{"signature_type", "wormhole"}, {"in_system_id", in},      {"in_system_class", std::move(cls)},
              {"remaining_hours", hours},     {"out_system_name", name}, {"max_ship_size", "large"}};
}

TEST(EveScout, ParseAndChoose) {
  json answer = json::array({
      sig(1, "hs", 6, "Thera"),
      sig(2, "ls", 15, "Turnur"),
      sig(3, "c2", 20, "Thera"),  // wormhole-space exit: never shown
      sig(4, "ns", 1, "Thera"),
      json{{"signature_type", "combat"}, {"in_system_id", 5}, {"in_system_class", "hs"}},
      json{{"signature_type", "wormhole"}, {"in_system_id", "6"}},
      json{{"signature_type", "wormhole"}, {"in_system_id", 7}, {"remaining_hours", 2.5}, {"in_system_class", 3}},
  });
  const auto all = parse_evescout_connections(answer);
  // Of the seven entries, the combat signature and the one whose system id is a string are
  // dropped. The others keep their order, so all[4] is system 7. Its hours of 2.5 and its numeric
  // class have the wrong type and fall back to 0 and an empty string without losing the entry.
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[4].remaining_hours, 0);
  EXPECT_EQ(all[4].in_system_class, "");
  EXPECT_TRUE(parse_evescout_connections(json::object()).empty());

  // 1 and 2 at 3 jumps: 15 hours left first; 4 farther; 3 never; outside the map nothing.
  const auto rows = nearest_connections(all, JumpMap{{1, 3}, {2, 3}, {3, 0}, {4, 9}}, 5);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].first.in_system_id, 2);
  EXPECT_EQ(rows[1].first.in_system_id, 1);
  EXPECT_EQ(rows[2], (ScoutRow{all[3], 9}));
  EXPECT_EQ(nearest_connections(all, JumpMap{{1, 3}, {2, 3}}, 1).size(), 1u);

  EXPECT_EQ(ship_size_label("small"), "frigates, destroyers");
  EXPECT_EQ(ship_size_label("xlarge"), "freighters");
  // A size that isn't known comes back unchanged.
  EXPECT_EQ(ship_size_label("<b>"), "<b>");
  EXPECT_EQ(exit_class_css("hs"), "good");
  EXPECT_EQ(exit_class_css("ls"), "warnc");
  EXPECT_EQ(exit_class_css("ns"), "bad");
}

}  // namespace
}  // namespace kestrin::domain
