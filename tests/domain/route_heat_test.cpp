// Route heat: the rating and the ganks along a route.
#include <gtest/gtest.h>

#include <cmath>

#include "domain/route_heat.hpp"

namespace kestrin::domain {
namespace {

// route_heat_notes joins each stop with the kills of its system id, and the rating and the total
// are both worked out from that list.
TEST(RouteHeat, RatingCases) {
  struct Case {
    std::string what;
    std::vector<RouteStop> route;
    std::unordered_map<std::int64_t, std::int64_t> kills;
    std::string rating;
    std::uint32_t total;
  };
  // The rating looks at single systems, not the sum: 8 ganks in one make it bad and 3 to 7 a
  // warning, while 2 + 2 stay good with a total of 4. The 50 kills of system 3 aren't counted, as
  // it is not on the route. Uedama and Sivala warn even without kills, but only in this exact
  // spelling.
  const Case cases[] = {
      {"empty", {}, {}, "good", 0},
      {"low-sec on the way", {{1, "A", 0.9}, {2, "B", 0.4}}, {}, "bad", 0},
      {"exactly 0.45", {{1, "A", 0.45}}, {}, "good", 0},
      {"security not a number", {{1, "A", std::nan("")}}, {}, "good", 0},
      {"8 ganks", {{1, "A", 0.9}, {2, "B", 0.9}}, {{2, 8}, {1, 1}}, "bad", 9},
      {"7 ganks", {{1, "A", 0.9}}, {{1, 7}}, "warn", 7},
      {"3 ganks", {{1, "A", 0.9}}, {{1, 3}}, "warn", 3},
      {"2 ganks each", {{1, "A", 0.9}, {2, "B", 0.9}}, {{1, 2}, {2, 2}, {3, 50}}, "good", 4},
      {"Uedama, quiet", {{1, "Uedama", 0.5}}, {}, "warn", 0},
      {"uedama in other case", {{1, "uedama", 0.5}}, {}, "good", 0},
      {"Sivala", {{1, "Sivala", 0.6}}, {}, "warn", 0},
  };
  for (const auto& c : cases) {
    const auto systems = route_heat_notes(c.route, c.kills);
    // Must hold before the rest means anything: one entry per stop, and none for an empty route.
    ASSERT_EQ(systems.size(), c.route.size()) << c.what;
    EXPECT_EQ(route_heat_rating(systems), c.rating) << c.what;
    EXPECT_EQ(route_kills_total(systems), c.total) << c.what;
  }
  const auto one = route_heat_notes({{30002768, "Uedama", 0.5}}, {{30002768, 2}});
  // The last field marks a known gank system; it comes from the name, not from the 2 kills.
  EXPECT_EQ(one[0], (RouteSystem{"Uedama", 30002768, 0.5, 2, true}));
}

}  // namespace
}  // namespace kestrin::domain

namespace kestrin::domain {
namespace {

TEST(RouteHeat, Notes) {
  // route_notes is tested on its own here, so the known-system mark that route_heat_notes would
  // set is filled in by hand. The id stays 0, as no note shows it.
  auto sys = [](std::string name, double sec, std::int32_t n) {
    return RouteSystem{name, 0, sec, n, name == "Uedama" || name == "Sivala"};
  };
  EXPECT_EQ(route_notes({sys("Jita", 0.9, 0), sys("Perimeter", 0.9, 2)}),
            (std::vector<RouteNote>{{"good", "Quiet route: no recent ship kills along the way."}}));
  // Ends are left out of the busy list; equal counts keep route order; five at most.
  EXPECT_EQ(
      route_notes({sys("A", 0.9, 9), sys("B", 0.5, 3), sys("C", 0.5, 4), sys("D", 0.5, 3), sys("E", 0.5, 3),
                   sys("F", 0.5, 3), sys("G", 0.5, 3), sys("H", 0.9, 20)}),
      (std::vector<RouteNote>{{"warn",
                               "Ships dying in the last hour: C (4 ships), B (3 ships), D (3 ships), E (3 ships), "
                               "F (3 ships)."}}));
  // Each system is told of once. Tama has the most kills but is named only for leaving high-sec.
  // The 8 ships at Uedama make the busy note bad instead of a warning, and keep it out of the
  // quiet note. Sivala gets that note with 1 kill and although it is the last stop.
  EXPECT_EQ(route_notes({sys("Jita", 0.9, 0), sys("Tama", 0.3, 9), sys("Uedama", 0.5, 8), sys("Sivala", 0.5, 1)}),
            (std::vector<RouteNote>{{"bad", "Leaves high-sec: Tama."},
                                    {"bad", "Ships dying in the last hour: Uedama (8 ships)."},
                                    {"warn", "Known gank system on the way: Sivala. Quiet now; don't autopilot."}}));
}

}  // namespace
}  // namespace kestrin::domain
