#include "platform/spawn.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/program_recorder.hpp"
#include "support/test_env.hpp"

namespace kestrin::platform {
namespace {

TEST(Spawn, ArgumentsReachTheProgramAsGivenWithoutAShell) {
  test::TempDir dir;
  test::ProgramRecorder rec(dir.path());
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
  for (int i = 0; i < 500 && std::filesystem::exists(stat); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(std::filesystem::exists(stat));
}

TEST(Spawn, MissingProgramIsAnError) {
  EXPECT_FALSE(spawn_detached({}));
  auto r = spawn_detached({"kestrin-no-such-program"});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("kestrin-no-such-program"), std::string::npos);
}

}  // namespace
}  // namespace kestrin::platform
