/*
 * Builds small archives in code with `test::SdeArchiveBuilder`, reads them back through
 * `read_sde_wormholes` or `read_sde_market_types`, and compares the rows with exact lists, order
 * included. Two tests hand the rows on to `write_sde_map` and compare a text snapshot of the
 * table, which shows what the database keeps of them. A failed open leaves `Archive` without a
 * `zip`, so each test asserts that it is there before reading from it.
 */
#include "core/sde/sde_types.hpp"

#include <gtest/gtest.h>

#include "core/sde/sde_map.hpp"
#include "fixtures/sde_archive.hpp"
#include "support/test_env.hpp"

namespace kestrin::core {
namespace {

using nlohmann::json;

// `dir` is declared before `zip`, so it is built first and destroyed last: the archive object goes
// away before the folder object its file was written under.
struct Archive {
  test::TempDir dir;
  std::optional<SdeArchive> zip;
  explicit Archive(const test::SdeArchiveBuilder& b) {
    b.write(dir / "a.zip");
    auto z = SdeArchive::open(dir / "a.zip");
    if (z) zip.emplace(std::move(*z));
  }
};

// `name` and `group` are JSON values rather than a string and a number, so that a case can pass a
// wrong type, such as a bare text for the name or 988.0 for the group.
json wormhole(std::int64_t id, json name, json group = 988) {
  return {{"_key", id}, {"name", std::move(name)}, {"groupID", std::move(group)}};
}

TEST(SdeWormholes, CodesComeFromTheEnglishName) {
  struct Case {
    json name;
    json group;
    std::optional<std::string> code;
  };
  // The prefix is "Wormhole" in this exact case with a space after it, and the rest is trimmed:
  // "Wormhole   C247  " gives C247, while "Wormhole " leaves nothing and so gives no row. A name
  // without "en", or one that is a bare text, gives none. The group has to be the integer 988;
  // 988.0 is refused although it is the same number.
  const std::vector<Case> cases = {
      {test::sde_names("Wormhole K162"), 988, "K162"},         {test::sde_names("Wormhole   C247  "), 988, "C247"},
      {test::sde_names("Wormhole "), 988, std::nullopt},       {test::sde_names("WormholeK162"), 988, std::nullopt},
      {test::sde_names("Wormholes K162"), 988, std::nullopt},  {test::sde_names("wormhole K162"), 988, std::nullopt},
      {json{{"de", "Wurmloch K162"}}, 988, std::nullopt},      {"Wormhole K162", 988, std::nullopt},
      {test::sde_names("Wormhole K162"), 988.0, std::nullopt}, {test::sde_names("Wormhole K162"), 1, std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The typeDogma.jsonl member has to be there even with nothing in it, because the reader fails
    // when it is absent.
    Archive a(test::SdeArchiveBuilder()
                  .records("types.jsonl", {wormhole(30583, cases[i].name, cases[i].group)})
                  .text("typeDogma.jsonl", ""));
    ASSERT_TRUE(a.zip);
    auto rows = read_sde_wormholes(*a.zip);
    ASSERT_TRUE(rows) << rows.error();
    if (cases[i].code) {
      // Fatal, because `rows->at(0)` below would throw on an empty list.
      ASSERT_EQ(rows->size(), 1u) << "case " << i;
      EXPECT_EQ(rows->at(0), (WormholeTypeRow{*cases[i].code, 30583, {}, {}, {}, {}, {}})) << "case " << i;
    } else {
      EXPECT_TRUE(rows->empty()) << "case " << i;
    }
  }
}

TEST(SdeWormholes, AttributesFromTypeDogmaAndRowOrder) {
  // Record 999 has attributes but no type, so it gives no row. Type 400 has attribute 1381 twice,
  // and the later 3.0 replaces 2.0. An attribute id given as text ("1382") and a value that isn't
  // a number ("big") are passed over, which leaves those fields empty. Type 500 has a record
  // without attributes, and that is enough to place it among the dogma rows.
  Archive a(
      test::SdeArchiveBuilder()
          .records("types.jsonl",
                   {wormhole(300, test::sde_names("Wormhole B274")), wormhole(200, test::sde_names("Wormhole X877")),
                    wormhole(100, test::sde_names("Wormhole X877")), wormhole(400, test::sde_names("Wormhole A009")),
                    wormhole(500, test::sde_names("Wormhole N110"))})
          .records("typeDogma.jsonl", {{{"_key", 999}, {"dogmaAttributes", {{{"attributeID", 1381}, {"value", 5.0}}}}},
                                       {{"_key", 400},
                                        {"dogmaAttributes",
                                         {{{"attributeID", 1381}, {"value", 2.0}},
                                          {{"attributeID", 1384}, {"value", 7.5}},
                                          {{"attributeID", 1385}, {"value", 300000000}},
                                          {{"attributeID", 1381}, {"value", 3.0}},
                                          {{"attributeID", "1382"}, {"value", 1.0}},
                                          {{"attributeID", 1383}, {"value", "big"}}}}},
                                       {{"_key", 500}}}));
  ASSERT_TRUE(a.zip);
  auto rows = read_sde_wormholes(*a.zip);
  ASSERT_TRUE(rows) << rows.error();
  // Dogma rows first, in file order; then the types without a record, ascending by id, so the
  // later of the two X877 rows (written later, kept by the table) is always type 200.
  std::vector<WormholeTypeRow> want = {
      {"A009", 400, 3.0, {}, {}, 300000000.0, 7.5},
      {"N110", 500, {}, {}, {}, {}, {}},
      {"X877", 100, {}, {}, {}, {}, {}},
      {"X877", 200, {}, {}, {}, {}, {}},
      {"B274", 300, {}, {}, {}, {}, {}},
  };
  // The last two fields of a row don't follow the attribute numbers: 300000000.0 is the value of
  // 1385 and stands before 7.5, the value of 1384.
  EXPECT_EQ(*rows, want);

  test::TempDir dir;
  ASSERT_TRUE(write_sde_map(dir / "u.db", 1, {}, *rows, {}, {}));
  // Five rows went in and four come out, listed by code rather than in the order written: B274 was
  // the last row and is second here.
  EXPECT_EQ(test::table_snapshot(dir / "u.db", {"wh_types"}),
            "wh_types:'A009'|400|3|NULL|NULL|300000000r|7.5r|;\n"
            "wh_types:'B274'|300|NULL|NULL|NULL|NULL|NULL|;\n"
            "wh_types:'N110'|500|NULL|NULL|NULL|NULL|NULL|;\n"
            "wh_types:'X877'|200|NULL|NULL|NULL|NULL|NULL|;\n");
}

// The type by itself would give a K162 row. A missing attributes member is still an error, so an
// incomplete archive can't pass for one whose types have no attributes.
TEST(SdeWormholes, BothMembersAreRequired) {
  Archive a(test::SdeArchiveBuilder().records("types.jsonl", {wormhole(1, test::sde_names("Wormhole K162"))}));
  ASSERT_TRUE(a.zip);
  auto rows = read_sde_wormholes(*a.zip);
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error(), "typeDogma.jsonl: No such file");
}

TEST(SdeMarketTypes, PublishedTypesWithAMarketGroup) {
  // Starts from a record that passes all the conditions and applies `extra` on top, so each case
  // below differs from a good record in just what it names.
  auto type = [](std::int64_t id, json extra) {
    json t = {{"_key", id},        {"name", test::sde_names("Type " + std::to_string(id))},
              {"published", true}, {"marketGroupID", 5},
              {"groupID", 18},     {"volume", 0.01}};
    for (auto& [k, v] : extra.items()) {
      // Removal needs a marker of its own, since null is a value under test: type 5 keeps its key
      // with null, type 6 loses the key.
      if (v.is_discarded() || (v.is_string() && v == "<drop>")) {
        t.erase(k);
      } else {
        t[k] = v;
      }
    }
    return t;
  };
  // `published` has to be the boolean true, so types 2 to 4 (false, absent, 1) drop out, as do 5
  // and 6 without a market group. An empty English name is kept (7), a bare text isn't (8). Group
  // and volume may be missing (9); for type 10 the integer 0 is a volume, but 18.0 is no group. An
  // id given as text gives no row.
  Archive a(test::SdeArchiveBuilder().records(
      "types.jsonl",
      {
          type(1, json::object()),
          type(2, {{"published", false}}),
          type(3, {{"published", "<drop>"}}),
          type(4, {{"published", 1}}),
          type(5, {{"marketGroupID", nullptr}}),
          type(6, {{"marketGroupID", "<drop>"}}),
          type(7, {{"name", {{"en", ""}}}}),
          type(8, {{"name", "Plain"}}),
          type(9, {{"groupID", "<drop>"}, {"volume", "<drop>"}}),
          type(10, {{"volume", 0}, {"groupID", 18.0}}),
          {{"_key", "11"}, {"name", test::sde_names("Text id")}, {"published", true}, {"marketGroupID", 5}},
      }));
  ASSERT_TRUE(a.zip);
  auto rows = read_sde_market_types(*a.zip);
  ASSERT_TRUE(rows) << rows.error();
  std::vector<MarketTypeRow> want = {
      {1, "Type 1", 18, 0.01}, {7, "", 18, 0.01}, {9, "Type 9", {}, {}}, {10, "Type 10", {}, 0.0}};
  EXPECT_EQ(*rows, want);

  test::TempDir dir;
  ASSERT_TRUE(write_sde_map(dir / "u.db", 1, {}, {}, *rows, {}));
  // A volume of zero is stored as a number, apart from the NULL of type 9, which has no volume.
  EXPECT_EQ(test::table_snapshot(dir / "u.db", {"market_types"}),
            "market_types:1|'Type 1'|18|0.01r|;\n"
            "market_types:7|''|18|0.01r|;\n"
            "market_types:9|'Type 9'|NULL|NULL|;\n"
            "market_types:10|'Type 10'|NULL|0r|;\n");
}

}  // namespace
}  // namespace kestrin::core
