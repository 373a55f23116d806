#include "platform/open_url.hpp"

#include <signal.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/env.hpp"

extern char** environ;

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
  std::string program = open_url_program();
  std::string arg(address);
  std::vector<char*> argv{program.data(), arg.data(), nullptr};
  pid_t pid = 0;
  // The browser starts with no blocked signals and default handlers, whatever this process
  // blocks for its own use (a serving kestrin takes SIGINT and SIGTERM on one thread).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected("Couldn't open the page in your browser (" + std::to_string(rc) + ").");
  // The opener may keep running (some start the browser in the foreground): reap it whenever it ends.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace kestrin::platform
