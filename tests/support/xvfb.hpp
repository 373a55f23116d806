#pragma once
// A private X server (Xvfb) for desktop tests, on a display number it picks itself.
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

namespace kestrin::test {

class Xvfb {
 public:
  // Starts Xvfb and waits until it accepts clients; nothing when Xvfb is not installed or does
  // not come up (why says which). options: further server arguments (as {"-extension",
  // "DAMAGE"} to leave an extension out).
  static std::unique_ptr<Xvfb> start(std::string& why, const std::string& screen = "1280x800x24",
                                     const std::vector<std::string>& options = {});
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  // Whether an Xvfb program is on PATH.
  static bool installed();
  // ":N"
  const std::string& display() const { return display_; }
  pid_t pid() const { return pid_; }
  // Announces a work area on the server's screen as a window manager does (the screen less its
  // panels and docks: _NET_WORKAREA, under a _NET_SUPPORTING_WM_CHECK window that lives as long
  // as this object). False, with why, when the server can't be reached.
  bool set_work_area(int x, int y, int width, int height, std::string& why);

 private:
  Xvfb() = default;
  pid_t pid_ = -1;
  std::string display_;
  void* wm_ = nullptr;  // the connection that holds the work area (a Display*)
};

}  // namespace kestrin::test

// In a test body: starts Xvfb into `var`; skips the test when Xvfb is not installed and fails
// it when Xvfb is there but doesn't come up.
#define KESTRIN_START_XVFB(var)                                         \
  std::string var##_why;                                                \
  auto var = ::kestrin::test::Xvfb::start(var##_why);                   \
  if (!var) {                                                           \
    if (!::kestrin::test::Xvfb::installed()) GTEST_SKIP() << var##_why; \
    FAIL() << var##_why;                                                \
  }
