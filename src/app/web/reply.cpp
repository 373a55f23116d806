/*
 * Turns the result of an action into an HTTP answer: a redirect, JSON, plain text, or a whole page
 * with a note above its screen. For a page, load_screen gives the screen, note_paragraph puts the
 * note before it, render_shell wraps both and send_page answers. Apart from that, one
 * mutex-guarded counter tracks the work of run_beyond_page, so that a caller can wait for it to
 * reach zero.
 */
#include "app/web/reply.hpp"

#include <httplib.h>

#include "app/web/dispatch.hpp"
#include "app/web/html.hpp"
#include "app/web/shell.hpp"

namespace kestrin::app {

namespace {

struct WorkBeyondPages {
  std::mutex mutex;
  std::condition_variable ended;
  int running = 0;
};

// Never destroyed: the work runs on detached threads, which may still be counting themselves out
// while the program exits.
WorkBeyondPages& work_beyond_pages() {
  static auto* work = new WorkBeyondPages;
  return *work;
}

}  // namespace

// run_beyond_page calls this before it creates the thread, so a waiter can't see zero while the
// new thread has yet to begin.
void note_work_beyond_page_started() {
  auto& w = work_beyond_pages();
  std::lock_guard lock(w.mutex);
  ++w.running;
}

void note_work_beyond_page_ended() {
  auto& w = work_beyond_pages();
  std::lock_guard lock(w.mutex);
  if (--w.running == 0) w.ended.notify_all();
}

void wait_for_work_beyond_pages() {
  auto& w = work_beyond_pages();
  std::unique_lock lock(w.mutex);
  // Returns at once when nothing is running; the condition is tested again after every wake-up, so
  // a spurious one doesn't end the wait.
  w.ended.wait(lock, [&] { return w.running == 0; });
}

void send_refusal(httplib::Response& res, const Refusal& refusal) { send_text(res, refusal.status, refusal.text); }

nlohmann::json action_reply(bool ok, std::string_view message, bool with_access_link) {
  nlohmann::json reply = nlohmann::json::object();
  reply["ok"] = ok;
  // A lapsed login is said in the dashboard's words, beside the way to EVE access.
  reply["message"] = page_text(message);
  // Takes the raw message, since tells_of_lapsed_login puts it through page_text itself.
  if (with_access_link || tells_of_lapsed_login(message)) {
    reply["href"] = "/access";
    reply["label"] = "EVE access";
  }
  return reply;
}

void send_redirect(httplib::Response& res, const std::string& location) {
  res.status = 303;
  res.set_header("Location", location);
  res.body.clear();
}

void send_json(httplib::Response& res, const nlohmann::json& value) {
  std::string text;
  try {
    // dump throws on a string that isn't valid UTF-8; it runs before the answer is touched, so a
    // failure becomes a plain 500.
    text = value.dump();
  } catch (const std::exception& e) {
    send_text(res, 500, e.what());
    return;
  }
  res.status = 200;
  res.set_content(text, "application/json");
}

void send_text(httplib::Response& res, int status, std::string_view text) {
  res.status = status;
  res.set_content(std::string(text), "text/plain; charset=utf-8");
}

// Only the note is escaped; screen_html goes in as it is and must already be HTML.
std::string note_paragraph(std::string_view note, std::string_view screen_html) {
  std::string out = "<p>" + html_escape(note) + "</p>";
  out += screen_html;
  return out;
}

void screen_page_with_note(httplib::Response& res, const ShellEnv& env, const std::string& screen,
                           const std::string& path, const std::string& note) {
  std::string html = load_screen(std::nullopt, screen, std::nullopt, {});
  send_page(res, render_shell(env, screen, path, std::nullopt, std::nullopt, std::nullopt, note_paragraph(note, html)));
}

void map_page_with_note(httplib::Response& res, const ShellEnv& env, std::int64_t system, const std::string& note) {
  QueryMap query;
  // The query and the path below must name the same system: 5 gives sys=5 and "/map?sys=5", while
  // 0 or less gives an empty query and "/map".
  if (system >= 1) query["sys"] = std::to_string(system);
  std::string html = load_screen(std::nullopt, "map", std::nullopt, query);
  const std::string path = system >= 1 ? "/map?sys=" + std::to_string(system) : std::string("/map");
  send_page(res, render_shell(env, "map", path, std::nullopt, std::nullopt, std::nullopt, note_paragraph(note, html)));
}

}  // namespace kestrin::app
