#pragma once
// The request guard: every request passes it before its route and every answer on its way out.
// Origin and host test, the session token (cookie, header, or `k` turned into the cookie by one
// redirect) and the four security headers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace kestrin::app {

using OptText = std::optional<std::string_view>;

// Exactly "127.0.0.1:{port}" or "localhost:{port}", byte for byte.
bool host_allowed(std::string_view text, std::uint16_t port);
bool check_origin(std::string_view method, OptText host, OptText origin, OptText referer, OptText sec_fetch_site,
                  std::uint16_t port);

enum class TokenCheck { pass, redirect, reject };
// Cookie `kestrin_token`, header `x-kestrin-token`, then query `k` (redirect). An empty token
// never matches.
TokenCheck check_session_token(OptText cookie, OptText token_header, OptText query, std::string_view token);
// Length first, then every byte pair, so the time does not depend on where a value differs.
bool token_equals(std::string_view a, std::string_view b);
// The path with the `k=` pieces of the query left out.
std::string url_without_token(std::string_view path, OptText query);

std::string content_security_policy();
void add_security_headers(httplib::Response& res);

// The first value of a header when every byte is visible ASCII or a tab; else nothing.
std::optional<std::string> guard_header(const httplib::Request& req, const char* name);

// The pre-routing step: true when the guard answered by itself (403 or 302).
bool guard_request(const httplib::Request& req, httplib::Response& res);

}  // namespace kestrin::app
