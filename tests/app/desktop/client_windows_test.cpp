/*
 * Checks how game clients are told apart from other programs, listed and brought to the front,
 * using real processes and a private X server. Sleeping child processes carry made-up argument
 * vectors, and test windows are tied to them by process id through _NET_WM_PID, so title and
 * process can be varied separately. The code under test has one X connection and the test another,
 * which is why each change is synced before the next call. Verdicts per process id are cached for
 * the whole test program, so the cache is cleared before fresh answers matter.
 */
#include "app/desktop/client_windows.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <csignal>
#include <thread>

#include "platform/process.hpp"
#include "support/log_capture.hpp"
#include "support/test_env.hpp"
#include "support/xvfb.hpp"

// Xlib last: its macros (None, Bool, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

// Passed to the spawn below so that the child gets this process's environment; POSIX leaves the
// declaration to the program.
extern char** environ;

namespace kestrin::app {
namespace {

TEST(ClientWindows, PilotFromTitle) {
  // An empty name and no name differ: "EVE - " is a client title without a pilot and gives "",
  // while "EVE -" lacks the space after the dash and gives nullopt. The name is trimmed, the "EVE"
  // prefix is case-sensitive.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"EVE", ""},
      {"EVE - Jane Doe ", "Jane Doe"},
      {"EVE - ", ""},
      {"EVE -  \t", ""},
      {"EVE-Jane", std::nullopt},
      {"EVE -", std::nullopt},
      {"eve - Jane", std::nullopt},
      {"EVE Online Launcher", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [title, name] : cases) EXPECT_EQ(pilot_from_window_title(title), name) << title;
}

// A waiting process in a process group of its own whose argument vector is argv: a minute's
// sleep, or with a program, that program with argv's arguments.
class FakeProcess {
 public:
  explicit FakeProcess(std::vector<std::string> argv, const char* program = "/bin/sleep") {
    // The first element of argv is only the name the process shows, so sleep sees "60" as its one
    // operand.
    if (std::string(program) == "/bin/sleep") argv.push_back("60");
    // Raw pointers into argv's strings, so they are collected only after the push_back above,
    // which may move the strings.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Group 0 makes the child the leader of a new group whose id is its own pid; the destructor
    // relies on that to signal the group.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // posix_spawn reports failure by its return value, and -1 then makes both the wait below and
    // the destructor do nothing.
    if (::posix_spawn(&pid_, program, nullptr, &attr, args.data(), environ) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attr);
    // The new program's arguments show up a moment after the spawn returns.
    for (int i = 0; i < 500 && pid_ > 0; ++i) {
      auto args = platform::process_command_line(pid());
      if (args && !args->empty()) break;
      // 500 rounds of 2 ms limit the wait to about a second; after that the constructor returns
      // with or without the arguments.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // The negative pid signals the whole group, so a sleep started by a shell script dies with its
  // shell. Waiting then reaps the child, without which it would linger as a zombie under the same
  // process id.
  ~FakeProcess() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }

 private:
  pid_t pid_ = -1;
};

TEST(ClientWindows, ProcessVerdicts) {
  // The system may reuse process ids, so a verdict left by an earlier test could answer for a
  // process started here.
  clear_client_process_cache();
  test::TempDir dir;
  // A launcher-style vector: "wine64 <Windows path of the game>"; here sh runs a script of
  // that name (backslashes are ordinary file-name bytes) that waits.
  auto script = dir / "C:\\EVE\\bin64\\exefile.exe";
  test::write_file(script, "sleep 60\n");
  // Mixed case and a space in the path must not hide the executable's name; the next one has
  // forward slashes instead.
  FakeProcess wine({"C:\\Program Files\\CCP\\EVE\\bin64\\ExeFile.EXE"});
  FakeProcess proton({"Z:/home/ann/eve/bin64/exefile.exe"});
  // The same shell and script as shell_script below; only the first argument differs. Behind
  // "wine64" the game's path counts as a client, behind "/bin/sh" it does not.
  FakeProcess launcher({"/usr/bin/wine64", script.string()}, "/bin/sh");
  FakeProcess browser({"/usr/lib/firefox/firefox"});
  // The name has to end in exefile.exe, not merely contain it.
  FakeProcess near({"C:\\EVE\\bin64\\exefile.exe.bak"});
  FakeProcess shell_script({"/bin/sh", script.string()}, "/bin/sh");
  EXPECT_TRUE(is_client_process(wine.pid()));
  EXPECT_TRUE(is_client_process(proton.pid()));
  EXPECT_TRUE(is_client_process(launcher.pid()));
  EXPECT_FALSE(is_client_process(browser.pid()));
  EXPECT_FALSE(is_client_process(near.pid()));
  EXPECT_FALSE(is_client_process(shell_script.pid()));
  EXPECT_FALSE(is_client_process(0));
  // Verdicts are remembered per process id, also after the process is gone.
  auto gone = std::make_unique<FakeProcess>(std::vector<std::string>{"exefile.exe"});
  // Copied now because the object that knows the pid is destroyed before the last checks.
  auto pid = gone->pid();
  EXPECT_TRUE(is_client_process(pid));
  gone.reset();
  EXPECT_TRUE(is_client_process(pid));
  clear_client_process_cache();
  // With the cache empty the answer must come from the process itself, which has been killed and
  // reaped.
  EXPECT_FALSE(is_client_process(pid));
}

// Top-level windows on a private X server, as the game clients under Wine would make them.
class ClientWindowsX : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfb_ = test::Xvfb::start(why_);
    if (!xvfb_) {
      // A machine without Xvfb skips these tests, but an installed Xvfb that does not start is a
      // failure. Both macros return from SetUp.
      if (!test::Xvfb::installed()) GTEST_SKIP() << why_;
      FAIL() << why_;
    }
    auto d = platform::X11Display::open(xvfb_->display());
    ASSERT_TRUE(d) << d.error();
    display_ = std::move(*d);
    x_ = XOpenDisplay(xvfb_->display().c_str());
    ASSERT_NE(x_, nullptr);
    clear_client_process_cache();
  }
  // Also runs after SetUp has skipped or failed, when x_ may still be null.
  void TearDown() override {
    if (x_) XCloseDisplay(x_);
  }

  platform::XWindowId make_window(const std::string& title, std::uint32_t pid, bool map = true) {
    Window w = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 0, 0, 200, 100, 0, 0, 0);
    XChangeProperty(x_, w, XInternAtom(x_, "_NET_WM_NAME", False), XInternAtom(x_, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
    // Xlib reads format 32 data as an array of long, even where long has 64 bits, so the 32-bit
    // pid is widened first.
    long p = pid;
    XChangeProperty(x_, w, XInternAtom(x_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&p), 1);
    if (map) XMapWindow(x_, w);
    // Waits until the server has handled the requests; otherwise the other connection might look
    // before the window and its properties exist.
    XSync(x_, False);
    return w;
  }
  void set_client_list(const std::vector<platform::XWindowId>& ws) {
    // Widened to long for the same reason as the pid above, with the order kept.
    std::vector<long> v(ws.begin(), ws.end());
    XChangeProperty(x_, DefaultRootWindow(x_), XInternAtom(x_, "_NET_CLIENT_LIST", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(v.data()), static_cast<int>(v.size()));
    XSync(x_, False);
  }
  static std::vector<std::pair<std::string, platform::XWindowId>> names(const std::vector<ClientWindow>& cs) {
    std::vector<std::pair<std::string, platform::XWindowId>> out;
    for (const auto& c : cs) out.emplace_back(c.name, c.window);
    return out;
  }

  std::string why_;
  // Declared before display_ and so destroyed after it, which keeps the server object alive until
  // that connection is gone.
  std::unique_ptr<test::Xvfb> xvfb_;
  std::unique_ptr<platform::X11Display> display_;
  Display* x_ = nullptr;
  // Started afresh for each test, before SetUp, and killed when the fixture goes. The two clients
  // share a command line but have different process ids.
  FakeProcess client_{{"C:\\EVE\\bin64\\exefile.exe"}};
  FakeProcess second_client_{{"C:\\EVE\\bin64\\exefile.exe"}};
  FakeProcess browser_{{"/usr/lib/firefox/firefox"}};
};

TEST_F(ClientWindowsX, FoundThroughTheClientListOrTheRootWindow) {
  auto ann = make_window("EVE - Ann Bee", client_.pid());
  auto select = make_window("EVE", second_client_.pid());
  auto tab = make_window("EVE - Ann Bee", browser_.pid());          // a browser tab's title
  auto other = make_window("Terminal", client_.pid());              // not a client title
  auto hidden = make_window("EVE - Hidden", client_.pid(), false);  // never mapped
  // The prefix's 6 characters and 251 more make a title of 257; this window is expected in neither
  // result, though its process is a client.
  auto long_title = make_window("EVE - " + std::string(251, 'x'), client_.pid());

  // A window manager lists what it manages: the list order is kept.
  set_client_list({select, tab, ann, other, long_title});
  auto found = find_client_windows(*display_);
  // Of the five listed, tab fails on its process and other on its title, which leaves select
  // before ann as in the list.
  EXPECT_EQ(names(found), (std::vector<std::pair<std::string, platform::XWindowId>>{{"", select}, {"Ann Bee", ann}}));
  EXPECT_EQ(found.at(1).pid, client_.pid());
  EXPECT_FALSE(found.at(1).minimised);

  // No window manager: the viewable children of the root window, bottom to top.
  XDeleteProperty(x_, DefaultRootWindow(x_), XInternAtom(x_, "_NET_CLIENT_LIST", False));
  XSync(x_, False);
  found = find_client_windows(*display_);
  // New windows are stacked on top, so ann, made first, now comes before select. The unmapped
  // window is not viewable and stays out.
  EXPECT_EQ(names(found), (std::vector<std::pair<std::string, platform::XWindowId>>{{"Ann Bee", ann}, {"", select}}));
  (void)hidden;

  // Iconified (the window manager's state): reported as minimised.
  Atom state = XInternAtom(x_, "_NET_WM_STATE", False);
  long hidden_atom = static_cast<long>(XInternAtom(x_, "_NET_WM_STATE_HIDDEN", False));
  // The window is still mapped, so the state property alone must make it count as minimised.
  XChangeProperty(x_, select, state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&hidden_atom), 1);
  XSync(x_, False);
  auto info = client_window_info(*display_, select);
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->minimised);
}

TEST_F(ClientWindowsX, FocusWithoutAWindowManagerSetsTheInputFocus) {
  auto ann = make_window("EVE - Ann Bee", client_.pid());
  auto bob = make_window("EVE - Bob", second_client_.pid());
  set_client_list({ann, bob});
  test::ScopedLogCapture log;

  // A blank or unknown name switches nothing and logs nothing; the single line counted below
  // belongs to the third call.
  EXPECT_FALSE(focus_pilot_client(*display_, "  "));
  EXPECT_FALSE(focus_pilot_client(*display_, "Nobody"));
  // Surrounding spaces and letter case do not matter when a pilot's name is matched.
  EXPECT_TRUE(focus_pilot_client(*display_, "  ann BEE "));
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(x_, &focus, &revert);
  EXPECT_EQ(focus, ann);
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("INFO kestrin::previews: previews: switch took ")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(" ms (attached)")) << lines[0];

  // An iconified client (unmapped) is mapped again and takes the focus.
  XUnmapWindow(x_, bob);
  XSync(x_, False);
  EXPECT_FALSE(display_->is_viewable(bob));
  EXPECT_TRUE(focus_pilot_client(*display_, "bob"));
  EXPECT_TRUE(display_->is_viewable(bob));
  XGetInputFocus(x_, &focus, &revert);
  EXPECT_EQ(focus, bob);
  EXPECT_TRUE(focus_pilot_client(*display_, "Ann Bee"));
  // Ann, Bob and Ann again are three switches with one line each.
  EXPECT_EQ(log.lines().size(), 3u);

  // Already in front: true, nothing logged. A window that is gone: false, nothing logged.
  EXPECT_TRUE(activate_client_window(*display_, ann));
  XDestroyWindow(x_, bob);
  XSync(x_, False);
  EXPECT_FALSE(activate_client_window(*display_, bob));
  EXPECT_EQ(log.lines().size(), 3u);
}

TEST_F(ClientWindowsX, FocusAsksTheWindowManager) {
  auto ann = make_window("EVE - Ann Bee", client_.pid());
  set_client_list({ann});
  // A minimal window manager: announces itself and answers _NET_ACTIVE_WINDOW requests.
  Display* wm = XOpenDisplay(xvfb_->display().c_str());
  ASSERT_NE(wm, nullptr);
  Window root = DefaultRootWindow(wm);
  Window check = XCreateSimpleWindow(wm, root, 0, 0, 1, 1, 0, 0, 0);
  XChangeProperty(wm, root, XInternAtom(wm, "_NET_SUPPORTING_WM_CHECK", False), XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&check), 1);
  // Substructure redirect on the root window is what makes a client the window manager, and
  // requests sent to the root arrive through this mask. Later map requests would be redirected
  // here too, so ann is mapped beforehand.
  XSelectInput(wm, root, SubstructureRedirectMask | SubstructureNotifyMask);
  XSync(wm, False);
  // Stays at -1 if no activation request arrives, so the check for 2 also proves that one came.
  std::atomic<long> source{-1};
  std::atomic<bool> stop{false};
  // Until the join only this thread touches the wm connection, as Xlib connections are not to be
  // shared between threads without further set-up.
  std::thread wm_thread([&] {
    Atom active = XInternAtom(wm, "_NET_ACTIVE_WINDOW", False);
    while (!stop) {
      // XNextEvent would block on an empty queue and the thread would never see stop, so it is
      // called only when events are pending.
      while (XPending(wm) > 0) {
        XEvent ev;
        XNextEvent(wm, &ev);
        if (ev.type == ClientMessage && ev.xclient.message_type == active) {
          source = ev.xclient.data.l[0];
          Window target = ev.xclient.window;
          // Names the target as the active window on the root, then gives it the focus, as a real
          // window manager would.
          XChangeProperty(wm, root, active, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&target),
                          1);
          XSetInputFocus(wm, target, RevertToParent, CurrentTime);
          XSync(wm, False);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  test::ScopedLogCapture log;
  bool ok = focus_pilot_client(*display_, "Ann Bee");
  stop = true;
  // Joined before the first assertion that can leave the test, because destroying a running
  // std::thread ends the program.
  wm_thread.join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(source.load(), 2);  // as a pager: no focus-stealing refusal
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  // The ending is "(direct)" where a window manager did the switch, against "(attached)" in the
  // test without one.
  EXPECT_TRUE(lines[0].ends_with(" ms (direct)")) << lines[0];
  XCloseDisplay(wm);
}

TEST(ClientWindowsNoDisplay, EmptyAnswers) {
  // Unset for this scope only; the overloads without a display argument then have none to open.
  // Listing reports that as an error, focusing simply as false.
  test::ScopedEnv display("DISPLAY", std::nullopt);
  EXPECT_EQ(find_client_windows(), std::unexpected(std::string(NO_DISPLAY_NAMED)));
  EXPECT_FALSE(focus_pilot_client("Ann Bee"));
}

}  // namespace
}  // namespace kestrin::app
