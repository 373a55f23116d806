// The static data sync against a fake static-data site: the check, the download and the import
// with their progress texts, the daily check, forced syncs, pointer files, failures that keep
// universe.db whole, the temporary archive, the contact check and the sync thread.
#include "core/sde/sde_sync.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>

#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/log.hpp"
#include "core/sde/sde_archive.hpp"
#include "core/sde/sde_schema.hpp"
#include "core/status.hpp"
#include "fakes/fake_server.hpp"
#include "fixtures/sde_archive.hpp"
#include "kestrin/version.hpp"
#include "platform/file_fault.hpp"
#include "support/answer_bombs.hpp"
#include "support/child_process.hpp"
#include "support/sanitizers.hpp"
#include "support/test_env.hpp"

namespace kestrin::core {
namespace {

// Snapshots cover just the tables named here, so a table left out could change in a failed import
// unnoticed. meta is among them, which puts the build, schema and checked_at under the same
// comparison.
const std::vector<std::string> ALL_TABLES = {"regions",      "systems",     "gates",         "wh_types",
                                             "market_types", "agents",      "type_info",     "bp_activity",
                                             "bp_materials", "bp_skills",   "inv_activity",  "inv_materials",
                                             "inv_skills",   "dogma_attrs", "dogma_effects", "type_attrs",
                                             "type_effects", "reprocess",   "npc_stations",  "pi_schematics",
                                             "pi_inputs",    "pi_pins",     "planets",       "meta"};

// A quarter of a second has an exact binary form, so the stored text can be compared as
// 1766300000.25.
constexpr double T0 = 1766300000.25;
constexpr const char* ARCHIVE_PATH_1 = "/static-data/tranquility/eve-online-static-data-1-jsonl.zip";
constexpr const char* ARCHIVE_PATH_2 = "/static-data/tranquility/eve-online-static-data-2-jsonl.zip";
constexpr const char* POINTER_PATH = "/static-data/tranquility/latest.jsonl";

// Keeps each record as one line of text, level first, then target and message, for exact
// comparison. The lock is there because syncs also run on other threads, and lines() hands out a
// copy so that no caller reads the vector while it grows.
class CaptureLogger : public Logger {
 public:
  bool enabled(LogLevel) const override { return true; }
  void log(const LogRecord& r) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::string(log_level_name(r.level)) + " " + std::string(r.target) + ": " +
                     std::string(r.message));
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The "eve" line comes first with build 9, so a reader that took the first build number it met
// would fail the tests.
std::string pointer(std::int64_t build) {
  return "{\"_key\":\"eve\",\"buildNumber\":9}\n{\"_key\":\"sde\",\"buildNumber\":" + std::to_string(build) +
         ",\"releaseDate\":\"2026-12-01T11:00:00Z\"}\n";
}

std::string archive_bytes(const test::SdeArchiveBuilder& b) {
  test::TempDir dir;
  b.write(dir / "a.zip");
  return test::read_file(dir / "a.zip");
}

// The files a process holds open under a folder: the /proc links to them.
std::vector<std::filesystem::path> open_files_in(pid_t pid, const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  // A file without a name still has a link here, whose target begins with the folder it was made
  // in. A descriptor can close between the listing and the reading of its link; such an entry is
  // passed over.
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code read_ec;
    const auto target = std::filesystem::read_symlink(e.path(), read_ec).string();
    // The /proc path is returned, not the target, because status() on it reaches the open file
    // even when no name leads there.
    if (!read_ec && target.starts_with(dir.string() + "/")) out.push_back(e.path());
  }
  return out;
}

// Runs a forced sync in a child, which the test kills mid-download.
const test::ChildRoleEntry killed_sync{"sde-sync-killed", [](const nlohmann::json&) {
                                         (void)sync_sde(true, [](const std::string&) {});
                                         return std::string("the sync ended");
                                       }};

test::FakeReply zip_reply(std::string bytes) {
  test::FakeReply r;
  r.body = std::move(bytes);
  r.content_type = "application/zip";
  return r;
}

// Gives each test a private temporary folder, a fake site, a clock that stands still until the
// test moves it, and a data folder without a universe.db. Member order matters: members are
// destroyed from the last up, so clock_ goes before the now_ it reads, endpoints_ before fake_,
// and TMPDIR is put back before its folder is removed.
class SdeSync : public ::testing::Test {
 protected:
  void SetUp() override {
    // The current settings and the three environment variables are remembered first, because the
    // settings applied below are process-wide and later tests share them.
    old_config_ = config();
    for (const char* v : {"EVE_CLIENT_ID", "EVE_CONTACT", "EVE_CALLBACK_URL"}) {
      const char* old = std::getenv(v);
      envs_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
    }
    // A sync without a contact is refused before it makes a request, so each test starts with a
    // valid one.
    apply_access_settings("", "pilot@example.org", std::string(DEFAULT_CALLBACK_URL));
    db_ = universe_db_path();
    std::error_code ec;
    std::filesystem::remove(db_, ec);
    // SQLite could roll a leftover journal back into the next file of this name.
    std::filesystem::remove(db_.string() + "-journal", ec);
    tmp_.emplace("kestrin-sde-tmp");
    tmpdir_env_.emplace("TMPDIR", tmp_->path().string());
    logger_ = std::make_shared<CaptureLogger>();
    set_logger(logger_, LogLevel::Info);
    endpoints_.emplace(std::map<std::string, std::string>{{"sde", fake_.url() + "/static-data"}});
    set_status_text("");
  }

  void TearDown() override {
    set_logger(nullptr, LogLevel::Error);
    apply_access_settings(old_config_.client_id, old_config_.contact, old_config_.callback_url);
    envs_.clear();
    // Runs after each test, so a test that puts its own files in this folder has to remove them.
    EXPECT_TRUE(std::filesystem::is_empty(tmp_->path())) << "the temporary archive was left behind";
  }

  // The pointer and the archive path must carry the same build number, as the sync finds the
  // second from the first.
  void serve(std::int64_t build, const test::SdeArchiveBuilder& archive) {
    fake_.on("GET", POINTER_PATH, test::FakeReply::text(pointer(build)));
    fake_.on("GET", "/static-data/tranquility/eve-online-static-data-" + std::to_string(build) + "-jsonl.zip",
             zip_reply(archive_bytes(archive)));
  }

  // The first install of a case: it must work.
  void install() {
    // ASSERT leaves only this helper, not the test, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    auto r = sync(false);
    ASSERT_TRUE(r) << r.error();
    ASSERT_FALSE(r->failure) << *r->failure;
  }

  // A sync with its progress texts collected.
  std::expected<SdeSyncResult, std::string> sync(bool force) {
    progress_.clear();
    return sync_sde(force, [this](const std::string& t) {
      progress_.push_back(t);
      set_status_text(t);
    });
  }

  std::string snapshot() { return test::table_snapshot(db_, ALL_TABLES); }

  Config old_config_;
  std::list<test::ScopedEnv> envs_;
  std::filesystem::path db_;
  std::optional<test::TempDir> tmp_;
  std::optional<test::ScopedEnv> tmpdir_env_;
  std::shared_ptr<CaptureLogger> logger_;
  test::FakeServer fake_;
  std::optional<test::ScopedEndpoints> endpoints_;
  // Atomic, because the clock may be read on another thread than the one that moves it.
  std::atomic<double> now_{T0};
  ScopedClock clock_{[this] { return now_.load(); }};
  std::vector<std::string> progress_;
};

TEST_F(SdeSync, FirstSyncDownloadsAndImports) {
  serve(1, test::full_sde_archive());
  // While the archive downloads, its file is in the temporary folder without a name (so a
  // killed sync leaves nothing there), readable only by us.
  std::vector<std::string> seen;
  // Takes over the archive route. The handler runs inside this process while the sync waits for
  // the answer, so getpid() finds the sync's own open files. A named file would add its path to
  // seen, and other permissions another text, so the single expected entry proves both points at
  // once.
  fake_.handle("GET", ARCHIVE_PATH_1, [&, bytes = archive_bytes(test::full_sde_archive())](const test::LoggedRequest&) {
    for (const auto& e : std::filesystem::directory_iterator(tmp_->path())) seen.push_back(e.path().string());
    for (const auto& fd : open_files_in(::getpid(), tmp_->path())) {
      auto perms = std::filesystem::status(fd).permissions() & std::filesystem::perms::all;
      seen.push_back(perms == (std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
                         ? "open unnamed 0600"
                         : "open unnamed other");
    }
    return zip_reply(bytes);
  });
  auto r = sync(false);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->build, 1);
  EXPECT_FALSE(r->failure) << *r->failure;
  EXPECT_EQ(progress_,
            (std::vector<std::string>{"Checking the star map…", "Downloading SDE build 1…", "Reading SDE build 1…"}));
  EXPECT_EQ(get_universe_meta(db_, "build"), "1");
  EXPECT_EQ(get_universe_meta(db_, "schema"), "9");
  EXPECT_EQ(get_universe_meta(db_, "checked_at"), "1766300000.25");
  EXPECT_EQ(installed_sde_build(db_), 1);
  EXPECT_EQ(logger_->lines(),
            (std::vector<std::string>{"INFO kestrin_core::sde: SDE map 1 loaded: 3 systems, 1 gate links"}));

  auto reqs = fake_.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, POINTER_PATH);
  EXPECT_EQ(reqs[1].path, ARCHIVE_PATH_1);
  EXPECT_EQ(seen, std::vector<std::string>{"open unnamed 0600"});
  EXPECT_EQ(reqs[0].header("User-Agent"), "kestrin/" KESTRIN_VERSION " (pilot@example.org)");

  // Every group of tables is filled.
  const auto snap = snapshot();
  // The newline ties the match to the start of a row, so a table name inside a value doesn't
  // count.
  for (const auto& t : ALL_TABLES) EXPECT_NE(snap.find("\n" + t + ":"), std::string::npos) << t;
}

TEST_F(SdeSync, DailyCheckAndForce) {
  serve(1, test::full_sde_archive());
  ASSERT_NO_FATAL_FAILURE(install());
  const int after_first = fake_.total();

  // Within 24 hours (and with a check time in the future): no request, no progress.
  for (double at : {T0 + 100, T0 + 86399, T0 - 5000}) {
    now_ = at;
    auto r = sync(false);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->build, 1);
    EXPECT_TRUE(progress_.empty());
  }
  EXPECT_EQ(fake_.total(), after_first);

  // A day later the pointer is read; the same build downloads nothing.
  now_ = T0 + 86400;
  // Exactly 86400 seconds after the last check counts as due. checked_at moves on although nothing
  // was imported, or each later sync would ask again.
  auto r = sync(false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->build, 1);
  EXPECT_EQ(progress_, std::vector<std::string>{"Checking the star map…"});
  EXPECT_EQ(fake_.count("GET", ARCHIVE_PATH_1), 1);
  EXPECT_EQ(get_universe_meta(db_, "checked_at"), "1766386400.25");

  // Forced: the same build is downloaded and imported again.
  r = sync(true);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->build, 1);
  EXPECT_EQ(progress_.size(), 3u);
  EXPECT_EQ(fake_.count("GET", ARCHIVE_PATH_1), 2);

  // Without checked_at the next sync checks; a new build is imported.
  ASSERT_TRUE(UniverseDb::open(db_).value().exec("DELETE FROM meta WHERE key = 'checked_at'"));
  // The clock still stands at the last checked_at, so only the deleted entry makes the next sync
  // read the pointer and find build 2.
  serve(2, test::full_sde_archive());
  r = sync(false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->build, 2);
  EXPECT_EQ(fake_.count("GET", ARCHIVE_PATH_2), 1);
  EXPECT_EQ(installed_sde_build(db_), 2);
}

TEST_F(SdeSync, OlderSchemaCountsAsNotInstalled) {
  serve(1, test::full_sde_archive());
  ASSERT_NO_FATAL_FAILURE(install());
  // Only the schema entry is turned back; build and checked_at still look current. The sync has to
  // import build 1 again to bring the entry back to 9.
  ASSERT_TRUE(set_universe_meta(db_, "schema", "8"));
  EXPECT_EQ(installed_sde_build(db_), std::nullopt);
  auto r = sync(false);  // checked_at is fresh, but nothing counts as installed
  ASSERT_TRUE(r);
  EXPECT_EQ(r->build, 1);
  EXPECT_EQ(fake_.count("GET", ARCHIVE_PATH_1), 2);
  EXPECT_EQ(get_universe_meta(db_, "schema"), "9");
}

TEST_F(SdeSync, InstalledBuildRules) {
  EXPECT_EQ(installed_sde_build(db_), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(db_)) << "the existence test must come before any open";
  // Both texts must be whole integers with at most one sign and no spaces: "+10" passes as a
  // schema of 9 or more, "9.0" doesn't. The build may be negative. The other texts here read as
  // not installed, not as an error.
  const std::vector<std::tuple<const char*, const char*, std::optional<std::int64_t>>> cases = {
      {"9", "42", 42},
      {"+10", "-7", -7},
      {"9", "+42", 42},
      {"8", "42", std::nullopt},
      {"9.0", "42", std::nullopt},
      {"x", "42", std::nullopt},
      {"9", "4.2", std::nullopt},
      {"9", " 42", std::nullopt},
      {"9", "", std::nullopt},
      {"9", "+-4", std::nullopt}};
  for (const auto& [schema, build, want] : cases) {
    ASSERT_TRUE(set_universe_meta(db_, "schema", schema));
    ASSERT_TRUE(set_universe_meta(db_, "build", build));
    EXPECT_EQ(installed_sde_build(db_), want) << schema << " / " << build;
  }
  ASSERT_TRUE(UniverseDb::open(db_).value().exec("DELETE FROM meta WHERE key = 'build'"));
  EXPECT_EQ(installed_sde_build(db_), std::nullopt);
  // The build is kept per state of the file: another file moved into place, or none, is seen.
  ASSERT_TRUE(set_universe_meta(db_, "build", "5"));
  EXPECT_EQ(installed_sde_build(db_), 5);
  const auto other = db_.parent_path() / "other.db";
  ASSERT_TRUE(set_universe_meta(other, "schema", "9"));
  ASSERT_TRUE(set_universe_meta(other, "build", "6"));
  std::filesystem::rename(other, db_);
  // 5 was read from this same path a moment ago, so an answer kept by path alone would be wrong
  // here.
  EXPECT_EQ(installed_sde_build(db_), 6);
  std::filesystem::remove(db_);
  EXPECT_EQ(installed_sde_build(db_), std::nullopt);
}

TEST(SdePointer, Parse) {
  const std::string none = "SDE pointer file has no build number";
  // Blank lines are skipped, the one with a no-break space included, and so are lines without the
  // "sde" key. The first "sde" line decides: when it has no build number, the 5 on the next line
  // isn't used. The number must be an integer that fits 64 signed bits, so 3.5, "5" in quotes and
  // 9223372036854775808 give the same error.
  const std::vector<std::tuple<std::string, std::optional<std::int64_t>, std::string>> cases = {
      {"{\"_key\":\"sde\",\"buildNumber\":3104000}\n", 3104000, ""},
      {"\r\n  \n{\"_key\":\"other\",\"buildNumber\":1}\r\n{\"buildNumber\":2}\n{\"_key\":\"sde\",\"buildNumber\":7}\r\n",
       7, ""},
      {"{\"_key\":\"sde\"}\n{\"_key\":\"sde\",\"buildNumber\":5}\n", std::nullopt, none},
      {"{\"_key\":\"sde\",\"buildNumber\":3.5}\n", std::nullopt, none},
      {"{\"_key\":\"sde\",\"buildNumber\":\"5\"}\n", std::nullopt, none},
      {"{\"_key\":\"sde\",\"buildNumber\":9223372036854775808}\n", std::nullopt, none},
      {"\n \t\n\u00a0\n", std::nullopt, none},
      {"", std::nullopt, none},
      {"{\"_key\":\"other\"}\n", std::nullopt, none},
  };
  for (const auto& [text, build, error] : cases) {
    auto r = parse_sde_pointer(text);
    if (build) {
      ASSERT_TRUE(r) << text << ": " << r.error();
      EXPECT_EQ(*r, *build);
    } else {
      ASSERT_FALSE(r) << text;
      EXPECT_EQ(r.error(), error) << text;
    }
  }
  // A comma after the object makes the line bad JSON, and that is reported in place of the missing
  // build number.
  auto bad = parse_sde_pointer("{\"_key\":\"x\"}\n{\"_key\":\"sde\",\"buildNumber\":1},\n");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("parse error"), std::string::npos) << bad.error();
  // Within the pointer's 1 MiB cap, a line of values that would take far more once read.
  auto packed =
      parse_sde_pointer("{\"_key\":\"sde\",\"buildNumber\":1,\"x\":" + test::empty_objects(512 << 10) + "}\n");
  ASSERT_FALSE(packed);
  EXPECT_EQ(packed.error(),
            "line 1: the answer from the static-data site holds too many values (more than 4 MiB once read)");
}

// A failed open and a missing install both answer nullopt. The file doesn't change between the two
// reads, so an answer kept from the failed one would go on hiding build 42.
TEST(SdeMeta, AFailedReadOfTheInstalledBuildIsNotKept) {
  test::TempDir dir;
  const auto db = dir / "universe.db";
  ASSERT_TRUE(set_universe_meta(db, "schema", "9"));
  ASSERT_TRUE(set_universe_meta(db, "build", "42"));
  {
    DbFaultScope busy(DbOp::open, 1, SQLITE_BUSY);
    EXPECT_EQ(installed_sde_build(db), std::nullopt);
    EXPECT_TRUE(busy.fired());
  }
  EXPECT_EQ(installed_sde_build(db), 42);
}

TEST(SdeMeta, CheckedAtText) {
  // Times are written without an exponent, 1e21 as a 1 and 21 zeros, and with enough digits to
  // read back as the same double. Text that isn't wholly a number, such as "12 " with its space,
  // reads as 0.0.
  EXPECT_EQ(format_unix_secs(1766300000.25), "1766300000.25");
  EXPECT_EQ(format_unix_secs(1e21), "1000000000000000000000");
  EXPECT_EQ(format_unix_secs(0.1), "0.1");
  const double odd = 1766300000.123456789;
  EXPECT_EQ(parse_unix_secs(format_unix_secs(odd)), odd);
  EXPECT_EQ(parse_unix_secs("x"), 0.0);
  EXPECT_EQ(parse_unix_secs(""), 0.0);
  EXPECT_EQ(parse_unix_secs("12 "), 0.0);
}

// One way for build 2 to fail after build 1 is installed. A kept_bytes of 0 leaves the normal
// budget, which is why the cases with a fault still get through every table.
struct FailureCase {
  const char* label;
  std::function<void(test::FakeServer&)> serve;          // replaces the build-2 routes
  std::string cause;                                     // start of the failure text
  std::optional<platform::FileOp> fault = std::nullopt;  // the new universe.db's sync or rename fails
  std::size_t kept_bytes = 0;                            // a smaller budget for what a member keeps
};

std::string empty_object_lines(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += "{}\n";
  return out;
}

// Each case forces a sync that has to fail, then checks that tables, meta and folders are as
// before and that the cause shows in the result, the status line and the log.
TEST_F(SdeSync, FailuresKeepTheInstalledData) {
  serve(1, test::full_sde_archive());
  ASSERT_NO_FATAL_FAILURE(install());
  const std::string before = snapshot();
  auto with = [](std::function<void(test::SdeArchiveBuilder&)> change) {
    auto b = test::full_sde_archive();
    change(b);
    return archive_bytes(b);
  };
  // A valid build 2 whose extra region tells it from build 1. With it, a case can fail only
  // through its injected fault.
  const std::string good2 = archive_bytes(test::full_sde_archive().add(
      "mapRegions.jsonl", {{{"_key", 10000002}, {"name", test::sde_names("New region")}}}));
  auto pointer2 = [](test::FakeServer& f) { f.on("GET", POINTER_PATH, test::FakeReply::text(pointer(2))); };
  // Build 2 with a member of a million lines of "{}".
  auto tiny_lines = [&](std::string member) {
    // member is copied because it is a parameter, gone by the time the case runs; pointer2 and
    // with are locals of the test and outlive the cases.
    return [&, member](test::FakeServer& f) {
      pointer2(f);
      f.on("GET", ARCHIVE_PATH_2,
           zip_reply(with([&member](auto& b) { b.text(member, empty_object_lines(1'000'000)); })));
    };
  };
  const std::vector<FailureCase> cases = {
      {"pointer 500", [](test::FakeServer& f) { f.on("GET", POINTER_PATH, test::FakeReply::text("busy", 500)); },
       "HTTP 500 for "},
      {"pointer without build",
       [](test::FakeServer& f) { f.on("GET", POINTER_PATH, test::FakeReply::text("{\"_key\":\"sde\"}\n")); },
       "SDE pointer file has no build number"},
      {"archive 404",
       [&](test::FakeServer& f) {
         pointer2(f);
         f.on("GET", ARCHIVE_PATH_2, test::FakeReply::text("gone", 404));
       },
       "HTTP 404 for "},
      {"not a zip",
       [&](test::FakeServer& f) {
         pointer2(f);
         f.on("GET", ARCHIVE_PATH_2, zip_reply("this is not a zip archive"));
       },
       "Not a zip archive"},
      {"map member missing",
       [&](test::FakeServer& f) {
         pointer2(f);
         f.on("GET", ARCHIVE_PATH_2, zip_reply(with([](auto& b) { b.remove("mapStargates.jsonl"); })));
       },
       "mapStargates.jsonl: "},
      {"industry member missing",
       [&](test::FakeServer& f) {
         pointer2(f);
         f.on("GET", ARCHIVE_PATH_2, zip_reply(with([](auto& b) { b.remove("typeMaterials.jsonl"); })));
       },
       "typeMaterials.jsonl: "},
      {"planet line bad",
       [&](test::FakeServer& f) {
         pointer2(f);
         f.on("GET", ARCHIVE_PATH_2, zip_reply(with([](auto& b) { b.text("mapPlanets.jsonl", "{\"_key\":1}\n"); })));
       },
       "mapPlanets.jsonl: "},
      // A million lines of "{}" keep some 100 MB of records, or 28 MB as text held whole,
      // against a budget of 16 MiB here (the archive's other members keep a few KiB).
      {"types of tiny lines", tiny_lines("types.jsonl"),
       "types.jsonl: the member holds too many values (more than 16 MiB once read)", std::nullopt, 16 << 20},
      {"type dogma of tiny lines, held whole", tiny_lines("typeDogma.jsonl"),
       "typeDogma.jsonl: the member holds too many values (more than 16 MiB once read)", std::nullopt, 16 << 20},
      // Every table is written, then the new file can't be made durable or put in place: the
      // old file stays, and the new one is gone.
      {"new file not synced",
       [&](test::FakeServer& f) {
         pointer2(f);
         f.on("GET", ARCHIVE_PATH_2, zip_reply(good2));
       },
       "universe.db can't be synced: Input/output error", platform::FileOp::sync},
      {"new file not put in place",
       [&](test::FakeServer& f) {
         pointer2(f);
         f.on("GET", ARCHIVE_PATH_2, zip_reply(good2));
       },
       "universe.db can't be replaced: No space left on device", platform::FileOp::rename},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fake_.clear_log();
    // Routes carry over from one case to the next, so a case that needs build 2's pointer sets it
    // again.
    c.serve(fake_);
    const std::string armed = snapshot();
    std::optional<platform::FileFaultScope> fault;
    // The first sync or rename fails, with the error number behind the text the case expects: EIO
    // is "Input/output error", ENOSPC "No space left on device".
    if (c.fault) fault.emplace(*c.fault, 1, *c.fault == platform::FileOp::sync ? EIO : ENOSPC);
    ScopedSdeReadCaps caps(SdeReadCaps{0, 0, c.kept_bytes});
    // Forced, since checked_at is still fresh and an unforced sync would make no request.
    auto r = sync(true);
    // Ended before the checks, so their own file work doesn't run into the fault.
    fault.reset();
    ASSERT_TRUE(r);
    // A failed update isn't an error of the call: the result names the build still installed and
    // carries the cause in failure.
    EXPECT_EQ(r->build, 1);
    ASSERT_TRUE(r->failure);
    EXPECT_TRUE(r->failure->starts_with(c.cause)) << *r->failure;
    EXPECT_EQ(snapshot(), armed);
    EXPECT_EQ(status_text(), "SDE update failed: " + *r->failure);
    EXPECT_EQ(logger_->lines().back(), "WARN kestrin_core::sde: SDE map update failed: " + *r->failure);
    EXPECT_TRUE(std::filesystem::is_empty(tmp_->path())) << "temporary archive left behind";
    EXPECT_EQ(get_universe_meta(db_, "checked_at"), "1766300000.25");  // not written after a failure
    // The new database is built beside the old one under this prefix, and a failed import has to
    // clear it.
    for (const auto& entry : std::filesystem::directory_iterator(db_.parent_path())) {
      EXPECT_FALSE(entry.path().filename().string().starts_with("universe.db.new-")) << entry.path();
    }
  }
  // Without the faults the same archive imports.
  EXPECT_EQ(snapshot(), before);
  // The last case's routes still stand and serve the good build 2.
  auto r = sync(true);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->build, 2);
  EXPECT_FALSE(r->failure);
  EXPECT_NE(snapshot().find("'New region'"), std::string::npos);
}

// Imports the archive at "path" into the universe.db at "db" in a child of its own, each member
// held to "member" bytes and the import to "import". Answers the error (empty when the import
// worked) and how far the child's peak resident size grew over the import.
const test::ChildRoleEntry bounded_import{
    "sde-bounded-import", [](const nlohmann::json& a) {
      ScopedSdeReadCaps caps(SdeReadCaps{0, 0, a["member"].get<std::size_t>(), a["import"].get<std::size_t>()});
      // The peak only rises over a process's life. In the test's own process earlier work might
      // already have set it higher and hidden the growth, so the import gets a fresh child.
      const std::size_t before = test::peak_resident_bytes(getpid());
      auto r = import_sde_archive(a["path"].get<std::string>(), a["db"].get<std::string>(), 2);
      const std::size_t grew = test::peak_resident_bytes(getpid()) - before;
      return nlohmann::json{{"error", r ? std::string() : r.error()}, {"grew", grew}}.dump();
    }};

TEST(SdeImport, AllMembersTogetherKeepNoMoreThanTheImportBudget) {
  // Ten members of 120,000 lines of "{}" (some 4 KB compressed each) keep some 14 MiB of
  // records each, under their own bound, and 140 MiB together, read side by side.
  constexpr std::size_t MiB = 1024 * 1024;
  // Two members of some 14 MiB fit in 32 MiB and a third brings them to 42, while each stays under
  // its own 16. The failure can therefore come only from the shared budget.
  constexpr std::size_t MEMBER_BOUND = 16 * MiB;
  constexpr std::size_t IMPORT_BOUND = 32 * MiB;
  test::TempDir dir;
  const auto db = dir / "universe.db";
  test::full_sde_archive().write(dir / "installed.zip");
  auto installed = import_sde_archive(dir / "installed.zip", db, 1);
  ASSERT_TRUE(installed) << installed.error();
  const std::string before = test::table_snapshot(db, ALL_TABLES);
  auto archive = test::full_sde_archive();
  for (const char* member : {"mapSolarSystems.jsonl", "mapStargates.jsonl", "npcCharacters.jsonl", "categories.jsonl",
                             "planetSchematics.jsonl", "blueprints.jsonl", "dogmaAttributes.jsonl",
                             "dogmaEffects.jsonl", "typeMaterials.jsonl", "stationOperations.jsonl"}) {
    archive.text(member, empty_object_lines(120'000));
  }
  archive.write(dir / "full.zip");
  const std::string answer = test::run_in_child(
      "sde-bounded-import",
      {{"path", (dir / "full.zip").string()}, {"db", db.string()}, {"member", MEMBER_BOUND}, {"import", IMPORT_BOUND}});
  ASSERT_FALSE(answer.starts_with("child failed")) << answer;
  const nlohmann::json got = nlohmann::json::parse(answer);
  const std::string error = got["error"];
  // Whichever member the import ran out in, it is named.
  EXPECT_TRUE(std::regex_match(
      error, std::regex(R"(^[A-Za-z]+\.jsonl: the static data holds too many values \(more than 32 MiB once read\)$)")))
      << error;
  // What the import held at most: its budget, and the lines and rows in flight beside it.
  if (!test::SANITIZER_HEAP) {
    EXPECT_LT(got["grew"].get<std::size_t>(), IMPORT_BOUND + 24 * MiB);
  }
  EXPECT_EQ(test::table_snapshot(db, ALL_TABLES), before);
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("universe.db.new-")) << entry.path();
  }
}

TEST_F(SdeSync, TemporaryFileCannotBeCreated) {
  serve(1, test::full_sde_archive());
  // Covers the fixture's TMPDIR until the test body ends, before TearDown looks at the folder.
  test::ScopedEnv missing("TMPDIR", (tmp_->path() / "missing").string());
  auto r = sync(false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->build, std::nullopt);
  ASSERT_TRUE(r->failure);
  EXPECT_TRUE(r->failure->starts_with("no temporary folder: ")) << *r->failure;
  // The temporary file is made before the archive is asked for, so the failure costs no download.
  EXPECT_EQ(fake_.count("GET", ARCHIVE_PATH_1), 0);
  EXPECT_EQ(progress_.back(), "SDE update failed: " + *r->failure);
}

TEST_F(SdeSync, AKilledDownloadLeavesNothingBehind) {
  fake_.on("GET", POINTER_PATH, test::FakeReply::text(pointer(1)));
  test::FakeReply slow = zip_reply(archive_bytes(test::full_sde_archive()));
  // Longer than the 20 seconds the test waits at most, so the child is still at the download when
  // it's killed.
  slow.delay = std::chrono::seconds(30);
  fake_.on("GET", ARCHIVE_PATH_1, slow);
  test::ChildProcess child("sde-sync-killed");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (fake_.count("GET", ARCHIVE_PATH_1) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(fake_.count("GET", ARCHIVE_PATH_1), 1);
  // The archive is open in the child, downloading.
  EXPECT_EQ(open_files_in(child.pid(), tmp_->path()).size(), 1u);
  child.kill_now();
  // The file has no name, so the system frees it with the child's last descriptor, with no tidying
  // by the child.
  EXPECT_TRUE(std::filesystem::is_empty(tmp_->path()));
}

// A sync of an earlier build killed mid-download left its archive behind under a name; the next
// download clears such files once they are hours old, and nothing else.
TEST_F(SdeSync, OldLeftoverDownloadsAreRemoved) {
  serve(1, test::full_sde_archive());
  const auto dir = tmp_->path();
  const auto old_time = std::filesystem::file_time_type::clock::now() - std::chrono::hours(7);
  struct File {
    std::string name;
    bool old;
    bool kept;
  };
  // The two .zip names with the sync's prefix differ only in age. The .txt and other.zip are old
  // but don't fit both the prefix and the ending, so age alone must not remove them.
  const std::vector<File> files = {{"kestrin-sde-7-AbCdEf.zip", true, false},
                                   {"kestrin-sde-8-GhIjKl.zip", false, true},  // maybe another sync's
                                   {"kestrin-sde-notes.txt", true, true},
                                   {"other.zip", true, true}};
  for (const auto& f : files) {
    test::write_file(dir / f.name, "x");
    if (f.old) std::filesystem::last_write_time(dir / f.name, old_time);
  }
  // Fits the name and the age but is a folder, and only files are cleared.
  std::filesystem::create_directory(dir / "kestrin-sde-9-folder.zip");
  std::filesystem::last_write_time(dir / "kestrin-sde-9-folder.zip", old_time);

  auto r = sync(false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->build, 1);
  for (const auto& f : files) EXPECT_EQ(std::filesystem::exists(dir / f.name), f.kept) << f.name;
  EXPECT_TRUE(std::filesystem::is_directory(dir / "kestrin-sde-9-folder.zip"));
  for (const auto& f : files) std::filesystem::remove(dir / f.name);
  std::filesystem::remove(dir / "kestrin-sde-9-folder.zip");
}

TEST_F(SdeSync, NetworkDownWithNothingInstalled) {
  endpoints_.reset();
  endpoints_.emplace(std::map<std::string, std::string>{});  // the static-data site at a closed port
  // Called directly, so the work is done and the status line set when it returns.
  sde_thread();
  const std::string s = status_text();
  EXPECT_TRUE(s.starts_with("SDE not loaded: the static-data site refused the connection")) << s;
  EXPECT_TRUE(s.ends_with(". Press Download star map on EVE access to try again.")) << s;
  EXPECT_FALSE(std::filesystem::exists(db_) && installed_sde_build(db_));

  endpoints_.reset();
  endpoints_.emplace(std::map<std::string, std::string>{{"sde", fake_.url() + "/static-data"}});
  serve(1, test::full_sde_archive());
  sde_thread();
  EXPECT_EQ(status_text(), "SDE ready (build 1)");

  // A day later the site fails: the installed build stays, and the status line says why.
  now_ = T0 + 86400;
  fake_.on("GET", POINTER_PATH, test::FakeReply::text("busy", 503));
  // The day that passed makes a check due; without it the pointer wouldn't be read and the 503
  // wouldn't show.
  sde_thread();
  EXPECT_EQ(status_text(), "SDE ready (build 1). Update failed: HTTP 503 for " + sde_pointer_url());
}

TEST_F(SdeSync, ContactProblemComesFirst) {
  serve(1, test::full_sde_archive());
  ASSERT_NO_FATAL_FAILURE(install());
  for (const char* contact : {"unset", ""}) {
    apply_access_settings("", contact, std::string(DEFAULT_CALLBACK_URL));
    auto r = sync(true);
    // A contact problem is the call's own error, with no result at all, unlike a failed download,
    // which comes back in failure beside the build.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "EVE_CONTACT is unset. Open /access and save a contact email or URL.");
    EXPECT_TRUE(progress_.empty());
    sde_thread();
    EXPECT_EQ(status_text(), r.error());
  }
  // The pointer and archive requests of install() and none since.
  EXPECT_EQ(fake_.total(), 2);
}

TEST_F(SdeSync, ConcurrentSyncsCheckOnce) {
  fake_.on("GET", POINTER_PATH, test::FakeReply::text(pointer(1)));
  auto slow = zip_reply(archive_bytes(test::full_sde_archive()));
  // Holds the first sync in its download long enough for the second to start.
  slow.delay = std::chrono::milliseconds(300);
  fake_.on("GET", ARCHIVE_PATH_1, slow);
  std::optional<std::int64_t> first, second;
  std::thread a([&] { first = sync_sde(false, nullptr).value().build; });
  while (fake_.count("GET", POINTER_PATH) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Starts once the first sync has asked for the pointer. It has to wait for that sync and then
  // find checked_at fresh, which is how both report build 1 from one download.
  std::thread b([&] { second = sync_sde(false, nullptr).value().build; });
  a.join();
  b.join();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(fake_.count("GET", POINTER_PATH), 1);
  EXPECT_EQ(fake_.count("GET", ARCHIVE_PATH_1), 1);
}

}  // namespace
}  // namespace kestrin::core
