// The desktop program's window and start-up, as whole programs under a private X server.
#include <gtest/gtest.h>

#include <condition_variable>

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
  EXPECT_NE(r.out.find("window Varnholt 1440x900\n"), std::string::npos) << r.out;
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

}  // namespace
}  // namespace kestrin::app

#endif
