#pragma once
// How an action ends: the page with a note, a 303 redirect, or a JSON reply; the blocking
// hand-off with its fixed fallback; and the plain-text answers of refused requests.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace httplib {
struct Response;
}  // namespace httplib

namespace kestrin::app {

struct ShellEnv;

// A body the action can't take: answered with this status and plain text; the handler never runs.
struct Refusal {
  int status;
  std::string text;
};
void send_refusal(httplib::Response& res, const Refusal& refusal);

// The ending of a game action: the message, whether it worked, and whether the reply should
// offer the EVE access page.
struct ActionOutcome {
  std::string message;
  bool ok = false;
  bool needs_access = false;
  bool operator==(const ActionOutcome&) const = default;
};

// The JSON answer of a button action: ok, message and, with the access link, href "/access"
// and label "EVE access" beside them (members in name order).
nlohmann::json action_reply(bool ok, std::string_view message, bool with_access_link);

// The blocking hand-off: runs the work at the task boundary; anything it throws gives the fallback.
template <class T>
T run_blocking(const std::function<T()>& work, T fallback) {
  try {
    return work();
  } catch (...) {
    return fallback;
  }
}

// Endings.
void send_redirect(httplib::Response& res, const std::string& location);  // 303 See Other
void send_json(httplib::Response& res, const nlohmann::json& value);      // 200 application/json
void send_text(httplib::Response& res, int status, std::string_view text);

// Page answers.
// "<p>{note}</p>{screen}" (the paragraph is written also for an empty note).
std::string note_paragraph(std::string_view note, std::string_view screen_html);
void screen_page_with_note(httplib::Response& res, const ShellEnv& env, const std::string& screen,
                           const std::string& path, const std::string& note);
void map_page_with_note(httplib::Response& res, const ShellEnv& env, std::int64_t system, const std::string& note);

}  // namespace kestrin::app
