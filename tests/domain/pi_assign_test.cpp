#include "domain/pi_assign.hpp"

#include <gtest/gtest.h>

namespace kestrin::domain {
namespace {

using Pairs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

TEST(PiAssign, NamesAndPlanetTypes) {
  struct Case {
    std::int64_t index;
    const char* want;
  } cases[] = {{4, "Jita IV"},   {0, "Jita"},     {-3, "Jita"},       {9, "Jita IX"},
               {14, "Jita XIV"}, {40, "Jita XL"}, {4000, "Jita MMMM"}};
  for (const auto& c : cases) EXPECT_EQ(planet_name("Jita", c.index), c.want);
  EXPECT_EQ(planet_type_from_name("Plasma"), 2063);
  EXPECT_EQ(planet_type_from_name("Oceanic"), 2014);
  EXPECT_FALSE(planet_type_from_name("plasma"));
}

TEST(PiAssign, SharesPlanetsByValueAndFairShare) {
  // Colonies 2, 2 and 1 on two planets: at most ceil(5 / 2) = 3 pilots a planet.
  std::vector<std::vector<double>> values{{10, 5}, {10, 5}, {10, 5}};
  EXPECT_EQ(assign_planets({2, 2, 1}, values), (Pairs{{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}}));
  // The pilot with most colonies goes first; equal values go to the planet with fewer pilots,
  // then to the later planet.
  EXPECT_EQ(assign_planets({1, 2}, {{7, 7}, {7, 7}}), (Pairs{{1, 1}, {0, 0}, {1, 0}}));
  // Worthless planets are never taken; empty tables give nothing.
  EXPECT_EQ(assign_planets({3}, {{0, 4, -1}}), (Pairs{{0, 1}}));
  EXPECT_TRUE(assign_planets({2}, {}).empty());
  EXPECT_TRUE(assign_planets({2}, {{}}).empty());
}

}  // namespace
}  // namespace kestrin::domain
