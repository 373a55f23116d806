#include "platform/open_url.hpp"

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

std::expected<void, std::string> open_url(std::string_view address) {
  // The browser starts with no blocked signals and default handlers, whatever this process
  // blocks for its own use (a serving kestrin takes SIGINT and SIGTERM on one thread), and
  // keeps this process's standard streams.
  ChildSetup setup;
  setup.inherit_stdio = true;
  auto pid = start_child({open_url_program(), std::string(address)}, setup);
  if (!pid) return std::unexpected("Couldn't open the page in your browser (" + std::to_string(pid.error()) + ").");
  // The opener may keep running (some start the browser in the foreground): reap it whenever it ends.
  reap_in_background(*pid);
  return {};
}

}  // namespace kestrin::platform
