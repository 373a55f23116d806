// Varnholt: the desktop program.
#include <unistd.h>
#include <csignal>
#include <cstdio>

#include "app/desktop/desktop.hpp"
#include "app/desktop/file_logger.hpp"
#include "app/previews/preview_thread.hpp"
#include "app/web/server.hpp"
#include "core/changes_under_way.hpp"
#include "core/endpoints.hpp"
#include "core/process_start.hpp"
#include "core/token_ending.hpp"
#include "dashboard_link.hpp"
#include "main_window.hpp"

namespace {

// Background threads (server, jobs, hotkeys) simply end with the process, once a token refresh
// under way has saved what EVE SSO answered and a write to ESI has its answer; the pid file goes
// with the process.
[[noreturn]] void end_program(int code) {
  (void)kestrin::core::finish_changes();
  kestrin::app::remove_own_pid_file();
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace

int main() {
  // A file that would grow past the size limit fails its write (EFBIG), and the save reports it
  // and keeps the old file, instead of the signal ending the program halfway.
  std::signal(SIGXFSZ, SIG_IGN);
  // Before any thread starts: the configuration, the environment it fills, the time zone.
  kestrin::core::prepare_process();
  if (auto r = kestrin::core::load_endpoints(); !r) {
    kestrin::app::append_log_line(r.error());
    return 1;
  }
  // SIGINT, SIGTERM (`kestrin stop`) and SIGHUP close the window as the user does, and the
  // program ends in the same order.
  if (auto taken = kestrin::core::end_in_order_on_signals([](int) {
        kestrin::app::close_main_window();
        end_program(0);
      });
      !taken) {
    kestrin::app::append_log_line("runtime: " + taken.error());
    return 1;
  }
  kestrin::app::DesktopHooks hooks = kestrin::app::dashboard_hooks();
  hooks.run_window = kestrin::app::run_main_window;
  hooks.start_previews = kestrin::app::start_previews;
  end_program(kestrin::app::desktop_main(hooks));
}
