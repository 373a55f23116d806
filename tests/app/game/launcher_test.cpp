// The EVE launcher in a Wine prefix: finding, starting, the running check, Play, and the
// dashboard's launcher buttons.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>
#include <thread>

#include "app/game/launcher.hpp"
#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/user_db.hpp"
#include "platform/wine.hpp"
#include "support/dashboard.hpp"
#include "support/pilots.hpp"
#include "support/test_env.hpp"

namespace kestrin::app {
namespace {
namespace fs = std::filesystem;

// Makes a file that the launcher search can find. The folders come first, since an ofstream
// doesn't create them. The content is never run: the fake wine just records the path.
void touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "MZ";
}

// A file that can't be opened reads as an empty string, so a record that never came shows up as a
// failed comparison.
std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A process whose kernel name is eve-online.exe, as Wine shows the running launcher.
class FakeRunningLauncher {
 public:
  // Linux names a process after the file it executes, cut to 15 characters; "eve-online.exe" has
  // 14 and fits whole. Hence the copy of sleep under that name: changing argv[0] alone wouldn't
  // change the kernel name.
  explicit FakeRunningLauncher(const fs::path& dir) {
    const fs::path exe = dir / "eve-online.exe";
    fs::copy_file("/bin/sleep", exe, fs::copy_options::overwrite_existing);
    pid_ = ::fork();
    // The child does nothing but exec. If that fails it leaves through _exit, which skips the exit
    // handlers and buffered output it inherited from the test process.
    if (pid_ == 0) {
      ::execl(exe.c_str(), "eve-online.exe", "60", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Until exec has happened the child still carries the test's own name. The loop waits up to
    // 500 times 10 ms, 5 s, and then returns without an error, so a test that depends on the
    // launcher can assert it afterwards.
    for (int i = 0; i < 500 && !eve_launcher_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The wait matters as much as the kill: an unreaped child stays in the process table under its
  // name and could still be found by the running check.
  ~FakeRunningLauncher() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

// The running check sees every process of the machine: launcher tests of parallel test
// processes take turns.
class LauncherTestLock {
 public:
  LauncherTestLock() {
    // The lock file is left in place afterwards. If it were deleted, one process could hold the
    // old file and another a new one, both believing they had the lock.
    fd_ = ::open((fs::temp_directory_path() / "kestrin-launcher-tests.lock").c_str(), O_RDWR | O_CREAT, 0600);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  // Closing gives up the lock, but a forked child shares it through its copy of the descriptor.
  // The fake launcher is a local of the test body, so it is dead before the fixture gets here.
  ~LauncherTestLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_ = -1;
};

// The lock is the first member, so it is taken before the rest of the fixture is built and given
// up after the rest is gone. Tests add launcher files under the prefix; wine and its record live
// beside it in the same temporary folder.
class Launcher : public ::testing::Test {
 protected:
  LauncherTestLock lock;
  // The script writes to a .tmp file and renames it at the end. The record thus appears complete,
  // and wait_record can take its existence as the sign that it is ready.
  void SetUp() override {
    // The stand-in for wine writes where it ran, its prefix and its arguments.
    std::ofstream(wine) << "#!/bin/sh\n{ echo \"cwd=$PWD\"; echo \"prefix=$WINEPREFIX\"; for a in \"$@\"; do echo "
                           "\"arg=$a\"; done; } > \""
                        << record.string() << ".tmp\" && mv \"" << record.string() << ".tmp\" \"" << record.string()
                        << "\"\n";
    fs::permissions(wine, fs::perms::owner_all);
  }
  // The automation hook is global, and a test may set one that refers to its own local variables;
  // it must not outlive that test.
  void TearDown() override { set_launcher_automation({}); }

  fs::path launcher_dir(const std::string& user = "steamuser") {
    return prefix / "drive_c" / "users" / user / "AppData" / "Local" / "eve-online";
  }
  // Waits for the stand-in's record (it runs detached).
  std::string wait_record() {
    // Waits up to 1,000 times 10 ms, 10 s. It sleeps for real, because the ScopedSleeper below
    // replaces the waits of core and not those of the standard library.
    for (int i = 0; i < 1000 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return read_text(record);
  }

  // The paths below are built from dir and the environment from the paths, so these members have
  // to stay in this order.
  test::TempDir dir;
  fs::path prefix = dir / "prefix";
  fs::path wine = dir / "fake-wine";
  fs::path record = dir / "wine-run.txt";
  test::ScopedEnv prefix_env{"VARNHOLT_WINE_PREFIX", prefix.string()};
  test::ScopedEnv wine_env{"VARNHOLT_WINE", wine.string()};
  core::ScopedSleeper sleeper{[](std::chrono::milliseconds) {}};
};

TEST_F(Launcher, VersionKeysAndTheNewestFolder) {
  // A key is made of the runs of digits in the name. In the next line the first run is too big for
  // 64 bits and is dropped, and the x splits 2x7 into 2 and 7.
  EXPECT_EQ(launcher_version_key("app-1.10.3"), (std::vector<std::uint64_t>{1, 10, 3}));
  EXPECT_EQ(launcher_version_key("app-99999999999999999999999.2x7"), (std::vector<std::uint64_t>{2, 7}));
  // Compared as numbers, 10 is above 9; compared as text, 1.9.12 would come out newer than 1.10.3.
  EXPECT_TRUE(launcher_version_key("app-1.9.12") < launcher_version_key("app-1.10.3"));
  // When one key is the start of the other, the shorter one is the older.
  EXPECT_TRUE(launcher_version_key("app-1.9") < launcher_version_key("app-1.9.0"));

  const fs::path ld = launcher_dir();
  touch(ld / "eve-online.exe");
  // Without version folders, the program in the launcher folder itself is taken; once there are
  // some, as below, they go first.
  EXPECT_EQ(launcher_exe_in(ld), ld / "eve-online.exe");
  touch(ld / "app-1.9.12" / "eve-online.exe");
  touch(ld / "app-1.10.3" / "eve-online.exe");
  fs::create_directories(ld / "app-2.0.0");  // no launcher inside
  // A higher number, but the folder name doesn't start with app-, so it isn't considered.
  touch(ld / "old-3.0.0" / "eve-online.exe");
  EXPECT_EQ(launcher_exe_in(ld), ld / "app-1.10.3" / "eve-online.exe");
  auto found = find_eve_launcher();
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->prefix, prefix);
}

TEST_F(Launcher, StartsTheNewestThroughWineInItsFolder) {
  const fs::path ld = launcher_dir();
  touch(ld / "app-1.9.12" / "eve-online.exe");
  touch(ld / "app-1.10.3" / "eve-online.exe");
  // The message depends on whether a launcher runs. A real one on this machine would stop the test
  // here instead of giving a puzzling text below.
  ASSERT_FALSE(eve_launcher_running());
  test::TestDashboard dash;
  auto r = test::post_action(dash, "/launch", "", false);
  EXPECT_EQ(r.reply, nlohmann::json({{"ok", true}, {"message", "Launcher starting\u2026"}})) << r.body;
  const fs::path exe = ld / "app-1.10.3" / "eve-online.exe";
  // The whole record is compared: the working folder is the one holding the program, the prefix is
  // passed in the environment, and the program is followed by exactly one argument.
  EXPECT_EQ(wait_record(), "cwd=" + exe.parent_path().string() + "\nprefix=" + prefix.string() +
                               "\narg=" + exe.string() + "\narg=--force-renderer-accessibility\n");

  // Started again while one runs: the launcher is started and brought to the front.
  fs::remove(record);
  // The first record is gone by now, so wait_record below waits for the second start. The fake
  // program goes into the temporary folder outside the prefix, where the launcher search doesn't
  // look.
  FakeRunningLauncher running(dir.path());
  ASSERT_TRUE(eve_launcher_running());
  EXPECT_EQ(start_eve_launcher(), std::string("Launcher brought to the front."));
  EXPECT_NE(wait_record().find("arg=--force-renderer-accessibility"), std::string::npos);
}

TEST_F(Launcher, MissingPrefixOrProgram) {
  test::TestDashboard dash;
  // Nothing has been put under the prefix yet, so the search fails and names the place it looked
  // in.
  auto r = test::post_action(dash, "/launch", "", false);
  EXPECT_EQ(r.reply, nlohmann::json({{"ok", false}, {"message", "EVE launcher not found under " + prefix.string()}}));

  touch(launcher_dir() / "eve-online.exe");
  // This hides the fixture's setting until the test ends. The launcher can be found now, which
  // leaves the missing wine as the cause of the failure.
  test::ScopedEnv missing_wine("VARNHOLT_WINE", (dir / "no-such-wine").string());
  auto failed = start_eve_launcher();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("failed to start launcher: ")) << failed.error();
  // The fixture's fake wine wasn't used in place of the missing one.
  EXPECT_FALSE(fs::exists(record));
}

TEST(LauncherPrefixes, DefaultSearchAndSteam) {
  // Both variables are removed, so the defaults under HOME are tested whatever the machine has
  // set.
  test::ScopedEnv chosen("VARNHOLT_WINE_PREFIX", std::nullopt);
  test::ScopedEnv wineprefix("WINEPREFIX", std::nullopt);
  test::ScopedEnv home("HOME", "/home/pilot");
  EXPECT_EQ(platform::wine_prefixes(),
            (std::vector<fs::path>{"/home/pilot/.wine", "/home/pilot/.steam/steam/steamapps/compatdata/8500/pfx",
                                   "/home/pilot/.local/share/Steam/steamapps/compatdata/8500/pfx"}));
  test::ScopedEnv own("WINEPREFIX", "/games/eve");
  // A WINEPREFIX goes ahead of the default places.
  EXPECT_EQ(platform::wine_prefixes().front(), fs::path("/games/eve"));
  test::ScopedEnv steam("VARNHOLT_STEAM", "/usr/games/steam");
  const fs::path pfx = "/home/pilot/.steam/steam/steamapps/compatdata/8500/pfx";
  EXPECT_TRUE(platform::is_steam_prefix(pfx));
  // With a trailing slash the last component of a filesystem path is empty, so a check of the name
  // alone would miss pfx here.
  EXPECT_TRUE(platform::is_steam_prefix(pfx.string() + "/"));
  EXPECT_FALSE(platform::is_steam_prefix("/home/pilot/.wine"));
  // A folder called pfx isn't enough; the Steam path around it counts.
  EXPECT_FALSE(platform::is_steam_prefix("/home/pilot/pfx"));
  // For a Steam prefix the program's path isn't passed on: Steam starts the game by its app id.
  // For another prefix, as below, the program follows as the second word of the command.
  EXPECT_EQ(launcher_command({pfx, pfx / "drive_c/x/eve-online.exe"}),
            (std::vector<std::string>{"/usr/games/steam", "-applaunch", "8500", "--force-renderer-accessibility"}));
  EXPECT_EQ(launcher_command({"/games/eve", "/games/eve/drive_c/x/eve-online.exe"}).at(1),
            "/games/eve/drive_c/x/eve-online.exe");
}

TEST_F(Launcher, PlayWithoutAutomationSaysSo) {
  test::store_pilots({test::pilot(1, "Ann Bee", {}, "Main", true), test::pilot(2, "Cid", {}, "Alt")});
  touch(launcher_dir() / "eve-online.exe");
  FakeRunningLauncher running(dir.path());
  test::TestDashboard dash;
  auto r = test::post_action(dash, "/launch/account", "account=Main");
  EXPECT_EQ(r.reply, nlohmann::json({{"ok", false},
                                     {"message",
                                      "Launcher automation failed: the system can't press the launcher's "
                                      "buttons; press Play in the launcher"}}))
      << r.body;
  // An account without pilots is turned down with its own message, before the missing automation
  // comes up.
  auto none = test::post_action(dash, "/launch/account", "account=Nobody");
  EXPECT_EQ(none.reply, nlohmann::json({{"ok", false}, {"message", "No characters on that account."}}));
  EXPECT_EQ(test::post_action(dash, "/launch/account", "").status, 422);

  test::store_pilots({});
  auto all = test::post_action(dash, "/launch/all", "", false);
  // With no accounts there is nothing that could fail, so playing all of them counts as ok.
  EXPECT_EQ(all.reply, nlohmann::json({{"ok", true}, {"message", ""}}));
}

TEST_F(Launcher, AutomationAnswersBecomeMessages) {
  // No launcher names learnt before (the program's home is shared by its tests).
  ASSERT_TRUE(core::set_setting(core::config_user_db_path(), "launcher_account_names", nlohmann::json::object()));
  // Ann and Cid share the account Main, so one play call has to offer both names; Dee has no
  // account and is listed as Unassigned.
  test::store_pilots(
      {test::pilot(1, "Ann Bee", {}, "Main", true), test::pilot(2, "Cid", {}, "Main"), test::pilot(3, "Dee", {}, "")});
  FakeRunningLauncher running(dir.path());
  nlohmann::json answer;
  std::vector<std::vector<std::string>> asked;
  set_launcher_automation([&](std::string_view action, const std::vector<std::string>& names) {
    EXPECT_EQ(action, "play");
    asked.push_back(names);
    return answer;
  });
  struct Case {
    nlohmann::json answer;
    PlayResult result;
  };
  // A status of launched or running is a success. Known errors have a text of their own; an
  // unknown one such as bad_action is shown as it came, and script_failed shows its detail instead
  // of the code.
  const std::vector<Case> cases = {
      {{{"status", "launched"}, {"card", "Ann Bee Omega"}}, {true, "Starting the game client\u2026"}},
      {{{"status", "running"}}, {true, "Already running."}},
      {{{"status", "not_ready"}, {"button", "UPDATE"}},
       {false, "Launcher isn't ready to play this account (it says: UPDATE)."}},
      {{{"error", "not_running"}}, {false, "The EVE launcher isn't running. Click Launch EVE first."}},
      {{{"error", "play_button_not_found"}},
       {false, "Couldn't find the launcher's Play button (a launcher update may have moved it)."}},
      {{{"error", "account_not_in_launcher"}},
       {false,
        "This account isn't added to the EVE launcher yet. In the launcher click ADD ACCOUNT and sign in "
        "once; after that this button works."}},
      {{{"error", "script_failed"}, {"detail", "boom"}}, {false, "Launcher automation failed: boom"}},
      {{{"error", "bad_action"}}, {false, "Launcher automation failed: bad_action"}},
  };
  for (const auto& c : cases) {
    answer = c.answer;
    EXPECT_EQ(play_account("Main"), c.result) << c.answer.dump();
  }
  // The first answer's card taught the launcher name of the account; later calls look for it too.
  EXPECT_EQ(asked.front(), (std::vector<std::string>{"Ann Bee", "Cid"}));
  EXPECT_EQ(asked.back(), (std::vector<std::string>{"Ann Bee", "Cid", "Omega"}));
  // Two levels: the outer one says that the read worked, the inner one that the setting exists.
  // Both are checked before the double dereference.
  auto stored = core::get_setting(core::config_user_db_path(), "launcher_account_names");
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(**stored, nlohmann::json({{"Main", "Omega"}}));

  // Every account in turn: Main first (list order), then the unassigned pilot.
  answer = {{"status", "running"}};
  // Both accounts get the same answer here; their messages are joined into one line, each behind
  // its account's name.
  auto all = play_all_accounts();
  EXPECT_TRUE(all.ok);
  EXPECT_EQ(all.message, "Main: Already running. \u00b7 Unassigned: Already running.");
}

}  // namespace
}  // namespace kestrin::app
