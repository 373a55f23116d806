// D-scan pastes: the columns, the distances, the digest of one scan and the age of a save.
#include <gtest/gtest.h>

#include "domain/chain_dscan.hpp"

namespace kestrin::domain {
namespace {

TEST(Dscan, Distances) {
  struct Case {
    std::string text;
    std::optional<double> km;
  };
  // Units need a space before them and are case-sensitive. The no-break space case is split into
  // two literals because a hex escape would otherwise swallow the digits after it.
  const Case cases[] = {
      {"1,234 km", 1234.0},
      {"2.5 AU", 373994676.75},
      {"500 m", 0.5},
      {"-", std::nullopt},
      {"1\xC2\xA0"
       "234 km",
       1234.0},
      {"12 KM", std::nullopt},
      {"12km", std::nullopt},
      {"x km", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = parse_distance_km(c.text);
    // Stops the test on a mismatch, before either optional is read.
    ASSERT_EQ(got.has_value(), c.km.has_value()) << c.text;
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.km) << c.text;
    }
  }
}

TEST(Dscan, PasteLines) {
  // Three of the six lines survive. The last one also shows that a fifth column is ignored and
  // that no closing line break is needed.
  const std::string paste =
      "ID\tName\tType\tDistance\r\n"  // a header: first column no number
      "587\tMy Rifter\tRifter\t1,234 km\r\n"
      "Bob's Ship\tRifter\t-\r\n"  // three columns: no id
      "only\ttwo\r\n"
      "12\tName\t\t5 km\r\n"  // empty type
      "670\tPod\tCapsule\t10,000 km\textra";
  const auto rows = parse_dscan_paste(paste);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (DscanRow{587, "My Rifter", "Rifter", 1234.0}));
  EXPECT_EQ(rows[1], (DscanRow{std::nullopt, "Bob's Ship", "Rifter", std::nullopt}));
  EXPECT_EQ(rows[2], (DscanRow{670, "Pod", "Capsule", 10000.0}));
  EXPECT_EQ(parse_dscan_paste("587\tA\tRifter\t1 km\n"), parse_dscan_paste("587\tA\tRifter\t1 km\r\n"));
}

TEST(Dscan, Summary) {
  // The name is the same for every row, so the digest can depend only on type and distance.
  auto row = [](std::string type, std::optional<double> km) { return DscanRow{std::nullopt, "x", type, km}; };
  // The two Rifters sit on either side of the grid limit: 10000 km still counts as on grid,
  // 10000.5 doesn't. The Loki has no distance, so it is a ship but not on grid.
  const std::vector<DscanRow> rows = {
      row("Rifter", 10000.0),
      row("Rifter", 10000.5),
      row("Loki", std::nullopt),
      row("Astrahus", 1.0),
      row("Combat Scanner Probe", 5.0),
      row("Warp Disrupt Probe", 5.0),
      row("Hobgoblin", 1.0),
      row("Rock", 1.0),
      row("Unknown", 1.0),
  };
  // Gives group and category for a row, or nothing for an unknown type.
  const DscanClassifier classify = [](const DscanRow& r) -> std::optional<std::pair<std::string, std::string>> {
    if (r.type_name == "Rifter") return std::pair{"Frigate", "Ship"};
    if (r.type_name == "Loki") return std::pair{"Strategic Cruiser", "Ship"};
    if (r.type_name == "Astrahus") return std::pair{"Citadel", "Structure"};
    if (r.type_name == "Combat Scanner Probe") return std::pair{"Scanner Probe", "Charge"};
    if (r.type_name == "Warp Disrupt Probe") return std::pair{"Interdiction Probe Warp Disrupt", "Charge"};
    if (r.type_name == "Hobgoblin") return std::pair{"Combat Drone", "Drone"};
    if (r.type_name == "Rock") return std::pair{"Veldspar", "Asteroid"};
    return std::nullopt;
  };
  const DscanSummary s = summarize_dscan(rows, classify);
  // All nine rows count as objects, including the asteroid and the unclassified one, which appear
  // in no other total.
  EXPECT_EQ(s.objects, 9u);
  EXPECT_EQ(s.ships, 3u);
  EXPECT_EQ(s.ships_on_grid, 1u);
  EXPECT_EQ(s.drones, 1u);
  EXPECT_EQ(s.ship_types, (NameCounts{{"Rifter", 2}, {"Loki", 1}}));
  EXPECT_EQ(s.structures, (NameCounts{{"Astrahus", 1}}));
  // Both probes have the category Charge, so it is their groups that set them apart from other
  // charges.
  EXPECT_EQ(s.probes, (NameCounts{{"Combat Scanner Probe", 1}, {"Warp Disrupt Probe", 1}}));
  // The pair is the total, then those on grid: two Frigates, one of them near.
  EXPECT_EQ(s.ship_groups.at("Frigate"), (ShipGroupCount{2, 1}));
  EXPECT_EQ(s.ship_groups.at("Strategic Cruiser"), (ShipGroupCount{1, 0}));
}

TEST(Dscan, AgeText) {
  // Minutes are rounded before being split into hours, so 59.5 becomes 60 and reads as 1h 0m,
  // while 59.4 stays 59m.
  EXPECT_EQ(dscan_age_text(0, 59.5 * 60), "1h 0m ago");
  EXPECT_EQ(dscan_age_text(0, 59.4 * 60), "59m ago");
  // A save time later than now is shown as zero, not as a negative age.
  EXPECT_EQ(dscan_age_text(100, 50), "0m ago");
  EXPECT_EQ(dscan_age_text(0, 125 * 60), "2h 5m ago");
}

}  // namespace
}  // namespace kestrin::domain
