#include "platform/open_url.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/child_process.hpp"
#include "support/test_env.hpp"

namespace kestrin::platform {
namespace {

struct ProgramGuard {
  explicit ProgramGuard(std::optional<std::string> p) { set_open_url_program(std::move(p)); }
  ~ProgramGuard() { set_open_url_program(std::nullopt); }
};

std::string wait_for_file(const std::filesystem::path& path) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    if (std::filesystem::exists(path.string() + ".done", ec)) return test::read_file(path);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "(never written)";
}

TEST(OpenUrl, PassesTheAddressAsOneArgumentWithoutAShell) {
  test::TempDir dir;
  auto out = dir / "args.txt";
  auto script = dir / "opener.sh";
  test::write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + out.string() + "'\ntouch '" + out.string() +
                               ".done'\n");
  ::chmod(script.c_str(), 0755);
  ProgramGuard guard(script.string());

  // Shell syntax in the address stays inert text.
  const std::string address = "https://example.invalid/a b?x=1&y=$(touch pwned);`id`|cat";
  ASSERT_TRUE(open_url(address).has_value());
  EXPECT_EQ(wait_for_file(out), "1\n" + address + "\n");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "pwned"));
}

// Blocks SIGTERM and SIGINT in its thread, opens the folder given with the opener given, and
// answers the opener's line of blocked signals.
const test::ChildRoleEntry blocked_opener{
    "open-url-blocked", [](const nlohmann::json& a) {
      const std::filesystem::path into = a.at("into").get<std::string>();
      sigset_t stop;
      sigemptyset(&stop);
      sigaddset(&stop, SIGTERM);
      sigaddset(&stop, SIGINT);
      ::pthread_sigmask(SIG_BLOCK, &stop, nullptr);
      set_open_url_program(a.at("script").get<std::string>());
      if (!open_url(into.string())) return std::string("not started");
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (!std::filesystem::exists(into / "opener") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      const std::string status = test::read_file(into / "status");
      const auto at = status.find("SigBlk:");
      return at == std::string::npos ? "no mask in: " + status : status.substr(at, status.find('\n', at) - at);
    }};

TEST(OpenUrl, TheBrowserStartsWithNoBlockedSignals) {
  test::TempDir dir;
  // No shell between (a shell clears the mask itself): env runs cp, which copies its own
  // /proc status, then the script, into the folder given as the address.
  auto script = dir / "opener";
  auto into = dir / "into";
  std::filesystem::create_directories(into);
  test::write_file(script, "#!/usr/bin/env -S cp /proc/self/status\n");
  ::chmod(script.c_str(), 0755);
  // In a child, since the opener inherits what the calling thread blocks.
  const std::string mask =
      test::run_in_child("open-url-blocked", {{"script", script.string()}, {"into", into.string()}});
  EXPECT_EQ(mask, "SigBlk:\t0000000000000000");
}

TEST(OpenUrl, ProgramLookupAndMissingProgram) {
  {
    test::ScopedEnv env("VARNHOLT_OPEN_URL", std::nullopt);
    EXPECT_EQ(open_url_program(), "xdg-open");
  }
  {
    test::ScopedEnv env("VARNHOLT_OPEN_URL", "my-opener");
    EXPECT_EQ(open_url_program(), "my-opener");
    ProgramGuard guard("other-opener");
    EXPECT_EQ(open_url_program(), "other-opener");
  }
  ProgramGuard guard("/nonexistent/opener-program");
  auto r = open_url("https://example.invalid/");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Couldn't open the page in your browser (2).");
}

}  // namespace
}  // namespace kestrin::platform
