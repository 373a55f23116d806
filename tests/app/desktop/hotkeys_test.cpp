/*
 * Follows a hotkey from the key press to the toast: the listener grabs key combinations on an X
 * server, a press becomes a POST to /hotkey on a fake local server, and the message in the reply
 * goes to a recorder program. Two tests call post_hotkey_command directly and need no display; the
 * last one sends synthetic presses through a private X server to cover the whole path.
 */
#include "app/desktop/hotkeys.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "app/desktop/toast.hpp"
#include "fakes/fake_server.hpp"
#include "platform/x11.hpp"
#include "support/log_capture.hpp"
#include "support/program_recorder.hpp"
#include "support/test_env.hpp"
#include "support/xvfb.hpp"

// Xlib last: its macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace kestrin::app {
namespace {

// Holds the process-wide toast program for one scope, so a test that leaves early on a failed
// ASSERT gives it up too.
struct ScopedToastProgram {
  explicit ScopedToastProgram(std::string p) { set_toast_program(std::move(p)); }
  ~ScopedToastProgram() { set_toast_program(""); }
};

// A dashboard stand-in answering /hotkey, and a recorder in place of notify-send.
class HotkeyTest : public ::testing::Test {
 protected:
  // The order of these members matters: program reads the recorder's path and target the server's
  // port, so both come after them. Destruction runs backwards, so the toast setting is dropped
  // before the recorder and its folder go.
  test::FakeServer server;
  test::TempDir dir;
  test::ProgramRecorder toasts{dir.path()};
  ScopedToastProgram program{toasts.program().string()};
  HotkeyTarget target{server.port(), std::string(64, 'a')};

  // Waits for n recorded runs and returns the body of each. A run has five arguments: two options,
  // "--", the title at index 3 and the body at index 4. Runs add up over a test, so a later call
  // has to count the earlier toasts too.
  std::vector<std::string> toast_texts(std::size_t n = 1) {
    std::vector<std::string> out;
    for (const auto& run : toasts.wait_for_runs(n)) {
      EXPECT_EQ(run.size(), 5u);
      EXPECT_EQ(run.at(3), "Trade ticket");
      out.push_back(run.at(4));
    }
    return out;
  }
};

TEST(Hotkeys, TableAndBodies) {
  const char* commands[] = {"ticket.next", "ticket.copy_qty", "ticket.cycle_mode", "ticket.skip"};
  const unsigned long keys[] = {XK_F9, XK_F10, XK_F11, XK_F12};
  for (std::size_t i = 0; i < HOTKEYS.size(); ++i) {
    EXPECT_EQ(HOTKEYS[i].command, commands[i]);
    EXPECT_EQ(HOTKEYS[i].keysym, keys[i]);
  }
  EXPECT_EQ(hotkey_body("ticket.copy_qty"), R"({"command":"ticket.copy_qty"})");
}

TEST_F(HotkeyTest, PostCarriesTokenAndOriginAndShowsTheMessage) {
  server.on("POST", "/hotkey", test::FakeReply::json(R"({"ok":true,"message":"Copied 1,250 <Tritanium>"})"));
  post_hotkey_command("ticket.copy_qty", target);
  // Read without a wait: the request has to be complete when post_hotkey_command returns.
  auto reqs = server.requests("POST", "/hotkey");
  ASSERT_EQ(reqs.size(), 1u);
  const std::string addr = "127.0.0.1:" + std::to_string(server.port());
  EXPECT_EQ(reqs[0].body, R"({"command":"ticket.copy_qty"})");
  EXPECT_EQ(reqs[0].header("X-Kestrin-Token"), target.token);
  EXPECT_EQ(reqs[0].header("Origin"), "http://" + addr);
  EXPECT_EQ(reqs[0].header("Host"), addr);
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(toast_texts(), std::vector<std::string>{"Copied 1,250 &lt;Tritanium&gt;"});
}

TEST_F(HotkeyTest, RepliesWithoutATextMessageShowNothing) {
  // In turn: an error status with a body that isn't JSON, no message at all, a number where text
  // belongs, and an array instead of an object.
  const test::FakeReply replies[] = {
      test::FakeReply::text("Forbidden", 403),
      test::FakeReply::json(R"({"ok":true})"),
      test::FakeReply::json(R"({"ok":true,"message":5})"),
      test::FakeReply::json("[]"),
  };
  for (const auto& reply : replies) {
    server.on("POST", "/hotkey", reply);
    post_hotkey_command("ticket.skip", target);
  }
  EXPECT_EQ(server.count("POST", "/hotkey"), 4);
  // The server down: the press is dropped quickly.
  server.stop();
  auto t0 = std::chrono::steady_clock::now();
  post_hotkey_command("ticket.skip", target);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  // A toast is a separate program and could show up late, hence the 300 ms. One wait covers all
  // five posts, because runs add up.
  EXPECT_TRUE(toasts.wait_for_runs(1, std::chrono::milliseconds(300)).empty());
}

TEST(HotkeyListenerTest, NoDisplayMeansNoHotkeysAndOneLogLine) {
  test::ScopedEnv display("DISPLAY", std::nullopt);
  test::ScopedLogCapture log;
  EXPECT_EQ(HotkeyListener::start({8770, "t"}), nullptr);
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "INFO kestrin: hotkeys: no X11 display (DISPLAY is not set), global hotkeys are off");
}

// X servers map Ctrl+Alt+F1..F12 to virtual-terminal switches with their default keyboard map
// and swallow those presses; a session that wants the hotkeys turns that off (for example
// "setxkbmap -option srvrkeys:none"). Here: give F9..F12 plain one-level mappings.
void plain_function_keys(Display* d) {
  for (KeySym k : {XK_F9, XK_F10, XK_F11, XK_F12}) {
    KeySym syms[1] = {k};
    XChangeKeyboardMapping(d, XKeysymToKeycode(d, k), 1, syms, 1);
  }
  // Waits until the server has handled the new mappings, so that grabs and presses from other
  // connections meet them.
  XSync(d, False);
}

// Presses the keys in the order given and releases them in reverse, so the modifiers are down for
// the whole stroke of the last key: Ctrl, Alt, F10 down, then F10, Alt, Ctrl up. Caps Lock alone
// switches the lock, and a second call switches it back.
void press(Display* d, std::initializer_list<KeySym> keys) {
  for (KeySym k : keys) XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), True, CurrentTime);
  for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) {
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, *it), False, CurrentTime);
  }
  XSync(d, False);
}

TEST_F(HotkeyTest, KeyPressesUnderX11ReachTheServer) {
  KESTRIN_START_XVFB(xvfb);
  // Set before the listener starts, which finds its X server through DISPLAY.
  test::ScopedEnv display_env("DISPLAY", xvfb->display());
  std::mutex m;
  std::vector<std::string> bodies;
  server.handle("POST", "/hotkey", [&](const test::LoggedRequest& r) {
    std::lock_guard lock(m);
    bodies.push_back(r.body);
    return test::FakeReply::json(R"({"ok":true,"message":"Quantity 25 copied"})");
  });

  // Another program already holds Ctrl+Alt+F9: the other three still register.
  Display* other = XOpenDisplay(xvfb->display().c_str());
  ASSERT_NE(other, nullptr);
  plain_function_keys(other);
  XGrabKey(other, XKeysymToKeycode(other, XK_F9), ControlMask | Mod1Mask, DefaultRootWindow(other), True, GrabModeAsync,
           GrabModeAsync);
  // The grab could otherwise still sit in this connection's buffer when the listener asks for F9,
  // and the listener would get it.
  XSync(other, False);

  auto listener = HotkeyListener::start(target);
  ASSERT_NE(listener, nullptr);
  // The numbers are places in the hotkey table counted from 1: F9 is 1 and is taken, which leaves
  // F10, F11 and F12.
  EXPECT_EQ(listener->registered(), (std::vector<int>{2, 3, 4}));

  Display* d = XOpenDisplay(xvfb->display().c_str());
  ASSERT_NE(d, nullptr);
  press(d, {XK_Control_L, XK_Alt_L, XK_F10});
  // The toast follows the server's reply, so once it is here the handler has already filled
  // bodies.
  EXPECT_EQ(toast_texts(1), std::vector<std::string>{"Quantity 25 copied"});
  {
    std::lock_guard lock(m);
    EXPECT_EQ(bodies, std::vector<std::string>{R"({"command":"ticket.copy_qty"})"});
  }
  auto req = server.requests("POST", "/hotkey").at(0);
  EXPECT_EQ(req.header("X-Kestrin-Token"), target.token);
  EXPECT_EQ(req.header("Origin"), "http://127.0.0.1:" + std::to_string(server.port()));

  // With Caps Lock on the combination still counts; without Alt it doesn't.
  press(d, {XK_Caps_Lock});
  // X compares a grab's modifiers exactly and Caps Lock is one of them, so a grab of Ctrl+Alt
  // alone would miss this press.
  press(d, {XK_Control_L, XK_Alt_L, XK_F12});
  // The lock goes off again, so that only the missing Alt sets the next press apart.
  press(d, {XK_Caps_Lock});
  press(d, {XK_Control_L, XK_F11});
  EXPECT_EQ(toast_texts(2).size(), 2u);
  {
    std::lock_guard lock(m);
    EXPECT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies.back(), R"({"command":"ticket.skip"})");
  }
  listener.reset();
  XCloseDisplay(d);
  XCloseDisplay(other);
}

}  // namespace
}  // namespace kestrin::app
