#pragma once
// The one HTTP client every outside-service client goes through (libcurl underneath).
// Blocking; each thread keeps one reused connection cache.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrin::core {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The value of the first header of that name (case-insensitive), if any.
std::optional<std::string> header_value(const HeaderList& headers, std::string_view name);

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HeaderList query;    // appended to url, form-URL-encoded, in this order
  HeaderList headers;  // sent as given
  std::string body;
  std::chrono::milliseconds timeout{30'000};
  std::chrono::milliseconds connect_timeout{10'000};
  bool follow_redirects = false;
  // Connect directly even when the environment names a proxy (requests to this machine).
  bool no_proxy = false;
  long max_redirects = 5;
  // The most body bytes read, counted after decompression; a larger body ends the transfer
  // with HttpError::Kind::TooLarge. 0: the cap of the service the address belongs to
  // (answer_cap), so no answer is ever read without a bound. A kept answer's body draws from
  // the process's budget of answers in flight (core/answer_trees) as it grows; one that can't
  // have its share ends the transfer with HttpError::Kind::Unread and answers_at_once_text.
  std::size_t max_body_bytes = 0;
  // When set, the body is handed over in chunks instead of kept; returning false aborts.
  std::function<bool(std::string_view)> on_body;
  // Whether a kept body is an answer to read, whose text draws from the process's budget of
  // answers in flight; a file fetched whole (a release archive) is held to its cap alone.
  bool answer = true;
};

class AnswerTreeHold;

struct HttpResponse {
  long status = 0;
  HeaderList headers;  // of the final answer, names as sent
  std::string body;
  // The share of the process's budget of answers in flight (core/answer_trees) the body holds
  // while it is kept: it goes when the last copy of the response goes.
  std::shared_ptr<AnswerTreeHold> body_hold;
  // The cap the body was read under (the request's own, else its service's) and the name its
  // errors give the service (the label of answer_cap, else the address's host): what the parse
  // of the body is sized from (core/answer_json).
  std::size_t body_cap = 0;
  std::string source;
};

struct HttpError {
  // Connect: no connection could be made (`refused` when the service refused it); Resolve: the
  // host name couldn't be looked up; Unread: the body was left unread, its share of the
  // process's budget of answers in flight not to be had.
  enum class Kind { Connect, Timeout, TooLarge, Aborted, Other, Resolve, Unread };
  Kind kind = Kind::Other;
  std::string message;
  // When the answer's status line and headers had arrived before the failure (the body could
  // not be read): its status and headers; 0 and empty when no answer arrived.
  long status = 0;
  HeaderList headers;
  // Kind::Connect: the service refused the connection (nothing listens on its port).
  bool refused = false;
  // The transfer had begun: the request went out, or may have, so the service may have acted on
  // it. False when no connection was made (refused, not found, no connection within its time).
  bool sent = false;
  // Kind::Timeout: the time the request had; Kind::TooLarge: the cap its body was read under.
  std::chrono::milliseconds timeout{0};
  std::size_t cap = 0;
  const std::string& text() const { return message; }
};

// Under the page deadline of this thread (core/esi/esi_deadline) a request gets no more time
// than the deadline has left, and none once it has passed: it then fails with Kind::Timeout
// and the deadline's message, and the deadline records the service that gave up (its label
// of answer_cap).
std::expected<HttpResponse, HttpError> http_send(const HttpRequest& request);

// The cap on one decoded answer of each outside service, by the endpoint name its address
// belongs to (the longest base of the endpoint table that begins the address), and the name
// its errors give it.
struct AnswerCap {
  std::string_view service;  // the endpoint name; empty for an address outside the table
  std::string_view label;    // "ESI", "the EVE University wiki", ...
  std::size_t bytes = 0;
};
AnswerCap answer_cap(std::string_view url);
// The cap of the endpoint of that name (its row of answer_cap).
AnswerCap service_answer_cap(std::string_view service);
// A size as "8 MiB" or "16 KiB" where it is whole, else in bytes.
std::string byte_size_text(std::size_t bytes);
// "the answer from {label} was larger than {cap}", the cap in MiB or KiB where it is whole.
std::string too_large_text(std::string_view label, std::size_t bytes);

// Test seam: fault injection. While an HttpFaultScope lives, the Nth http_send (from 1,
// counted in this process since the scope began) fails: refused and timeout without sending;
// reset, truncated and invalid_json after the real exchange (a failure that says it was sent) (the status and headers
// of the real answer kept; a streamed body has already seen its chunks). Scopes don't nest.
enum class HttpFault { refused, reset, timeout, truncated, invalid_json };
class HttpFaultScope {
 public:
  HttpFaultScope(int nth, HttpFault fault);
  ~HttpFaultScope();
  HttpFaultScope(const HttpFaultScope&) = delete;
  HttpFaultScope& operator=(const HttpFaultScope&) = delete;
  // True once the fault was delivered.
  bool fired() const;
};

// url + "?" + the pairs form-URL-encoded (domain::FORM_URLENCODED), or url alone without pairs.
std::string url_with_query(const std::string& url, const HeaderList& query);

// Parses an HTTP date in any of the three forms of RFC 9110; Unix seconds.
std::optional<long long> parse_http_date(std::string_view text);

}  // namespace kestrin::core
