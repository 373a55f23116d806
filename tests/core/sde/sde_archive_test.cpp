#include "core/sde/sde_archive.hpp"

#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/sde/sde_planets.hpp"
#include "fixtures/sde_archive.hpp"
#include "support/answer_bombs.hpp"
#include "support/child_process.hpp"
#include "support/sanitizers.hpp"
#include "support/test_env.hpp"

namespace kestrin::core {
namespace {

using nlohmann::json;

constexpr std::size_t MiB_IN_TEST = 1024 * 1024;

std::expected<std::vector<json>, std::string> read_member(const test::SdeArchiveBuilder& b, const std::string& member,
                                                          const std::optional<SdeMemberFilter>& filter = std::nullopt) {
  test::TempDir dir;
  b.write(dir / "a.zip");
  auto zip = SdeArchive::open(dir / "a.zip");
  if (!zip) return std::unexpected("open: " + zip.error());
  return filter ? sde_jsonl_member(*zip, member, *filter) : sde_jsonl_member(*zip, member);
}

TEST(SdeArchive, LineEndsAndBlankLinesDoNotChangeTheRecords) {
  auto lf = read_member(test::SdeArchiveBuilder().text("m.jsonl", "{\"_key\":1}\n{\"_key\":2}\n"), "m.jsonl");
  // CRLF ends, an empty line, a line of blanks and tabs, a line of no-break spaces, no final end.
  auto crlf = read_member(
      test::SdeArchiveBuilder().text("m.jsonl", "{\"_key\":1}\r\n\r\n \t \r\n\xC2\xA0\xE3\x80\x80\n{\"_key\":2}"),
      "m.jsonl");
  ASSERT_TRUE(lf) << lf.error();
  ASSERT_TRUE(crlf) << crlf.error();
  EXPECT_EQ(*lf, *crlf);
  EXPECT_EQ(lf->size(), 2u);
  auto empty = read_member(test::SdeArchiveBuilder().text("m.jsonl", ""), "m.jsonl");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(SdeArchive, LinesLongerThanTheReadBufferAreWhole) {
  std::string big(3 * SdeMemberLines::BUFFER_SIZE + 17, 'x');
  std::vector<json> recs;
  for (int i = 0; i < 5; ++i) recs.push_back({{"_key", i}, {"blob", big}});
  auto got = read_member(test::SdeArchiveBuilder().records("m.jsonl", recs), "m.jsonl");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, recs);
}

TEST(SdeArchive, LargeMembersKeepFileOrderAndTheFirstError) {
  // Enough lines for the member to be parsed in several batches at once.
  std::string text;
  std::vector<json> want;
  for (int i = 0; i < 5000; ++i) {
    json r = {{"_key", i}, {"name", test::sde_names(fmt::format("N{}", i))}};
    text += r.dump() + (i % 97 == 0 ? "\r\n\n" : "\n");
    want.push_back(r);
  }
  auto got = read_member(test::SdeArchiveBuilder().text("m.jsonl", text), "m.jsonl");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, want);

  auto lines_of = [](const std::string& t) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < t.size()) {
      auto nl = t.find('\n', at);
      out.push_back(t.substr(at, nl - at));
      at = nl + 1;
    }
    return out;
  };
  auto lines = lines_of(text);
  auto join = [](const std::vector<std::string>& ls) {
    std::string t;
    for (const auto& l : ls) t += l + "\n";
    return t;
  };
  auto bad = lines;
  bad[4100] = "{\"_key\":";
  bad[1200] = "[1,]";
  auto first = read_member(test::SdeArchiveBuilder().text("m.jsonl", join(bad)), "m.jsonl");
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().starts_with("m.jsonl: parse error at line 1201, column ")) << first.error();

  // A line that is not UTF-8 after the bad JSON line still wins, as does a checksum error.
  bad[4500] = "{\"_key\":\"\xE2\x82\"}";
  auto utf8 = read_member(test::SdeArchiveBuilder().text("m.jsonl", join(bad)), "m.jsonl");
  ASSERT_FALSE(utf8);
  EXPECT_EQ(utf8.error(), "m.jsonl: line 4501 is not valid UTF-8");
  bad[4500] = lines[4500];
  test::TempDir dir;
  test::SdeArchiveBuilder().text("m.jsonl", join(bad)).write_with_bad_crc(dir / "crc.zip", "m.jsonl");
  auto zip = SdeArchive::open(dir / "crc.zip");
  ASSERT_TRUE(zip);
  auto crc = sde_jsonl_member(*zip, "m.jsonl");
  ASSERT_FALSE(crc);
  EXPECT_EQ(crc.error(), "m.jsonl: CRC error");
}

struct BadMember {
  const char* label;
  std::string text;
  const char* cause;  // part of the error after "m.jsonl: "
};

TEST(SdeArchive, BadMembersFailWithTheMemberNameAndCause) {
  std::string empty_strings = "[\"\"";
  while (empty_strings.size() < (3u << 20) + (1u << 19)) empty_strings += ",\"\"";
  empty_strings += ']';
  const std::vector<BadMember> cases = {
      {"two values on a line", "{\"_key\":1}\n{\"_key\":2} {\"_key\":3}\n", "parse error at line 2"},
      {"value and comma", "{\"_key\":1},\n", "parse error at line 1"},
      {"not JSON", "{\"_key\":1}\n\n_key\n", "parse error at line 3"},
      {"not UTF-8", "{\"_key\":1}\n{\"name\":\"\xFF\xFE\"}\n", "line 2 is not valid UTF-8"},
      {"nested too deep", "{\"_key\":1}\n{\"a\":" + std::string(5000, '[') + std::string(5000, ']') + "}\n",
       "line 2: recursion limit exceeded"},
      // 3 MiB of empty objects or strings, within the line cap, would build a tree of some
      // 100 MB; read by either parser (the last line is no JSON at its end).
      {"packed with values", "{\"_key\":1}\n{\"_key\":2,\"a\":" + test::empty_objects(3 << 20) + "}\n",
       "line 2: the line holds too many values (more than 64 MiB once read)"},
      {"packed with values, then no JSON", "{\"_key\":1}\n{\"_key\":2,\"a\":" + empty_strings + "} x\n",
       "line 2: the line holds too many values (more than 64 MiB once read)"},
  };
  for (const auto& c : cases) {
    auto got = read_member(test::SdeArchiveBuilder().text("m.jsonl", c.text), "m.jsonl");
    ASSERT_FALSE(got) << c.label;
    EXPECT_TRUE(got.error().starts_with("m.jsonl: ")) << c.label << ": " << got.error();
    EXPECT_NE(got.error().find(c.cause), std::string::npos) << c.label << ": " << got.error();
  }
  auto missing = read_member(test::SdeArchiveBuilder().text("other.jsonl", "{}\n"), "m.jsonl");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "m.jsonl: No such file");
}

TEST(SdeArchive, AnEndlessLineOrAMemberPastItsCapStopsTheRead) {
  // One record of 17 MiB (a few KiB once compressed) is no record of the static data: the read
  // stops at the line cap instead of holding it.
  const std::string endless = "{\"_key\":2,\"a\":\"" + std::string(SDE_LINE_MAX_BYTES + MiB_IN_TEST, 'x') + "\"}\n";
  auto line = read_member(test::SdeArchiveBuilder().text("m.jsonl", "{\"_key\":1}\n" + endless), "m.jsonl");
  ASSERT_FALSE(line);
  EXPECT_EQ(line.error(), "m.jsonl: line 2 is longer than 16 MiB");

  // The member cap, made small here: the decoded bytes are counted, whatever the archive's
  // directory says of the member's size.
  ScopedSdeReadCaps caps(SdeReadCaps{MiB_IN_TEST, 0});
  std::string lines;
  for (int i = 0; lines.size() <= MiB_IN_TEST; ++i) lines += fmt::format("{{\"_key\":{}}}\n", i);
  auto member = read_member(test::SdeArchiveBuilder().text("m.jsonl", lines), "m.jsonl");
  ASSERT_FALSE(member);
  EXPECT_EQ(member.error(), "m.jsonl: the static-data member is larger than 1 MiB");
  const std::string fits = lines.substr(0, lines.rfind('\n', MiB_IN_TEST - 1) + 1);
  auto under = read_member(test::SdeArchiveBuilder().text("m.jsonl", fits), "m.jsonl");
  EXPECT_TRUE(under) << under.error();
}

// Reads one member of the archive at "path" in a child of its own, each member's budget "kept"
// bytes, by one of the readers: "records" (every record kept), "text" (held whole, then parsed
// keeping the records with an id, as the dogma read keeps those of its types), "planets" (the
// planet rows) or "planet parts" (handed over and kept in parts, as the import's writer may
// hold them). Answers the error (empty when the read worked),
// what the read kept, and how far the child's peak resident size grew over it.
const test::ChildRoleEntry kept_read{
    "sde-kept-read", [](const json& a) {
      ScopedSdeReadCaps caps(SdeReadCaps{0, 0, a["kept"].get<std::size_t>()});
      std::size_t kept = 0;
      ScopedSdeMemberKept tell([&kept](std::string_view, std::size_t bytes) { kept = bytes; });
      auto zip = SdeArchive::open(a["path"].get<std::string>());
      if (!zip) throw std::runtime_error(zip.error());
      const std::string member = a["member"];
      const std::string reader = a["reader"];
      const std::size_t before = test::peak_resident_bytes(getpid());
      std::string error;
      if (reader == "records") {
        auto got = sde_jsonl_member(*zip, member);
        if (!got) error = got.error();
      } else if (reader == "text") {
        auto text = sde_member_text(*zip, member);
        SdeMemberFilter with_id{{}, {}, nullptr, [](std::optional<std::int64_t> id) { return id.has_value(); }};
        auto got = text ? sde_jsonl_member(*text, with_id) : std::unexpected(text.error());
        if (!got) error = got.error();
      } else if (reader == "planets") {
        auto got = read_sde_planets(*zip);
        if (!got) error = got.error();
      } else if (reader == "planet parts") {
        std::vector<std::vector<PlanetLine>> parts;
        auto got = read_sde_planets(*zip, [&parts](std::vector<PlanetLine> p) { parts.push_back(std::move(p)); });
        if (!got) error = got.error();
      } else {
        throw std::runtime_error("no reader " + reader);
      }
      const std::size_t grew = test::peak_resident_bytes(getpid()) - before;
      return json{{"error", error}, {"kept", kept}, {"grew", grew}}.dump();
    }};

std::string repeated_lines(std::string_view line, std::size_t count) {
  std::string out;
  out.reserve((line.size() + 1) * count);
  for (std::size_t i = 0; i < count; ++i) out.append(line).push_back('\n');
  return out;
}

struct KeptCase {
  const char* label;
  std::string member;
  std::string reader;
  std::string text;
  bool refused;
};

TEST(SdeArchive, AMemberKeepsNoMoreThanItsBudgetWhateverItsLines) {
  // Two million lines of "{}" (6 MB, some 6 KB compressed) would keep 190 MB of records, or
  // 56 MB as text held whole; two million planets 64 MB of rows. Members of real records, about
  // as large in bytes, keep far less.
  constexpr std::size_t BOUND = 32 * MiB_IN_TEST;
  constexpr std::size_t LINES = 2'000'000;
  std::string types;
  for (int i = 0; types.size() < 4'000'000; ++i) {
    types += json{{"_key", 18 + 7 * i},
                  {"groupID", 25 + i % 900},
                  {"name", test::sde_names(fmt::format("Type {}", i))},
                  {"description", test::sde_names("A hull of the frontier, light and quick, its cargo hold small.")},
                  {"mass", 1.0e6 + i},
                  {"volume", 27289.0},
                  {"portionSize", 1},
                  {"published", true},
                  {"marketGroupID", 61}}
                 .dump() +
             "\n";
  }
  std::string dogma;
  for (int i = 0; dogma.size() < 2'000'000; ++i) {
    json attributes = json::array();
    for (int k = 0; k < 30; ++k) attributes.push_back({{"attributeID", 4 + 13 * k}, {"value", 1.5 * k}});
    dogma += json{{"_key", 18 + 7 * i},
                  {"dogmaAttributes", attributes},
                  {"dogmaEffects", {{{"effectID", 11}, {"isDefault", false}}}}}
                 .dump() +
             "\n";
  }
  const std::string planet =
      R"({"_key":40000001,"celestialIndex":1,"solarSystemID":30000001,"typeID":11,"radius":5060000.0})";
  const std::vector<KeptCase> cases = {
      {"records of empty objects", "m.jsonl", "records", repeated_lines("{}", LINES), true},
      {"text held whole of empty objects", "m.jsonl", "text", repeated_lines("{}", LINES), true},
      {"planets of short arrays", "mapPlanets.jsonl", "planets", repeated_lines("[1,2,3,4]", LINES), true},
      {"planets handed over", "mapPlanets.jsonl", "planet parts", repeated_lines("[1,2,3,4]", LINES), true},
      {"types of real shape", "m.jsonl", "records", types, false},
      {"type dogma of real shape, held whole", "m.jsonl", "text", dogma, false},
      {"planets of real shape", "mapPlanets.jsonl", "planet parts", repeated_lines(planet, 60'000), false},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::SdeArchiveBuilder().text(c.member, c.text).write(dir / "a.zip");
    const std::string answer = test::run_in_child(
        "sde-kept-read",
        {{"path", (dir / "a.zip").string()}, {"member", c.member}, {"reader", c.reader}, {"kept", BOUND}});
    ASSERT_FALSE(answer.starts_with("child failed")) << answer;
    const json got = json::parse(answer);
    if (!c.refused) {
      EXPECT_EQ(got["error"], "");
      EXPECT_GT(got["kept"].get<std::size_t>(), 0u);
      continue;
    }
    EXPECT_EQ(got["error"], c.member + ": the member holds too many values (more than 32 MiB once read)");
    // What the read held at most: its budget, and the batches of lines in flight beside it.
    if (!test::SANITIZER_HEAP) {
      EXPECT_LT(got["grew"].get<std::size_t>(), BOUND + 24 * MiB_IN_TEST);
    }
  }
}

// What the members of an import keep is charged to the import once: text held whole and then
// parsed counts once, as do rows handed over.
TEST(SdeArchive, AnImportIsChargedWhatItsMembersKeep) {
  std::string text;
  for (int i = 0; i < 3000; ++i)
    text += json{{"_key", i}, {"name", test::sde_names(fmt::format("N{}", i))}}.dump() + "\n";
  std::string planets;
  for (int i = 0; i < 3000; ++i) planets += fmt::format("[{},30000001,11,1]\n", 40000000 + i);
  test::TempDir dir;
  test::SdeArchiveBuilder().text("m.jsonl", text).text("mapPlanets.jsonl", planets).write(dir / "a.zip");
  auto zip = SdeArchive::open(dir / "a.zip");
  ASSERT_TRUE(zip) << zip.error();
  SdeImportBudget import;
  const SdeImportScope scope(&import);
  std::size_t kept = 0;
  ScopedSdeMemberKept tell([&kept](std::string_view, std::size_t bytes) { kept += bytes; });
  ASSERT_TRUE(sde_jsonl_member(*zip, "m.jsonl"));
  auto held = sde_member_text(*zip, "m.jsonl");
  ASSERT_TRUE(held) << held.error();
  ASSERT_TRUE(sde_jsonl_member(*held, SdeMemberFilter{}));
  ASSERT_TRUE(read_sde_planets(*zip, [](std::vector<PlanetLine>) {}));
  EXPECT_GT(held->held, 0u);
  EXPECT_EQ(import.spent(), kept);
}

struct StopCase {
  const char* label;
  std::string reader;  // "records" (streamed) or "text" (held whole)
  bool import;         // read within an import
  bool import_full;    // that import already past its bound
  std::string error;
};

// Once the import as a whole holds too much, a member's read stops where it is, whatever the
// rest of the member holds; a member past its own bound reads on, so that a read error further
// on still wins.
TEST(SdeArchive, AFullImportStopsEveryMembersRead) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += fmt::format("{{\"_key\":{}}}\n", i);
  text += "{\"_key\":\"\xE2\x82\"}\n";
  test::TempDir dir;
  test::SdeArchiveBuilder().text("m.jsonl", text).write(dir / "a.zip");
  const std::string not_utf8 = "m.jsonl: line 3001 is not valid UTF-8";
  const std::vector<StopCase> cases = {
      {"streamed, the import full", "records", true, true,
       "m.jsonl: the static data holds too many values (more than 1 MiB once read)"},
      {"held whole, the import full", "text", true, true,
       "m.jsonl: the static data holds too many values (more than 1 MiB once read)"},
      {"streamed past the member's bound, the import with room", "records", true, false, not_utf8},
      {"streamed past the member's bound, outside an import", "records", false, false, not_utf8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The member's own bound is passed within its first lines unless the import stops it first.
    ScopedSdeReadCaps caps(SdeReadCaps{0, 0, c.import_full ? 0 : std::size_t{4096}, MiB_IN_TEST});
    SdeImportBudget import;
    if (c.import_full) import.charge(2 * MiB_IN_TEST);
    std::optional<SdeImportScope> scope;
    if (c.import) scope.emplace(&import);
    auto zip = SdeArchive::open(dir / "a.zip");
    ASSERT_TRUE(zip) << zip.error();
    std::string error;
    if (c.reader == "records") {
      auto got = sde_jsonl_member(*zip, "m.jsonl");
      if (!got) error = got.error();
    } else {
      auto got = sde_member_text(*zip, "m.jsonl");
      if (!got) error = got.error();
    }
    EXPECT_EQ(error, c.error);
  }
}

TEST(SdeArchive, ChecksumAndArchiveErrors) {
  test::TempDir dir;
  // The bad line comes before the end of the member, where the checksum is checked: the
  // checksum error still wins, as when the member is read whole before parsing.
  auto b = test::SdeArchiveBuilder().text("m.jsonl", "{\"_key\":17}\nnot json\n{\"_key\":18}\n");
  b.write_with_bad_crc(dir / "crc.zip", "m.jsonl");
  auto zip = SdeArchive::open(dir / "crc.zip");
  ASSERT_TRUE(zip) << zip.error();
  auto got = sde_jsonl_member(*zip, "m.jsonl");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "m.jsonl: CRC error");

  test::write_not_a_zip(dir / "plain.zip");
  auto plain = SdeArchive::open(dir / "plain.zip");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), "Not a zip archive");
  EXPECT_FALSE(SdeArchive::open(dir / "absent.zip"));
}

TEST(SdeArchive, FilterKeepsOnlyTheNamedMembersAndEnglishNames) {
  test::TempDir dir;
  test::SdeArchiveBuilder()
      .records("m.jsonl", {{{"_key", 1},
                            {"name", test::sde_names("Rifter")},
                            {"description", test::sde_names("x")},
                            {"groupID", 25},
                            {"published", true}}})
      .write(dir / "a.zip");
  auto zip = SdeArchive::open(dir / "a.zip");
  ASSERT_TRUE(zip);
  auto got = sde_jsonl_member(*zip, "m.jsonl", SdeMemberFilter{{"_key", "name", "groupID"}, {"name"}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->at(0), json::parse(R"({"_key":1,"name":{"en":"Rifter"},"groupID":25})"));

  // Records can be dropped as they are read; every line is still parsed.
  test::SdeArchiveBuilder().text("m.jsonl", "{\"_key\":1}\n{\"_key\":2}\n{\"_key\":3}\n").write(dir / "b.zip");
  auto zip_b = SdeArchive::open(dir / "b.zip");
  ASSERT_TRUE(zip_b);
  SdeMemberFilter odd{{}, {}, [](const json& r) { return r["_key"].get<int>() % 2 == 1; }};
  auto kept = sde_jsonl_member(*zip_b, "m.jsonl", odd);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(*kept, (std::vector<json>{json::parse(R"({"_key":1})"), json::parse(R"({"_key":3})")}));
  test::SdeArchiveBuilder().text("m.jsonl", "{\"_key\":2}\n{\"_key\":\n").write(dir / "c.zip");
  auto zip_c = SdeArchive::open(dir / "c.zip");
  ASSERT_TRUE(zip_c);
  EXPECT_FALSE(sde_jsonl_member(*zip_c, "m.jsonl", odd));
}

// The kind of every value (integers of either sign count as one kind: simdjson reads "-0" as
// the 0 every rule takes alike).
std::string kinds(const json& v) {
  if (v.is_object()) {
    std::string out = "{";
    for (const auto& [k, x] : v.items()) out += k + ":" + kinds(x) + ",";
    return out + "}";
  }
  if (v.is_array()) {
    std::string out = "[";
    for (const auto& x : v) out += kinds(x) + ",";
    return out + "]";
  }
  if (v.is_number_integer()) return "int";
  return v.type_name();
}

TEST(SdeArchive, RecordsAndErrorsAreThoseOfTheJsonLibrary) {
  const std::vector<std::string> lines = {
      R"({"a":-0,"b":0,"c":18446744073709551615,"d":9223372036854775808,"e":-9223372036854775808})",
      R"({"a":123456789012345678901234,"b":-9223372036854775809,"c":18446744073709551616})",
      R"({"k":1,"k":{"x":2},"k":[3],"n":{"en":"A","en":"B"}})",
      R"({"s":"\u00e9\ud83d\ude00\u0000\/\"","t":"Ã©ð"})",
      R"({"f":1.5e-7,"g":2.2250738585072011e-308,"h":4.9e-324,"i":1E2,"j":-0.0,"k":1e-400})",
      R"([1,[2,[3,{"a":null,"b":true,"c":false}]],{}])",
      "5",
      "\"x\"",
      "null",
      "ï»¿{\"bom\":1}",
      std::string("{\"a\":1}\0tail", 12),
      // Refused by both: the library words the error.
      R"({"a":1e400})",
      R"({"a":"\udc00"})",
      R"({"a":"\ud800x"})",
      R"({"a":01})",
      R"([1,])",
      "{\"a\":\"\x01\"}",
      R"({"a":tru})",
      R"({"a":1}})",
      "\t{\"a\":1} \x0b",
  };
  for (const auto& line : lines) {
    auto got = read_member(test::SdeArchiveBuilder().text("m.jsonl", line + "\n"), "m.jsonl");
    try {
      json want = json::parse(line);
      ASSERT_TRUE(got) << line << ": " << got.error();
      ASSERT_EQ(got->size(), 1u) << line;
      EXPECT_EQ(got->front(), want) << line;
      EXPECT_EQ(kinds(got->front()), kinds(want)) << line;
    } catch (const json::exception& e) {
      ASSERT_FALSE(got) << line;
      EXPECT_EQ(got.error(), "m.jsonl: " + sde_json_error_text(e, 1)) << line;
    }
  }
}

// An integer beyond 64 bits, which simdjson refuses: a line holding one is read by the JSON
// library, as a float.
const std::string BIG = "18446744073709551616";

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

struct FallbackCase {
  const char* label;
  std::string line;
  SdeMemberFilter filter;
  std::string want;  // the record
};

TEST(SdeArchive, LinesSimdjsonRefusesAreFilteredAsTheyAreRead) {
  const SdeMemberFilter names{{"_key", "name", "list"}, {"name"}};
  const std::vector<FallbackCase> cases = {
      {"kept and dropped members",
       R"({"_key":1,"x":{"a":[1,{"b":2}]},"name":{"en":"A","de":"a"},"list":[)" + BIG + R"(,{"c":"d"}],"y":)" + BIG +
           "}",
       names, R"({"_key":1,"name":{"en":"A"},"list":[)" + BIG + R"(,{"c":"d"}]})"},
      {"only the English name, whole",
       R"({"name":{"de":{"x":[1,2]},"en":{"de":"kept","y":[{"de":1}]},"fr":)" + BIG + "}}", names,
       R"({"name":{"en":{"de":"kept","y":[{"de":1}]}}})"},
      {"a name that is no object is whole", R"({"name":["en",{"en":1,"de":2}],"list":"de","_key":)" + BIG + "}", names,
       R"({"name":["en",{"en":1,"de":2}],"list":"de","_key":)" + BIG + "}"},
      {"repeated members: the last counts",
       R"({"_key":1,"x":1,"name":{"en":"A"},"_key":)" + BIG + R"(,"x":{"a":1},"name":{"de":"b","en":"C","en":"D"}})",
       names, R"({"_key":)" + BIG + R"(,"name":{"en":"D"}})"},
      {"a repeated name without English", R"({"name":{"en":"A"},"name":{"de":"b"},"_key":)" + BIG + "}", names,
       R"({"_key":)" + BIG + R"(,"name":{}})"},
      {"a record that is an array", R"([{"name":{"de":1},"x":2},)" + BIG + "]", names,
       R"([{"name":{"de":1},"x":2},)" + BIG + "]"},
      {"a record that is a number", BIG, names, BIG},
      {"a byte order mark", "\xEF\xBB\xBF{\"x\":1,\"_key\":2,\"name\":{\"de\":\"x\"}}", names,
       R"({"_key":2,"name":{}})"},
      {"English only, every member kept", R"({"x":{"de":1},"name":{"de":1,"en":2},"b":)" + BIG + "}",
       SdeMemberFilter{{}, {"name"}}, R"({"x":{"de":1},"name":{"en":2},"b":)" + BIG + "}"},
      {"no filter", R"({"x":{"de":[{}]},"name":{"de":1},"b":)" + BIG + "}", SdeMemberFilter{},
       R"({"x":{"de":[{}]},"name":{"de":1},"b":)" + BIG + "}"},
      {"nesting at the limit in a dropped member", R"({"_key":)" + BIG + R"(,"x":)" + nested_arrays(127) + "}", names,
       R"({"_key":)" + BIG + "}"},
  };
  for (const auto& c : cases) {
    auto got = read_member(test::SdeArchiveBuilder().text("m.jsonl", c.line + "\n"), "m.jsonl", c.filter);
    ASSERT_TRUE(got) << c.label << ": " << got.error();
    ASSERT_EQ(got->size(), 1u) << c.label;
    EXPECT_EQ(got->front(), json::parse(c.want)) << c.label;
    EXPECT_EQ(kinds(got->front()), kinds(json::parse(c.want))) << c.label;
  }

  // A dropped member is still read: its errors and its cost are the line's.
  const std::vector<BadMember> refused = {
      {"no JSON in a dropped member", R"({"_key":)" + BIG + R"(,"x":[1,{"a":}]})",
       "parse error at line 1, column 42: syntax error while parsing value - unexpected '}'; expected '[', '{', or "
       "a literal"},
      {"no JSON in a dropped name", R"({"name":{"de":[1,2},"en":"A"}})",
       "parse error at line 1, column 19: syntax error while parsing array - unexpected '}'; expected ']'"},
      {"text after the record", R"({"_key":)" + BIG + R"(,"x":1} x)",
       "parse error at line 1, column 37: syntax error while parsing value - invalid literal; last read: '1} x'; "
       "expected end of input"},
      {"nesting past the limit in a dropped member", R"({"_key":)" + BIG + R"(,"x":)" + nested_arrays(128) + "}",
       "line 1: recursion limit exceeded"},
      {"packed with values in a dropped member", R"({"_key":)" + BIG + R"(,"x":)" + test::empty_objects(3 << 20) + "}",
       "line 1: the line holds too many values (more than 64 MiB once read)"},
  };
  for (const auto& c : refused) {
    auto got = read_member(test::SdeArchiveBuilder().text("m.jsonl", c.text + "\n"), "m.jsonl", names);
    ASSERT_FALSE(got) << c.label;
    EXPECT_EQ(got.error(), std::string("m.jsonl: ") + c.cause) << c.label;
  }
}

TEST(SdeArchive, ALineOfManySmallContainersSimdjsonRefusesIsReadInTime) {
  // Some 350,000 empty objects in an array and 90,000 in an object, each line within its
  // budget: the end of each must not send the reader back over the container's earlier ones.
  std::string members = "{";
  for (int i = 0; members.size() < (1u << 20); ++i) members += fmt::format("{}\"k{}\":{{}}", i == 0 ? "" : ",", i);
  members += '}';
  const std::string array = test::empty_objects(1u << 20);
  const std::vector<std::pair<std::string, SdeMemberFilter>> lines = {
      {R"({"_key":)" + BIG + R"(,"a":)" + array + "}", SdeMemberFilter{}},
      {R"({"_key":)" + BIG + R"(,"a":)" + members + "}", SdeMemberFilter{{"_key", "a"}, {}}},
      {array.substr(0, array.size() - 1) + "," + BIG + "]", SdeMemberFilter{}},
  };
  for (const auto& [line, filter] : lines) {
    const auto start = std::chrono::steady_clock::now();
    auto got = read_member(test::SdeArchiveBuilder().text("m.jsonl", line + "\n"), "m.jsonl", filter);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(got) << got.error();
    EXPECT_TRUE(got->front() == json::parse(line)) << line.substr(0, 40);
    EXPECT_LT(seconds, 10.0) << line.substr(0, 40);
  }
}

TEST(SdeArchive, FilterUnionKeepsWhatEitherReaderKeeps) {
  test::TempDir dir;
  // The third line is refused by simdjson (a byte order mark) and read by the JSON library.
  test::SdeArchiveBuilder()
      .text("m.jsonl",
            "{\"_key\":1,\"name\":{\"en\":\"A\",\"de\":\"a\"},\"description\":{\"en\":\"d\",\"de\":\"x\"},\"x\":1}\n"
            "{\"_key\":2,\"name\":{\"en\":\"B\"},\"x\":2}\n"
            "\xEF\xBB\xBF{\"_key\":3,\"name\":{\"en\":\"C\",\"de\":\"c\"},\"x\":3}\n"
            "{\"_key\":4.0,\"x\":4}\n"
            "{\"_key\":5,\"_key\":\"5\",\"x\":5}\n")
      .write(dir / "a.zip");
  auto zip = SdeArchive::open(dir / "a.zip");
  ASSERT_TRUE(zip);
  SdeMemberFilter a{{"_key", "name"}, {"name"}};
  a.keep_id = [](std::optional<std::int64_t> id) { return id == 1 || id == 3; };
  SdeMemberFilter b{{"_key", "name", "description"}, {"description"}};
  b.keep_id = [](std::optional<std::int64_t> id) { return id == 2 || !id; };
  auto got = sde_jsonl_member(*zip, "m.jsonl", sde_filter_union(a, b));
  ASSERT_TRUE(got) << got.error();
  // The names are whole (b keeps them so), the descriptions English only (so where kept);
  // ids 4.0 and "5" are no ids by the integer rule.
  EXPECT_EQ(*got, (std::vector<json>{
                      json::parse(R"({"_key":1,"name":{"en":"A","de":"a"},"description":{"en":"d"}})"),
                      json::parse(R"({"_key":2,"name":{"en":"B"}})"),
                      json::parse(R"({"_key":3,"name":{"en":"C","de":"c"}})"),
                      json::parse(R"({"_key":4.0})"),
                      json::parse(R"({"_key":"5"})"),
                  }));
  // A filter that keeps every record makes the union keep every record.
  auto all = sde_jsonl_member(*zip, "m.jsonl", sde_filter_union(a, SdeMemberFilter{{"x"}, {}}));
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->size(), 5u);
  EXPECT_EQ(all->at(3), json::parse(R"({"_key":4.0,"x":4})"));
}

TEST(SdeFieldRules, IntegerNumberFlagAndNameRules) {
  auto rec = json::parse(R"({"a":988,"b":988.0,"c":9.88e2,"d":"988","e":null,"f":-5,
      "g":9223372036854775807,"h":9223372036854775808,"t":true,"one":1,"no":false})");
  EXPECT_EQ(sde_integer(rec, "a"), 988);
  EXPECT_EQ(sde_integer(rec, "b"), std::nullopt);
  EXPECT_EQ(sde_integer(rec, "c"), std::nullopt);
  EXPECT_EQ(sde_integer(rec, "d"), std::nullopt);
  EXPECT_EQ(sde_integer(rec, "e"), std::nullopt);
  EXPECT_EQ(sde_integer(rec, "missing"), std::nullopt);
  EXPECT_EQ(sde_integer(rec, "f"), -5);
  EXPECT_EQ(sde_integer(rec, "g"), INT64_MAX);
  EXPECT_EQ(sde_integer(rec, "h"), std::nullopt);
  EXPECT_EQ(sde_integer_or_0(rec, "d"), 0);
  EXPECT_EQ(sde_number(rec, "a"), 988.0);
  EXPECT_EQ(sde_number(rec, "c"), 988.0);
  EXPECT_EQ(sde_number(rec, "d"), std::nullopt);
  EXPECT_EQ(sde_number_or_0(rec, "e"), 0.0);
  EXPECT_TRUE(sde_true_flag(rec, "t"));
  EXPECT_FALSE(sde_true_flag(rec, "one"));
  EXPECT_FALSE(sde_true_flag(rec, "no"));
  EXPECT_FALSE(sde_true_flag(rec, "missing"));
  EXPECT_EQ(sde_record_id(json::parse(R"({"_key":30000001})")), 30000001);
  EXPECT_EQ(sde_record_id(json::parse(R"({"_key":"30000001"})")), std::nullopt);
  EXPECT_EQ(sde_record_id(json::parse("[1,2]")), std::nullopt);

  EXPECT_EQ(sde_name(json::parse(R"({"name":"Amarr"})")), nullptr);
  ASSERT_NE(sde_name(json::parse(R"({"name":{"en":""}})")), nullptr);
  EXPECT_EQ(*sde_name(json::parse(R"({"name":{"en":"","de":"Amarr"}})")), "");
  EXPECT_EQ(sde_name(json::parse(R"({"name":{"de":"Amarr"}})")), nullptr);
  EXPECT_EQ(sde_name(json::parse(R"({"name":{"en":5}})")), nullptr);

  auto names = json::parse(R"({"a":"BasicAgent","b":{"en":""},"c":"","d":{"en":"Mining"},"e":7,"f":{"de":"x"}})");
  EXPECT_EQ(sde_english_name(names, "a"), "BasicAgent");
  EXPECT_EQ(sde_english_name(names, "b"), std::nullopt);
  EXPECT_EQ(sde_english_name(names, "c"), std::nullopt);
  EXPECT_EQ(sde_english_name(names, "d"), "Mining");
  EXPECT_EQ(sde_english_name(names, "e"), std::nullopt);
  EXPECT_EQ(sde_english_name(names, "f"), std::nullopt);
  EXPECT_EQ(sde_english_name(names, "missing"), std::nullopt);
}

TEST(SdeFieldRules, TrimAndBlankFollowUnicodeWhiteSpace) {
  EXPECT_EQ(sde_trim("  K162 \t"), "K162");
  EXPECT_EQ(sde_trim("\xC2\xA0K162\xE2\x80\x83"), "K162");
  EXPECT_EQ(sde_trim("   "), "");
  EXPECT_EQ(sde_trim("A B"), "A B");
  EXPECT_TRUE(sde_blank_line(""));
  EXPECT_TRUE(sde_blank_line(" \t\xE2\x80\xA8"));
  EXPECT_FALSE(sde_blank_line(" {} "));
}

}  // namespace
}  // namespace kestrin::core
