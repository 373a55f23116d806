// The real Varnholt program with its real dashboard server, under a private X server.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "support/dashboard.hpp"
#include "support/slow_refresh.hpp"
#include "support/test_env.hpp"
#include "support/xvfb.hpp"

#if defined(KESTRIN_VARNHOLT_PATH)

namespace kestrin::app {
namespace {
namespace fs = std::filesystem;

// How many colours a screenshot of the X server holds (0 when it can't be taken).
int screenshot_colours(const std::string& display, const fs::path& file) {
  auto shot = test::run_program({"/usr/bin/import", "-display", display, "-window", "root", file.string()}, {}, "", 30);
  if (shot.exit_code != 0) return 0;
  auto count = test::run_program({"/usr/bin/convert", file.string(), "-format", "%k", "info:"}, {}, "", 30);
  try {
    return count.exit_code == 0 ? std::stoi(count.out) : 0;
  } catch (...) {
    return 0;
  }
}

TEST(VarnholtProgram, ServesTheDashboardAndShowsItInTheWindow) {
  KESTRIN_START_XVFB(xvfb);
  if (!fs::exists("/usr/bin/import")) GTEST_SKIP() << "imagemagick (import) is not installed";
  test::TempDir home;
  const int port = test::free_port();
  const auto started = std::chrono::steady_clock::now();
  test::SpawnedProgram varnholt({KESTRIN_VARNHOLT_PATH}, {{"VARNHOLT_HOME", home.path().string()},
                                                          {"VARNHOLT_PORT", std::to_string(port)},
                                                          {"DISPLAY", xvfb->display()}});
  ASSERT_TRUE(test::wait_for_health(port, std::chrono::seconds(15)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
  EXPECT_NE(test::read_file(home / "logs" / "app.log")
                .find("Varnholt listening on http://127.0.0.1:" + std::to_string(port) + "/"),
            std::string::npos);

  // The window paints the dashboard: wait until the screen is more than a blank background.
  const fs::path shots = fs::path(KESTRIN_BINARY_DIR) / "desktop-shots";
  fs::create_directories(shots);
  const fs::path shot = shots / "varnholt-dashboard.png";
  int colours = 0;
  for (int i = 0; i < 60 && colours < 64; ++i) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    colours = screenshot_colours(xvfb->display(), shot);
  }
  EXPECT_GE(colours, 64) << "the screen stayed blank; see " << shot;
  varnholt.stop();
}

// SIGTERM (what `kestrin stop` sends) ends the desktop program in order: the token refresh under
// way, a background job's (EVE SSO answers it after 8 s), saves what SSO answered first, and the
// program exits with 0 and takes its pid file along.
TEST(VarnholtProgram, ASignalEndsItOnceTheRefreshUnderWayIsSaved) {
  KESTRIN_START_XVFB(xvfb);
  test::SlowRefreshHome f(std::chrono::seconds(8));
  auto env = f.env();
  env["DISPLAY"] = xvfb->display();
  test::SpawnedProgram varnholt({KESTRIN_VARNHOLT_PATH}, env);
  ASSERT_TRUE(test::wait_for_health(f.port(), std::chrono::seconds(15)));
  ASSERT_TRUE(fs::exists(f.pid_file()));
  ASSERT_TRUE(f.refresh_sent());  // a job asks for Ann's token within seconds of the start
  ::kill(varnholt.pid(), SIGTERM);
  EXPECT_EQ(varnholt.wait_exit(std::chrono::seconds(40)), 0);
  EXPECT_FALSE(fs::exists(f.pid_file()));
  f.expect_saved();
}

TEST(VarnholtProgram, APortTakenByAnotherProgramEndsWithCodeOne) {
  test::TempDir home;
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(holder, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);

  auto r = test::run_program(
      {KESTRIN_VARNHOLT_PATH},
      {{"VARNHOLT_HOME", home.path().string()}, {"VARNHOLT_PORT", std::to_string(port)}, {"DISPLAY", std::nullopt}}, "",
      60);
  ::close(holder);
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  const std::string log = test::read_file(home / "logs" / "app.log");
  // The failure is a bare line, without time, level or target.
  bool found = false;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    found = found || line.starts_with("dashboard server failed: Address already in use");
  }
  EXPECT_TRUE(found) << log;
}

}  // namespace
}  // namespace kestrin::app

#endif
