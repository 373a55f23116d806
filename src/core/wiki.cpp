/*
 * Sends one GET to the wiki's api.php and follows redirects itself, checking each Location against
 * the configured origin before the next request goes out. Every pass of the loop ends in a
 * redirect that replaces the request's address, an error text, or the parsed JSON of a 2xx reply.
 * The contact is checked before the request is built, so a refusal causes no traffic. The status
 * helpers turn codes into the wording used in the error texts.
 */
#include "core/wiki.hpp"

#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <optional>
#include <string_view>

#include "core/answer_json.hpp"
#include "core/config.hpp"
#include "core/endpoints.hpp"
#include "core/http.hpp"
#include "core/http_failure.hpp"

namespace kestrin::core {

std::string wiki_site_root() { return endpoint("wiki").base() + "/"; }

// The views point at string literals, so they stay valid however long a caller keeps them. The
// empty default is what status_text tests for.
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

namespace {

// Only codes that send the client to another address count here. 300 and 304 are left out and end
// as errors in wiki_api_get.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Where a redirect's Location points, resolved against the address that answered; nothing when
// it leaves the wiki's own scheme, host and port.
std::optional<std::string> wiki_redirect_target(const std::string& from, std::string_view location) {
  const std::string origin = endpoint("wiki").origin();
  std::string target;
  if (location.starts_with("//")) {
    target = from.substr(0, from.find("//")) + std::string(location);
  } else if (location.starts_with("/")) {
    target = origin + std::string(location);
  } else if (location.find("://") != std::string_view::npos) {
    target = std::string(location);
  } else {
    // The query is cut off first, because a slash inside it would otherwise be taken for the last
    // one of the path. From "/w/api.php?a=b/c", the Location "x.php" becomes "/w/x.php".
    const std::string path_part = from.substr(0, from.find('?'));
    target = path_part.substr(0, path_part.rfind('/') + 1) + std::string(location);
  }
  // The origin has to be followed by nothing, "/" or "?". A bare prefix test would also accept a
  // longer host name that merely begins with the wiki's.
  if (target != origin && !target.starts_with(origin + "/") && !target.starts_with(origin + "?")) return std::nullopt;
  return target;
}

// A code without a known phrase gives just "HTTP 599", with no trailing space.
std::string status_text(long status) {
  const std::string_view reason = http_reason_phrase(status);
  return reason.empty() ? fmt::format("HTTP {}", status) : fmt::format("HTTP {} {}", status, reason);
}

}  // namespace

std::expected<nlohmann::json, std::string> wiki_api_get(const WikiQuery& query) {
  if (auto problem = contact_problem(config().contact)) return std::unexpected(*problem);

  HttpRequest request;
  request.url = wiki_site_root() + "api.php";
  request.service = "wiki";
  request.headers = {{"User-Agent", user_agent()}};
  request.timeout = std::chrono::seconds(20);
  request.query = {{"format", "json"}, {"formatversion", "2"}};
  request.query.insert(request.query.end(), query.begin(), query.end());

  // A moved page is followed, a few times and only within the wiki's own site.
  for (int redirects = 0;; ++redirects) {
    auto reply = http_send(request);
    // Without a reply there is no status to report, so the text is made from the transport
    // failure.
    if (!reply)
      return std::unexpected("EVE University wiki: " + domain::failure_predicate(http_failure(reply.error())));
    if (is_redirect(reply->status)) {
      // On the first pass the query is still held apart from the URL, so both are joined to get
      // the address that answered. This has to happen before the query is cleared below.
      const std::string from = url_with_query(request.url, request.query);
      const auto location = header_value(reply->headers, "Location");
      if (!location)
        return std::unexpected("EVE University wiki: " + status_text(reply->status) + " without a Location");
      auto target = wiki_redirect_target(from, *location);
      if (!target) {
        return std::unexpected(
            fmt::format("EVE University wiki: {} to another site ({})", status_text(reply->status), *location));
      }
      // The count covers redirects already followed, so with a maximum of 5 the values 0 to 4 go
      // on and the sixth redirect in a row fails, after six requests. This is what ends the loop,
      // whose header has no bound. A target on another site is reported first, even at the limit.
      if (redirects >= WIKI_MAX_REDIRECTS) {
        return std::unexpected(fmt::format("EVE University wiki: more than {} redirects in a row", WIKI_MAX_REDIRECTS));
      }
      request.url = std::move(*target);
      request.query.clear();  // the Location carries its own query
      continue;
    }
    // Followed redirects never get here, so a remaining 3xx such as 304 is an error like any 4xx
    // or 5xx.
    if (reply->status < 200 || reply->status > 299) {
      return std::unexpected("EVE University wiki: " + status_text(reply->status));
    }
    auto value = parse_answer_json(*reply);
    if (!value) {
      return std::unexpected("EVE University wiki: " + domain::failure_predicate(unreadable_failure(
                                                           request_answer_cap(request).label, value.error())));
    }
    return value;
  }
}

}  // namespace kestrin::core
