/*
 * Answers the gank watch's form posts and serves its alert panel. Each action handler gives its
 * work to run_action, which folds success, a returned error and a thrown exception into one
 * TaskResult, and that is sent as the JSON reply. The alerts route takes no part in this and sends
 * HTML.
 */
#include "app/gankers/gankers_routes.hpp"

#include <fmt/format.h>
#include <httplib.h>

#include <atomic>
#include <exception>
#include <expected>

#include "app/gankers/gank_alert_panel.hpp"
#include "app/gankers/gank_contacts_writer.hpp"
#include "app/gankers/gank_forms.hpp"
#include "app/web/reply.hpp"
#include "app/web/request.hpp"
#include "domain/text.hpp"

namespace kestrin::app {

namespace {

std::atomic<std::uint64_t> TASK_NUMBER{0};

struct TaskResult {
  bool ok = false;
  std::string message;
};

// Runs an action's work as one task: its text, its error text, or the failure description.
TaskResult run_action(const std::function<std::expected<std::string, std::string>()>& work) {
  std::exception_ptr failure;
  try {
    auto result = work();
    if (result) return {true, std::move(*result)};
    return {false, std::move(result.error())};
  } catch (...) {
    // The exception_ptr keeps the exception alive after this handler ends, so task_failure_text
    // can rethrow it inside its own try block.
    failure = std::current_exception();
  }
  return {false, task_failure_text([&] { std::rethrow_exception(failure); })};
}

}  // namespace

std::string task_failure_text(const std::function<void()>& rethrow) {
  // Reached only when a task has thrown: the first such task is number 1, and actions that succeed
  // or return an error use up no number. Atomic because requests can run on several threads at
  // once.
  const auto number = ++TASK_NUMBER;
  try {
    rethrow();
  } catch (const std::exception& e) {
    return fmt::format("task {} panicked with message {}", number, domain::quoted_text(e.what()));
  } catch (...) {
  }
  return fmt::format("task {} panicked", number);
}

void add_gankers_routes(RouteTable& routes, const std::shared_ptr<const ShellEnv>&) {
  post_plain(routes, "/gankers/apply", [](const httplib::Request&, httplib::Response& res) {
    const auto result = run_action([]() -> std::expected<std::string, std::string> {
      auto outcome = apply_gank_contacts(true);
      if (outcome.failed) return std::unexpected(std::move(outcome.message));
      return std::move(outcome.message);
    });
    send_json(res, action_reply(result.ok, result.message, !result.ok));
  });
  post_form<NeverForm>(routes, "/gankers/never", [](const httplib::Request&, httplib::Response& res, NeverForm form) {
    // Only the exact text "1" counts as on; an empty value, "0" or "true" all count as off.
    const std::int64_t id = form.id;
// g++ 12 at -O3 takes the decoded record's short string for uninitialised here (a false alarm
// that stops the Release build).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
    const bool on = form.on == "1";
#pragma GCC diagnostic pop
    const auto result = run_action([id, on] { return toggle_gank_never(id, on); });
    send_json(res, action_reply(result.ok, result.message, false));
  });
  post_pairs(routes, "/gankers/settings", [](const httplib::Request&, httplib::Response& res, FormPairs pairs) {
    // Capturing the pairs by reference holds because run_action calls the work before it returns.
    const auto result = run_action([&] { return save_gank_watch_settings(pairs); });
    send_json(res, action_reply(result.ok, result.message, false));
  });
  routes.get("/gankers/alerts", [](const httplib::Request&, httplib::Response& res) {
    // Whatever text comes back, even an empty one, goes out with status 200.
    std::string html = run_blocking<std::string>([] { return render_gank_alerts(); }, std::string());
    res.status = 200;
    res.set_content(std::move(html), "text/html; charset=utf-8");
  });
}

}  // namespace kestrin::app
