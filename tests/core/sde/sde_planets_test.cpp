/*
 * Takes planets from one line of JSON text to rows of the planets table, checking each stage
 * apart. The first two tests call parse_planet_line on single lines, good and bad. The next two go
 * through read_planets, which packs text into a zip and reads it back, so line numbers, encoding,
 * checksums and batch order are covered too. The last test hands rows straight to
 * write_sde_planets and compares the stored table before and after a failed write.
 */
#include "core/sde/sde_planets.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/db.hpp"
#include "fixtures/sde_archive.hpp"
#include "support/test_env.hpp"

namespace kestrin::core {
namespace {

TEST(SdePlanets, ParsePlanetLineAcceptsObjectsAndArrays) {
  struct Case {
    const char* line;
    PlanetLine want;
  };
  // The second object hides a `_key` and a `typeID` under `attributes`, ahead of the real ones, so
  // only top-level keys may count: the id has to come out as 40000010, not "x". Unknown values are
  // passed over, and key order is free. The third case holds both ends of the signed 64-bit range.
  // An array is read by position: id, system, type, celestial index.
  const std::vector<Case> cases = {
      {R"({"_key":40000002,"solarSystemID":30000001,"typeID":11,"celestialIndex":1})", {40000002, 30000001, 11, 1}},
      {R"({"attributes":{"heightMap1":3,"_key":"x","typeID":[1,2]},"celestialIndex":4,"orbitID":40000001,)"
       R"("position":{"x":-1.5e12,"y":0,"z":2.0},"radius":6.1e6,"_key":40000010,"statistics":{"density":4.1,)"
       R"("locked":false,"spectralClass":"0.0"},"solarSystemID":30000002,"typeID":2016,"extra":[[{}],null,true]})",
       {40000010, 30000002, 2016, 4}},
      {R"(  {"typeID":-3,"celestialIndex":0,"_key":-9223372036854775808,"solarSystemID":9223372036854775807}  )",
       {INT64_MIN, INT64_MAX, -3, 0}},
      {"[40000002, 30000001, 11, 1]", {40000002, 30000001, 11, 1}},
  };
  for (const auto& c : cases) {
    auto got = parse_planet_line(c.line);
    ASSERT_TRUE(got) << c.line << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.line;
  }
}

TEST(SdePlanets, ParsePlanetLineRefusesWhatIsNotExactlyOnePlanet) {
  struct Case {
    const char* line;
    const char* error;  // part of the error text
  };
  // Whole-number floats such as 3.0 and 3e0 are refused, not turned into 3, and the error quotes
  // the number as written. 9223372036854775808 is one more than the largest signed 64-bit integer.
  // A repeated key fails even when both values agree, as with the two `_key` of 1. A second object
  // or a comma after the first is a parse error. Array elements are counted from 0 in the error.
  const std::vector<Case> cases = {
      {R"({"_key":1,"solarSystemID":2,"typeID":3,"celestialIndex":3.0})",
       "invalid type: floating point `3.0` for `celestialIndex`"},
      {R"({"_key":1,"solarSystemID":2,"typeID":3,"celestialIndex":3e0})", "floating point `3e0`"},
      {R"({"_key":1,"solarSystemID":2,"celestialIndex":3})", "missing field `typeID`"},
      {R"({"_key":1,"solarSystemID":2,"typeID":3,"celestialIndex":3,"typeID":4})", "duplicate field `typeID`"},
      {R"({"_key":1,"_key":1,"solarSystemID":2,"typeID":3,"celestialIndex":3})", "duplicate field `_key`"},
      {R"({"_key":9223372036854775808,"solarSystemID":2,"typeID":3,"celestialIndex":3})",
       "invalid value: integer `9223372036854775808` for `_key`"},
      {R"({"_key":1,"solarSystemID":123456789012345678901234,"typeID":3,"celestialIndex":3})",
       "invalid value: integer `123456789012345678901234` for `solarSystemID`"},
      {R"({"_key":"1","solarSystemID":2,"typeID":3,"celestialIndex":3})", "invalid type: string \"1\" for `_key`"},
      {R"({"_key":1,"solarSystemID":null,"typeID":3,"celestialIndex":3})", "invalid type: null for `solarSystemID`"},
      {R"({"_key":1,"solarSystemID":2,"typeID":{"v":3},"celestialIndex":3})", "invalid type: map for `typeID`"},
      {R"({"_key":1,"solarSystemID":2,"typeID":3,"celestialIndex":3} {})", "parse error at line 1, column "},
      {R"({"_key":1,"solarSystemID":2,"typeID":3,"celestialIndex":3},)", "parse error at line 1, column "},
      {R"({"_key":1,"solarSystemID":2,"typeID":3,)", "parse error at line 1, column "},
      {"[1,2,3]", "invalid length 3, expected an array of 4 integers"},
      {"[1,2,3,4,5]", "invalid length 5, expected an array of 4 integers"},
      {"[1,2,3.5,4]", "floating point `3.5` at element 2"},
      {"42", "expected a planet object or an array of 4 integers"},
      {"", "parse error"},
  };
  for (const auto& c : cases) {
    auto got = parse_planet_line(c.line);
    ASSERT_FALSE(got) << c.line;
    EXPECT_NE(got.error().find(c.error), std::string::npos) << c.line << " -> " << got.error();
  }
}

// The result owns its planets, so it stays valid after the folder is deleted. The archive is
// declared after the folder and is therefore destroyed before the folder goes. An error from
// opening and one from reading come back the same way.
std::expected<std::vector<PlanetLine>, std::string> read_planets(const std::string& text) {
  test::TempDir dir;
  test::SdeArchiveBuilder().text("mapPlanets.jsonl", text).write(dir / "a.zip");
  auto zip = SdeArchive::open(dir / "a.zip");
  if (!zip) return std::unexpected(zip.error());
  return read_sde_planets(*zip);
}

TEST(SdePlanets, ReadStreamsTheMemberLineByLine) {
  const std::string a = R"({"_key":1,"solarSystemID":10,"typeID":11,"celestialIndex":1})";
  const std::string b = R"({"_key":2,"solarSystemID":10,"typeID":13,"celestialIndex":2})";
  auto lf = read_planets(a + "\n" + b + "\n");
  // Line ends differ here, there is an empty line and one of two spaces, and the last line has no
  // line end at all. None of that may add a planet or lose one.
  auto crlf = read_planets(a + "\r\n\r\n  \r\n" + b);
  ASSERT_TRUE(lf) << lf.error();
  ASSERT_TRUE(crlf) << crlf.error();
  EXPECT_EQ(*lf, (std::vector<PlanetLine>{{1, 10, 11, 1}, {2, 10, 13, 2}}));
  EXPECT_EQ(*crlf, *lf);

  auto bad = read_planets(a + "\n" + R"({"_key":3,"solarSystemID":10,"typeID":11,"celestialIndex":3.0})" + "\n");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("mapPlanets.jsonl: line 2: invalid type: floating point `3.0`")) << bad.error();
  auto missing = read_planets(R"({"_key":3,"solarSystemID":10,"celestialIndex":3})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "mapPlanets.jsonl: line 1: missing field `typeID`");
  // 0xC3 opens a two-byte UTF-8 sequence, and 0x28 can't be its second byte.
  auto not_utf8 = read_planets(a + "\n{\"_key\":3,\"x\":\"\xC3\x28\"}\n");
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error(), "mapPlanets.jsonl: line 2 is not valid UTF-8");

  test::TempDir dir;
  // Both lines are good, so nothing but the checksum can fail the read. Opening still works, so
  // the error has to come from reading the member.
  test::SdeArchiveBuilder()
      .text("mapPlanets.jsonl", a + "\n" + b + "\n")
      .write_with_bad_crc(dir / "c.zip", "mapPlanets.jsonl");
  auto zip = SdeArchive::open(dir / "c.zip");
  ASSERT_TRUE(zip);
  auto crc = read_sde_planets(*zip);
  ASSERT_FALSE(crc);
  EXPECT_EQ(crc.error(), "mapPlanets.jsonl: CRC error");
  test::SdeArchiveBuilder().text("other.jsonl", "").write(dir / "m.zip");
  auto none = SdeArchive::open(dir / "m.zip");
  ASSERT_TRUE(none);
  EXPECT_EQ(read_sde_planets(*none).error(), "mapPlanets.jsonl: No such file");
}

TEST(SdePlanets, ManyLinesAreParsedSideBySideInFileOrder) {
  // Enough lines for several batches on worker threads; the odd ones take the SAX reader.
  std::vector<std::string> lines;
  std::vector<PlanetLine> want;
  for (int i = 0; i < 3000; ++i) {
    // For i = 7 this gives planet 40000007 in system 30000001 with type 13 and index 7. Ids are
    // unique, so one swapped or lost line makes the comparison with want fail.
    PlanetLine p{40000000 + i, 30000000 + i / 7, 11 + i % 5, i % 9};
    want.push_back(p);
    lines.push_back(
        i % 2 == 0 ? fmt::format(R"({{"_key":{},"solarSystemID":{},"typeID":{},"celestialIndex":{},"radius":1.5}})",
                                 p.id, p.system, p.type, p.celestial_index)
                   : fmt::format("[{}, {}, {}, {}]", p.id, p.system, p.type, p.celestial_index));
  }
  auto join = [](const std::vector<std::string>& ls) {
    std::string t;
    for (const auto& l : ls) t += l + "\n";
    return t;
  };
  auto all = read_planets(join(lines));
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(*all, want);

  // Handed over in parts: the same planets in the same order.
  test::TempDir dir;
  test::SdeArchiveBuilder().text("mapPlanets.jsonl", join(lines)).write(dir / "a.zip");
  auto zip = SdeArchive::open(dir / "a.zip");
  ASSERT_TRUE(zip);
  std::vector<PlanetLine> parts;
  std::size_t calls = 0;
  // The parts are appended with no lock and in the order they arrive, so the test relies on calls
  // that don't overlap and that follow the file.
  auto r = read_sde_planets(*zip, [&](std::vector<PlanetLine> part) {
    ++calls;
    parts.insert(parts.end(), part.begin(), part.end());
  });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(parts, want);
  EXPECT_GT(calls, 1u);

  // The first bad line in file order wins, a line that is not UTF-8 as much as one that does
  // not parse.
  auto bad = lines;
  bad[2500] = R"({"_key":1,"solarSystemID":2,"typeID":3})";
  bad[2900] = "{\"_key\":\"\xC3\x28\"}";
  auto first = read_planets(join(bad));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "mapPlanets.jsonl: line 2501: missing field `celestialIndex`");
  std::swap(bad[2500], bad[2900]);
  auto utf8 = read_planets(join(bad));
  ASSERT_FALSE(utf8);
  EXPECT_EQ(utf8.error(), "mapPlanets.jsonl: line 2501 is not valid UTF-8");
}

TEST(SdePlanets, WriteReplacesTheTableAndKeepsItOnError) {
  test::TempDir dir;
  auto path = dir / "u.db";
  ASSERT_TRUE(write_sde_planets(path, {{1, 10, 11, 1}, {2, 10, 13, 2}, {1, 20, 12, 5}}));
  // A repeated id: the later line is the stored row.
  const std::string stored = "planets:1|20|12|5|;\nplanets:2|10|13|2|;\n";
  EXPECT_EQ(test::table_snapshot(path, {"planets"}), stored);

  // A trigger that refuses one row makes the write fail in the middle.
  {
    auto db = Db::open(path, DbOpenOptions{.busy_timeout_ms = 5000, .wal = false});
    ASSERT_TRUE(db);
    ASSERT_TRUE(
        db->exec("CREATE TRIGGER refuse BEFORE INSERT ON planets WHEN NEW.id = 7 "
                 "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  }
  // The row with id 5 comes before the refused 7. Afterwards the table must hold the old rows and
  // no 5, so the clearing and the inserts have to be undone together.
  auto r = write_sde_planets(path, {{5, 1, 1, 1}, {7, 1, 1, 1}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "refused");
  EXPECT_EQ(test::table_snapshot(path, {"planets"}), stored);

  // An empty member empties the table.
  ASSERT_TRUE(write_sde_planets(path, {}));
  EXPECT_EQ(test::table_snapshot(path, {"planets"}), "");
}

}  // namespace
}  // namespace kestrin::core
