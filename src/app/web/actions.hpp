#pragma once
// The frame every action shares: decoding the body (or refusing it with a fixed answer before
// the handler runs), handing the work to a blocking task, and the three endings: the page with a
// note, a 303 redirect, or a JSON reply.
#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/web/forms.hpp"
#include "app/web/router.hpp"

namespace httplib {
struct Request;
struct Response;
class ContentReader;
}  // namespace httplib

namespace kestrin::app {

struct ShellEnv;

inline constexpr std::size_t BODY_LIMIT = 2097152;

// A body the action can't take: answered with this status and plain text; the handler never runs.
struct Refusal {
  int status;
  std::string text;
};

std::optional<Refusal> check_form_content_type(const httplib::Request& req);
std::optional<Refusal> check_json_content_type(const httplib::Request& req);
// Reads the whole body, at most BODY_LIMIT bytes.
std::expected<std::string, Refusal> read_body(const httplib::Request& req, const httplib::ContentReader& reader);
void send_refusal(httplib::Response& res, const Refusal& refusal);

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
void login_page(httplib::Response& res, const ShellEnv& env);

// Route helpers: each decodes its shape of input and hands the handler a whole record.
template <class Form>
using FormHandler = std::function<void(const httplib::Request&, httplib::Response&, Form)>;
using PairsHandler = std::function<void(const httplib::Request&, httplib::Response&, FormPairs)>;
using QueryHandler = std::function<void(const httplib::Request&, httplib::Response&, QueryMap)>;
using HotkeyHandler = std::function<void(const httplib::Request&, httplib::Response&, HotkeyBody)>;
using PlainHandler = std::function<void(const httplib::Request&, httplib::Response&)>;

namespace detail {
using BodyHandler = std::function<void(const httplib::Request&, httplib::Response&, const std::string& body)>;
// POST whose body must be a form (415/413/400 before `handle` runs).
void post_form_body(RouteTable& routes, const std::string& path, BodyHandler handle);
}  // namespace detail

template <class Form>
void post_form(RouteTable& routes, const std::string& path, FormHandler<Form> handler) {
  detail::post_form_body(routes, path,
                         [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res,
                                                        const std::string& body) {
                           auto form = decode_form<Form>(body);
                           if (!form) {
                             send_refusal(res, Refusal{422, "Failed to deserialize form body: " + form.error()});
                             return;
                           }
                           handler(req, res, std::move(*form));
                         });
}
void post_pairs(RouteTable& routes, const std::string& path, PairsHandler handler);
void post_hotkey(RouteTable& routes, const std::string& path, HotkeyHandler handler);
// POST that reads no body.
void post_plain(RouteTable& routes, const std::string& path, PlainHandler handler);
void get_query(RouteTable& routes, const std::string& path, QueryHandler handler);

// The action routes of the dashboard, added by the router after the page routes.
void add_action_routes(RouteTable& routes, const std::shared_ptr<const ShellEnv>& env);

}  // namespace kestrin::app
