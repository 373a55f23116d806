/*
 * Takes the pilot file through loading, changing and saving in a temporary folder.
 * `load_character_store` gives a store, a test changes it with `upsert_character` or directly, and
 * `save_characters` merges the changes with what the file holds at that moment, so two open stores
 * can act as two programs. `stored_pilots` gives a kept list of the same file without tokens.
 * Child processes save at the same time or are killed while saving. A file that can't be read as a
 * pilot file stops both loading and saving, and its bytes stay.
 */
#include "core/store.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "core/log.hpp"
#include "core/secret.hpp"
#include "support/child_process.hpp"
#include "support/test_env.hpp"

namespace kestrin::core {
namespace {
using nlohmann::json;

// Keeps each record as "LEVEL target: message", the form the tests match against. The texts are
// copied, so they outlive the record, and the lock lets several threads log at once.
struct CapturingLogger : Logger {
  std::mutex mutex;
  std::vector<std::string> lines;
  bool enabled(LogLevel) const override { return true; }
  void log(const LogRecord& r) override {
    std::lock_guard lock(mutex);
    lines.push_back(std::string(log_level_name(r.level)) + " " + std::string(r.target) + ": " + std::string(r.message));
  }
};

// The destructor sets no logger at all rather than the one that was there before, so captures must
// not be nested: the end of an inner one would also end the outer one's.
class ScopedCapture {
 public:
  ScopedCapture() : logger(std::make_shared<CapturingLogger>()) { set_logger(logger, LogLevel::Debug); }
  ~ScopedCapture() { set_logger(nullptr, LogLevel::Error); }
  std::shared_ptr<CapturingLogger> logger;
};

// Tokens and owner hash carry the id, so a value that lands in the wrong record shows. The half
// second in `expires_at` is exact in binary, which lets a round trip be compared with ==. All
// pilots get the same expiry; tests about which login is newer set their own.
Character pilot(std::int64_t id, std::string name, std::string account = "", bool main = false) {
  Character c;
  c.character_id = id;
  c.name = std::move(name);
  c.owner_hash = "owner-" + std::to_string(id);
  c.account = std::move(account);
  c.main = main;
  c.refresh_token = "refresh-secret-" + std::to_string(id);
  c.access_token = "access-secret-" + std::to_string(id);
  c.expires_at = 1'700'000'000.5;
  c.scopes = {"publicData", "esi-skills.read_skills.v1"};
  return c;
}

class StoreTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  // The fixture doesn't make the `data` folder, so a first save has to create it.
  std::filesystem::path path = dir / "data" / "characters.json";

  // ASSERT can't be used in a function that returns a value. A failed load is therefore recorded
  // with EXPECT, and the test goes on with an empty store that has no `path` set.
  CharacterStore open() {
    auto s = load_character_store(path);
    EXPECT_TRUE(s) << (s ? "" : s.error().text());
    return s ? std::move(*s) : CharacterStore{};
  }
  // The ASSERT leaves just this helper; the calling test runs on after a failed save.
  void save(CharacterStore& s) {
    auto r = save_characters(s);
    ASSERT_TRUE(r) << r.error().text();
  }
};

TEST_F(StoreTest, SavesTheFixedLayoutWithProtectedTokens) {
  // There is no file yet: loading gives an empty store, and saving that still writes the list.
  auto empty = open();
  save(empty);
  EXPECT_EQ(test::read_file(path), "{\n  \"characters\": []\n}");

  Character bare;
  bare.character_id = 90000001;
  bare.name = "Ann";
  bare.owner_hash = "own";
  upsert_character(empty, bare);
  save(empty);
  // Keys stand in alphabetical order with no line break at the end of the file, and fields at
  // their defaults are written too. `expires_at` stays a float, and the empty tokens get no
  // "dpapi:" prefix.
  EXPECT_EQ(test::read_file(path),
            "{\n  \"characters\": [\n    {\n      \"access_token\": \"\",\n      \"account\": \"\",\n"
            "      \"character_id\": 90000001,\n      \"expires_at\": 0.0,\n      \"goals\": [],\n"
            "      \"main\": false,\n      \"name\": \"Ann\",\n      \"needs_relogin\": false,\n"
            "      \"owner_hash\": \"own\",\n      \"refresh_token\": \"\",\n      \"role\": \"\",\n"
            "      \"scopes\": []\n    }\n  ]\n}");

  auto s = open();
  Character full = pilot(5, "Bee", "alts");
  // Goals are free JSON: an object and a bare number both have to come back as they were.
  full.goals = {json{{"kind", "isk"}}, json(3)};
  upsert_character(s, full);
  save(s);
  std::string text = test::read_file(path);
  EXPECT_EQ(text.find("refresh-secret-5"), std::string::npos);
  EXPECT_EQ(text.find("access-secret-5"), std::string::npos);
  auto file = json::parse(text);
  EXPECT_TRUE(file["characters"][0]["refresh_token"].get<std::string>().starts_with("dpapi:"));
  EXPECT_EQ(file["characters"][0]["character_id"], 5);  // ascending ids
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The file holds logins, so reading and writing are for its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto back = open();
  // Compares whole records, so the tokens have been opened again and the expiry has kept its
  // fraction.
  EXPECT_EQ(*find_character(back, 5), full);
  EXPECT_EQ(back.characters.size(), 2u);
}

TEST_F(StoreTest, LenientAboutTheSurroundings) {
  auto missing = load_character_store(dir / "nowhere" / "characters.json");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->characters.empty());
  // Valid JSON of another shape counts as a file without pilots. The leniency ends at the records:
  // a bad entry within the list is an error.
  for (std::string text : {"{\"characters\": []}", "{}", "{\"characters\": 5}", "[1, 2]", " \"x\" "}) {
    test::write_file(path, text);
    auto s = load_character_store(path);
    ASSERT_TRUE(s) << text;
    EXPECT_TRUE(s->characters.empty()) << text;
  }
  // Absent optional keys take their defaults.
  test::write_file(path,
                   R"({"characters": [{"character_id": 7, "name": "Cee", "owner_hash": "o", "extra": 1},
                                      {"character_id": 8, "name": "Old", "owner_hash": "o"},
                                      {"character_id": 8, "name": "New", "owner_hash": "o", "expires_at": 12}]})");
  auto s = open();
  // Three records give two pilots. Of the two with id 8 the later one wins, and its integer 12 is
  // read as the expiry 12.0.
  ASSERT_EQ(s.characters.size(), 2u);
  EXPECT_EQ(find_character(s, 7)->refresh_token, "");
  EXPECT_EQ(find_character(s, 8)->name, "New");
  EXPECT_EQ(find_character(s, 8)->expires_at, 12.0);
  // The save writes the repeated id just once, so the file has two records afterwards.
  set_main_character(s, 7);
  save(s);
  EXPECT_EQ(json::parse(test::read_file(path))["characters"].size(), 2u);
}

// A newer build's members, of the file and of each record, go through a save unchanged.
TEST_F(StoreTest, MembersOfANewerBuildSurviveASave) {
  auto early = open();  // opened before record 9 was written
  test::write_file(path, R"({"format": 2, "characters": [
      {"character_id": 7, "name": "Cee", "owner_hash": "o", "extra": {"a": [1]}, "zeta": "z"},
      {"character_id": 8, "name": "Dee", "owner_hash": "o", "extra": 8},
      {"character_id": 9, "name": "Eve", "owner_hash": "o", "extra": 9}]})");
  auto s = open();
  s.characters.at(7).role = "hauler";
  save(s);  // 7 changed through this store, 8 not
  upsert_character(early, pilot(9, "Eve"));
  save(early);  // 9 new to that store, stored meanwhile by another
  const auto file = json::parse(test::read_file(path));
  EXPECT_EQ(file["format"], 2);
  const auto& records = file["characters"];
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["role"], "hauler");
  EXPECT_EQ(records[0]["extra"], (json{{"a", {1}}}));
  EXPECT_EQ(records[0]["zeta"], "z");
  EXPECT_EQ(records[1]["extra"], 8);
  EXPECT_EQ(records[2]["extra"], 9);
  // "o" in the file has given way to the owner hash from `early`, while "extra" came from the
  // file: known fields are merged, and unknown ones are taken from the record on disk.
  EXPECT_EQ(records[2]["owner_hash"], "owner-9");
}

TEST_F(StoreTest, BadFilesGiveTheirTextAndAreNeverOverwritten) {
  struct Case {
    std::string text;
    std::string error_start;
  };
  // One bad record fails the whole file. `name` has no default, a null `account` isn't the same as
  // an absent one, and 1.0 is no integer id. 18446744073709551615 is 2^64 - 1, above the range of
  // the signed 64-bit id. In the last text the byte c3 opens a two-byte UTF-8 sequence that 28
  // can't continue; that gets a message of its own, without "is not valid JSON".
  const std::vector<Case> cases = {
      {"{\"characters\": [", "character file is not valid JSON: "},
      {"not json at all", "character file is not valid JSON: "},
      {R"({"characters": [{"character_id": 1, "owner_hash": "o"}]})",
       "character file is not valid JSON: missing field `name`"},
      {R"({"characters": [{"character_id": 1, "name": "A", "owner_hash": "o", "account": null}]})",
       "character file is not valid JSON: invalid type: null"},
      {R"({"characters": [{"character_id": 1.0, "name": "A", "owner_hash": "o"}]})",
       "character file is not valid JSON: "},
      {R"({"characters": [{"character_id": 1, "name": "A", "owner_hash": "o", "scopes": [1]}]})",
       "character file is not valid JSON: "},
      {R"({"characters": [{"character_id": 18446744073709551615, "name": "A", "owner_hash": "o"}]})",
       "character file is not valid JSON: "},
      {R"({"characters": [3]})", "character file is not valid JSON: "},
      {"{\"characters\": [{\"character_id\": 1, \"name\": \"\xc3\x28\", \"owner_hash\": \"o\"}]}",
       "character file: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    test::write_file(path, c.text);
    auto s = load_character_store(path);
    ASSERT_FALSE(s) << c.text;
    EXPECT_TRUE(fmt_store_error(s.error()).starts_with(c.error_start)) << fmt_store_error(s.error());

    // A store opened before the file went bad can't save over it either.
    CharacterStore held;
    held.path = path;
    upsert_character(held, pilot(1, "A"));
    auto saved = save_characters(held);
    ASSERT_FALSE(saved) << c.text;
    // The save reads the file for its merge, meets the same error as the load and stops before
    // writing.
    EXPECT_EQ(saved.error().text(), s.error().text());
    EXPECT_EQ(test::read_file(path), c.text);
  }
}

TEST_F(StoreTest, EmptyAndCutOffFilesSaySo) {
  // A file of nothing but whitespace counts as empty. Ending inside a list, a string or the word
  // `true` counts as ending early. Text after a complete value is reported by its position: the
  // object takes 18 characters and a space follows, so the x is at column 20.
  const std::pair<std::string, std::string> cases[] = {
      {"", "character file is not valid JSON: the file is empty"},
      {" \n\t\r\n", "character file is not valid JSON: the file is empty"},
      {"{\"characters\": [", "character file is not valid JSON: the file ends early"},
      {"{\"characters\": [{\"character_id\": 1, \"name\": \"Ann",
       "character file is not valid JSON: the file ends early"},
      {"{\"characters\": [{\"character_id\": 1, \"main\": tr", "character file is not valid JSON: the file ends early"},
      {"{\"characters\": []} x",
       "character file is not valid JSON: parse error at line 1, column 20: trailing characters"},
  };
  for (const auto& [text, want] : cases) {
    test::write_file(path, text);
    auto s = load_character_store(path);
    ASSERT_FALSE(s) << text;
    EXPECT_EQ(fmt_store_error(s.error()), want) << text;
    EXPECT_EQ(test::read_file(path), text);
  }
  // Text that is not JSON at all keeps the reader's own words.
  test::write_file(path, "not json");
  auto s = load_character_store(path);
  ASSERT_FALSE(s);
  EXPECT_TRUE(fmt_store_error(s.error()).starts_with("character file is not valid JSON: parse error at line 1"))
      << fmt_store_error(s.error());
  // The text fails at its start, before any complete value, so it must not be reported as
  // something trailing.
  EXPECT_EQ(fmt_store_error(s.error()).find("trailing"), std::string::npos) << fmt_store_error(s.error());
}

// Something else where the file or its folders should be: its own error, never an empty store
// (which the next save would write over).
TEST_F(StoreTest, AFolderOrAFileInTheWaySaysSo) {
  // Makes a folder at the path of the file itself, not just its parents.
  std::filesystem::create_directories(path);
  auto folder = load_character_store(path);
  ASSERT_FALSE(folder);
  EXPECT_EQ(fmt_store_error(folder.error()), "character file: " + path.string() + " is a folder, not a file");
  std::filesystem::remove(path);

  // The home folder named by VARNHOLT_HOME is a plain file.
  test::write_file(dir / "home", "notes");
  const auto under_a_file = dir / "home" / "data" / "characters.json";
  auto blocked = load_character_store(under_a_file);
  ASSERT_FALSE(blocked);
  // The message names both the path asked for and the part of it that is in the way, here two
  // levels further up.
  EXPECT_EQ(fmt_store_error(blocked.error()), "character file: " + under_a_file.string() + " can't be reached: " +
                                                  (dir / "home").string() + " is a file, not a folder");
  CharacterStore held;
  held.path = under_a_file;
  upsert_character(held, pilot(1, "A"));
  // Saving has to fail too, and must not put a folder where the plain file stands.
  EXPECT_FALSE(save_characters(held));
  EXPECT_EQ(test::read_file(dir / "home"), "notes");
}

// Adds its round number to its own pilot's goals, round after round.
const test::ChildRoleEntry adder{"store-add-goals", [](const json& a) {
                                   const std::filesystem::path path = a.at("path").get<std::string>();
                                   const auto id = a.at("id").get<std::int64_t>();
                                   for (int round = 0; round < a.at("rounds").get<int>(); ++round) {
                                     // Loading and saving are separate steps, so the other process
                                     // can save between them. The save's merge must then keep that
                                     // change.
                                     auto s = load_character_store(path);
                                     // An error's text takes the place of "ok" and so appears in
                                     // the parent's comparison.
                                     if (!s) return s.error().text();
                                     s->characters.at(id).goals.push_back(json(round));
                                     if (auto r = save_characters(*s); !r) return r.error().text();
                                   }
                                   return std::string("ok");
                                 }};

// Saves every pilot with a new role, on and on, and signals after each save.
const test::ChildRoleEntry rewriter{"store-rewrite", [](const json& a) {
                                      auto s = load_character_store(a.at("path").get<std::string>());
                                      if (!s) return s.error().text();
                                      // The loop has no end of its own: the parent kills the
                                      // process, and a return happens just on a failed save.
                                      for (int i = 0;; ++i) {
                                        // One save gives all pilots the same role, so two
                                        // different roles in a file would betray a mix of two
                                        // saves.
                                        for (auto& [id, c] : s->characters) c.role = fmt::format("r{}", i);
                                        if (auto r = save_characters(*s); !r) return r.error().text();
                                        // Tells the parent that at least one save is complete and
                                        // the rewriting is under way.
                                        test::signal_parent();
                                      }
                                    }};

TEST_F(StoreTest, TwoProgramsSavingAtOnceKeepEveryChange) {
  {
    auto s = open();
    upsert_character(s, pilot(1, "P"));
    upsert_character(s, pilot(2, "Q"));
    save(s);
  }
  constexpr int ROUNDS = 60;
  // Each program adds its round number to its own pilot's goals; a lost save leaves a gap.
  auto adder = [&](std::int64_t id) { return json{{"path", path.string()}, {"id", id}, {"rounds", ROUNDS}}; };
  // Both children are constructed before the first wait. Waiting in between would let one finish
  // before the other began.
  test::ChildProcess first("store-add-goals", adder(1));
  test::ChildProcess second("store-add-goals", adder(2));
  ASSERT_EQ(first.wait(), "ok");
  ASSERT_EQ(second.wait(), "ok");
  std::vector<json> every;
  // The whole list is compared in order, so a round applied twice shows as well as a lost one.
  for (int round = 0; round < ROUNDS; ++round) every.push_back(json(round));
  auto s = open();
  EXPECT_EQ(json(find_character(s, 1)->goals), json(every));
  EXPECT_EQ(json(find_character(s, 2)->goals), json(every));
}

TEST_F(StoreTest, ASaveRemovesTheTemporaryFilesOfKilledSaves) {
  auto s = open();
  upsert_character(s, pilot(1, "P"));
  save(s);
  // A process that has ended (reaped, so its id is free) and this process, which runs.
  pid_t dead = ::fork();
  ASSERT_GE(dead, 0);
  // `_exit` ends the child at once, without running the exit handlers or flushing the buffers it
  // inherited from the test program.
  if (dead == 0) ::_exit(0);
  // Until it is reaped, an ended child still holds its process id and could pass for a running
  // one.
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
  // Hides the fixture's `dir`: here it is the `data` folder, where the temporary files lie beside
  // the pilot file.
  const auto dir = path.parent_path();
  // The name holds the target's file name, the id of the writing process and a further number. The
  // cleanup goes by the first two: `other` differs from this one in its file name, `live` in
  // having a process that still runs.
  const auto stale = dir / (".characters.json." + std::to_string(dead) + ".12345.tmp");
  const auto live = dir / (".characters.json." + std::to_string(::getpid()) + ".678.tmp");
  const auto other = dir / (".other.json." + std::to_string(dead) + ".1.tmp");
  for (const auto& f : {stale, live, other}) test::write_file(f, "sealed tokens");

  upsert_character(s, pilot(2, "Q"));
  save(s);
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(live));
  EXPECT_TRUE(std::filesystem::exists(other));  // not this file's
  EXPECT_EQ(open().characters.size(), 2u);
}

TEST_F(StoreTest, TheKeptPilotListFollowsTheFile) {
  // `list_characters` returns the tokens along with the rest, so they are blanked before comparing
  // with the list of `stored_pilots`, which has none.
  auto listed = [](const CharacterStore& s) {
    auto list = list_characters(s);
    for (auto& c : list) c.access_token = c.refresh_token = "";
    return list;
  };
  auto missing = stored_pilots(path);
  ASSERT_TRUE(missing);
  // A missing file is an empty list and not an error, as it is for the store.
  EXPECT_TRUE((*missing)->empty());

  auto s = open();
  upsert_character(s, pilot(2, "Bee", "b"));
  upsert_character(s, pilot(1, "Ann", "a", true));
  save(s);
  auto first = stored_pilots(path);
  ASSERT_TRUE(first);
  EXPECT_EQ(**first, listed(open()));  // list order, no tokens
  // Unchanged file: the same list, not parsed again.
  auto again = stored_pilots(path);
  ASSERT_TRUE(again);
  // The same address, not just equal contents: the list was handed out again.
  EXPECT_EQ(again->get(), first->get());

  // Another program changes the file in place at once, keeping its size.
  auto text = test::read_file(path);
  auto at = text.find("\"Bee\"");
  ASSERT_NE(at, std::string::npos);
  // Both names take five characters with their quotes, so the file's size doesn't give the change
  // away, and a write this soon may not move a coarse timestamp either.
  text.replace(at, 5, "\"Bob\"");
  test::write_file(path, text);
  auto edited = stored_pilots(path);
  ASSERT_TRUE(edited);
  ASSERT_EQ((*edited)->size(), 2u);
  // Ann is the main pilot and listed first, which puts the renamed one at index 1.
  EXPECT_EQ((*edited)->at(1).name, "Bob");

  // A record whose tokens can't be read is listed as needing a new login, as the store reads it;
  // the warning is logged once, by the one parse of the changed file.
  auto file = json::parse(test::read_file(path));
  std::string token = file["characters"][0]["refresh_token"];
  // Index 10 lies behind the "dpapi:" prefix. The exchanged letter leaves valid Base64 that can no
  // longer be opened.
  token[10] = token[10] == 'A' ? 'B' : 'A';
  file["characters"][0]["refresh_token"] = token;
  test::write_file(path, file.dump(2));
  ScopedCapture capture;
  for (int i = 0; i < 3; ++i) {
    auto damaged = stored_pilots(path);
    ASSERT_TRUE(damaged);
    EXPECT_EQ(**damaged, listed(open()));
    EXPECT_TRUE((*damaged)->at(0).needs_relogin);
  }
  EXPECT_EQ(capture.logger->lines.size(), 1u + 3u);  // the list's parse, then the three opens

  // A file that went bad gives the store's own error, and a saved one the saved list.
  test::write_file(path, "{\"characters\": [");
  auto bad = stored_pilots(path);
  ASSERT_FALSE(bad);
  EXPECT_EQ(fmt_store_error(bad.error()), "character file is not valid JSON: the file ends early");
  // The error must not stick either: once the file is good again, it is read again.
  test::write_file(path, "{\"characters\": []}");
  auto t = open();
  upsert_character(t, pilot(3, "Cid"));
  save(t);
  auto saved = stored_pilots(path);
  ASSERT_TRUE(saved);
  EXPECT_EQ(**saved, listed(open()));
}

TEST_F(StoreTest, OneReadScopeSharesOneLookAtTheFile) {
  auto s = open();
  upsert_character(s, pilot(1, "Ann"));
  save(s);
  // Edits the file's text directly, as another program would. `save_characters` isn't involved, so
  // nothing in this process is told of the change.
  auto rename_in_file = [&](const std::string& from, const std::string& to) {
    auto text = test::read_file(path);
    auto at = text.find(from);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, from.size(), to);
    test::write_file(path, text);
  };
  {
    PilotsReadScope scope;
    auto first = stored_pilots(path);
    ASSERT_TRUE(first);
    rename_in_file("\"Ann\"", "\"Amy\"");  // another program, mid-page
    auto later = stored_pilots(path);
    ASSERT_TRUE(later);
    // The scope holds on to the list of its first reading, so one page can't show Ann in one place
    // and Amy in another.
    EXPECT_EQ(later->get(), first->get());
    EXPECT_EQ((*later)->at(0).name, "Ann");
    {
      PilotsReadScope inner;  // its own look at the file
      EXPECT_EQ((*stored_pilots(path))->at(0).name, "Amy");
    }
    // Another thread has no share in this thread's reading.
    std::string seen;
    // `join` comes before `seen` is read, so the two threads don't touch it at the same time.
    std::thread([&] { seen = (*stored_pilots(path))->at(0).name; }).join();
    EXPECT_EQ(seen, "Amy");
    // A save on this thread is what the rest of the page shows.
    auto t = open();
    upsert_character(t, pilot(2, "Bee"));
    save(t);
    // The scope had begun with one pilot, so the save on this thread must have replaced the list
    // it held.
    EXPECT_EQ((*stored_pilots(path))->size(), 2u);
  }
  rename_in_file("\"Bee\"", "\"Bob\"");
  EXPECT_EQ((*stored_pilots(path))->at(1).name, "Bob");  // no scope: the file as it is now
}

TEST_F(StoreTest, DamagedTokensCostOnlyTheLogin) {
  auto s = open();
  upsert_character(s, pilot(1, "Good"));
  Character hurt = pilot(2, "Hurt", "acc");
  hurt.role = "hauler";
  hurt.goals = {json("plex")};
  upsert_character(s, hurt);
  save(s);
  // Damage the second pilot's stored refresh token (valid Base64, wrong bytes).
  auto file = json::parse(test::read_file(path));
  std::string token = file["characters"][1]["refresh_token"];
  token[10] = token[10] == 'A' ? 'B' : 'A';
  file["characters"][1]["refresh_token"] = token;
  test::write_file(path, file.dump(2));

  ScopedCapture capture;
  auto back = open();
  // One warning for the record, not one for each of its tokens.
  ASSERT_EQ(capture.logger->lines.size(), 1u);
  EXPECT_TRUE(
      capture.logger->lines[0].starts_with("WARN kestrin_core::store: Can't decrypt saved tokens for character 2: "))
      << capture.logger->lines[0];
  EXPECT_TRUE(capture.logger->lines[0].ends_with(". Log in again."));
  auto h = *find_character(back, 2);
  // Just the refresh token was damaged, yet the access token and the expiry go with it: a login is
  // dropped as a whole.
  EXPECT_EQ(h.refresh_token, "");
  EXPECT_EQ(h.access_token, "");
  EXPECT_EQ(h.expires_at, 0.0);
  EXPECT_TRUE(h.needs_relogin);
  EXPECT_EQ(h.name, "Hurt");
  EXPECT_EQ(h.account, "acc");
  EXPECT_EQ(h.role, "hauler");
  EXPECT_EQ(h.goals, std::vector<json>{json("plex")});
  EXPECT_EQ(*find_character(back, 1), pilot(1, "Good"));

  // The next save by anyone writes the record without its login; nothing else is lost.
  auto other = open();
  set_main_character(other, 1);
  save(other);
  auto after = open();
  // The refresh token is now empty and no longer fails to open, so the flag seen here was read
  // from the file: the save wrote it there.
  EXPECT_TRUE(find_character(after, 2)->needs_relogin);
  EXPECT_EQ(find_character(after, 2)->refresh_token, "");
  EXPECT_EQ(find_character(after, 1)->refresh_token, "refresh-secret-1");
}

TEST_F(StoreTest, AnotherUsersKeyLosesTheLoginsButNoPilot) {
  auto s = open();
  upsert_character(s, pilot(1, "A"));
  upsert_character(s, pilot(2, "B"));
  save(s);
  // A plain token written by an older version is still read as it stands.
  auto file = json::parse(test::read_file(path));
  // Without the prefix this token needs no key. Together with the empty refresh token it leaves
  // pilot 2 with nothing to open, so the one warning below is pilot 1's.
  file["characters"][1]["access_token"] = "plain-access";
  file["characters"][1]["refresh_token"] = "";
  test::write_file(path, file.dump(2));

  test::TempDir elsewhere;
  // The token key is found through this variable. Pointing it at an empty folder makes the process
  // read as a user without the key, while `path` still names the same pilot file.
  test::ScopedEnv other_user("VARNHOLT_HOME", elsewhere.path().string());
  ScopedCapture capture;
  auto back = open();
  EXPECT_EQ(capture.logger->lines.size(), 1u);
  ASSERT_EQ(back.characters.size(), 2u);
  EXPECT_TRUE(find_character(back, 1)->needs_relogin);
  EXPECT_EQ(find_character(back, 1)->refresh_token, "");
  EXPECT_EQ(find_character(back, 1)->name, "A");
  EXPECT_FALSE(find_character(back, 2)->needs_relogin);
  EXPECT_EQ(find_character(back, 2)->access_token, "plain-access");
  EXPECT_FALSE(std::filesystem::exists(elsewhere / "token.key"));  // reading never makes a key
}

TEST_F(StoreTest, ListsMainFirstThenAccountThenName) {
  auto s = open();
  upsert_character(s, pilot(3, "adam"));
  upsert_character(s, pilot(1, "Zed", "b", true));
  upsert_character(s, pilot(2, "Bob"));
  upsert_character(s, pilot(4, "Bob"));
  upsert_character(s, pilot(5, "Al", "a"));
  std::vector<std::int64_t> ids;
  for (const auto& c : list_characters(s)) ids.push_back(c.character_id);
  // Pilot 1 leads as the main one. The empty account sorts before "a", which puts 5 last. Names
  // compare by bytes, so the capital in "Bob" comes before "adam", and the two Bobs go by id, 2
  // before 4.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2, 4, 3, 5}));
  EXPECT_TRUE(list_characters(CharacterStore{}).empty());
}

TEST_F(StoreTest, UpsertKeepsTheUsersChoicesAndMainIsExclusive) {
  auto s = open();
  Character first = pilot(1, "A", "label", true);
  first.role = "miner";
  first.goals = {json(1)};
  upsert_character(s, first);
  upsert_character(s, pilot(2, "B"));

  // A new login arrives without account, main mark, role or goals. These empty values mean "not
  // given", so the stored choices stay, while name and tokens are replaced.
  Character relogin = pilot(1, "A renamed");
  relogin.access_token = "new";
  auto stored = upsert_character(s, relogin);
  EXPECT_EQ(stored.account, "label");
  EXPECT_TRUE(stored.main);
  EXPECT_EQ(stored.role, "miner");
  EXPECT_EQ(stored.goals, std::vector<json>{json(1)});
  EXPECT_EQ(stored.name, "A renamed");
  EXPECT_EQ(stored.access_token, "new");
  // An account that isn't empty does replace the stored one.
  EXPECT_EQ(upsert_character(s, pilot(1, "A", "other")).account, "other");

  set_main_character(s, 2);
  EXPECT_FALSE(find_character(s, 1)->main);
  EXPECT_TRUE(find_character(s, 2)->main);
  // An id the store doesn't hold still takes the mark from the others, so afterwards no pilot is
  // main.
  set_main_character(s, 99);
  for (const auto& c : list_characters(s)) EXPECT_FALSE(c.main);
}

TEST_F(StoreTest, SavesMergeFieldByFieldWithTheFile) {
  {
    auto s = open();
    upsert_character(s, pilot(1, "P"));
    upsert_character(s, pilot(2, "Q"));
    save(s);
  }
  // Both stores start from the same file, so each save has to tell what its own store changed from
  // what has merely grown old in it.
  auto a = open();
  auto b = open();
  // B refreshes P's login and adds a pilot; A then changes P's role and Q's account.
  Character p = *find_character(b, 1);
  p.access_token = "access-new";
  p.refresh_token = "refresh-new";
  p.expires_at += 1200;
  upsert_character(b, p);
  upsert_character(b, pilot(3, "R"));
  save(b);

  Character pa = *find_character(a, 1);
  pa.role = "trader";
  // Written straight into the map, while Q below goes through `upsert_character`; the save has to
  // notice both kinds of change.
  a.characters[1] = pa;
  Character qa = *find_character(a, 2);
  qa.account = "second";
  upsert_character(a, qa);
  save(a);

  auto f = open();
  // `a` still held the old tokens of P when it saved. It had changed just the role, so the login
  // `b` had written stays.
  EXPECT_EQ(find_character(f, 1)->role, "trader");
  EXPECT_EQ(find_character(f, 1)->access_token, "access-new");
  EXPECT_EQ(find_character(f, 1)->refresh_token, "refresh-new");
  EXPECT_EQ(find_character(f, 1)->expires_at, p.expires_at);
  EXPECT_EQ(find_character(f, 2)->account, "second");
  EXPECT_TRUE(find_character(f, 3));
  // After a save the store is the merged file.
  EXPECT_EQ(a.characters.size(), 3u);
  EXPECT_EQ(find_character(a, 1)->access_token, "access-new");

  // An older login never replaces a newer one, even when this store changed its tokens.
  Character stale = *find_character(a, 1);
  Character newer = stale;
  newer.access_token = "access-newest";
  newer.expires_at += 600;
  auto c = open();
  upsert_character(c, newer);
  save(c);
  // The login with the later expiry wins: this one ends 1 second after the shared starting value,
  // the one on file 600 seconds after it. The role isn't part of the login and is still taken from
  // this store.
  stale.access_token = "access-stale";
  stale.expires_at += 1;
  stale.role = "scout";
  a.characters[1] = stale;
  save(a);
  auto g = open();
  EXPECT_EQ(find_character(g, 1)->access_token, "access-newest");
  EXPECT_EQ(find_character(g, 1)->role, "scout");
}

TEST_F(StoreTest, RecordsRemovedOrAddedElsewhereAreRespected) {
  {
    auto s = open();
    upsert_character(s, pilot(1, "P"));
    upsert_character(s, pilot(2, "Q"));
    save(s);
  }
  auto a = open();
  Character p = *find_character(a, 1);
  p.account = "moved";
  upsert_character(a, p);
  // The user deletes P by hand meanwhile.
  auto file = json::parse(test::read_file(path));
  // Index 0 is P, which has the lowest id.
  file["characters"].erase(0);
  test::write_file(path, file.dump(2));
  // P was in the file when `a` loaded it and is gone now, so it counts as deleted. The changed
  // account in `a` must not bring it back.
  save(a);
  auto after = open();
  EXPECT_FALSE(find_character(after, 1));
  EXPECT_TRUE(find_character(after, 2));

  // Both stores add the same new pilot: the one with the later expiry keeps its login.
  auto x = open();
  auto y = open();
  Character nx = pilot(9, "N");
  nx.access_token = "from-x";
  nx.expires_at = 2000;
  upsert_character(x, nx);
  save(x);
  Character ny = pilot(9, "N", "label-y");
  ny.access_token = "from-y";
  ny.expires_at = 1000;
  upsert_character(y, ny);
  // `y` saves last, but its login expires at 1000 against 2000 on file, so "from-x" stays. Its
  // account label is taken all the same.
  save(y);
  auto z = open();
  EXPECT_EQ(find_character(z, 9)->access_token, "from-x");
  EXPECT_EQ(find_character(z, 9)->account, "label-y");
}

TEST_F(StoreTest, AKilledSaveLeavesTheOldOrTheNewFile) {
  {
    auto s = open();
    // Many pilots make each save longer, which gives the kill a better chance of falling in the
    // middle of one.
    for (int i = 1; i <= 300; ++i) upsert_character(s, pilot(i, "Pilot " + std::to_string(i)));
    save(s);
  }
  // The fixed seed gives the same series of delays on each run, though the point a kill hits still
  // depends on timing.
  std::mt19937 rng(42);
  for (int round = 0; round < 15; ++round) {
    test::ChildProcess writer("store-rewrite", {{"path", path.string()}});
    // Until the first signal the child may still be starting up, and a kill would interrupt no
    // save.
    ASSERT_TRUE(writer.wait_signal());
    // Readers meanwhile always find a whole file, too.
    for (int read = 0; read < 40; ++read) {
      auto text = test::read_file(path);
      // With exceptions turned off, a half-written text gives a discarded value, so the check can
      // report the round's read and size.
      auto value = json::parse(text, nullptr, false);
      ASSERT_FALSE(value.is_discarded()) << "read " << read << ": " << text.size() << " bytes";
      ASSERT_EQ(value["characters"].size(), 300u);
    }
    // Waits 0 to 3999 microseconds, so the kills are spread over different stages of a save.
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 4000));
    writer.kill_now();

    auto s = load_character_store(path);
    ASSERT_TRUE(s) << s.error().text();
    ASSERT_EQ(s->characters.size(), 300u);
    std::set<std::string> roles;
    for (const auto& [id, c] : s->characters) {
      roles.insert(c.role);
      // The tokens must still open after the kill, each under its own pilot's id.
      EXPECT_EQ(c.refresh_token, "refresh-secret-" + std::to_string(id));
    }
    // One role throughout means that all records come from a single save.
    EXPECT_EQ(roles.size(), 1u);
  }
}

}  // namespace
}  // namespace kestrin::core
