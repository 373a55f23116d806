// The wormhole statics table text.
#include <gtest/gtest.h>

#include "domain/chain_statics.hpp"

namespace kestrin::domain {
namespace {

TEST(WormholeStaticsTable, ParsesRowsAndSkipsTheRest) {
  const auto table = parse_wh_statics(
      "# header one\r\n# header two\r\n"
      "31000005\tThera\t12\t\tE587,V898,Q063\r\n"
      "31000008\tJ100744\t1\tCataclysmic Variable\tZ060\r\n"
      "31002516\tJ005900\t-2\tCataclysmic Variable\tE545,,A239,\r\n"
      "31002604\tJ000102\t13\tWolf-Rayet Star\t\r\n"
      "\r\n"
      "+31000100\tShort\r\n"
      "31000101\tOdd class\tC3\tPulsar\t B274\textra\r\n"
      "abc\tJ1\t1\t\tZ060\r\n"
      "-\tJ2\t1\t\tZ060\r\n"
      "99999999999999999999\tJ3\t1\t\tZ060\r\n"
      "\tJ4\t1\t\tZ060\r\n"
      "31000008\tJ100744\t1\tPulsar\tH296\r\n");
  ASSERT_EQ(table.size(), 6u);
  EXPECT_EQ(table.at(31000005), (WormholeStatics{31000005, "Thera", 12, "", {"E587", "V898", "Q063"}}));
  // A later row of the same id replaces the earlier one.
  EXPECT_EQ(table.at(31000008), (WormholeStatics{31000008, "J100744", 1, "Pulsar", {"H296"}}));
  // Empty pieces between commas are dropped.
  EXPECT_EQ(table.at(31002516).statics, (std::vector<std::string>{"E545", "A239"}));
  EXPECT_EQ(table.at(31002516).wh_class, -2);
  EXPECT_TRUE(table.at(31002604).statics.empty());
  // Missing fields: empty texts and class 0; a class that doesn't read is 0; pieces untrimmed.
  EXPECT_EQ(table.at(31000100), (WormholeStatics{31000100, "Short", 0, "", {}}));
  EXPECT_EQ(table.at(31000101), (WormholeStatics{31000101, "Odd class", 0, "Pulsar", {" B274"}}));
  EXPECT_FALSE(table.contains(30000142));
}

}  // namespace
}  // namespace kestrin::domain
