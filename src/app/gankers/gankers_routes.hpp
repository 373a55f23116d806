#pragma once
// The gank watch's action routes: "/gankers/apply" (the contacts writer), "/gankers/never"
// and "/gankers/settings" (the settings actions), each answered with a JSON action reply, and
// "/gankers/alerts", the live alert panel as an HTML fragment.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/web/forms.hpp"
#include "app/web/router.hpp"

namespace kestrin::app {

struct ShellEnv;

struct NeverForm {
  std::int64_t id = 0;
  std::string on;
  KESTRIN_FORM(NeverForm) { return {{"id", &Self::id, true}, {"on", &Self::on}}; }
};

// What a task that ended by throwing answers: "task {n} panicked with message \"{what}\""
// (quotes, backslashes and control characters escaped) or "task {n} panicked", n counting
// the tasks of this process.
std::string task_failure_text(const std::function<void()>& rethrow);

void add_gankers_routes(RouteTable& routes, const std::shared_ptr<const ShellEnv>& env);

}  // namespace kestrin::app
