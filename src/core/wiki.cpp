#include "core/wiki.hpp"

#include <fmt/format.h>

#include <chrono>
#include <exception>

#include "core/config.hpp"
#include "core/endpoints.hpp"
#include "core/http.hpp"

namespace kestrin::core {

std::string wiki_site_root() { return endpoint("wiki").base() + "/"; }

std::string_view http_reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 418: return "I'm a teapot";
    case 422: return "Unprocessable Entity";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "";
  }
}

std::expected<nlohmann::json, std::string> wiki_api_get(const WikiQuery& query) {
  if (auto problem = contact_problem(config().contact)) return std::unexpected(*problem);

  HttpRequest request;
  request.url = wiki_site_root() + "api.php";
  request.headers = {{"User-Agent", user_agent()}};
  request.timeout = std::chrono::seconds(20);
  request.service = "the EVE University wiki";
  request.query = {{"format", "json"}, {"formatversion", "2"}};
  request.query.insert(request.query.end(), query.begin(), query.end());

  auto reply = http_send(request);
  if (!reply) return std::unexpected(fmt::format("EVE University wiki: {}", reply.error().text()));
  if (reply->status < 200 || reply->status > 299) {
    const std::string_view reason = http_reason_phrase(reply->status);
    return std::unexpected(reason.empty() ? fmt::format("EVE University wiki: HTTP {}", reply->status)
                                          : fmt::format("EVE University wiki: HTTP {} {}", reply->status, reason));
  }
  try {
    return nlohmann::json::parse(reply->body);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("EVE University wiki: {}", e.what()));
  }
}

}  // namespace kestrin::core
