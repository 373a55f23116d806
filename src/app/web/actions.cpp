/*
 * Turns raw HTTP requests into decoded input for the action handlers and writes the replies they
 * share. For a form or JSON body the order is fixed: check the content type, read the body up to
 * the limit, decode it, and answer with a refusal at the first step that fails, so a handler only
 * runs on complete input. Plain POST and query routes have no such refusals and always reach their
 * handler. The page helpers load a screen, put a note above it and wrap both in the shell.
 */
#include "app/web/actions.hpp"

#include <httplib.h>

#include "app/access/access_routes.hpp"
#include "app/web/dispatch.hpp"
#include "app/web/html.hpp"
#include "app/game/game_routes.hpp"
#include "app/pilots/login_routes.hpp"
#include "app/report/problem_report.hpp"
#include "app/previews/previews.hpp"
#include "app/web/shell.hpp"
#include "app/update/update_page.hpp"
#include "domain/text.hpp"

namespace kestrin::app {

namespace {

// Accepts bytes 32 to 126, so a space passes while a tab or a non-ASCII byte fails; empty text
// passes too.
bool printable_ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 32 || c > 126) return false;
  }
  return true;
}

// A header that is present but empty gives an empty string, which callers can tell from an absent
// one. Of repeated headers only the first one found is used.
std::optional<std::string> first_header(const httplib::Request& req, const char* name) {
  auto [it, end] = req.headers.equal_range(name);
  if (it == end) return std::nullopt;
  return it->second;
}

// Reads (or drains) the body; a request without Content-Length or chunked coding has none.
std::expected<std::string, Refusal> read_limited(const httplib::Request& req, const httplib::ContentReader& reader,
                                                 std::size_t limit) {
  const auto length = first_header(req, "Content-Length");
  const auto coding = first_header(req, "Transfer-Encoding");
  const bool chunked = coding && domain::to_lower_ascii(*coding).find("chunked") != std::string::npos;
  if (!length && !chunked) return std::string();
  // A declared length over the limit is refused before any byte is read; a length equal to the
  // limit goes on. A value that doesn't parse isn't refused here, because the running count below
  // holds the limit in any case.
  if (length) {
    auto n = parse_form_u64(*length);
    if (n && *n > limit) return std::unexpected(Refusal{413, "Failed to buffer the request body: length limit exceeded"});
  }
  std::string body;
  bool too_big = false;
  const bool ok = reader([&](const char* data, std::size_t n) {
    // The test comes before the append, so the body never grows past the limit. With 2000000 bytes
    // held and a limit of 2097152, a chunk of 97152 still fits and one of 97153 stops the read.
    if (body.size() + n > limit) {
      too_big = true;
      return false;
    }
    body.append(data, n);
    return true;
  });
  // Stopping the reader from the callback can make it report failure as well, so the size flag is
  // tested first; the other way round an oversized body would be answered with 400 instead of 413.
  if (too_big) return std::unexpected(Refusal{413, "Failed to buffer the request body: length limit exceeded"});
  if (!ok) {
    return std::unexpected(Refusal{400, "Failed to buffer the request body: error reading a body from connection"});
  }
  return body;
}

}  // namespace

// The match is on the start of the value, so parameters such as a charset may follow, and it is
// case-sensitive, unlike the JSON check.
std::optional<Refusal> check_form_content_type(const httplib::Request& req) {
  auto type = first_header(req, "Content-Type");
  if (!type || !printable_ascii(*type) || !type->starts_with("application/x-www-form-urlencoded")) {
    return Refusal{415, "Form requests must have `Content-Type: application/x-www-form-urlencoded`"};
  }
  return std::nullopt;
}

std::optional<Refusal> check_json_content_type(const httplib::Request& req) {
  const Refusal refusal{415, "Expected request with `Content-Type: application/json`"};
  auto type = first_header(req, "Content-Type");
  if (!type) return refusal;
  // Parameters after the semicolon are cut off and the rest is trimmed and lower-cased, so
  // "Application/JSON; charset=utf-8" becomes "application/json". Without a semicolon, find gives
  // npos and substr takes the whole value.
  std::string media = domain::to_lower_ascii(domain::trim(std::string_view(*type).substr(0, type->find(';'))));
  auto slash = media.find('/');
  if (slash == std::string::npos) return refusal;
  std::string_view top = std::string_view(media).substr(0, slash);
  std::string_view sub = std::string_view(media).substr(slash + 1);
  // Suffix types such as "application/problem+json" count as JSON as well; the size test keeps out
  // a subtype that is nothing but "+json".
  if (top == "application" && (sub == "json" || (sub.size() > 5 && sub.ends_with("+json")))) return std::nullopt;
  return refusal;
}

std::expected<std::string, Refusal> read_body(const httplib::Request& req, const httplib::ContentReader& reader) {
  return read_limited(req, reader, BODY_LIMIT);
}

void send_refusal(httplib::Response& res, const Refusal& refusal) { send_text(res, refusal.status, refusal.text); }

// After a 303 the browser fetches the location with GET, so reloading the page it lands on doesn't
// send the form again.
void send_redirect(httplib::Response& res, const std::string& location) {
  res.status = 303;
  res.set_header("Location", location);
  res.body.clear();
}

void send_json(httplib::Response& res, const nlohmann::json& value) {
  std::string text;
  try {
    // dump throws on strings that aren't valid UTF-8, so the text is made before the status is set
    // and a failure can still be answered with 500.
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

// Only the note is escaped; screen_html goes in as it is and must already be finished HTML.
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
  // A system below 1 means none was chosen. The query that loads the screen and the path given to
  // the shell must agree, so both carry the system or neither does: 31 gives "/map?sys=31", 0
  // gives "/map".
  if (system >= 1) query["sys"] = std::to_string(system);
  std::string html = load_screen(std::nullopt, "map", std::nullopt, query);
  const std::string path = system >= 1 ? "/map?sys=" + std::to_string(system) : std::string("/map");
  send_page(res, render_shell(env, "map", path, std::nullopt, std::nullopt, std::nullopt, note_paragraph(note, html)));
}

void login_page(httplib::Response& res, const ShellEnv& env) {
  // Static because the text is the same for every request; it is built once, on the first call.
  static const std::string content =
      "<section class=\"panel\"><header><h2>Add a character</h2></header><div class=\"scroll\">"
      "\n        "
      "<p>Logins start from EVE access, so a link or a prefetch can't open the EVE login page on its own.</p>"
      "\n        "
      "<p><a class=\"btn sm\" href=\"/access\">Back to EVE access</a></p>"
      "\n        "
      "</div></section>";
  send_page(res, render_shell(env, "login", "/login", std::nullopt, std::nullopt, std::nullopt, content));
}

namespace detail {

void post_form_body(RouteTable& routes, const std::string& path, BodyHandler handle) {
  routes.post(path, [handle = std::move(handle)](const httplib::Request& req, httplib::Response& res,
                                                 const httplib::ContentReader& reader) {
    // The type is checked before the body is read, so a request of the wrong type is refused
    // without its body being taken in.
    if (auto refusal = check_form_content_type(req)) return send_refusal(res, *refusal);
    auto body = read_body(req, reader);
    if (!body) return send_refusal(res, body.error());
    handle(req, res, *body);
  });
}

}  // namespace detail

// Keeps the fields as a list of pairs instead of decoding them into a record, so there is no 422
// answer on this path.
void post_pairs(RouteTable& routes, const std::string& path, PairsHandler handler) {
  detail::post_form_body(routes, path,
                         [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res,
                                                        const std::string& body) {
                           handler(req, res, parse_form_pairs(body));
                         });
}

void post_hotkey(RouteTable& routes, const std::string& path, HotkeyHandler handler) {
  routes.post(path, [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res,
                                                   const httplib::ContentReader& reader) {
    if (auto refusal = check_json_content_type(req)) return send_refusal(res, *refusal);
    auto body = read_body(req, reader);
    if (!body) return send_refusal(res, body.error());
    auto decoded = decode_hotkey_body(*body);
    if (!decoded) {
      // The two failures get different answers: 400 when the text isn't JSON at all, 422 when it
      // is JSON but doesn't fit the expected record.
      if (decoded.error().syntax) {
        return send_text(res, 400, "Failed to parse the request body as JSON: " + decoded.error().detail);
      }
      return send_text(res, 422, "Failed to deserialize the JSON body into the target type: " + decoded.error().detail);
    }
    handler(req, res, std::move(*decoded));
  });
}

void post_plain(RouteTable& routes, const std::string& path, PlainHandler handler) {
  routes.post(path, [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res,
                                                   const httplib::ContentReader& reader) {
    // The body is not looked at, only drained so the connection stays usable.
    (void)read_body(req, reader);
    handler(req, res);
  });
}

void get_query(RouteTable& routes, const std::string& path, QueryHandler handler) {
  routes.get(path, [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    // The query is everything after the first question mark, so later ones stay part of it:
    // "/map?sys=5" hands over "sys=5". A target without one gives an empty map.
    auto q = req.target.find('?');
    QueryMap query = q == std::string::npos ? QueryMap{} : parse_query_map(std::string_view(req.target).substr(q + 1));
    handler(req, res, std::move(query));
  });
}

void add_action_routes(RouteTable& routes, const std::shared_ptr<const ShellEnv>& env) {
  // Each feature adds its action routes here, in the route table's order, with the helper of
  // its request shape (post_form<Record>, post_pairs, post_hotkey, post_plain, get_query).
  routes.get("/login", [env](const httplib::Request&, httplib::Response& res) { login_page(res, *env); });
  add_access_routes(routes, env);
  add_login_routes(routes, env);
  add_game_routes(routes);
  add_report_route(routes, env);
  add_update_routes(routes, env);
  add_preview_routes(routes);
}

}  // namespace kestrin::app
