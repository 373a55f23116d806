#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/readmodel/readmodel_file_key.hpp"
#include "app/readmodel/readmodel_types.hpp"
#include "core/sde/sde_schema.hpp"
#include "fixtures/universe_fixture.hpp"

namespace kestrin::app {
namespace {

using Hits = std::vector<std::pair<std::int64_t, std::string>>;

std::string sql_text(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// Names where the search's rules show: ASCII letter case only, wildcard and escape characters,
// characters of several bytes (whose case SQLite leaves alone), prefixes, equal names under
// several ids, equal character counts of different byte counts.
// clang-format off
const std::vector<std::string> TRICKY = {
    "Tritanium", "tritanium", "TRITANIUM", "Tritanium", "Tritanium Bar", "tritanium bar", "Bar Tritanium",
    "100% Pure", "100%% Pure", "100 Pure", "%", "%%", "_", "__", "a_b", "aXb", "a!b", "a!!b", "!", "!!%",
    "!_", "a%b", "ab", "Ab", "aB", "AB", "abc", "ABC", "abcd", "abcde", "Under_score", "UnderXscore",
    "\xC3\x89" "clair", "\xC3\xA9" "clair", "\xC3\x89" "CLAIR", "eclair", "Stra\xC3\x9F" "e", "STRASSE",
    "\xCE\xA9" "mega", "\xCF\x89" "mega", "Kelvin \xE2\x84\xAA", "Kelvin K", "\xC4\xB0" "stanbul", "\xC4\xB1" "stanbul",
    "istanbul", "na\xC3\xAF" "ve", "nai\xCC\x88" "ve", "\xF0\x9F\x98\x80 Smile", "Smile \xF0\x9F\x98\x80",
    "\xE6\x97\xA5\xE6\x9C\xAC\xE5\x88\x80", "\xE6\x97\xA5\xE6\x9C\xAC", "\xC3\xA9", "e", "ee", "\xC3\xA9\xC3\xA9",
    "Tab\there", "x'quote", "Replacement \xEF\xBF\xBD", " lead", "trail ", "Zydrine Tritanium Mix"};
// clang-format on

// Random names from the same kind of pieces, many of them equal or prefixes of each other.
std::vector<std::string> random_names(std::mt19937_64& rng, int count) {
  // clang-format off
  static const char* PIECES[] = {"a", "A", "b", "B", "%", "_", "!", "\xC3\xA9", "\xC3\x89", "\xC3\x9F", " ", "ab",
                                 "Ab", "AB", "\xC4\xB1", "\xE2\x84\xAA", "k", "K", "\xF0\x9F\x98\x80", "Tri"};
  // clang-format on
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    std::string n;
    const int parts = 1 + static_cast<int>(rng() % 5);
    for (int p = 0; p < parts; ++p) n += PIECES[rng() % std::size(PIECES)];
    out.push_back(n);
  }
  return out;
}

// Byte substrings that start and end on character boundaries.
std::vector<std::string> pieces_of(const std::string& s) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  std::vector<std::string> out;
  for (std::size_t a = 0; a < starts.size(); ++a) {
    for (std::size_t b = a + 1; b < starts.size() && b <= a + 6; ++b)
      out.push_back(s.substr(starts[a], starts[b] - starts[a]));
  }
  return out;
}

std::string swap_ascii_case(std::string s) {
  for (auto& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return s;
}

struct NamedType {
  std::int64_t id;
  std::string name;
  std::string group;  // SQL text of group_id
};

void write_types(const std::vector<NamedType>& types, std::string_view extra_sql = "") {
  std::string sql = "INSERT INTO market_types VALUES ";
  for (std::size_t i = 0; i < types.size(); ++i) {
    if (i) sql += ",\n";
    sql += fmt::format("({}, {}, {}, 1.0)", types[i].id, types[i].name, types[i].group);
  }
  sql += ";\n";
  sql += extra_sql;
  test::write_universe_sql(core::universe_db_path(), sql);
}

class TypeIndexTest : public ::testing::Test {
 protected:
  void SetUp() override { forget_market_type_index(); }
  void TearDown() override {
    std::filesystem::remove(core::universe_db_path());
    forget_market_type_index();
  }
};

TEST_F(TypeIndexTest, AnswersAsTheSqlOnTrickyNames) {
  std::mt19937_64 rng(20261226);
  std::vector<std::string> names = TRICKY;
  for (auto& n : random_names(rng, 300)) names.push_back(n);
  // A name just around SQLite's longest LIKE pattern (50,000 bytes).
  names.push_back(std::string(25001, '%') + "x");
  std::vector<NamedType> types;
  std::int64_t id = 1000;
  const char* GROUPS[] = {"18", "NULL", "25", "18.5", "'x'", "7"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Ids out of name order, so that equal names in id order are not the insertion order.
    id += 1 + static_cast<std::int64_t>(rng() % 50);
    types.push_back({(i % 2) ? id : 900000 - id, sql_text(names[i]), GROUPS[i % std::size(GROUPS)]});
  }
  write_types(types);
  ASSERT_TRUE(market_type_index_serves());

  // clang-format off
  std::vector<std::string> queries = {
      "  tritanium\t", "\xC2\xA0Tritanium\xE2\x80\x83", "%%%", "!!", "!%", "%_", "_%", "a%", "%a", "!_", "ab ", " ab",
      std::string(24999, '%'), std::string(25000, '%'), std::string(24000, '!'), "\xC3\x89" "CL", "\xE2\x84\xAA", "K",
      "zzzz"};
  // clang-format on
  for (const auto& n : names) {
    if (n.size() > 100) continue;
    queries.push_back(n);
    queries.push_back(swap_ascii_case(n));
    for (auto& p : pieces_of(n)) {
      if (rng() % 3 == 0) queries.push_back(p);
      if (rng() % 7 == 0) queries.push_back(swap_ascii_case(p));
    }
  }
  for (auto& n : random_names(rng, 200)) queries.push_back(n);
  const std::uint32_t LIMITS[] = {1, 3, 8, 25, 1000000};
  std::size_t hits = 0;
  for (std::size_t i = 0; i < queries.size(); ++i) {
    const std::uint32_t limit = LIMITS[i % std::size(LIMITS)];
    const Hits want = search_market_types_in_db(queries[i], limit);
    ASSERT_EQ(search_market_types(queries[i], limit), want) << "query '" << queries[i] << "' limit " << limit;
    hits += want.size();
  }
  EXPECT_GT(hits, queries.size());  // the queries mostly find something
  for (const char* q : {"tritanium", "a", "ab", "\xC3\xA9", "%"}) {
    for (std::uint32_t limit : {0u, 1u, 2u, 5u, 13u}) {
      ASSERT_EQ(search_market_types(q, limit), search_market_types_in_db(q, limit));
    }
  }
  EXPECT_EQ(search_market_types(std::string(24999, '%'), 5).size(), 1u);  // the long name
  EXPECT_TRUE(search_market_types(std::string(25000, '%'), 5).empty());   // a pattern over the limit fails

  // By name: ASCII letter case only, the lowest id of equal names, a group that doesn't read as an
  // integer gives nothing.
  for (const auto& n : names) {
    for (const std::string& q : {n, swap_ascii_case(n), n + " ", n.substr(0, n.size() / 2)}) {
      ASSERT_EQ(market_type_by_name(q), market_type_by_name_in_db(q)) << q;
    }
  }
  // clang-format off
  const std::string_view more[] = {"", "TRITANIUM", "\xC3\xA9" "CLAIR", "stra\xC3\x9F" "e", "kelvin \xE2\x84\xAA", "nope"};
  // clang-format on
  for (std::string_view q : more) {
    ASSERT_EQ(market_type_by_name(q), market_type_by_name_in_db(q)) << q;
  }
  EXPECT_TRUE(market_type_by_name("tritanium").has_value());

  std::vector<std::int64_t> ids = {0, -1, 5, 900000, types[0].id, types[0].id};
  for (const auto& t : types) ids.push_back(t.id);
  EXPECT_EQ(market_type_names(ids), market_type_names_in_db(ids));
  EXPECT_EQ(market_type_name({types[3].id, 77}), market_type_names_in_db({types[3].id, 77}));
  EXPECT_EQ(market_type_names(ids).size(), types.size());
  EXPECT_TRUE(market_type_index_serves());

  // A file without the name index: the database scans the table instead, in id order as well.
  test::run_universe_sql(core::universe_db_path(), "DROP INDEX market_types_name");
  ASSERT_TRUE(market_type_index_serves());
  for (std::size_t i = 0; i < queries.size(); i += 5) {
    ASSERT_EQ(search_market_types(queries[i], 3), search_market_types_in_db(queries[i], 3)) << queries[i];
    ASSERT_EQ(market_type_by_name(queries[i]), market_type_by_name_in_db(queries[i])) << queries[i];
  }
}

TEST_F(TypeIndexTest, QueriesAndNamesSqliteReadsOtherwiseGoToTheDatabase) {
  // A query that isn't plain UTF-8: SQLite reads a lone lead byte as U+FFFD, which a byte search
  // wouldn't find; NUL ends its reading of the pattern.
  write_types({{1, sql_text("Replacement \xEF\xBF\xBD"), "1"}, {2, sql_text("ab"), "1"}, {3, sql_text("abc"), "2"}});
  ASSERT_TRUE(market_type_index_serves());
  for (std::string q :
       {std::string("t \xC3"), std::string("a\xFF"), std::string("ab\0zz", 5), std::string("\xED\xA0\x80x")}) {
    EXPECT_EQ(search_market_types(q, 10), search_market_types_in_db(q, 10));
    EXPECT_EQ(market_type_by_name(q), market_type_by_name_in_db(q));
  }
  EXPECT_EQ(search_market_types("t \xC3", 10), (Hits{{1, "Replacement \xEF\xBF\xBD"}}));
  EXPECT_EQ(search_market_types(std::string("ab\0zz", 5), 10), (Hits{{2, "ab"}}));  // the pattern read is "%ab"

  // Names the index can't hold as SQLite reads them: every look-up asks the database.
  struct Case {
    const char* what;
    std::string name_sql;
  };
  const Case cases[] = {
      {"invalid UTF-8", "CAST(x'41C3' AS TEXT)"},
      {"NUL inside", "CAST(x'6162006364' AS TEXT)"},
      {"U+FFFE", "CAST(x'6162EFBFBE' AS TEXT)"},
      {"a blob", "x'616263'"},
  };
  for (const auto& c : cases) {
    write_types(
        {{1, c.name_sql, "1"}, {2, sql_text("ab"), "1"}, {3, sql_text("abc"), "2"}, {4, sql_text("Ab"), "NULL"}});
    EXPECT_FALSE(market_type_index_serves()) << c.what;
    for (std::string q : {"ab", "AB", "a", "bc", "12", "\xEF\xBF\xBD"}) {
      EXPECT_EQ(search_market_types(q, 10), search_market_types_in_db(q, 10)) << c.what << " " << q;
      EXPECT_EQ(market_type_by_name(q), market_type_by_name_in_db(q)) << c.what << " " << q;
    }
    EXPECT_EQ(market_type_names({1, 2, 4}), market_type_names_in_db({1, 2, 4})) << c.what;
    EXPECT_EQ(search_market_types("ab", 2), (Hits{{4, "Ab"}, {2, "ab"}})) << c.what;
  }
}

TEST_F(TypeIndexTest, FollowsTheFileAndItsAbsence) {
  const auto path = core::universe_db_path();
  write_types({{34, sql_text("Tritanium"), "18"}});
  EXPECT_EQ(search_market_types("trit", 5), (Hits{{34, "Tritanium"}}));
  ASSERT_TRUE(market_type_index_serves());

  // Changed in place, and again within the same second: each change is seen.
  test::run_universe_sql(path, "INSERT INTO market_types VALUES (35, 'Pyerite', 18, 0.01)");
  EXPECT_EQ(search_market_types("pye", 5), (Hits{{35, "Pyerite"}}));
  test::run_universe_sql(path, "UPDATE market_types SET name = 'Tritanium Bar' WHERE id = 35");
  EXPECT_EQ(search_market_types("trit", 5), (Hits{{34, "Tritanium"}, {35, "Tritanium Bar"}}));
  EXPECT_EQ(market_type_by_name("tritanium bar"), (std::pair<std::int64_t, std::int64_t>{35, 18}));
  EXPECT_EQ(market_type_names({35}), (TypeNameMap{{35, "Tritanium Bar"}}));

  // Replaced by another file (some milliseconds later, so that its times differ even on coarse
  // clocks: the new file may have the old one's inode, size and change counter).
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  write_types({{36, sql_text("Mexallon"), "18"}});
  EXPECT_TRUE(search_market_types("trit", 5).empty());
  EXPECT_EQ(search_market_types("mex", 5), (Hits{{36, "Mexallon"}}));

  // Without the table, in WAL mode, without the file: as the database answers.
  test::run_universe_sql(path, "DROP TABLE market_types");
  EXPECT_FALSE(market_type_index_serves());
  EXPECT_TRUE(search_market_types("mex", 5).empty());
  EXPECT_FALSE(market_type_by_name("Mexallon"));
  EXPECT_TRUE(market_type_names({36}).empty());

  write_types({{36, sql_text("Mexallon"), "18"}}, "PRAGMA journal_mode=WAL;");
  EXPECT_FALSE(market_type_index_serves());
  EXPECT_EQ(search_market_types("mex", 5), (Hits{{36, "Mexallon"}}));
  EXPECT_EQ(market_type_by_name("MEXALLON"), (std::pair<std::int64_t, std::int64_t>{36, 18}));
  std::filesystem::remove(path.string() + "-wal");
  std::filesystem::remove(path.string() + "-shm");

  std::filesystem::remove(path);
  EXPECT_FALSE(market_type_index_serves());
  EXPECT_TRUE(search_market_types("mex", 5).empty());
  EXPECT_TRUE(market_type_names({36}).empty());
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(UniverseFileCache, KeptWhileTheFileStaysInItsState) {
  const auto path = core::universe_db_path();
  test::write_universe_sql(path, "INSERT INTO regions VALUES (1, 'A')");
  // A clock an hour ahead: every state read counts as settled, so hits take the stat alone.
  for (bool settled : {false, true}) {
    SCOPED_TRACE(settled);
    UniverseFileCache cache([settled] { return file_clock_now_ns() + (settled ? 3'600'000'000'000LL : 0); });
    auto first = cache.find(path);
    EXPECT_FALSE(first.value);
    ASSERT_TRUE(first.key);
    auto stale = *first.key;
    EXPECT_TRUE(cache.keep(path, *first.key, std::make_shared<int>(1)));
    EXPECT_TRUE(cache.find(path).value);
    EXPECT_TRUE(cache.find(path).value);

    // A write some milliseconds later (so that its times differ even on coarse clocks) is seen
    // by the stat; a value read before it is not kept.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    test::run_universe_sql(path, "UPDATE regions SET name = name || 'x'");
    auto after = cache.find(path);
    EXPECT_FALSE(after.value);
    ASSERT_TRUE(after.key);
    EXPECT_NE(after.key->change_counter, stale.change_counter);
    EXPECT_FALSE(cache.keep(path, stale, std::make_shared<int>(2)));
    EXPECT_FALSE(cache.find(path).value);
    EXPECT_TRUE(cache.keep(path, *after.key, std::make_shared<int>(3)));
    EXPECT_EQ(*std::static_pointer_cast<const int>(cache.find(path).value), 3);

    // Replaced, missing, forgotten.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    test::write_universe_sql(path, "INSERT INTO regions VALUES (1, 'B')");
    EXPECT_FALSE(cache.find(path).value);
    auto fresh = cache.find(path);
    ASSERT_TRUE(fresh.key);
    EXPECT_TRUE(cache.keep(path, *fresh.key, std::make_shared<int>(4)));
    EXPECT_FALSE(cache.find(path.string() + "-other").value);
    cache.forget();
    EXPECT_FALSE(cache.find(path).value);
  }
  std::filesystem::remove(path);
  UniverseFileCache cache;
  EXPECT_FALSE(cache.find(path).key);
}

TEST(UniverseFileCache, ASettledStateIsLookedAtOncePerIntervalOrWhenTheImportSaysSo) {
  const auto path = core::universe_db_path();
  test::write_universe_sql(path, "INSERT INTO regions VALUES (1, 'A')");
  core::set_universe_recheck_interval(std::chrono::milliseconds(100));
  struct Back {
    ~Back() { core::set_universe_recheck_interval(std::chrono::nanoseconds(0)); }
  } back;
  UniverseFileCache cache([] { return file_clock_now_ns() + 3'600'000'000'000LL; });
  auto kept_now = [&](int value) {
    auto found = cache.find(path);
    ASSERT_FALSE(found.value);
    ASSERT_TRUE(found.key);
    ASSERT_TRUE(cache.keep(path, *found.key, std::make_shared<int>(value)));
    ASSERT_TRUE(cache.find(path).value);  // the first use of a kept state looks at the file
  };
  ASSERT_NO_FATAL_FAILURE(kept_now(1));
  // Another program's change is not looked for within the interval, and is seen after it.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  test::run_universe_sql(path, "UPDATE regions SET name = 'B'");
  EXPECT_TRUE(cache.find(path).value);
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  EXPECT_FALSE(cache.find(path).value);
  // A change this process's import says it made is seen at once.
  ASSERT_NO_FATAL_FAILURE(kept_now(2));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  test::run_universe_sql(path, "UPDATE regions SET name = 'C'");
  core::universe_file_changed();
  EXPECT_FALSE(cache.find(path).value);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace kestrin::app
