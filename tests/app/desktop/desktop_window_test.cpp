// The desktop program's window and start-up, as whole programs under a private X server.
#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <cstdio>
#include <optional>

#include "app/web/embedded.hpp"
#include "fakes/fake_server.hpp"
#include "platform/single_instance.hpp"
#include "support/program_recorder.hpp"
#include "support/test_env.hpp"
#include "support/xvfb.hpp"

#if defined(KESTRIN_VARNHOLT_PATH) && defined(KESTRIN_WINDOW_DRIVER_PATH)

namespace kestrin::app {
namespace {

TEST(VarnholtProgram, SecondStartEndsWithZeroWritesNothingAndRaisesTheFirst) {
  test::TempDir home;
  auto first = platform::claim_single_instance(home.path());
  ASSERT_TRUE(first && first->lock);
  std::mutex m;
  std::condition_variable cv;
  bool raised = false;
  first->lock->set_raise_handler([&] {
    std::lock_guard lock(m);
    raised = true;
    cv.notify_all();
  });
  auto r =
      test::run_program({KESTRIN_VARNHOLT_PATH}, {{"VARNHOLT_HOME", home.path().string()}, {"DISPLAY", std::nullopt}});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(std::filesystem::exists(home / "logs" / "app.log"));
  std::unique_lock lock(m);
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return raised; }));
}

TEST(MainWindow, ShowsTheDashboardAndSendsExternalLinksToTheBrowser) {
  KESTRIN_START_XVFB(xvfb);
  test::TempDir dir;
  test::FakeServer server;
  const std::string page =
      R"(<html><head><title>Varnholt</title></head><body><a id="out" href="https://www.eveonline.com/news" )"
      R"(target="_blank">news</a></body></html>)";
  auto html = [](std::string body) {
    auto r = test::FakeReply::text(std::move(body));
    r.content_type = "text/html";
    return r;
  };
  server.on("GET", "/", html(page));
  server.on("GET", "/previews", test::FakeReply::text("<html><body>previews</body></html>"));
  server.on("GET", "/market", test::FakeReply::text("<html><body>market</body></html>"));
  // xdg-open is a recorder here.
  test::ProgramRecorder browser(dir / "browser");
  std::filesystem::create_directories(dir / "bin");
  std::filesystem::create_symlink(browser.program(), dir / "bin" / "xdg-open");
  const std::string token(64, 'c');
  const std::string port = std::to_string(server.port());

  auto r = test::run_program({KESTRIN_WINDOW_DRIVER_PATH, port, token, (dir / "webview").string()},
                             {{"DISPLAY", xvfb->display()},
                              {"PATH", (dir / "bin").string() + ":" + test::ProgramRecorder::default_path()}},
                             "wait-load 1\n"
                             "window\n"
                             "js document.getElementById('out').click()\n"
                             "js window.open('http://127.0.0.1:" +
                                 port +
                                 "/market')\n"
                                 "windows 2\n"
                                 "post /previews\n"
                                 "wait-load 2\n"
                                 "quit\n",
                             120);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("loaded 1 http://127.0.0.1:" + port + "/?k=" + token + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("window Varnholt "), std::string::npos) << r.out;
  // The dashboard's own address opened a window of the view's own; the external one did not.
  EXPECT_NE(r.out.find("windows 2\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("loaded 2 http://127.0.0.1:" + port + "/previews\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("closed 0"), std::string::npos) << r.out;
  auto runs = browser.wait_for_runs(1);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0], std::vector<std::string>{"https://www.eveonline.com/news"});
  EXPECT_EQ(server.count("GET", "/"), 1);
  auto first = server.requests("GET", "/").at(0);
  EXPECT_EQ(first.param("k"), token);
  EXPECT_EQ(server.count("GET", "/market"), 1);
  // The view keeps its profile in the webview folder.
  EXPECT_TRUE(std::filesystem::exists(dir / "webview"));
}

// The window opens 1440 x 900 where that fits, else as large as the screen's work area (the
// screen less the panels a window manager announces) holds with room for a frame, and always
// inside that work area.
TEST(MainWindow, OpensWithinTheScreensWorkArea) {
  struct Case {
    const char* screen;
    std::optional<std::array<int, 4>> work_area;  // x, y, width, height; none: the whole screen
    std::array<int, 4> area;
    std::string size;  // the window's own, without a frame
  };
  const Case cases[] = {
      {"1920x1080x24", std::nullopt, {0, 0, 1920, 1080}, "1440x900"},
      {"1400x1000x24", std::nullopt, {0, 0, 1400, 1000}, "1384x900"},
      // A panel along the top, a dock down the left.
      {"1280x720x24", std::array{64, 27, 1216, 693}, {64, 27, 1216, 693}, "1200x645"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.screen);
    std::string why;
    auto xvfb = test::Xvfb::start(why, c.screen);
    if (!xvfb) {
      if (!test::Xvfb::installed()) GTEST_SKIP() << why;
      FAIL() << why;
    }
    if (c.work_area) {
      const auto [x, y, w, h] = *c.work_area;
      ASSERT_TRUE(xvfb->set_work_area(x, y, w, h, why)) << why;
    }
    test::TempDir dir;
    test::FakeServer server;
    server.on("GET", "/", test::FakeReply::text("<html><body>dashboard</body></html>"));
    auto r = test::run_program({KESTRIN_WINDOW_DRIVER_PATH, std::to_string(server.port()), std::string(64, 'c'),
                                (dir / "webview").string()},
                               {{"DISPLAY", xvfb->display()}}, "wait-load 1\nwindow\ngeometry\nquit\n", 120);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("window Varnholt " + c.size + "\n"), std::string::npos) << r.out;
    const auto at = r.out.find("geometry ");
    ASSERT_NE(at, std::string::npos) << r.out;
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_EQ(std::sscanf(r.out.c_str() + at, "geometry %d %d %d %d", &x, &y, &w, &h), 4) << r.out;
    const auto [ax, ay, aw, ah] = c.area;
    EXPECT_GE(x, ax) << r.out;
    EXPECT_GE(y, ay) << r.out;
    EXPECT_LE(x + w, ax + aw) << r.out;
    EXPECT_LE(y + h, ay + ah) << r.out;
  }
}

// The dashboard's drop-downs read in the window as in a browser: light text on the dark box, not
// on the light one of the desktop's theme (the view draws form controls with the toolkit's theme
// unless the page says otherwise).
TEST(MainWindow, DrawsTheDashboardsDropDownsReadably) {
  KESTRIN_START_XVFB(xvfb);
  test::TempDir dir;
  test::FakeServer server;
  auto css = embedded_asset("style.css");
  ASSERT_TRUE(css);
  auto reply = test::FakeReply::text(std::string(*css));
  reply.content_type = "text/css";
  server.on("GET", "/static/style.css", reply);
  auto page = test::FakeReply::text(
      R"(<!doctype html><html><head><link rel="stylesheet" href="/static/style.css"></head><body>)"
      R"(<aside class="inspector"><label>Layout <select id="layout"><option>One strip, moved as a whole</option>)"
      R"(<option>Separate, each one anywhere</option></select></label></aside></body></html>)");
  page.content_type = "text/html";
  server.on("GET", "/", page);
  auto r = test::run_program({KESTRIN_WINDOW_DRIVER_PATH, std::to_string(server.port()), std::string(64, 'c'),
                              (dir / "webview").string()},
                             {{"DISPLAY", xvfb->display()}}, "wait-load 1\ncontrast #layout\nquit\n", 120);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  const auto at = r.out.find("contrast ");
  ASSERT_NE(at, std::string::npos) << r.out;
  double ratio = 0;
  ASSERT_EQ(std::sscanf(r.out.c_str() + at, "contrast %lf", &ratio), 1) << r.out;
  EXPECT_GE(ratio, 4.5) << r.out;
}

}  // namespace
}  // namespace kestrin::app

#endif
