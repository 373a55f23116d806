#pragma once
// How an action ends: the page with a note, a 303 redirect, or a JSON reply; the blocking
// hand-off with its fixed fallback (and the one for work that may outlast the page's deadline);
// and the plain-text answers of refused requests.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/esi/esi_deadline.hpp"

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

// The JSON answer of a button action: ok, message (a lapsed login in the dashboard's words,
// page_text) and, with the access link, href "/access" and label "EVE access" beside them
// (members in name order); a message of a lapsed login always has the link.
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

// Counts the work of run_beyond_page still going on, so that it can be waited for.
void note_work_beyond_page_started();
void note_work_beyond_page_ended();
// Waits until no work that run_beyond_page started is still going on (tests, before they clean
// up what that work writes to).
void wait_for_work_beyond_pages();

// Work that may outlast the page's deadline (a sync, a download) runs on a thread of its own,
// outside the deadline, so it is never cut short; the page waits for it only while its deadline
// has time left (without one, until it ends). Its result, or nothing while it goes on in the
// background; anything it throws gives the fallback.
template <class T>
std::optional<T> run_beyond_page(std::function<T()> work, T fallback) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<T> result;
  };
  auto shared = std::make_shared<Shared>();
  const core::EsiDeadlinePtr deadline = core::current_page_deadline();
  note_work_beyond_page_started();
  std::thread([shared, work = std::move(work), fallback = std::move(fallback)]() mutable {
    T value = run_blocking<T>(work, std::move(fallback));
    {
      std::lock_guard lock(shared->mutex);
      shared->result = std::move(value);
      shared->done.notify_all();
    }
    note_work_beyond_page_ended();
  }).detach();
  std::unique_lock lock(shared->mutex);
  auto ready = [&] { return shared->result.has_value(); };
  if (!deadline) {
    shared->done.wait(lock, ready);
  } else if (!shared->done.wait_for(lock, deadline->left(), ready)) {
    return std::nullopt;
  }
  return std::move(shared->result);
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
