#include "app/previews/previews.hpp"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <csignal>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/desktop/client_windows.hpp"
#include "app/previews/preview_thread.hpp"
#include "core/config.hpp"
#include "core/user_db.hpp"
#include "platform/process.hpp"
#include "support/dashboard.hpp"
#include "support/pilots.hpp"
#include "support/test_env.hpp"
#include "support/xvfb.hpp"

// Xlib last: its macros would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern char** environ;

namespace kestrin::app {
namespace {

using json = nlohmann::json;

void reset_settings() { ASSERT_TRUE(store_preview_settings(Settings{})); }

json post(test::TestDashboard& dash, const std::string& path, const std::string& body) {
  auto reply =
      dash.send("POST", path,
                {"Origin: http://" + dash.host(), dash.cookie(), "Content-Type: application/x-www-form-urlencoded"},
                body);
  EXPECT_EQ(reply.status, 200) << path << ": " << reply.body;
  return json::parse(reply.body, nullptr, false);
}

TEST(PreviewActions, WithoutAPreviewThread) {
  reset_settings();
  ASSERT_EQ(PREVIEW_THREAD_ID.load(), 0u);
  test::TestDashboard dash;
  const json refused = {{"ok", false}, {"message", "Previews only run in the desktop app."}};
  EXPECT_EQ(post(dash, "/previews/arrange", "monitor=1"), refused);
  EXPECT_EQ(post(dash, "/previews/reset", ""), refused);
  EXPECT_TRUE(PREVIEW_COMMANDS.copy().empty());

  EXPECT_EQ(post(dash, "/previews/settings", "enabled=+on+&width=%2B700&layout=free&next_key=&prev_key=Ctrl%2BF6"),
            (json{{"ok", true}, {"message", "Saved. Previews run in the desktop app."}}));
  auto s = load_preview_settings();
  EXPECT_EQ(s.width, 640);
  EXPECT_TRUE(s.enabled);
  EXPECT_FALSE(s.focus_on_open);  // a missing check box is off
  EXPECT_EQ(s.layout, "free");
  EXPECT_EQ(s.next_key, "");

  // A refused key stores nothing.
  EXPECT_EQ(
      post(dash, "/previews/settings", "enabled=on&width=50&next_key=Ctrl%2B&key%3AAnn=Alt%2BWin"),
      (json{{"ok", false}, {"message", "Not a key combination: Ctrl+, Alt+Win (try Ctrl+Alt+F5 or Ctrl+Shift+1)."}}));
  EXPECT_EQ(load_preview_settings().width, 640);
  post(dash, "/previews/settings",
       "enabled=on&width=50&key%3AAnn=Ctrl%2B1&key%3ABob=+&key%3ACy=Alt%2B2&key%3ACy=Alt%2B3");
  s = load_preview_settings();
  EXPECT_EQ(s.width, 160);
  EXPECT_EQ(s.keys, (std::map<std::string, std::string>{{"Ann", "Ctrl+1"}, {"Cy", "Alt+3"}}));
  // The form carries the keys of running clients only: the others stay; a blank one goes.
  post(dash, "/previews/settings", "width=wide");
  s = load_preview_settings();
  EXPECT_EQ(s.width, 160);
  EXPECT_FALSE(s.enabled);
  EXPECT_EQ(s.keys, (std::map<std::string, std::string>{{"Ann", "Ctrl+1"}, {"Cy", "Alt+3"}}));
  post(dash, "/previews/settings", "key%3AAnn=+&key%3ADee=Alt%2B4");
  EXPECT_EQ(load_preview_settings().keys, (std::map<std::string, std::string>{{"Cy", "Alt+3"}, {"Dee", "Alt+4"}}));

  // Show / hide: only "0" hides; hiding twice keeps one entry.
  EXPECT_EQ(post(dash, "/previews/show", "key=client+7&show=0"), (json{{"ok", true}, {"message", "Saved."}}));
  post(dash, "/previews/show", "key=client+7&show=0");
  EXPECT_EQ(load_preview_settings().hidden, std::vector<std::string>{"client 7"});
  post(dash, "/previews/show", "key=client+7&show=false");
  EXPECT_TRUE(load_preview_settings().hidden.empty());
  EXPECT_EQ(post(dash, "/previews/order", "names=%0A"), (json{{"ok", true}, {"message", "Order saved."}}));
  EXPECT_EQ(post(dash, "/previews/focus", "name=+"),
            (json{{"ok", false}, {"message", "That pilot's client is not open."}}));

  auto open = dash.send("GET", "/previews/open?name=Nobody", {dash.cookie()});
  EXPECT_EQ(open.status, 303);
  EXPECT_EQ(open.header("location"), "/previews");

  // Without a display no client can be looked for: which run isn't known, and no pilot is
  // said to be logged out.
  test::ScopedEnv no_display("DISPLAY", std::nullopt);
  auto page = render_previews_page("");
  EXPECT_NE(page.find("<tr><td colspan=\"9\" class=\"muted\">Which EVE clients run isn't known: there is no X "
                      "display to look at (DISPLAY is unset).</td></tr>"),
            std::string::npos)
      << page;
  EXPECT_EQ(page.find("No EVE client is running."), std::string::npos);
  EXPECT_EQ(page.find("Not logged in"), std::string::npos);
  EXPECT_NE(page.find("Thumbnails only run in the desktop app"), std::string::npos);
  reset_settings();
}

// The help and the script come from the built-in files, joined to the page without a gap.
TEST(PreviewActions, PageCarriesItsBuiltInHelpAndScript) {
  const std::string page = render_previews_page("");
  EXPECT_NE(page.find("Forget positions</button></section><section><h3>Using them</h3><dl class=\"help\">"),
            std::string::npos);
  EXPECT_NE(page.find("nothing is ever sent to the game.</p></section></aside></div><script>\n(() => {\n"),
            std::string::npos);
  EXPECT_TRUE(page.ends_with("say(await post('/previews/reset', {}));\n    });\n  }\n})();\n</script>"));
}

TEST(PreviewActions, KestrinServeHasNoPreviewThread) {
  test::TempDir home;
  const int port = test::free_port();
  test::SpawnedProgram serve({test::kestrin_bin(), "serve"},
                             {{"VARNHOLT_HOME", home.path().string()}, {"VARNHOLT_PORT", std::to_string(port)}});
  const std::string out = serve.read_stdout_lines(2);
  auto k = out.find("?k=");
  ASSERT_NE(k, std::string::npos) << out;
  const std::string token = out.substr(k + 3, 64);
  ASSERT_TRUE(test::wait_for_health(port));
  auto post_raw = [&](const std::string& path, const std::string& body) {
    const std::string host = "127.0.0.1:" + std::to_string(port);
    auto reply = test::raw_request(port, "POST " + path + " HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
                                             "\r\nCookie: kestrin_token=" + token +
                                             "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    return json::parse(reply.body, nullptr, false);
  };
  const json refused = {{"ok", false}, {"message", "Previews only run in the desktop app."}};
  EXPECT_EQ(post_raw("/previews/arrange", "monitor=2"), refused);
  EXPECT_EQ(post_raw("/previews/reset", ""), refused);
  EXPECT_EQ(post_raw("/previews/settings", "enabled=on&width=%2B700"),
            (json{{"ok", true}, {"message", "Saved. Previews run in the desktop app."}}));
}

TEST(PreviewLabels, PassPublishesOrderAndLabels) {
  reset_settings();
  std::filesystem::remove(core::config().characters_path);  // other tests of this program store pilots
  set_live_label_source([](const std::string& name) {
    return LiveLabel{0.9, "Jita", name == "Ann" ? "Tayra" : "", name == "Bob" ? "log in again" : ""};
  });
  PREVIEW_CLIENT_NAMES.replace({"Ann", "Bob", "Ann"});
  PREVIEW_LABELS.replace(std::nullopt);
  {
    std::jthread labels([](std::stop_token stop) { run_preview_labels(stop); });
    for (int i = 0; i < 200 && !PREVIEW_LABELS.copy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto labels = PREVIEW_LABELS.copy();
  ASSERT_TRUE(labels);
  EXPECT_EQ(labels->size(), 2u);
  EXPECT_EQ(labels->at("Ann"), (LiveLabel{0.9, "Jita", "Tayra", ""}));
  EXPECT_EQ(labels->at("Bob").warning, "log in again");
  ASSERT_TRUE(PREVIEW_ORDER.copy());  // no stored characters: an empty order
  EXPECT_TRUE(PREVIEW_ORDER.copy()->empty());
  set_live_label_source({});
  PREVIEW_CLIENT_NAMES.replace({});
}

// A waiting process whose argument vector names the game's program.
class FakeClientProcess {
 public:
  FakeClientProcess() {
    std::vector<std::string> argv = {"C:\\EVE\\bin64\\exefile.exe", "60"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (::posix_spawn(&pid_, "/bin/sleep", nullptr, nullptr, args.data(), environ) != 0) pid_ = -1;
    for (int i = 0; i < 500 && pid_ > 0; ++i) {
      auto a = platform::process_command_line(pid());
      if (a && !a->empty() && (*a)[0].ends_with("exefile.exe")) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  ~FakeClientProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }

 private:
  pid_t pid_ = -1;
};

struct Geometry {
  int x = 0, y = 0, w = 0, h = 0;
  bool mapped = false;
};

class PreviewThreadX : public ::testing::Test {
 protected:
  // Further X server arguments.
  virtual std::vector<std::string> server_options() const { return {}; }
  void SetUp() override {
    xvfb_ = test::Xvfb::start(why_, "1280x800x24", server_options());
    if (!xvfb_) {
      if (!test::Xvfb::installed()) GTEST_SKIP() << why_;
      FAIL() << why_;
    }
    display_env_ = std::make_unique<test::ScopedEnv>("DISPLAY", xvfb_->display());
    x_ = XOpenDisplay(xvfb_->display().c_str());
    ASSERT_NE(x_, nullptr);
    clear_client_process_cache();
    reset_settings();
    PREVIEW_COMMANDS.replace({});
  }
  void TearDown() override {
    thread_ = {};
    if (x_) XCloseDisplay(x_);
    reset_settings();
  }

  Window make_client(const std::string& title, std::uint32_t pid, unsigned long colour, int x) {
    Window w = XCreateSimpleWindow(x_, DefaultRootWindow(x_), x, 300, 320, 180, 0, 0, colour);
    set_title(w, title);
    long p = pid;
    XChangeProperty(x_, w, XInternAtom(x_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&p), 1);
    XMapWindow(x_, w);
    XSync(x_, False);
    colours_[w] = colour;
    return w;
  }
  void set_title(Window w, const std::string& title) {
    XChangeProperty(x_, w, XInternAtom(x_, "_NET_WM_NAME", False), XInternAtom(x_, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
    XSync(x_, False);
  }
  // The game draws: its windows are filled with their colour again and again.
  void draw_clients() {
    for (auto [w, colour] : colours_) {
      GC gc = XCreateGC(x_, w, 0, nullptr);
      XSetForeground(x_, gc, colour);
      XFillRectangle(x_, w, gc, 0, 0, 320, 180);
      XFreeGC(x_, gc);
    }
    XSync(x_, False);
  }
  void start_thread() {
    thread_ = std::jthread([d = xvfb_->display()](std::stop_token stop) { run_previews_thread(d, stop); });
    ASSERT_TRUE(wait_for([] { return PREVIEW_THREAD_ID.load() != 0; }));
  }
  bool wait_for(const std::function<bool()>& done, int ms = 8000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
      draw_clients();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    return done();
  }
  // The override-redirect window titled so, if any.
  std::optional<Window> find_window(const std::string& title) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    std::optional<Window> out;
    if (!XQueryTree(x_, DefaultRootWindow(x_), &root, &parent, &children, &n)) return out;
    for (unsigned i = 0; i < n; ++i) {
      char* name = nullptr;
      if (XFetchName(x_, children[i], &name) && name) {
        if (title == name) out = children[i];
        XFree(name);
      }
    }
    if (children) XFree(children);
    return out;
  }
  Geometry geometry(Window w) {
    XWindowAttributes a;
    Geometry g;
    if (XGetWindowAttributes(x_, w, &a)) g = {a.x, a.y, a.width, a.height, a.map_state == IsViewable};
    return g;
  }
  unsigned long pixel(Window w, int x, int y) {
    XImage* img = XGetImage(x_, w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return 0xdeadbeef;
    unsigned long p = XGetPixel(img, 0, 0) & 0xffffff;
    XDestroyImage(img);
    return p;
  }
  std::vector<std::string> labels() {
    std::vector<std::string> out;
    for (const auto& s : PREVIEW_CLIENT_STATE.copy()) out.push_back(s.label + (s.visible ? "" : " (hidden)"));
    return out;
  }

  std::string why_;
  std::unique_ptr<test::Xvfb> xvfb_;
  std::unique_ptr<test::ScopedEnv> display_env_;
  Display* x_ = nullptr;
  std::map<Window, unsigned long> colours_;
  FakeClientProcess ann_process_;
  FakeClientProcess select_process_;
  std::jthread thread_;
};

TEST_F(PreviewThreadX, StripShowsTheClientsAndFollowsTitlesAndSettings) {
  // With a display and no client yet, none runs; the way to start one is what the strip above
  // offers: an account's Play once there are pilots, + Account before.
  std::filesystem::remove(core::config().characters_path);  // other tests of this program store pilots
  EXPECT_NE(render_previews_page("").find("<td colspan=\"9\" class=\"muted\">No EVE client is running. Add a "
                                          "character with + Account above, then press Play beside its account.</td>"),
            std::string::npos);
  test::store_pilots({test::pilot(7, "Ann Bee", {}, "first")});
  EXPECT_NE(render_previews_page("").find("<td colspan=\"9\" class=\"muted\">No EVE client is running. Start one "
                                          "with Play in the pilot strip above.</td>"),
            std::string::npos);
  std::filesystem::remove(core::config().characters_path);
  Window ann = make_client("EVE - Ann Bee", ann_process_.pid(), 0xff0000, 0);
  make_client("EVE", select_process_.pid(), 0x0000ff, 400);
  start_thread();
  const std::string select_label = "client " + std::to_string(select_process_.pid());

  // One strip at the top-right of the 1280 x 800 screen, a column of two 300 x 189 tiles.
  std::optional<Window> strip;
  ASSERT_TRUE(wait_for([&] {
    strip = find_window("EVE client previews");
    return strip && geometry(*strip).mapped && geometry(*strip).h == 380 && labels().size() == 2;
  })) << ::testing::PrintToString(labels());
  auto g = geometry(*strip);
  EXPECT_EQ(g.x, 1280 - 300 - 8);
  EXPECT_EQ(g.y, 8);
  EXPECT_EQ(g.w, 300);
  EXPECT_EQ(labels(), (std::vector<std::string>{"Ann Bee", select_label}));
  // The tiles show the clients' images: Ann's red above, the character selection's blue below.
  EXPECT_TRUE(wait_for([&] {
    return pixel(*strip, 150, 21 + 80) == 0xff0000 && pixel(*strip, 150, 191 + 21 + 80) == 0x0000ff;
  })) << std::hex
      << pixel(*strip, 150, 101) << " " << pixel(*strip, 150, 292);
  // The frame around an unhighlighted tile and the label band's background.
  EXPECT_EQ(pixel(*strip, 0, 100), 0x23344au);
  EXPECT_EQ(pixel(*strip, 290, 10), 0x0a1018u);

  auto page = render_previews_page("");
  EXPECT_NE(page.find("Character select"), std::string::npos);
  EXPECT_NE(page.find("2 clients running · one strip, always on top"), std::string::npos) << page;

  // A title change: the pilot logs in; the tile follows.
  set_title(ann, "EVE - Cat Dee");
  EXPECT_TRUE(wait_for([&] {
    return labels() == std::vector<std::string>{select_label, "Cat Dee"} ||
           labels() == std::vector<std::string>{"Cat Dee", select_label};
  })) << ::testing::PrintToString(labels());

  // Hidden in the settings: out of the strip, which shrinks to one tile; shown again.
  ASSERT_TRUE(set_preview_shown(select_label, false));
  EXPECT_TRUE(wait_for([&] { return geometry(*strip).h == 189; })) << geometry(*strip).h;
  EXPECT_TRUE(wait_for([&] { return pixel(*strip, 150, 101) == 0xff0000; }));
  ASSERT_TRUE(set_preview_shown(select_label, true));
  EXPECT_TRUE(wait_for([&] { return geometry(*strip).h == 380; }));

  // Switched off: no window at all.
  auto [ok, message] = save_previews_settings({{"width", "300"}});
  EXPECT_TRUE(ok);
  EXPECT_EQ(message, "Saved.");
  EXPECT_TRUE(wait_for([&] { return !find_window("EVE client previews"); }));
  EXPECT_TRUE(PREVIEW_CLIENT_STATE.copy().empty());
  EXPECT_NE(render_previews_page("").find("Previews are switched off."), std::string::npos);
}

TEST_F(PreviewThreadX, TilesArePaintedWhenTheirClientChangesAndNotWhileNothingDoes) {
  Window ann = make_client("EVE - Ann Bee", ann_process_.pid(), 0xff0000, 0);
  make_client("EVE", select_process_.pid(), 0x0000ff, 400);
  const std::string select_label = "client " + std::to_string(select_process_.pid());
  start_thread();
  std::optional<Window> strip;
  ASSERT_TRUE(wait_for([&] {
    strip = find_window("EVE client previews");
    return strip && geometry(*strip).mapped && pixel(*strip, 150, 101) == 0xff0000 &&
           pixel(*strip, 150, 292) == 0x0000ff;
  }));
  // From here on the clients draw nothing unless told.
  auto paints = [&] {
    auto all = PREVIEW_TILE_PAINTS.copy();
    return std::pair{all["Ann Bee"], all[select_label]};
  };
  auto settle = [&] {
    auto before = paints();
    for (int i = 0; i < 40; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      auto now = paints();
      if (now == before) return now;
      before = now;
    }
    return before;
  };
  auto quiet = settle();
  // Longer than a label refresh and a client scan: still nothing painted.
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
  EXPECT_EQ(paints(), quiet);

  // Ann's game draws green: only her tile is painted again, and shows it.
  GC gc = XCreateGC(x_, ann, 0, nullptr);
  XSetForeground(x_, gc, 0x00ff00);
  XFillRectangle(x_, ann, gc, 0, 0, 320, 180);
  XFreeGC(x_, gc);
  XSync(x_, False);
  for (int i = 0; i < 200 && pixel(*strip, 150, 101) != 0x00ff00; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(pixel(*strip, 150, 101), 0x00ff00u);
  EXPECT_EQ(pixel(*strip, 150, 292), 0x0000ffu);
  auto after = settle();
  EXPECT_GT(after.first, quiet.first);
  EXPECT_EQ(after.second, quiet.second);

  // A new label line is painted although the image stays the same.
  PREVIEW_LABELS.replace(std::map<std::string, LiveLabel>{{"Ann Bee", LiveLabel{0.9, "Jita", "", ""}}});
  for (int i = 0; i < 200 && paints().first == after.first; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GT(paints().first, after.first);
  EXPECT_EQ(paints().second, after.second);
  PREVIEW_LABELS.replace(std::nullopt);
}

// An X server that can't tell when a client's image changes.
class PreviewThreadWithoutDamage : public PreviewThreadX {
 protected:
  std::vector<std::string> server_options() const override { return {"-extension", "DAMAGE"}; }
};

TEST_F(PreviewThreadWithoutDamage, TilesArePaintedOnATimer) {
  make_client("EVE - Ann Bee", ann_process_.pid(), 0xff0000, 0);
  make_client("EVE", select_process_.pid(), 0x0000ff, 400);
  const std::string select_label = "client " + std::to_string(select_process_.pid());
  start_thread();
  std::optional<Window> strip;
  ASSERT_TRUE(wait_for([&] {
    strip = find_window("EVE client previews");
    return strip && geometry(*strip).mapped && pixel(*strip, 150, 101) == 0xff0000 &&
           pixel(*strip, 150, 292) == 0x0000ff;
  }));
  // Nothing draws, and both tiles keep being painted.
  auto before = PREVIEW_TILE_PAINTS.copy();
  auto grew = [&] {
    auto now = PREVIEW_TILE_PAINTS.copy();
    return now["Ann Bee"] >= before["Ann Bee"] + 5 && now[select_label] >= before[select_label] + 5;
  };
  for (int i = 0; i < 200 && !grew(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(grew());
}

TEST_F(PreviewThreadX, FreeLayoutPlacesWindowsAndRemembersHidden) {
  Settings s;
  s.layout = "free";
  s.width = 320;
  ASSERT_TRUE(store_preview_settings(s));
  make_client("EVE - Ann Bee", ann_process_.pid(), 0x00ff00, 0);
  make_client("EVE", select_process_.pid(), 0xffff00, 400);
  start_thread();
  std::optional<Window> a, b;
  ASSERT_TRUE(wait_for([&] {
    a = find_window("Preview: Ann Bee");
    b = find_window("Preview: Character select");
    return a && b && geometry(*a).mapped && geometry(*b).mapped;
  }));
  // 320 x 201 tiles: the first at the top-right corner, the next one below it.
  auto ga = geometry(*a), gb = geometry(*b);
  EXPECT_EQ((std::vector<int>{ga.x, ga.y, ga.w, ga.h}), (std::vector<int>{1280 - 320 - 8, 8, 320, 201}));
  EXPECT_EQ((std::vector<int>{gb.x, gb.y}), (std::vector<int>{1280 - 320 - 8, 8 + 201 + 8}));
  EXPECT_TRUE(wait_for([&] { return pixel(*a, 160, 110) == 0x00ff00 && pixel(*b, 160, 110) == 0xffff00; }));

  ASSERT_TRUE(set_preview_shown("Ann Bee", false));
  EXPECT_TRUE(wait_for([&] { return !geometry(*a).mapped; }));
  EXPECT_TRUE(geometry(*b).mapped);

  // Line-up on screen 1: a grid from the top-left of the work area, saved per label.
  send_preview_command(PREVIEW_CMD_ARRANGE, 1);
  EXPECT_TRUE(wait_for([&] { return geometry(*a).x == 8 && geometry(*b).x == 8 + 320 + 8; }));
  EXPECT_TRUE(wait_for([&] { return load_preview_settings().pos.contains("Ann Bee"); }));
}

TEST_F(PreviewThreadX, AHeldCycleKeySwitchesOncePerPress) {
  FakeClientProcess bo_process, cy_process;
  Window ann = make_client("EVE - Ann Bee", ann_process_.pid(), 0xff0000, 0);
  Window bo = make_client("EVE - Bo Cee", bo_process.pid(), 0x00ff00, 330);
  Window cy = make_client("EVE - Cy Dee", cy_process.pid(), 0x0000ff, 660);
  Settings s;
  s.next_key = "Ctrl+Shift+F5";
  ASSERT_TRUE(store_preview_settings(s));
  start_thread();
  ASSERT_TRUE(wait_for([&] { return PREVIEW_CLIENT_STATE.copy().size() == 3; }));
  auto focus = [&] {
    Window f = 0;
    int revert = 0;
    XGetInputFocus(x_, &f, &revert);
    return f;
  };
  const KeyCode ctrl = XKeysymToKeycode(x_, XK_Control_L), shift = XKeysymToKeycode(x_, XK_Shift_L),
                f5 = XKeysymToKeycode(x_, XK_F5);
  // The next key held for a second, past the server's repeat delay: the clients that came to
  // the front meanwhile and just after, in turn.
  auto hold_next = [&] {
    // The client in front before the press counts too: on a busy machine the switch can come
    // before the first look after the press.
    std::vector<Window> fronts{focus()};
    XTestFakeKeyEvent(x_, ctrl, True, CurrentTime);
    XTestFakeKeyEvent(x_, shift, True, CurrentTime);
    XTestFakeKeyEvent(x_, f5, True, CurrentTime);
    XSync(x_, False);
    auto watch = [&](int ms) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
      while (std::chrono::steady_clock::now() < until) {
        const Window f = focus();
        if (fronts.empty() || fronts.back() != f) fronts.push_back(f);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    };
    watch(1000);
    XTestFakeKeyEvent(x_, f5, False, CurrentTime);
    XTestFakeKeyEvent(x_, shift, False, CurrentTime);
    XTestFakeKeyEvent(x_, ctrl, False, CurrentTime);
    XSync(x_, False);
    watch(400);
    std::erase_if(fronts, [&](Window f) { return f != ann && f != bo && f != cy; });
    return fronts;
  };
  // Without a last active client the first press goes to the first client; one switch a press.
  EXPECT_EQ(hold_next(), std::vector<Window>{ann});
  EXPECT_EQ(hold_next(), (std::vector<Window>{ann, bo}));
}

TEST_F(PreviewThreadX, ClickHotkeyDragAndWheel) {
  Window ann = make_client("EVE - Ann Bee", ann_process_.pid(), 0xff0000, 0);
  Window select = make_client("EVE", select_process_.pid(), 0x0000ff, 400);
  const std::string select_label = "client " + std::to_string(select_process_.pid());
  Settings s;
  s.keys[select_label] = "Ctrl+Alt+1";
  // Ctrl+Alt+F1..F12 switch virtual terminals: the X server's keymap keeps them for itself.
  s.next_key = "Ctrl+Shift+F5";
  ASSERT_TRUE(store_preview_settings(s));
  start_thread();
  std::optional<Window> strip;
  ASSERT_TRUE(wait_for([&] {
    strip = find_window("EVE client previews");
    return strip && geometry(*strip).mapped && geometry(*strip).h == 380;
  }));
  auto click = [&](int x, int y, unsigned button) {
    XTestFakeMotionEvent(x_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(x_, button, True, CurrentTime);
    XTestFakeButtonEvent(x_, button, False, CurrentTime);
    XSync(x_, False);
  };
  auto focus = [&] {
    Window f = 0;
    int revert = 0;
    XGetInputFocus(x_, &f, &revert);
    return f;
  };
  // A click on Ann's tile brings Ann's client to the front and highlights the tile.
  click(972 + 150, 8 + 100, 1);
  EXPECT_TRUE(wait_for([&] { return focus() == ann; }));
  EXPECT_TRUE(wait_for([&] { return pixel(*strip, 0, 100) == 0xa6ff00; })) << std::hex << pixel(*strip, 0, 100);
  EXPECT_TRUE(wait_for([&] {
    auto st = PREVIEW_CLIENT_STATE.copy();
    return st.size() == 2 && st[0].active && !st[1].active;
  }));
  // The pilot's own hotkey brings the character-selection client to the front.
  auto key = [&](std::vector<KeySym> keys) {
    for (auto k : keys) XTestFakeKeyEvent(x_, XKeysymToKeycode(x_, k), True, CurrentTime);
    for (auto it = keys.rbegin(); it != keys.rend(); ++it)
      XTestFakeKeyEvent(x_, XKeysymToKeycode(x_, *it), False, CurrentTime);
    XSync(x_, False);
  };
  key({XK_Control_L, XK_Alt_L, XK_1});
  EXPECT_TRUE(wait_for([&] { return focus() == select; }));
  // Next client skips the character selection: back to Ann.
  key({XK_Control_L, XK_Shift_L, XK_F5});
  EXPECT_TRUE(wait_for([&] { return focus() == ann; })) << ::testing::PrintToString(PREVIEW_HOTKEY_FAILURES.copy());

  // A drag moves the strip and stores its place; no click follows.
  XTestFakeMotionEvent(x_, -1, 972 + 150, 8 + 300, CurrentTime);
  XTestFakeButtonEvent(x_, 1, True, CurrentTime);
  XSync(x_, False);
  for (int i = 1; i <= 10; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    XTestFakeMotionEvent(x_, -1, 972 + 150 - 10 * i, 8 + 300 + 5 * i, CurrentTime);
    XSync(x_, False);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  XTestFakeButtonEvent(x_, 1, False, CurrentTime);
  XSync(x_, False);
  EXPECT_TRUE(wait_for([&] {
    return load_preview_settings().strip_pos == domain::PreviewPoint{872, 58};
  })) << geometry(*strip).x
      << "," << geometry(*strip).y;
  EXPECT_EQ(geometry(*strip).x, 872);
  EXPECT_EQ(focus(), ann);

  // The wheel makes the tiles bigger and stores the width.
  click(872 + 150, 58 + 100, 4);
  EXPECT_TRUE(wait_for([&] { return load_preview_settings().width == 320 && geometry(*strip).w == 320; }));
}

}  // namespace
}  // namespace kestrin::app
