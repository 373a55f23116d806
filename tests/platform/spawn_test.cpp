/*
 * Checks how child programs are started: arguments arrive unchanged, finished children are reaped,
 * a missing program is an error, and secret variables stay out of a child's environment. The tests
 * start small programs or scripts that leave a trace in a temporary folder, then poll for it,
 * since a detached child gives nothing back directly. The environment test sends one script
 * through each way of starting a child and searches what it dumped.
 */
#include "platform/spawn.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "platform/clipboard.hpp"
#include "platform/env.hpp"
#include "platform/open_url.hpp"
#include "support/program_recorder.hpp"
#include "support/test_env.hpp"

namespace kestrin::platform {
namespace {

TEST(Spawn, ArgumentsReachTheProgramAsGivenWithoutAShell) {
  test::TempDir dir;
  test::ProgramRecorder rec(dir.path());
  // Each argument would change if a shell read it: the first would create the file "pwned", the
  // second would split at the space and the semicolon, the empty one would vanish and the quotes
  // would be taken as syntax.
  const std::vector<std::string> args = {"$(touch " + (dir / "pwned").string() + ")", "a b;c", "", "'\"*"};
  std::vector<std::string> argv = {rec.program().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  ASSERT_TRUE(spawn_detached(argv));
  auto runs = rec.wait_for_runs(1);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0], args);
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
}

TEST(Spawn, FinishedProcessIsReaped) {
  auto pid = spawn_detached({"true"});
  ASSERT_TRUE(pid) << pid.error();
  // A zombie keeps its /proc entry; a reaped process loses it.
  const auto stat = "/proc/" + std::to_string(*pid);
  // Polls for about five seconds at most (500 times 10 ms), as the child is reaped at some moment
  // after it ends.
  for (int i = 0; i < 500 && std::filesystem::exists(stat); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(std::filesystem::exists(stat));
}

TEST(Spawn, MissingProgramIsAnError) {
  // An empty argument list names no program and has to be refused as well.
  EXPECT_FALSE(spawn_detached({}));
  auto r = spawn_detached({"kestrin-no-such-program"});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("kestrin-no-such-program"), std::string::npos);
}

// Every way this program starts a child, each handing it the environment it sees.
TEST(Spawn, NoChildIsGivenTheProgramsSecrets) {
  test::TempDir dir;
  const auto script = dir / "dump-env.sh";
  // The child's whole environment, one file per run, complete when it appears.
  test::write_file(script, "#!/bin/sh\nenv > '" + dir.path().string() + "/.env.'$$\nmv '" + dir.path().string() +
                               "/.env.'$$ '" + dir.path().string() + "/env.'$$\n");
  ::chmod(script.c_str(), 0755);
  // The secret values share the start "secret-", so one search of the dump finds a leaked value
  // even under another variable's name.
  const test::ScopedEnv signing("KESTRIN_SIGNING_KEY", "secret-signing-key");
  const test::ScopedEnv app_secret("EVE_CLIENT_SECRET", "secret-app");
  const test::ScopedEnv token("EVE_REFRESH_TOKEN", "secret-refresh");
  const test::ScopedEnv plain("VARNHOLT_HOTKEYS", "kept");
  const test::ScopedEnv copier("VARNHOLT_CLIPBOARD", script.string());
  // This setting belongs to the whole process, so it is put back at the end of the test.
  set_open_url_program(script.string());

  struct Start {
    const char* how;
    std::function<bool()> run;
    std::string also;  // a line the child's environment must hold besides the plain ones
  };
  const Start starts[] = {
      {"spawn_detached", [&] { return spawn_detached({script.string()}).has_value(); }, ""},
      {"spawn_detached with variables",
       [&] {
         SpawnOptions options;
         // The signing key is also handed over on purpose: a secret name has to be dropped from
         // the caller's own variables, while WINEPREFIX has to arrive.
         options.env = {{"WINEPREFIX", "/prefix"}, {"KESTRIN_SIGNING_KEY", "secret-given"}};
         return spawn_detached({script.string()}, options).has_value();
       },
       "WINEPREFIX=/prefix"},
      {"open_url", [] { return open_url("http://127.0.0.1:9/").has_value(); }, ""},
      {"set_clipboard_text", [] { return set_clipboard_text("text"); }, ""},
  };
  for (const auto& start : starts) {
    SCOPED_TRACE(start.how);
    // Dumps of the previous start have to go first, or the loop below would read an old one and
    // pass without the new child. Unfinished dumps begin with ".env." and don't match.
    for (const auto& f : std::filesystem::directory_iterator(dir.path())) {
      if (f.path().filename().string().starts_with("env.")) std::filesystem::remove(f.path());
    }
    ASSERT_TRUE(start.run());
    std::string env;
    // Waits up to about five seconds. The script renames its dump when it is complete, so a file
    // found here is never half written.
    for (int i = 0; i < 500 && env.empty(); ++i) {
      for (const auto& f : std::filesystem::directory_iterator(dir.path())) {
        if (f.path().filename().string().starts_with("env.")) env = test::read_file(f.path());
      }
      if (env.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(env.empty());
    EXPECT_EQ(env.find("secret-"), std::string::npos) << env;
    for (const char* name : {"KESTRIN_SIGNING_KEY=", "EVE_CLIENT_SECRET=", "EVE_REFRESH_TOKEN="}) {
      EXPECT_EQ(env.find(name), std::string::npos) << name;
    }
    // The line breaks on both sides make this match a whole line, not part of a longer name or
    // value.
    EXPECT_NE(env.find("\nVARNHOLT_HOTKEYS=kept\n"), std::string::npos) << env;
    EXPECT_NE(env.find("PATH="), std::string::npos);
    if (!start.also.empty()) {
      EXPECT_NE(env.find(start.also), std::string::npos) << env;
    }
  }
  set_open_url_program(std::nullopt);
}

TEST(Spawn, SecretVariablesAreThisProgramsKeysSecretsAndTokens) {
  // Both ends of a name count. GITHUB_TOKEN ends like EVE_REFRESH_TOKEN but belongs to another
  // program, and EVE_CLIENT_ID begins like EVE_CLIENT_SECRET but holds no secret.
  const std::pair<const char*, bool> names[] = {
      {"KESTRIN_SIGNING_KEY", true},
      {"EVE_CLIENT_SECRET", true},
      {"EVE_REFRESH_TOKEN", true},
      {"KESTRIN_API_KEY", true},
      {"VARNHOLT_DB_PASSWORD", true},
      {"VARNHOLT_HOTKEYS", false},
      {"EVE_CONTACT", false},
      {"EVE_CLIENT_ID", false},
      {"VARNHOLT_HOME", false},
      {"GITHUB_TOKEN", false},
      {"PATH", false},
  };
  for (const auto& [name, secret] : names) EXPECT_EQ(is_secret_variable(name), secret) << name;
}

}  // namespace
}  // namespace kestrin::platform
