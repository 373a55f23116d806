/*
 * Registers routes whose handlers get their input already read and decoded. A form or JSON route
 * tests the content type first, then reads the body up to BODY_LIMIT, then decodes it; the first
 * step that fails sends its refusal and the handler is not called. Plain posts skip the type test
 * and the decoding, and GET routes take their input from the request target alone.
 */
#include "app/web/request.hpp"

#include <httplib.h>

#include "domain/text.hpp"

namespace kestrin::app {

namespace {

// Space to tilde pass, a tab doesn't, and an empty text does. The unsigned type keeps bytes above
// 127 from turning negative.
bool printable_ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 32 || c > 126) return false;
  }
  return true;
}

// Of several headers with this name only one value is used; nothing means the header is absent,
// which differs from an empty value.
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
  if (length) {
    // A declared length above the limit is refused before a byte is read; one equal to it passes.
    // A length that doesn't parse falls through to the count kept while reading.
    auto n = parse_form_u64(*length);
    if (n && *n > limit)
      return std::unexpected(Refusal{413, "Failed to buffer the request body: length limit exceeded"});
  }
  std::string body;
  bool too_big = false;
  const bool ok = reader([&](const char* data, std::size_t n) {
    // Tested before the append, so the body never grows past the limit: with a limit of 10 and 8
    // bytes held, a piece of 2 fits and a piece of 3 stops the reading.
    if (body.size() + n > limit) {
      too_big = true;
      return false;
    }
    body.append(data, n);
    return true;
  });
  // Must come before the test of ok: stopping the reader by returning false makes it report
  // failure too, and an oversized body would then be answered with 400 instead of 413.
  if (too_big) return std::unexpected(Refusal{413, "Failed to buffer the request body: length limit exceeded"});
  if (!ok) {
    return std::unexpected(Refusal{400, "Failed to buffer the request body: error reading a body from connection"});
  }
  return body;
}

}  // namespace

std::optional<Refusal> check_form_content_type(const httplib::Request& req) {
  auto type = first_header(req, "Content-Type");
  // The prefix test lets parameters such as "; charset=utf-8" follow, but it is case-sensitive,
  // unlike the JSON test below.
  if (!type || !printable_ascii(*type) || !type->starts_with("application/x-www-form-urlencoded")) {
    return Refusal{415, "Form requests must have `Content-Type: application/x-www-form-urlencoded`"};
  }
  return std::nullopt;
}

std::optional<Refusal> check_json_content_type(const httplib::Request& req) {
  const Refusal refusal{415, "Expected request with `Content-Type: application/json`"};
  auto type = first_header(req, "Content-Type");
  if (!type) return refusal;
  // "Application/JSON; charset=utf-8" becomes "application/json". Without a semicolon find gives
  // npos, and substr then keeps the whole value.
  std::string media = domain::to_lower_ascii(domain::trim(std::string_view(*type).substr(0, type->find(';'))));
  auto slash = media.find('/');
  if (slash == std::string::npos) return refusal;
  std::string_view top = std::string_view(media).substr(0, slash);
  std::string_view sub = std::string_view(media).substr(slash + 1);
  // The size test asks for something before the suffix: "problem+json" passes, a bare "+json" is
  // refused.
  if (top == "application" && (sub == "json" || (sub.size() > 5 && sub.ends_with("+json")))) return std::nullopt;
  return refusal;
}

std::expected<std::string, Refusal> read_body(const httplib::Request& req, const httplib::ContentReader& reader) {
  return read_limited(req, reader, BODY_LIMIT);
}

namespace detail {

void post_form_body(RouteTable& routes, const std::string& path, BodyHandler handle) {
  routes.post(path, [handle = std::move(handle)](const httplib::Request& req, httplib::Response& res,
                                                 const httplib::ContentReader& reader) {
    // The type is tested before the reader is called, so a form of the wrong type is refused
    // without buffering its body.
    if (auto refusal = check_form_content_type(req)) return send_refusal(res, *refusal);
    auto body = read_body(req, reader);
    if (!body) return send_refusal(res, body.error());
    handle(req, res, *body);
  });
}

}  // namespace detail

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
      // Text that isn't JSON at all gets 400; JSON that parses but doesn't fit the expected shape
      // gets 422.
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
    // Splits at the first question mark, so later ones stay in the query: "/map?sys=5" hands
    // "sys=5" to parse_query_map, and a target without one gives an empty map.
    auto q = req.target.find('?');
    QueryMap query = q == std::string::npos ? QueryMap{} : parse_query_map(std::string_view(req.target).substr(q + 1));
    handler(req, res, std::move(query));
  });
}

}  // namespace kestrin::app
