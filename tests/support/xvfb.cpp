/*
 * Starts a private X server for a test, learns its display number through a pipe, and stops it
 * when the owning object goes away. Starting reports failure as a null pointer with a reason, so
 * the caller can choose between skipping and failing. A work area can then be announced over a
 * connection that stays open until destruction, because the server drops a client's windows when
 * it disconnects.
 */
#include "support/xvfb.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

// Xlib last: its macros would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

extern char** environ;

namespace kestrin::test {

namespace {
std::string find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  // The <= lets a trailing colon count as a last, empty entry; an empty entry yields a path
  // relative to the current folder. For "/a:/b" start goes 0, 3, 6 and the loop ends.
  while (start <= p.size()) {
    std::size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::filesystem::path candidate = std::filesystem::path(p.substr(start, end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return {};
}
}  // namespace

bool Xvfb::installed() { return !find_on_path("Xvfb").empty(); }

std::unique_ptr<Xvfb> Xvfb::start(std::string& why, const std::string& screen,
                                  const std::vector<std::string>& options) {
  std::string bin = find_on_path("Xvfb");
  if (bin.empty()) {
    why = "Xvfb is not installed (scripts/setup.sh installs the xvfb package); skipping the X11 test";
    return nullptr;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    why = "pipe failed";
    return nullptr;
  }
  // Xvfb writes its display number to fd 3 once it accepts clients.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The pipe is copied to 3 before 0 to 2 are opened, since its own number could be one of those
  // and would be overwritten.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> argv = {bin, "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", screen};
  argv.insert(argv.end(), options.begin(), options.end());
  std::vector<char*> args;
  // Taken after the options are added, because growing argv would move the strings.
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, bin.c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    // posix_spawn returns the error number instead of setting errno.
    why = std::string("Xvfb could not be started: ") + std::strerror(rc);
    return nullptr;
  }
  // From here on the object owns the process, so the early return below also stops and reaps it.
  std::unique_ptr<Xvfb> x(new Xvfb());
  x->pid_ = pid;
  std::string number;
  // The number may arrive in pieces, so reading goes on until the newline: "99\n" becomes ":99".
  // Each wait lasts up to 20 seconds.
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    int prc = ::poll(&p, 1, 20'000);
    if (prc <= 0) break;
    char buf[32];
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    // Zero means that Xvfb ended without answering. This is noticed only because our own write end
    // was closed after the spawn.
    if (n <= 0) break;
    number.append(buf, static_cast<std::size_t>(n));
    if (number.find('\n') != std::string::npos) break;
  }
  ::close(fds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == '\r')) number.pop_back();
  if (number.empty()) {
    why = "Xvfb did not come up";
    return nullptr;
  }
  x->display_ = ":" + number;
  return x;
}

bool Xvfb::set_work_area(int x, int y, int width, int height, std::string& why) {
  // Later calls reuse the first connection.
  Display* d = wm_ != nullptr ? static_cast<Display*>(wm_) : XOpenDisplay(display_.c_str());
  if (d == nullptr) {
    why = "can't open the display " + display_;
    return false;
  }
  wm_ = d;
  const Window root = DefaultRootWindow(d);
  const Window check = XCreateSimpleWindow(d, root, -1, -1, 1, 1, 0, 0, 0);
  auto atom = [&](const char* name) { return XInternAtom(d, name, False); };
  // The window names itself as well as being named on the root, which is how clients tell a live
  // window manager from a leftover property.
  for (Window w : {root, check}) {
    XChangeProperty(d, w, atom("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&check), 1);
  }
  const Atom supported[] = {atom("_NET_SUPPORTING_WM_CHECK"), atom("_NET_WORKAREA")};
  XChangeProperty(d, root, atom("_NET_SUPPORTED"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(supported), 2);
  // Xlib takes 32-bit items as an array of long, even where long has 64 bits, so an int array
  // would be misread.
  const long area[] = {x, y, width, height};
  XChangeProperty(d, root, atom("_NET_WORKAREA"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(area), 4);
  // Waits until the server has handled the requests, so other clients see the area once this
  // returns.
  XSync(d, False);
  return true;
}

Xvfb::~Xvfb() {
  // Closed while the server still runs, as Xlib ends the whole process by default when a
  // connection breaks.
  if (wm_ != nullptr) XCloseDisplay(static_cast<Display*>(wm_));
  // The check matters: kill with -1 would signal every process it may.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace kestrin::test
