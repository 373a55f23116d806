#pragma once
// Reading an action's request: the content-type checks, the body within its limit, and the
// route helpers that decode each shape of input (a form record, the raw pairs, the hotkey's
// JSON, no body, a query) before the handler runs, refusing what doesn't fit.
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "app/web/forms.hpp"
#include "app/web/reply.hpp"
#include "app/web/router.hpp"

namespace httplib {
struct Request;
struct Response;
class ContentReader;
}  // namespace httplib

namespace kestrin::app {

inline constexpr std::size_t BODY_LIMIT = 2097152;

std::optional<Refusal> check_form_content_type(const httplib::Request& req);
std::optional<Refusal> check_json_content_type(const httplib::Request& req);
// Reads the whole body, at most BODY_LIMIT bytes.
std::expected<std::string, Refusal> read_body(const httplib::Request& req, const httplib::ContentReader& reader);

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

}  // namespace kestrin::app
