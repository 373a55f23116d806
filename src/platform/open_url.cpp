#include "platform/open_url.hpp"

#include <sys/wait.h>

#include <mutex>

#include "platform/env.hpp"
#include "platform/spawn.hpp"

namespace kestrin::platform {
namespace {

struct ProgramSlot {
  std::mutex mutex;
  std::optional<std::string> program;
};

ProgramSlot& program_slot() {
  static ProgramSlot slot;
  return slot;
}

std::string failed_text(int code) { return "Couldn't open the page in your browser (" + std::to_string(code) + ")."; }

}  // namespace

std::string open_url_program() {
  {
    auto& slot = program_slot();
    std::lock_guard lock(slot.mutex);
    if (slot.program) return *slot.program;
  }
  if (auto v = env_get("VARNHOLT_OPEN_URL"); v && !v->empty()) return *v;
  return "xdg-open";
}

void set_open_url_program(std::optional<std::string> program) {
  auto& slot = program_slot();
  std::lock_guard lock(slot.mutex);
  slot.program = std::move(program);
}

std::expected<void, std::string> open_url(std::string_view address, std::chrono::milliseconds watch) {
  // The browser starts with no blocked signals and default handlers, whatever this process
  // blocks for its own use (a serving kestrin takes SIGINT and SIGTERM on one thread), and
  // keeps this process's standard streams.
  ChildSetup setup;
  setup.inherit_stdio = true;
  auto pid = start_child({open_url_program(), std::string(address)}, setup);
  if (!pid) return std::unexpected(failed_text(pid.error()));
  if (watch.count() > 0) {
    if (auto status = wait_child_for(*pid, std::chrono::steady_clock::now() + watch)) {
      if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return {};
      return std::unexpected(failed_text(WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status)));
    }
  }
  // The opener may keep running (some start the browser in the foreground): reap it whenever it ends.
  reap_in_background(*pid);
  return {};
}

}  // namespace kestrin::platform
