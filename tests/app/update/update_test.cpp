/*
 * Exercises the updater against a fake HTTP server, from reading a release manifest to
 * downloading, unpacking, replacing program files and restarting. The UpdateSite fixture sets the
 * update endpoint, the release key and the clock to test values; UpdateInstall adds a small
 * program folder and records restarts instead of making them. A test serves a manifest and calls
 * check_for_update, which fills the shared UPDATE_STATE; install_update then works from the
 * release left there. That state and UPDATE_INSTALLING outlive a single test, so the fixtures
 * clear them before and after each one. The real restart replaces its own process, so it is tried
 * only in child processes.
 */
#include "app/update/update.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <map>
#include <thread>

#include "app/update/release_sign.hpp"
#include "core/answer_trees.hpp"
#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/store.hpp"
#include "core/token.hpp"
#include "fakes/fake_server.hpp"
#include "support/child_process.hpp"
#include "support/fault_walk.hpp"
#include "support/sso_signer.hpp"
#include "support/test_env.hpp"

namespace kestrin::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::FakeReply;
using test::FakeServer;
using test::ScopedEndpoints;
using test::ScopedEnv;
using test::TempDir;

// RFC 8032 test 2 as the release key of these tests.
constexpr const char* SEED = "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb";
// The public half of SEED. signature_for signs with the seed and the UpdateSite fixture installs
// this key, so the two have to change together, or properly signed releases would be refused as
// well.
constexpr const char* PUBLIC_KEY = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";

// One entry for make_zip. A name ending in a slash makes a folder and its data is ignored. The
// mode may claim to be something other than a plain file, which is how the tests build the links
// and the fifo that unpacking must refuse.
struct Entry {
  std::string name;
  std::string data;
  // The leading octal digits hold the file type: 0100000 is a plain file, 040000 a folder, 0120000
  // a link and 010000 a fifo. The lower nine bits are the permissions.
  unsigned mode = 0100644;  // Unix st_mode kept in the entry; 0: no Unix attributes
};

// A ZIP archive in memory, written through libzip.
std::string make_zip(const std::vector<Entry>& entries) {
  // libzip works on a path here, so the archive is built as a file and read back as bytes once it
  // is complete.
  TempDir dir("zip");
  auto path = dir / "a.zip";
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (za == nullptr) throw std::runtime_error("zip_open failed");
  // libzip reads a buffer source only when zip_close runs, so the bytes have to stay put until
  // then. Without the reserve, a growing vector would move its strings, and the sources of short
  // ones, whose bytes sit inside the string object, would point at freed memory.
  std::vector<std::string> keep;
  keep.reserve(entries.size());
  for (const auto& e : entries) {
    zip_int64_t index;
    if (!e.name.empty() && e.name.back() == '/') {
      index = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      keep.push_back(e.data);
      // The final 0 tells libzip not to free the buffer, which keep goes on owning.
      zip_source_t* src = zip_source_buffer(za, keep.back().data(), keep.back().size(), 0);
      // With ZIP_FL_OVERWRITE a repeated name replaces the earlier entry instead of failing, so
      // two entries of one name can't be built with this helper.
      index = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    }
    if (index < 0) throw std::runtime_error(std::string("zip add failed: ") + zip_strerror(za));
    if (e.mode != 0) {
      // Unix modes live in the upper 16 bits of the external attributes: 0100755 is 0x81ED and is
      // stored as 0x81ED0000. An entry with mode 0 skips this call and keeps what libzip gives it.
      zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       static_cast<zip_uint32_t>(e.mode) << 16);
    }
  }
  // The archive is written out here, not by the add calls, so reading the path has to wait until
  // this has succeeded.
  if (zip_close(za) != 0) throw std::runtime_error("zip_close failed");
  return test::read_file(path);
}

// Every entry below a folder: relative path -> "dir", "link:<target>" or "file:<mode>:<content>".
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  // A map sorts by path, so two snapshots compare equal whatever order the folder walk gave the
  // entries in.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    auto rel = fs::relative(e.path(), dir).string();
    // Links are tested first because is_directory follows them: a link to a folder would otherwise
    // be recorded as a folder. The iterator doesn't descend into linked folders by default.
    if (e.is_symlink()) {
      out[rel] = "link:" + fs::read_symlink(e.path()).string();
    } else if (e.is_directory()) {
      out[rel] = "dir";
    } else {
      struct stat st {};
      ::stat(e.path().c_str(), &st);
      // Only the nine permission bits are kept, and they are printed in decimal: 0755 appears as
      // 493 and 0644 as 420 in the expected maps.
      out[rel] = "file:" + std::to_string(st.st_mode & 0777) + ":" + test::read_file(e.path());
    }
  }
  return out;
}

// Builds the manifest that check_for_update reads, with the zip first and its .sha256 second;
// RefusesOffOriginArchive counts on the zip being the first asset. Tag and version are separate so
// that a tag of 0.7 can go with files named for 0.7.0. Without a signature the key is left out
// altogether.
json manifest(const std::string& base, const std::string& tag, const std::string& version,
              std::optional<std::string> signature = std::nullopt) {
  std::string zip = "Varnholt-" + version + ".zip";
  json m = {{"tag_name", tag},
            {"body", "Notes"},
            {"draft", false},
            {"prerelease", false},
            {"assets",
             json::array({{{"name", zip}, {"browser_download_url", base + "/dl/" + zip}},
                          {{"name", zip + ".sha256"}, {"browser_download_url", base + "/dl/" + zip + ".sha256"}}})}};
  if (signature) m["signature"] = *signature;
  return m;
}

// Goes back to "nothing checked, nothing installing". The first lock ends with its block, so the
// two mutexes are never held together here and no lock order has to be kept.
void clear_update_state() {
  {
    std::lock_guard lock(UPDATE_STATE.mutex);
    UPDATE_STATE.value.reset();
  }
  std::lock_guard lock(UPDATE_INSTALLING.mutex);
  UPDATE_INSTALLING.value = false;
}

// Base of the tests that talk to the update server. The order of the members matters: fake comes
// first because endpoints needs its address while being built, and since members are destroyed in
// reverse, the endpoint override is gone before the server is.
struct UpdateSite : ::testing::Test {
  FakeServer fake;
  ScopedEndpoints endpoints{{{"update", fake.url()}}};
  ScopedReleaseKey release_key{PUBLIC_KEY};
  // A fixed time makes checked_at predictable, and the half second would show up any rounding to
  // whole seconds.
  core::ScopedClock clock{[] { return 1787036709.5; }};

  void SetUp() override { clear_update_state(); }
  // Dropping the settings access matters as much as clearing the state:
  // ManifestAddressAndChecksSetting installs lambdas that refer to one of its local variables, and
  // they mustn't be reachable once that test has ended.
  void TearDown() override {
    clear_update_state();
    set_update_settings_access({});
  }

  void serve_manifest(const json& m) { fake.on("GET", "/releases/latest.json", FakeReply::json(m.dump())); }
};

// Compares tags with the running version. The same version, one with -rc1 and one with a fourth
// part all give no offer, while missing parts count as zero, so 0.7 is offered as 0.7.0 and 1 as
// 1.0.0. A tag that offers nothing is still a successful check: the state is there, with neither
// error nor release.
TEST_F(UpdateSite, CheckOffersOnlyNewerReleases) {
  struct Case {
    const char* tag;
    const char* offered;
  } cases[] = {
      {"v0.6.8", ""},     {"0.6.8-rc1", ""}, {"0.6.8.1", ""}, {"0.6.7", ""},
      {"0.6.9", "0.6.9"}, {"0.7", "0.7.0"},  {"1", "1.0.0"},
  };
  // The table is written around this version, so a version bump stops the test here with a clear
  // message instead of failing row by row.
  ASSERT_EQ(RUNNING_VERSION, "0.6.8");
  for (const auto& c : cases) {
    // The files carry the full three-part version, not the tag: for the tag 0.7 the zip is
    // Varnholt-0.7.0.zip. Rows without an offer use 0.6.9 as a filler.
    std::string version = *c.offered ? c.offered : "0.6.9";
    serve_manifest(manifest(fake.url(), c.tag, version, "sig"));
    check_for_update();
    auto state = update_state();
    ASSERT_TRUE(state) << c.tag;
    EXPECT_FALSE(state->error) << c.tag << ": " << state->error.value_or("");
    EXPECT_DOUBLE_EQ(state->checked_at, 1787036709.5);
    if (*c.offered == '\0') {
      EXPECT_FALSE(state->release) << c.tag;
      EXPECT_EQ(update_note(), "") << c.tag;
      continue;
    }
    ASSERT_TRUE(state->release) << c.tag;
    EXPECT_EQ(state->release->version, c.offered);
    EXPECT_EQ(state->release->zip_url, fake.url() + "/dl/Varnholt-" + version + ".zip");
    EXPECT_EQ(state->release->signature, "sig");
    EXPECT_EQ(update_note(), std::string("Update ") + c.offered + " available");
    EXPECT_EQ(pending_release(), state->release);
  }

  // The number 0.7.0 would be offered by itself, so the flag alone has to hold it back. The last
  // row of the table left 1.0.0 pending, so the first round also shows that a check drops an older
  // offer.
  for (const char* flag : {"draft", "prerelease"}) {
    auto m = manifest(fake.url(), "0.7.0", "0.7.0");
    m[flag] = true;
    serve_manifest(m);
    check_for_update();
    EXPECT_FALSE(pending_release()) << flag;
    EXPECT_EQ(update_note(), "");
  }

  auto requests = fake.requests("GET", "/releases/latest.json");
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().header("Accept"), "application/vnd.github+json");
  EXPECT_EQ(requests.back().header("User-Agent"), "kestrin/0.6.8");
}

// An offer of 0.6.9 is in place before the first bad answer, which must replace it with an error.
// The later rows start from the error of the row before and show that each failure sets its own
// text.
TEST_F(UpdateSite, FailedCheckRecordsErrorAndDropsRelease) {
  serve_manifest(manifest(fake.url(), "0.6.9", "0.6.9"));
  check_for_update();
  ASSERT_TRUE(pending_release());

  // Two rows carry content that would pass but for one thing. The 302 has a full manifest for
  // 0.7.0 as its body, which must not be read, and the last row is valid JSON of MANIFEST_LIMIT
  // blanks plus two brackets, two bytes over the limit.
  struct Case {
    FakeReply reply;
    std::string want;
  } cases[] = {
      {FakeReply::json("{}", 404), "the update server answered HTTP 404"},
      {FakeReply::json(manifest(fake.url(), "0.7.0", "0.7.0").dump(), 302).header("Location", "/elsewhere"),
       "the update server answered HTTP 302"},
      {FakeReply::text("<html>not json</html>"), "the release manifest isn't valid JSON"},
      {FakeReply::json("[" + std::string(MANIFEST_LIMIT, ' ') + "]"),
       "the release manifest is far bigger than it should be"},
  };
  for (const auto& c : cases) {
    fake.on("GET", "/releases/latest.json", c.reply);
    check_for_update();
    auto state = update_state();
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->release) << c.want;
    EXPECT_EQ(state->error, c.want);
    EXPECT_EQ(update_note(), "");
  }

  // With the server stopped the connection itself fails. The wording of that error isn't pinned,
  // only that there is one.
  fake.stop();
  check_for_update();
  auto state = update_state();
  ASSERT_TRUE(state && state->error);
  EXPECT_FALSE(state->error->empty());
}

// Hands the fault walker three hooks. The older offer is 0.6.9 and the served one 0.7.0, so the
// snapshot tells three outcomes apart: 0.7.0 for a finished check, "none" for a failed one, and
// 0.6.9 if a check left the state as it was.
TEST_F(UpdateSite, EveryFaultOfACheckEndsInTheNewReleaseOrAnError) {
  // Waits made through the sleeper return at once, so repeating the check many times stays quick.
  core::ScopedSleeper no_sleep{[](std::chrono::milliseconds) {}};
  test::FaultWalk walk;
  walk.reset = [&] {
    serve_manifest(manifest(fake.url(), "0.6.9", "0.6.9", "sig"));
    check_for_update();
    ASSERT_TRUE(pending_release()) << update_state()->error.value_or("");
    serve_manifest(manifest(fake.url(), "0.7.0", "0.7.0", "sig"));
  };
  // Turns the state after a check into success or failure. A missing state counts as a failure
  // with an empty text, which keeps it apart from an error that the updater put into words.
  walk.run = [] {
    check_for_update();
    auto state = update_state();
    if (!state) return test::WalkOutcome{false, ""};
    if (state->error) return test::WalkOutcome{false, *state->error};
    return test::WalkOutcome{true, update_note()};
  };
  walk.snapshot = [] {
    auto release = pending_release();
    return std::vector<std::string>{release ? release->version + " " + release->zip_url : "none"};
  };
  walk.noted_parts = 1;  // a failed check drops the release it had offered
  walk.shows_db_text = false;
  const auto tally = test::walk_faults(walk);
  // A lower bound on the HTTP faults counted, so that a walk which hardly touched the network
  // can't pass for a thorough one.
  EXPECT_GE(tally.http, 5);
}

// Covers where a check looks and whether it may look at all. KESTRIN_UPDATE_URL takes precedence
// over the endpoint set by the fixture, and a stored "check" of false keeps the request from being
// sent.
TEST_F(UpdateSite, ManifestAddressAndChecksSetting) {
  serve_manifest(manifest(fake.url(), "0.6.9", "0.6.9"));
  EXPECT_EQ(update_manifest_url(), fake.url() + "/releases/latest.json");

  // Blanks, http without a port or off the loopback address: no address, and the state stays untouched.
  for (const std::string& value : std::vector<std::string>{"   ", "http://127.0.0.1/latest.json",
                                                           "http://example.com:80/latest.json", "ftp://x/y"}) {
    // A bad value doesn't fall back to the default address: the fixture's endpoint still serves a
    // good 0.6.9 manifest, yet the check leaves no state.
    ScopedEnv env("KESTRIN_UPDATE_URL", value);
    EXPECT_FALSE(update_manifest_url()) << value;
    check_for_update();
    EXPECT_FALSE(update_state()) << value;
  }
  {
    // The blank in front and the newline behind are trimmed from the address, so a value pasted
    // with stray whitespace still works.
    ScopedEnv env("KESTRIN_UPDATE_URL", " " + fake.url() + "/custom.json\n");
    fake.on("GET", "/custom.json", FakeReply::json(manifest(fake.url(), "2.0", "2.0.0").dump()));
    EXPECT_EQ(update_manifest_url(), fake.url() + "/custom.json");
    check_for_update();
    EXPECT_EQ(update_note(), "Update 2.0.0 available");
  }

  // The custom address has just left 2.0.0 in the state. It has to go, or the expectation below
  // couldn't show that a switched-off check records nothing.
  clear_update_state();
  json stored = {{"check", false}};
  // A reader and a writer, in that order, over the local variable stored, which lets the test see
  // exactly what set_update_checks saves.
  set_update_settings_access({[&] { return stored; },
                              [&](const json& v) -> std::expected<void, std::string> {
                                stored = v;
                                return {};
                              }});
  // Forgets the requests of the earlier checks, so a total of 0 means that the switched-off check
  // sent none.
  fake.clear_log();
  check_for_update();
  EXPECT_EQ(fake.total(), 0);
  EXPECT_FALSE(update_state());

  EXPECT_EQ(set_update_checks(true), "Update checks are on.");
  EXPECT_EQ(stored, (json{{"check", true}}));
  check_for_update();
  EXPECT_EQ(update_note(), "Update 0.6.9 available");
  EXPECT_EQ(set_update_checks(false), "Update checks are off.");
  EXPECT_EQ(stored, (json{{"check", false}}));

  // Checks are on by default. Null, a bare string, the text "false" and an empty object all count
  // as on; it takes a real JSON false to turn them off.
  for (const json& v : {json(nullptr), json("off"), json{{"check", "false"}}, json{{"check", true}}, json::object()}) {
    EXPECT_TRUE(update_checks_on(v)) << v.dump();
  }
  EXPECT_FALSE(update_checks_on(json{{"check", false}}));

  // With no reader set, the call still reaches the writer, and the writer's error comes back
  // unchanged in place of the "Update checks are on." text.
  set_update_settings_access(
      {nullptr, [](const json&) -> std::expected<void, std::string> { return std::unexpected("disk I/O error"); }});
  EXPECT_EQ(set_update_checks(true), std::unexpected(std::string("disk I/O error")));
}

// The limit of download_release_file is inclusive: 100 bytes pass with a limit of 100 and are
// refused with 99. A redirect is reported as a failure like a 404, even though its target would be
// allowed if asked for directly.
TEST_F(UpdateSite, DownloadRules) {
  fake.on("GET", "/dl/f", FakeReply::text(std::string(100, 'x')));
  fake.on("GET", "/dl/moved", FakeReply::text("moved", 302).header("Location", "/dl/f"));
  fake.on("GET", "/dl/gone", FakeReply::text("gone", 404));

  EXPECT_EQ(download_release_file(fake.url() + "/dl/f", 100), std::string(100, 'x'));
  EXPECT_EQ(download_release_file(fake.url() + "/dl/f", 99),
            std::unexpected(std::string("The download is far bigger than a release should be.")));
  EXPECT_EQ(download_release_file(fake.url() + "/dl/moved", 100),
            std::unexpected(std::string("Download failed: the update server answered HTTP 302")));
  EXPECT_EQ(download_release_file(fake.url() + "/dl/gone", 100),
            std::unexpected(std::string("Download failed: the update server answered HTTP 404")));

  // Each address leaves the update server's origin in its own way: another host despite https, the
  // name localhost with the server's own port, and another port. The error repeats the address, so
  // the message says what was refused.
  for (const std::string& url : std::vector<std::string>{"https://elsewhere.example/f",
                                                         "http://localhost:" + std::to_string(fake.port()) + "/dl/f",
                                                         "http://127.0.0.1:1/dl/f"}) {
    EXPECT_EQ(download_release_file(url, 100),
              std::unexpected("Refusing a download that isn't https on the update server: " + url));
  }
  EXPECT_EQ(fake.count("GET", "/dl/moved"), 1);  // never followed

  // A release is a file, not an answer to read: the budget of the texts of answers in flight
  // doesn't hold it back, only its own limit.
  core::ScopedAnswerTreesLimits small{core::AnswerTreesLimits{0, 1 << 20, std::chrono::milliseconds(10)}};
  // 2 << 20 is 2,097,152 bytes, twice the 1 << 20 given to the answer limits above and exactly the
  // limit passed to the download.
  fake.on("GET", "/dl/big", FakeReply::text(std::string(2 << 20, 'x')));
  auto big = download_release_file(fake.url() + "/dl/big", 2 << 20);
  ASSERT_TRUE(big) << big.error();
  EXPECT_EQ(big->size(), std::size_t{2} << 20);
}

// The returned list follows the archive's order and leaves out folders. Modes aren't copied as
// they are: 0755 stays executable as 493, while 0600 and an entry without a set mode both end as
// 420, which is 0644. The folder doc has no entry of its own and is made for the file inside it.
TEST(UpdateUnpack, WritesFilesWithoutFollowingAnything) {
  TempDir dir("unpack");
  auto archive = make_zip({{"Varnholt", "program", 0100755},
                           {"lib/", "", 040755},
                           {"lib/data.txt", "data", 0100600},
                           {"doc/readme.txt", "read me", 0}});
  auto files = unpack_update(archive, dir.path());
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(*files, (UnpackedFiles{"Varnholt", "lib/data.txt", "doc/readme.txt"}));
  EXPECT_EQ(snapshot(dir.path()), (std::map<std::string, std::string>{
                                      {"Varnholt", "file:493:program"},
                                      {"lib", "dir"},
                                      {"lib/data.txt", "file:420:data"},
                                      {"doc", "dir"},
                                      {"doc/readme.txt", "file:420:read me"},
                                  }));
}

// Each row holds one archive and the exact refusal. The name lib/../../x starts inside the folder
// and leaves it at the second "..", so looking at its first part isn't enough. The link entry's
// data is its target, the outside folder. In the last row "a" is a file, and "a/b" then needs it
// to be a folder.
TEST(UpdateUnpack, RefusesUnsafeArchives) {
  TempDir outside("outside");
  struct Case {
    std::vector<Entry> entries;
    std::string want;
  } cases[] = {
      {{{"Varnholt", "p"}, {"../x", "escape"}}, "Couldn't unpack: the entry ../x points outside the update folder"},
      {{{"/abs", "escape"}}, "Couldn't unpack: the entry /abs has an absolute path"},
      {{{"lib/../../x", "escape"}}, "Couldn't unpack: the entry lib/../../x points outside the update folder"},
      {{{"link", outside.path().string(), 0120777}}, "Couldn't unpack: the entry link is a link"},
      {{{"fifo", "", 010644}}, "Couldn't unpack: the entry fifo isn't a plain file"},
      {{{"a", "file"}, {"a/b", "under a file"}}, "Couldn't unpack: a/b: a part of its path isn't a plain folder"},
  };
  for (const auto& c : cases) {
    // A new folder for each row, so that nothing left by an earlier archive can change the
    // outcome.
    TempDir dest("unpack-bad");
    auto r = unpack_update(make_zip(c.entries), dest.path());
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error(), c.want);
    EXPECT_TRUE(fs::is_empty(outside.path()));
  }

  TempDir dest("unpack-limits");
  auto many = make_zip({{"a", "1"}, {"b", "2"}, {"c", "3"}});
  EXPECT_EQ(unpack_update(many, dest.path(), {.max_entries = 2, .max_total_bytes = 100}),
            std::unexpected(std::string("Couldn't unpack: the archive has more than 2 entries")));
  // Ten thousand zero bytes compress to very little, and the limit is one byte below their
  // unpacked size, so this shows that the unpacked bytes are counted and not the archive's.
  auto big = make_zip({{"zeros", std::string(10000, '\0')}});
  TempDir dest2("unpack-limits");
  EXPECT_EQ(unpack_update(big, dest2.path(), {.max_entries = 10, .max_total_bytes = 9999}),
            std::unexpected(std::string("Couldn't unpack: the archive unpacks to more than 9999 bytes")));
  TempDir dest3("unpack-garbage");
  auto garbage = unpack_update("this is no zip", dest3.path());
  ASSERT_FALSE(garbage);
  EXPECT_TRUE(garbage.error().starts_with("Couldn't unpack: ")) << garbage.error();
}

// Restarts into a shell that writes its arguments, and whether a descriptor opened before the
// restart is still open, into the file given.
const test::ChildRoleEntry restarter{
    "update-restart", [](const json& a) {
      core::ScopedSleeper no_wait([](std::chrono::milliseconds) {});
      int leaked = ::open("/dev/null", O_RDONLY);  // no close-on-exec of its own
      // Inside the shell $$ is its own process id, so /proc/$$/fd lists what survived the exec. sh
      // -c takes the words after the script as $0 and $1, which shows whether "two words" stayed
      // one argument. The output path stands in single quotes and so mustn't contain one.
      std::string script = "if [ -e /proc/$$/fd/" + std::to_string(leaked) + " ]; then s=open; else s=closed; fi; " +
                           "printf '%s|%s|%s' \"$0\" \"$1\" \"$s\" > '" + a.at("out").get<std::string>() + "'";
      // The call returns before the new program takes over, which is why the role goes on to
      // sleep. Its return text is reached only if no exec came within ten seconds.
      restart_program({"/bin/sh", "-c", script, "new-program", "two words"});
      std::this_thread::sleep_for(std::chrono::seconds(10));  // the restart replaces this process first
      return std::string("not restarted");
    }};

// The child's answer is ignored, because a process replaced by a shell has none to give. The file
// shows three things at once: the program name, the argument kept whole, and the descriptor
// closed.
TEST(UpdateRestart, ExecsTheArgumentVectorWithoutLeakingDescriptors) {
  TempDir dir("restart");
  auto out = dir / "out.txt";
  test::run_in_child("update-restart", {{"out", out.string()}});
  EXPECT_EQ(test::read_file(out), "new-program|two words|closed");
}

// The restart while pilot P's token refresh is under way (EVE SSO answers it after 1.5 s):
// once the restart has begun, pilot Q's token is asked for, and what that call got and how many
// refreshes SSO was asked for go into the file given before the restart goes on. With "fails"
// the new program can't be started: Q's token is then asked for until EVE SSO is asked again.
const test::ChildRoleEntry restart_during_refresh{
    "update-restart-refresh", [](const json& a) {
      core::ScopedSleeper no_wait([](std::chrono::milliseconds) {});
      const fs::path path = a.at("path").get<std::string>();
      // Has to match the text from core::access_token with the "error: " that ask puts in front.
      // With any other wording the polling loop at the end would stop after its first try.
      const std::string closing = "error: The program is closing; EVE SSO isn't asked for a new token now.";
      FakeServer sso;
      ScopedEndpoints endpoints{{{"sso", sso.url()}}};
      const test::SsoSigner key;
      key.publish(sso);
      auto token = [&](std::int64_t id) {
        return key.sign(
            test::sso_claims(id, "Pilot", "", {"publicData"}, core::now_unix_secs() + 1200, core::config().client_id));
      };
      // Both tokens are signed up front and copied into the handler, so answering a request needs
      // neither the key nor the local lambda.
      const std::string p_token = token(1), q_token = token(2);
      sso.handle("POST", "/v2/oauth/token", [p_token, q_token](const test::LoggedRequest& req) {
        // The refresh token sent tells the two pilots apart. Each answer carries a new one, rt-p2
        // or rt-q2, and that is what later shows in the character file whether the answer was
        // saved.
        const bool p = req.param("refresh_token") == "rt-p";
        auto reply = FakeReply::json(json{
            {"access_token", p ? p_token : q_token},
            {"token_type", "Bearer"},
            {"expires_in", 1199},
            {"refresh_token",
             p ? "rt-p2" : "rt-q2"}}.dump());
        // Keeps P's refresh open for 1.5 s. Q is asked for about 0.3 s after the restart is
        // called, well inside that time.
        if (p) reply.delay = std::chrono::milliseconds(1500);
        return reply;
      });
      auto ask = [&](std::int64_t id) {
        auto r = core::access_token(id, path);
        return r ? std::string("token") : "error: " + r.error();
      };
      // P's call blocks until the delayed answer arrives, so it needs a thread of its own. Its
      // result is dropped because the saved file tells how it went.
      std::thread p([&] { (void)ask(1); });
      // Waits up to 5 s, 500 times 10 ms, for P's request to reach SSO. A restart called earlier
      // could close refreshes before P's had begun, and there would be none under way to wait for.
      for (int i = 0; i < 500 && sso.count("POST", "/v2/oauth/token") < 1; ++i) ::usleep(10'000);
      const bool fails = a.at("fails").get<bool>();
      // The missing path makes the start of the new program fail. Otherwise the shell gets the
      // marker's path as its $0 and writes "restarted" there.
      restart_program(fails ? std::vector<std::string>{"/nonexistent/Varnholt"}
                            : std::vector<std::string>{"/bin/sh", "-c", "printf restarted > \"$0\"",
                                                       a.at("marker").get<std::string>()});
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the restart has begun
      // A braced list is evaluated from left to right, so Q is asked for before the requests are
      // counted, and a request sent for Q would be in the count. The file has to be written now,
      // as a successful restart ends this code.
      json during = {{"q", ask(2)}, {"posts", sso.count("POST", "/v2/oauth/token")}};
      test::write_file(a.at("during").get<std::string>(), during.dump());
      if (!fails) {
        std::this_thread::sleep_for(std::chrono::seconds(10));  // the restart replaces this process first
        p.join();
        return std::string("not restarted");
      }
      // A std::thread that is still joinable when destroyed ends the process through
      // std::terminate, so P's thread is joined before returning.
      p.join();
      std::string later = closing;
      // Asks up to 200 times, 50 ms apart, so for about 10 s, as long as the answer is still the
      // closing text. The first different answer ends the loop, whether it is a token or another
      // error.
      for (int i = 0; i < 200 && later == closing; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        later = ask(2);
      }
      return later;
    }};

// The restart closes token refreshes before it waits for the one under way: none starts just
// before the new program replaces this one, and that refresh's answer is saved first. A restart
// whose new program can't be started opens them again.
TEST(UpdateRestart, ClosesTokenRefreshesBeforeItWaitsForThem) {
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the new program can't be started" : "restarted");
    TempDir dir("restart-refresh");
    const fs::path path = dir / "characters.json";
    {
      core::CharacterStore store;
      store.path = path;
      for (std::int64_t id : {1, 2}) {
        core::Character c;
        c.character_id = id;
        c.name = "Pilot";
        c.refresh_token = id == 1 ? "rt-p" : "rt-q";
        c.access_token = "spent";
        // Both access tokens ran out a minute ago, so asking for either pilot's token needs a
        // refresh and can't be answered from the file.
        c.expires_at = core::now_unix_secs() - 60;
        core::upsert_character(store, c);
      }
      ASSERT_TRUE(core::save_characters(store));
    }
    const fs::path during = dir / "during.json", marker = dir / "restarted";
    const std::string answer = test::run_in_child(
        "update-restart-refresh",
        {{"path", path.string()}, {"fails", fails}, {"during", during.string()}, {"marker", marker.string()}});
    const json seen = json::parse(test::read_file(during), nullptr, false);
    EXPECT_EQ(seen.value("q", ""), "error: The program is closing; EVE SSO isn't asked for a new token now.");
    // The one request is P's. A second would mean that a refresh for Q went out while the restart
    // was waiting.
    EXPECT_EQ(seen.value("posts", 0), 1);
    auto store = core::load_character_store(path);
    ASSERT_TRUE(store);
    // P's new refresh token is in the file in both cases, so the answer under way was saved
    // whether or not the new program could start.
    EXPECT_EQ(core::find_character(*store, 1)->refresh_token, "rt-p2");
    // After a failed start Q's refresh went through later and rt-q2 was saved. After a real
    // restart Q still holds rt-q, since no refresh was made for that pilot.
    if (fails) {
      EXPECT_EQ(answer, "token");
      EXPECT_EQ(core::find_character(*store, 2)->refresh_token, "rt-q2");
    } else {
      EXPECT_EQ(test::read_file(marker), "restarted");
      EXPECT_EQ(core::find_character(*store, 2)->refresh_token, "rt-q");
    }
  }
}

// Adds an installed program to the update server. ScopedRestarter takes the place of the real
// restart, so install_update can run to its end inside the test process. restarts is declared
// before restarter because the lambda writes to it and so must not outlive it.
struct UpdateInstall : UpdateSite {
  TempDir program_dir{"program"};
  ScopedInstallTarget target{program_dir.path(), "Varnholt", std::vector<std::string>{}};
  std::vector<std::vector<std::string>> restarts;
  ScopedRestarter restarter{[this](const std::vector<std::string>& argv) { restarts.push_back(argv); }};
  std::map<std::string, std::string> before;

  // Overriding SetUp replaces the base version, so that one is called by hand. Of the files
  // written here good_archive replaces Varnholt and notes.txt, while lib/old.so isn't in it. The
  // snapshot comes last, so that it holds them all.
  void SetUp() override {
    UpdateSite::SetUp();
    test::write_file(program_dir / "Varnholt", "old program");
    fs::permissions(program_dir / "Varnholt", fs::perms(0755));
    test::write_file(program_dir / "notes.txt", "kept");
    test::write_file(program_dir / "lib" / "old.so", "old lib");
    before = snapshot(program_dir.path());
  }

  // The signature covers the version, the zip's file name and the archive's SHA-256 together, so a
  // change to any of the three makes it invalid.
  std::string signature_for(const std::string& version, const std::string& archive) {
    return *ed25519_sign_hex(SEED, domain::release_signing_message(version, "Varnholt-" + version + ".zip",
                                                                   sha256_hex(archive)));
  }

  // Publishes a release with the given archive, digest file text and signature, and checks.
  void publish(const std::string& archive, std::optional<std::string> digest_text = std::nullopt,
               std::optional<std::string> signature = std::nullopt) {
    // An argument left out gets the value of a good release, and one that is given goes out as it
    // is, so a test can spoil a single part.
    std::string sig = signature.value_or(signature_for("0.6.9", archive));
    serve_manifest(manifest(fake.url(), "v0.6.9", "0.6.9", sig));
    fake.on("GET", "/dl/Varnholt-0.6.9.zip", FakeReply::text(archive));
    fake.on("GET", "/dl/Varnholt-0.6.9.zip.sha256",
            FakeReply::text(digest_text.value_or(sha256_hex(archive) + "  Varnholt-0.6.9.zip\n")));
    check_for_update();
    // The offer appears even with a bad digest or signature, as those are judged by
    // install_update. A failed ASSERT leaves only this helper, and the calling test goes on.
    ASSERT_EQ(update_note(), "Update 0.6.9 available");
  }

  std::string good_archive() {
    return make_zip({{"Varnholt", "new program", 0100755}, {"lib/new.so", "new lib"}, {"notes.txt", "new notes"}});
  }

  // A refused install must change nothing: the program folder equals the snapshot in before, no
  // restart was asked for, and the installing flag is down again so that another try isn't
  // blocked. A test that alters the folder itself has to take the snapshot anew first.
  void expect_refused(const std::string& want) {
    auto r = install_update();
    ASSERT_FALSE(r) << want;
    EXPECT_EQ(r.error(), want);
    EXPECT_EQ(snapshot(program_dir.path()), before);
    EXPECT_TRUE(restarts.empty());
    std::lock_guard lock(UPDATE_INSTALLING.mutex);
    EXPECT_FALSE(UPDATE_INSTALLING.value);
  }
};

TEST_F(UpdateInstall, ReplacesProgramFilesAndRestarts) {
  auto archive = good_archive();
  // The digest file may carry the digest in upper case.
  std::string digest = sha256_hex(archive);
  for (auto& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The asterisk before the name is the mark sha256sum uses for binary mode, and the digest still
  // has to be found with it there.
  publish(archive, digest + " *Varnholt-0.6.9.zip\n");

  EXPECT_EQ(install_update(), "Installing 0.6.9. Varnholt closes and opens again in a few seconds.");
  // lib/old.so stays although the archive doesn't have it: the update writes its files into the
  // folder and doesn't clear out the rest.
  EXPECT_EQ(snapshot(program_dir.path()), (std::map<std::string, std::string>{
                                              {"Varnholt", "file:493:new program"},
                                              {"notes.txt", "file:420:new notes"},
                                              {"lib", "dir"},
                                              {"lib/old.so", before.at("lib/old.so")},
                                              {"lib/new.so", "file:420:new lib"},
                                          }));
  ASSERT_EQ(restarts.size(), 1u);
  ASSERT_FALSE(restarts[0].empty());
  EXPECT_EQ(restarts[0][0], (program_dir / "Varnholt").string());

  // The flag stays set until the program has restarted.
  EXPECT_EQ(install_update(), std::unexpected(std::string("An update is already being installed.")));
  EXPECT_EQ(restarts.size(), 1u);
}

TEST_F(UpdateInstall, NothingWaiting) {
  serve_manifest(manifest(fake.url(), "0.6.8", "0.6.8"));
  check_for_update();
  expect_refused("No update is waiting. Check again first.");
}

TEST_F(UpdateInstall, RefusesUnsignedOrMismatchedArchives) {
  auto archive = good_archive();
  const std::string unsigned_text = "This update isn't signed by Varnholt's release key, so it wasn't installed.";
  struct Case {
    std::optional<std::string> digest_text;
    std::optional<std::string> signature;
    std::string want;
  } cases[] = {
      {std::nullopt, std::string(""), unsigned_text},
      {std::nullopt, std::string(128, '0'), unsigned_text},
      {std::nullopt, signature_for("0.6.9", archive + "x"), unsigned_text},
      {std::nullopt, signature_for("0.7.0", archive), unsigned_text},
      {std::nullopt,
       *ed25519_sign_hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
                         domain::release_signing_message("0.6.9", "Varnholt-0.6.9.zip", sha256_hex(archive))),
       unsigned_text},
      {sha256_hex("other bytes"), std::nullopt,
       "The download doesn't match the release's SHA-256, so it wasn't installed."},
      {std::string("no hash here\n"), std::nullopt, "The release's .sha256 file has no hash in it."},
      {std::string(5000, ' ') + sha256_hex(archive), std::nullopt,
       "The download is far bigger than a release should be."},
  };
  for (const auto& c : cases) {
    clear_update_state();
    publish(archive, c.digest_text, c.signature);
    expect_refused(c.want);
  }

  // Without a release key built in, nothing is accepted.
  clear_update_state();
  ScopedReleaseKey no_key("");
  publish(archive);
  expect_refused(unsigned_text);
}

// The first three rows fail while unpacking, the last two because no plain file named Varnholt
// came out: one has another name, the other is a folder. In the link row lib/evil.so would land in
// the outside folder if the link were followed, hence the check that it is still empty.
TEST_F(UpdateInstall, RefusesUnsafeOrIncompleteArchives) {
  TempDir outside("outside");
  struct Case {
    std::vector<Entry> entries;
    std::string want;
  } cases[] = {
      {{{"Varnholt", "new", 0100755}, {"../x", "escape"}},
       "Couldn't unpack: the entry ../x points outside the update folder"},
      {{{"Varnholt", "new", 0100755}, {"/abs", "escape"}}, "Couldn't unpack: the entry /abs has an absolute path"},
      {{{"Varnholt", "new", 0100755}, {"lib", outside.path().string(), 0120777}, {"lib/evil.so", "x"}},
       "Couldn't unpack: the entry lib is a link"},
      {{{"kestrin", "new", 0100755}}, "The update is missing Varnholt."},
      {{{"Varnholt/", "", 040755}, {"Varnholt/x", "new"}}, "The update is missing Varnholt."},
  };
  for (const auto& c : cases) {
    clear_update_state();
    publish(make_zip(c.entries));
    expect_refused(c.want);
    EXPECT_TRUE(fs::is_empty(outside.path()));
  }

  // A folder where the archive puts a file: refused before any file is replaced.
  clear_update_state();
  fs::create_directory(program_dir / "data");
  // The added folder is part of what has to stay untouched, so the snapshot that expect_refused
  // compares with is taken again.
  before = snapshot(program_dir.path());
  publish(make_zip({{"Varnholt", "new", 0100755}, {"data", "file in place of a folder"}}));
  expect_refused("Couldn't install the update: data: a folder is in the way");
}

// The archive is one byte over the limit. Its signature and digest are made up as well, so the
// size message shows that the size is judged before either of them.
TEST_F(UpdateInstall, RefusesArchiveBeyondTheLimit) {
  std::string archive(ARCHIVE_LIMIT + 1, 'z');
  serve_manifest(manifest(fake.url(), "0.6.9", "0.6.9", "00"));
  fake.on("GET", "/dl/Varnholt-0.6.9.zip.sha256", FakeReply::text(std::string(64, 'a')));
  // The lambda refers to archive and copies it into a reply when the request comes, so the string
  // has to live until install_update has returned.
  fake.handle("GET", "/dl/Varnholt-0.6.9.zip", [&](const test::LoggedRequest&) { return FakeReply::text(archive); });
  check_for_update();
  expect_refused("The download is far bigger than a release should be.");
}

// Only the zip's address points elsewhere; the digest file stays on the update server. The check
// still offers the release, and the refusal comes when it is installed.
TEST_F(UpdateInstall, RefusesOffOriginArchive) {
  auto m = manifest(fake.url(), "0.6.9", "0.6.9", "00");
  m["assets"][0]["browser_download_url"] = "https://elsewhere.example/Varnholt-0.6.9.zip";
  serve_manifest(m);
  fake.on("GET", "/dl/Varnholt-0.6.9.zip.sha256", FakeReply::text(std::string(64, 'a')));
  check_for_update();
  expect_refused(
      "Refusing a download that isn't https on the update server: https://elsewhere.example/Varnholt-0.6.9.zip");
}

}  // namespace
}  // namespace kestrin::app
