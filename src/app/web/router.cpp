#include "app/web/router.hpp"

#include <httplib.h>

#include <optional>

#include "app/features.hpp"
#include "app/web/compressed_answers.hpp"
#include "app/web/dispatch.hpp"
#include "app/web/embedded.hpp"
#include "app/web/guard.hpp"
#include "app/web/reply.hpp"
#include "app/web/request.hpp"
#include "app/web/screens.hpp"
#include "app/web/shell.hpp"
#include "core/esi/esi_deadline.hpp"
#include "core/status.hpp"

namespace kestrin::app {

void RouteTable::remember(const char* method, const std::string& pattern) {
  std::lock_guard lock(mutex_);
  for (const auto& k : known_) {
    if (k.method == method && k.pattern == pattern) twice_.push_back(std::string(method) + " " + pattern);
  }
  known_.push_back(Known{method, pattern, std::regex(pattern)});
}

// Every answer is built under a page deadline of its own: whatever a screen or an action reads
// from outside services, it gives up after the page budget and answers with what it has.
void RouteTable::get(const std::string& pattern, Handler handler) {
  remember("GET", pattern);
  server_.Get(pattern, [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    core::PageDeadlineScope page(core::new_page_deadline());
    handler(req, res);
  });
}

void RouteTable::post(const std::string& pattern, ReaderHandler handler) {
  remember("POST", pattern);
  server_.Post(pattern, [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res,
                                                       const httplib::ContentReader& reader) {
    core::PageDeadlineScope page(core::new_page_deadline());
    handler(req, res, reader);
  });
}

std::vector<std::string> RouteTable::methods_for(const std::string& path) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& k : known_) {
    if (std::regex_match(path, k.re) && std::find(out.begin(), out.end(), k.method) == out.end()) {
      out.push_back(k.method);
    }
  }
  return out;
}

std::vector<std::string> RouteTable::bound_twice() const {
  std::lock_guard lock(mutex_);
  return twice_;
}

nlohmann::json ui_status() {
  nlohmann::json s = nlohmann::json::object();
  s["note"] = core::status_text();
  s["update"] = update_note_text();
  return s;
}

namespace {

// A route pattern for an exact path (regex meta characters quoted).
std::string exact(std::string_view path) {
  std::string out;
  for (char c : path) {
    if (std::string_view(".^$|()[]{}*+?\\").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

void serve_asset(RouteTable& routes, const std::string& path, const std::string& name, const std::string& type,
                 bool no_cache) {
  auto data = embedded_asset(name);
  std::string bytes = data ? std::string(*data) : std::string();
  routes.get(exact(path), [bytes, type, no_cache](const httplib::Request&, httplib::Response& res) {
    res.status = 200;
    res.set_content(bytes, type.c_str());
    if (no_cache) res.set_header("Cache-Control", "no-cache");
  });
}

std::optional<std::string> tab_of(const QueryMap& query) {
  auto it = query.find("tab");
  if (it == query.end()) return std::nullopt;
  return it->second;
}

QueryMap query_of(const httplib::Request& req) {
  auto q = req.target.find('?');
  if (q == std::string::npos) return {};
  return parse_query_map(std::string_view(req.target).substr(q + 1));
}

std::optional<std::int64_t> character_id_of(const std::string& text) {
  auto v = parse_form_i64(text);
  if (!v) return std::nullopt;
  return *v;
}

// A browser asking for a page (not an asset, not the page script's calls): it gets a page that
// says there is none, instead of its own error screen.
bool wants_page(const httplib::Request& req) {
  if (req.method != "GET" && req.method != "HEAD") return false;
  if (req.path.starts_with("/static/") || req.path.starts_with("/ui/")) return false;
  return req.get_header_value("Accept").find("text/html") != std::string::npos;
}

void bad_character_id(httplib::Response& res, const std::string& text) {
  send_text(res, 400, "Invalid URL: Cannot parse `" + text + "` to a `i64`");
}

}  // namespace

std::expected<std::shared_ptr<RouteTable>, std::string> build_router(httplib::Server& server) {
  // 1. The page environment with its one template.
  auto env = make_shell_env();
  if (!env) return std::unexpected("shell template: " + env.error());
  std::shared_ptr<const ShellEnv> shell = std::move(*env);
  auto routes = std::make_shared<RouteTable>(server);
  // Bodies the framework reads itself (a POST to a path without a POST route) stay within the
  // same limit as the action routes' own reading.
  server.set_payload_max_length(BODY_LIMIT);

  // 2. Fixed routes.
  serve_asset(*routes, "/static/shell.js", "shell.js", "text/javascript; charset=utf-8", true);
  serve_asset(*routes, "/static/style.css", "style.css", "text/css; charset=utf-8", true);
  serve_asset(*routes, "/static/icon.ico", "icon.ico", "image/x-icon", false);
  routes->get("/health", [](const httplib::Request&, httplib::Response& res) {
    res.status = 200;
    res.set_content("ok", "text/plain; charset=utf-8");
  });
  routes->get("/ui/status", [](const httplib::Request&, httplib::Response& res) { send_json(res, ui_status()); });

  // 3. One route per distinct screen path; the screen is told apart by its `tab`.
  std::vector<std::string> seen;
  for (const auto& row : SCREENS) {
    std::string path(href_path(row.href));
    if (std::find(seen.begin(), seen.end(), path) != seen.end()) continue;
    seen.push_back(path);
    routes->get(exact(path), [shell, path](const httplib::Request& req, httplib::Response& res) {
      QueryMap query = query_of(req);
      auto tab = tab_of(query);
      const Screen* row = find_screen(path, tab);
      std::string id(row ? row->id : "dashboard");
      PageParts body = load_screen_parts(std::nullopt, id, tab, query);
      send_page_parts(req, res, render_shell_parts(*shell, id, path, tab, std::nullopt, std::nullopt, std::move(body)));
    });
  }

  // 4. Character pages.
  routes->get(R"(/character/([^/]+))", [shell](const httplib::Request& req, httplib::Response& res) {
    const std::string raw = req.matches[1];
    auto id = character_id_of(raw);
    if (!id) return bad_character_id(res, raw);
    QueryMap query = query_of(req);
    std::string body = load_screen(id, "character", std::string("overview"), query);
    send_page(res, render_shell(*shell, "character", "/character/" + std::to_string(*id), std::nullopt, id,
                                std::string("overview"), body));
  });
  routes->get(R"(/character/([^/]+)/([^/]+))", [shell](const httplib::Request& req, httplib::Response& res) {
    const std::string raw = req.matches[1];
    const std::string tab = req.matches[2];
    auto id = character_id_of(raw);
    if (!id) return bad_character_id(res, raw);
    QueryMap query = query_of(req);
    std::string body = load_screen(id, "character", tab, query);
    send_page(res, render_shell(*shell, "character", "/character/" + std::to_string(*id), tab, id, tab, body));
  });

  // 5. Action routes. A path bound twice would silently lose its second handler.
  add_feature_routes(*routes, shell);
  if (auto twice = routes->bound_twice(); !twice.empty()) {
    std::string list;
    for (const auto& t : twice) list += (list.empty() ? "" : ", ") + t;
    return std::unexpected("routes bound twice: " + list);
  }

  // 6. The guard around everything, the framework's own answers included.
  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    if (guard_request(req, res)) return httplib::Server::HandlerResponse::Handled;
    // cpp-httplib compresses every text answer for a client that accepts it, and every browser
    // does: brotli at its slowest level took 20-35 ms for a 20 kB page that takes 1 ms to build
    // (far longer for the big tables), to save bytes on a loopback connection. Only big pages
    // are compressed, once per text (compressed_answers), so the framework is told nothing of
    // what the client takes. It passes its own, non-const request here, so changing its
    // headers is well defined.
    note_gzip_acceptance(const_cast<httplib::Request&>(req));
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // An answer whose body is made here is "handled", so that the framework sends it with its
  // length (it leaves the length out of the bodies of unhandled error answers).
  server.set_error_handler(httplib::Server::HandlerWithResponse([routes](const httplib::Request& req,
                                                                         httplib::Response& res) {
    if (res.status == 404 && res.body.empty()) {
      auto methods = routes->methods_for(req.path);
      if (methods.empty() && wants_page(req)) {
        static const std::string page = std::string(embedded_asset("not_found.html").value_or(""));
        res.set_content(page, "text/html; charset=utf-8");
      } else if (!methods.empty()) {
        std::string allow;
        for (const auto& m : methods) {
          if (!allow.empty()) allow += ",";
          allow += m;
          if (m == "GET") allow += ",HEAD";
        }
        res.status = 405;
        res.set_header("Allow", allow);
      }
    } else if (res.status == 413 && res.body.empty()) {
      res.set_content("Failed to buffer the request body: length limit exceeded", "text/plain; charset=utf-8");
    }
    return res.body.empty() ? httplib::Server::HandlerResponse::Unhandled : httplib::Server::HandlerResponse::Handled;
  }));
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    res.status = 500;
    res.set_content("Internal error", "text/plain; charset=utf-8");
  });
  server.set_post_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    // The framework has cut the body to the range asked for (and said so in Content-Range): a
    // handler that answered 200 sent a part, so the status says so too, not "the whole page".
    if (res.status == 200 && res.has_header("Content-Range")) res.status = 206;
    compress_big_answer(req, res);
    add_security_headers(res);
  });
  return routes;
}

}  // namespace kestrin::app
