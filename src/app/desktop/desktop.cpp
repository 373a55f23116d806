/*
 * Starts the desktop program step by step and lets other threads reach its main window.
 * desktop_main claims the single instance, runs the server on a detached thread and polls until
 * the server answers its health address; only then do hotkeys, previews and the window follow. The
 * server thread reports through a ServerChannel, so an early end is noticed during the wait
 * instead of running into the time limit. Start-up errors pass through fail, which logs the text
 * and gives exit code 1.
 */
#include "app/desktop/desktop.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/desktop/file_logger.hpp"
#include "app/desktop/hotkeys.hpp"
#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/http.hpp"
#include "platform/single_instance.hpp"
#include "platform/spawn.hpp"

namespace kestrin::app {

namespace {

// The sender is empty until the window code sets it. Setting and calling it both happen under the
// mutex.
struct MainWindowProxy {
  std::mutex mutex;
  std::function<void(std::string)> send;
};
MainWindowProxy& MAIN_WINDOW_PROXY() {
  static MainWindowProxy p;
  return p;
}

// The one-shot channel from the server thread: its outcome, or closed without one.
struct ServerChannel {
  std::mutex mutex;
  std::optional<ServeOutcome> outcome;
  bool closed = false;
};

// Empty means still running, Closed that the thread ended without an outcome, Stopped that the
// server returned without error, Failed that it returned an error text.
enum class ChannelState { Empty, Closed, Stopped, Failed };

ChannelState look(ServerChannel& ch, std::string& error) {
  std::lock_guard lock(ch.mutex);
  // The outcome is checked before the closed flag because a server that has returned sets both;
  // the other order would hide its error text. The error argument is written only for Failed.
  if (ch.outcome) {
    if (*ch.outcome) return ChannelState::Stopped;
    error = ch.outcome->error();
    return ChannelState::Failed;
  }
  return ch.closed ? ChannelState::Closed : ChannelState::Empty;
}

// Each round looks at the channel, probes once, then checks the deadline. A probe under way isn't
// cut short, so the wait can run somewhat past 15 seconds.
std::expected<void, std::string> wait_until_ready(ServerChannel& ch, int port) {
  const double deadline = core::now_unix_secs() + 15.0;
  for (;;) {
    std::string error;
    switch (look(ch, error)) {
      case ChannelState::Closed: return std::unexpected(std::string("dashboard server thread stopped"));
      case ChannelState::Stopped: return std::unexpected(std::string("dashboard server exited before ready"));
      case ChannelState::Failed: return std::unexpected("dashboard server failed: " + error);
      case ChannelState::Empty: break;
    }
    if (probe_health(port)) return {};
    if (core::now_unix_secs() >= deadline) {
      // The server may have failed during the last probe; its own text says more than the time
      // limit would.
      if (look(ch, error) == ChannelState::Failed) return std::unexpected("dashboard server failed: " + error);
      return std::unexpected(std::string("dashboard did not become ready within 15 seconds"));
    }
    core::sleep_for(std::chrono::milliseconds(100));
  }
}

// The running instance's lock lives as long as the process.
std::unique_ptr<platform::InstanceLock>& INSTANCE_LOCK() {
  static std::unique_ptr<platform::InstanceLock> lock;
  return lock;
}

int fail(const std::string& text) {
  append_log_line(text);
  return 1;
}

}  // namespace

std::string desktop_start_url(int port, std::string_view token) {
  return "http://127.0.0.1:" + std::to_string(port) + "/?k=" + std::string(token);
}

bool probe_health(int port) {
  core::HttpRequest req;
  req.url = "http://127.0.0.1:" + std::to_string(port) + "/health";
  req.headers = {{"Connection", "close"}};
  req.connect_timeout = std::chrono::milliseconds(300);
  req.timeout = std::chrono::milliseconds(1'300);
  req.no_proxy = true;
  auto res = core::http_send(req);
  // No answer counts as not ready yet, and wait_until_ready simply tries again.
  if (!res) return false;
  std::string seen = std::to_string(res->status);
  for (const auto& [k, v] : res->headers) seen += "\n" + k + ": " + v;
  seen += "\n" + res->body;
  return seen.find("200") != std::string::npos && seen.find("ok") != std::string::npos;
}

bool is_external_url(std::string_view url) {
  if (url.empty()) return false;
  std::string s(url);
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::string_view rest;
  if (s.starts_with("https://")) {
    rest = std::string_view(s).substr(8);
  } else if (s.starts_with("http://")) {
    rest = std::string_view(s).substr(7);
  } else {
    return false;
  }
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // User information has to go before the cut at the colon, or "user:pw@localhost" would yield the
  // host "user". Taking the last "@" leaves the part that names the host.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string_view host = authority.substr(0, authority.find(':'));
  if (host.empty() || host == "127.0.0.1" || host == "localhost") return false;
  return true;
}

void open_external_url(const std::string& url) {
  [[maybe_unused]] auto r = platform::spawn_detached({"xdg-open", url});
}

void set_main_window_proxy(std::function<void(std::string)> proxy) {
  auto& p = MAIN_WINDOW_PROXY();
  std::lock_guard lock(p.mutex);
  p.send = std::move(proxy);
}

void post_to_main_window(std::string_view path) {
  auto& p = MAIN_WINDOW_PROXY();
  // The mutex stays locked while the sender runs, so a sender must not call back into this
  // function or set_main_window_proxy on the same thread: that would deadlock. What it throws is
  // swallowed, and the caller learns nothing of it.
  std::lock_guard lock(p.mutex);
  if (!p.send) return;
  try {
    p.send(std::string(path));
  } catch (...) {
  }
}

int desktop_main(const DesktopHooks& hooks) {
  // 1. The file logger, level Info.
  install_file_logger();

  // 2. One instance per user: a later start raises the running one and ends quietly.
  const auto home = core::config().home_dir;
  auto claim = platform::claim_single_instance(home);
  if (!claim) return fail(claim.error());
  // A claim without a lock means another instance holds it, which is a normal end and not an
  // error.
  if (!claim->lock) return 0;
  INSTANCE_LOCK() = std::move(claim->lock);
  // The handler can fire before the window exists; post_to_main_window then does nothing.
  INSTANCE_LOCK()->set_raise_handler([] { post_to_main_window(""); });

  // 3. The server thread, reporting its outcome once.
  auto channel = std::make_shared<ServerChannel>();
  try {
    // The thread shares ownership of the channel and holds its own copy of the hook, so both stay
    // valid if desktop_main returns early while the server still runs.
    std::thread([channel, serve = hooks.serve] {
      try {
        ServeOutcome outcome = serve ? serve() : ServeOutcome(std::unexpected(std::string("no dashboard server")));
        // This lock ends with the try block, so taking the mutex again below can't deadlock. If
        // serve throws, no outcome is stored and only the closed flag tells the waiting side.
        std::lock_guard lock(channel->mutex);
        channel->outcome = std::move(outcome);
      } catch (...) {
      }
      std::lock_guard lock(channel->mutex);
      channel->closed = true;
    }).detach();
  } catch (...) {
    return fail("dashboard server thread stopped");
  }

  // 4. Readiness.
  const int port = hooks.port ? hooks.port() : 8770;
  if (auto ready = wait_until_ready(*channel, port); !ready) return fail(ready.error());

  // The token is read only once the server has answered, and the same value goes to the hotkeys
  // and the start address.
  const std::string token = hooks.session_token ? hooks.session_token() : std::string();
  // 5. Hotkeys (they live as long as the process).
  static std::unique_ptr<HotkeyListener> hotkeys;
  hotkeys = HotkeyListener::start(HotkeyTarget{port, token});
  // 6. Previews.
  if (hooks.start_previews) hooks.start_previews();

  // 7-11. The window and its event loop.
  if (!hooks.run_window) return fail("window: no window toolkit");
  DesktopWindowPlan plan{port, desktop_start_url(port, token), home / "webview"};
  auto result = hooks.run_window(plan);
  if (!result) return fail(result.error());
  return *result;
}

}  // namespace kestrin::app
