#include "app/desktop/toast.hpp"

#include <mutex>

#include "app/web/html.hpp"
#include "platform/spawn.hpp"

namespace kestrin::app {

namespace {
std::mutex& program_mutex() {
  static std::mutex m;
  return m;
}
std::string& program_override() {
  static std::string p;
  return p;
}
}  // namespace

std::string xml_escape(std::string_view text) {
  std::string out;
  for (char c : html_escape(text)) {
    if (c == '\'') {
      out += "&apos;";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string toast_program() {
  std::lock_guard lock(program_mutex());
  return program_override().empty() ? std::string("notify-send") : program_override();
}

void set_toast_program(std::string program) {
  std::lock_guard lock(program_mutex());
  program_override() = std::move(program);
}

std::vector<std::string> toast_argv(std::string_view title, std::string_view text) {
  // The summary is plain text; the body may carry markup, so it is escaped. "--" keeps a
  // title that begins with "-" from being read as an option.
  return {toast_program(),    "--app-name=Varnholt", "--hint=boolean:suppress-sound:true", "--",
          std::string(title), xml_escape(text)};
}

void show_toast(std::string_view title, std::string_view text) {
  [[maybe_unused]] auto started = platform::spawn_detached(toast_argv(title, text));
}

}  // namespace kestrin::app
