#include "core/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <stdexcept>

#include "core/answer_json.hpp"
#include "core/answer_trees.hpp"
#include "core/answered_reads.hpp"
#include "core/endpoints.hpp"
#include "core/esi/esi_deadline.hpp"
#include "core/http_failure.hpp"
#include "core/proxy.hpp"
#include "domain/text.hpp"
#include "domain/url.hpp"

namespace kestrin::core {
namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One easy handle per thread: libcurl keeps that handle's connections open between requests.
struct ThreadHandle {
  CURL* handle = nullptr;
  ThreadHandle() {
    global_init();
    handle = curl_easy_init();
  }
  ~ThreadHandle() {
    if (handle) curl_easy_cleanup(handle);
  }
};

CURL* thread_handle() {
  thread_local ThreadHandle h;
  return h.handle;
}

struct Transfer {
  const HttpRequest* request;
  std::size_t cap = 0;
  HttpResponse response;
  std::size_t received = 0;
  bool too_large = false;
  bool aborted = false;
  bool unread = false;  // the body couldn't have its share of the process's budget
};

// Grows the body's buffer to hold `more` bytes more (doubling), its share of the process's
// budget drawn before; false when it couldn't be had.
bool grow_body(Transfer& t, std::size_t more) {
  std::string& body = t.response.body;
  if (body.size() + more <= body.capacity() || !t.request->answer) return true;
  const std::size_t capacity = std::max(body.size() + more, 2 * body.capacity());
  if (!t.response.body_hold) t.response.body_hold = std::make_shared<AnswerTreeHold>(nullptr, AnswerBudget::bodies);
  AnswerTreeHold& hold = *t.response.body_hold;
  if (capacity > hold.held() && !hold.draw(capacity - hold.held())) {
    t.unread = true;
    return false;
  }
  body.reserve(capacity);
  return true;
}

// The caps, with why each is what it is. Bodies are counted after gzip or brotli decoding, so a
// small compressed answer can't grow past them.
constexpr std::size_t MiB = 1024 * 1024;
constexpr AnswerCap ANSWER_CAPS[] = {
    // Market pages of 1,000 orders, asset and contract pages stay well under 1 MiB.
    {"esi", "ESI", 8 * MiB},
    // Token answers and key sets are a few KiB.
    {"sso", "EVE SSO", 1 * MiB},
    // The build pointer is a few lines; the archive download asks for its own cap.
    {"sde", "the static-data site", 1 * MiB},
    // 200 types per request at about 500 bytes each.
    {"fuzzwork", "Fuzzwork", 16 * MiB},
    // One killmail; the largest fleet fights stay near 1 MiB.
    {"r2z2", "zKillboard's R2Z2 feed", 8 * MiB},
    {"zkb_api", "zKillboard", 8 * MiB},
    {"zkb_site", "zKillboard", 8 * MiB},
    // Every public wormhole signature, a few hundred records.
    {"evescout", "EVE-Scout", 4 * MiB},
    // A mission page's wikitext and its parsed sections.
    {"wiki", "the EVE University wiki", 8 * MiB},
    // The release manifest; the archive and its digest ask for their own caps.
    {"update", "the update site", 1 * MiB},
    {"images", "the image server", 8 * MiB},
};
// Addresses outside the table: the program's own dashboard (health probe, hotkeys).
constexpr std::size_t OTHER_CAP = 1 * MiB;

std::string host_of(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  return std::string(url.substr(0, url.find_first_of("/?#")));
}

std::string source_of(const AnswerCap& cap, std::string_view url) {
  return cap.label.empty() ? host_of(url) : std::string(cap.label);
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  t->received += n;
  if (t->received > t->cap) {
    t->too_large = true;
    return 0;
  }
  if (t->request->on_body) {
    if (!t->request->on_body(std::string_view(data, n))) {
      t->aborted = true;
      return 0;
    }
  } else {
    if (!grow_body(*t, n)) return 0;
    t->response.body.append(data, n);
  }
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new answer (after a redirect or a 100 Continue): keep only the last one's headers.
    t->response.headers.clear();
    return n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    t->response.headers.emplace_back(std::string(domain::trim(line.substr(0, colon))),
                                     std::string(domain::trim(line.substr(colon + 1))));
  }
  return n;
}

}  // namespace

AnswerCap answer_cap(std::string_view url) {
  const AnswerCap* best = nullptr;
  std::size_t best_len = 0;
  for (const auto& cap : ANSWER_CAPS) {
    std::string base;
    try {
      base = endpoint(cap.service).base();
    } catch (const std::out_of_range&) {
      continue;
    }
    const bool begins =
        url.starts_with(base) && (url.size() == base.size() || url[base.size()] == '/' || url[base.size()] == '?');
    if (begins && base.size() > best_len) {
      best = &cap;
      best_len = base.size();
    }
  }
  if (best != nullptr) return *best;
  return AnswerCap{{}, {}, OTHER_CAP};
}

AnswerCap service_answer_cap(std::string_view service) {
  for (const auto& cap : ANSWER_CAPS) {
    if (cap.service == service) return cap;
  }
  return AnswerCap{{}, {}, OTHER_CAP};
}

AnswerCap request_answer_cap(const HttpRequest& request) {
  return request.service.empty() ? answer_cap(request.url) : service_answer_cap(request.service);
}

std::string byte_size_text(std::size_t bytes) {
  return bytes % MiB == 0    ? std::to_string(bytes / MiB) + " MiB"
         : bytes % 1024 == 0 ? std::to_string(bytes / 1024) + " KiB"
                             : std::to_string(bytes) + " bytes";
}

std::string too_large_text(std::string_view label, std::size_t bytes) {
  return "the answer from " + std::string(label) + " was larger than " + byte_size_text(bytes);
}

std::optional<std::string> header_value(const HeaderList& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (domain::iequals_ascii(k, name)) return v;
  }
  return std::nullopt;
}

std::string url_with_query(const std::string& url, const HeaderList& query) {
  if (query.empty()) return url;
  return url + (url.find('?') == std::string::npos ? '?' : '&') + domain::form_encode(query, domain::FORM_URLENCODED);
}

std::optional<long long> parse_http_date(std::string_view text) {
  global_init();
  std::string s(domain::trim(text));
  if (s.empty()) return std::nullopt;
  time_t t = curl_getdate(s.c_str(), nullptr);
  if (t == -1) return std::nullopt;
  return static_cast<long long>(t);
}

namespace {

std::atomic<bool> FAULT_ARMED{false};
struct FaultState {
  std::mutex mutex;
  int nth = 0;
  HttpFault fault = HttpFault::refused;
  int seen = 0;
  bool fired = false;
};
FaultState& fault_state() {
  static FaultState state;
  return state;
}
std::optional<HttpFault> injected_fault() {
  if (!FAULT_ARMED.load(std::memory_order_relaxed)) return std::nullopt;
  auto& f = fault_state();
  std::lock_guard lock(f.mutex);
  if (f.fired || ++f.seen != f.nth) return std::nullopt;
  f.fired = true;
  return f.fault;
}

// The time limits of one transfer.
struct Limits {
  std::chrono::milliseconds timeout;
  std::chrono::milliseconds connect_timeout;
};

std::expected<HttpResponse, HttpError> send_once(const HttpRequest& request, Limits limits);

std::expected<HttpResponse, HttpError> send_or_fault(const HttpRequest& request, Limits limits);

HttpError deadline_error(const EsiDeadline& deadline, const HttpRequest& request) {
  deadline.mark_passed(request_answer_cap(request).label);
  HttpError e{HttpError::Kind::Timeout, deadline.message(), 0, {}};
  e.timeout = deadline.budget();
  return e;
}

}  // namespace

HttpFaultScope::HttpFaultScope(int nth, HttpFault fault) {
  auto& f = fault_state();
  std::lock_guard lock(f.mutex);
  f.nth = nth;
  f.fault = fault;
  f.seen = 0;
  f.fired = false;
  FAULT_ARMED.store(true);
}
HttpFaultScope::~HttpFaultScope() { FAULT_ARMED.store(false); }
bool HttpFaultScope::fired() const {
  auto& f = fault_state();
  std::lock_guard lock(f.mutex);
  return f.fired;
}

namespace {

std::expected<HttpResponse, HttpError> send_within_deadline(const HttpRequest& request) {
  Limits limits{request.timeout, request.connect_timeout};
  const EsiDeadline* deadline = current_page_deadline().get();
  if (!deadline) return send_or_fault(request, limits);
  const auto left = deadline->left();
  if (left.count() <= 0) return std::unexpected(deadline_error(*deadline, request));
  // When what is left of the deadline is shorter than the request's own limits, a timeout at the
  // deadline is the deadline's, even if the transfer's timer (whole milliseconds) ran out a moment
  // before the deadline's clock did.
  const bool deadline_limits = left < limits.timeout || left < limits.connect_timeout;
  constexpr std::chrono::milliseconds TIMER_SLACK{50};
  limits.timeout = std::min(limits.timeout, left);
  limits.connect_timeout = std::min(limits.connect_timeout, left);
  auto r = send_or_fault(request, limits);
  // What a service ran into other than silence is what the page says of it should its reads
  // give up.
  if (!r && r.error().status == 0 && r.error().kind != HttpError::Kind::Timeout &&
      r.error().kind != HttpError::Kind::Aborted && r.error().kind != HttpError::Kind::Unread) {
    deadline->note_cause(request_answer_cap(request).label, domain::failure_predicate(http_failure(r.error())));
  }
  // A transfer that the deadline cut short says so (an answer whose headers had arrived keeps
  // its status for the caller).
  if (!r && r.error().kind == HttpError::Kind::Timeout && r.error().status == 0 &&
      (deadline->left().count() <= 0 || (deadline_limits && deadline->left() < TIMER_SLACK))) {
    return std::unexpected(deadline_error(*deadline, request));
  }
  return r;
}

}  // namespace

std::expected<HttpResponse, HttpError> http_send(const HttpRequest& request) {
  auto r = send_within_deadline(request);
  // A good answer to a read is news to whoever waits for the service to answer again.
  if (r && request.method == "GET" && ((r->status >= 200 && r->status <= 299) || r->status == 304)) {
    tell_answered_read(request.url);
  }
  return r;
}

namespace {

std::expected<HttpResponse, HttpError> send_or_fault(const HttpRequest& request, Limits limits) {
  auto fault = injected_fault();
  if (!fault) return send_once(request, limits);
  if (*fault == HttpFault::refused) {
    HttpError e{HttpError::Kind::Connect,
                std::string("could not connect: ") + curl_easy_strerror(CURLE_COULDNT_CONNECT),
                0,
                {}};
    e.refused = true;
    return std::unexpected(std::move(e));
  }
  if (*fault == HttpFault::timeout) {
    HttpError e{HttpError::Kind::Timeout, "the request timed out", 0, {}};
    e.timeout = limits.timeout;
    return std::unexpected(std::move(e));
  }
  auto real = send_once(request, limits);
  if (!real) return real;
  if (*fault == HttpFault::invalid_json) {
    real->status = 200;
    real->body = "{\"items\": [1, 2";
    return real;
  }
  const CURLcode code = *fault == HttpFault::reset ? CURLE_RECV_ERROR : CURLE_PARTIAL_FILE;
  HttpError e{HttpError::Kind::Other, curl_easy_strerror(code), real->status, std::move(real->headers)};
  e.sent = true;
  return std::unexpected(std::move(e));
}

std::expected<HttpResponse, HttpError> send_once(const HttpRequest& request, Limits limits) {
  CURL* h = thread_handle();
  if (h == nullptr) return std::unexpected(HttpError{HttpError::Kind::Other, "the HTTP client could not start", 0, {}});
  curl_easy_reset(h);

  const AnswerCap cap = request_answer_cap(request);
  Transfer t{&request, request.max_body_bytes != 0 ? request.max_body_bytes : cap.bytes, {}, 0, false, false};
  std::string url = url_with_query(request.url, request.query);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.timeout.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, request.max_redirects);
  // The proxy from the start-up copy, never from the environment (which libcurl would read for
  // each request without the environment lock); "" is a direct connection.
  const ProxySettings& proxies = proxy_settings();
  curl_easy_setopt(h, CURLOPT_PROXY, request.no_proxy ? "" : proxy_for(proxies, url).c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, request.no_proxy ? "*" : proxies.no_proxy.value_or("").c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);

  if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.method != "DELETE" || !request.body.empty()) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
  }

  curl_slist* list = nullptr;
  bool has_expect = false;
  for (const auto& [k, v] : request.headers) {
    if (domain::iequals_ascii(k, "Expect")) has_expect = true;
    std::string line = k + ": " + v;
    list = curl_slist_append(list, line.c_str());
  }
  if (!has_expect) list = curl_slist_append(list, "Expect:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);

  CURLcode rc = curl_easy_perform(h);
  curl_slist_free_all(list);

  if (rc != CURLE_OK) {
    HttpError e;
    if (t.too_large) {
      e.kind = HttpError::Kind::TooLarge;
      e.message = too_large_text(source_of(cap, request.url), t.cap);
      e.cap = t.cap;
    } else if (t.unread) {
      e.kind = HttpError::Kind::Unread;
      e.message = answers_at_once_text(source_of(cap, request.url), AnswerBudget::bodies);
    } else if (t.aborted) {
      e.kind = HttpError::Kind::Aborted;
      e.message = "the transfer was stopped";
    } else if (rc == CURLE_OPERATION_TIMEDOUT) {
      e.kind = HttpError::Kind::Timeout;
      e.message = "the request timed out";
      e.timeout = limits.timeout;
    } else if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST) {
      e.kind = rc == CURLE_COULDNT_RESOLVE_HOST ? HttpError::Kind::Resolve : HttpError::Kind::Connect;
      e.message = std::string("could not connect: ") + curl_easy_strerror(rc);
      long os_errno = 0;
      curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
      e.refused = rc == CURLE_COULDNT_CONNECT && os_errno == ECONNREFUSED;
    } else {
      e.message = curl_easy_strerror(rc);
    }
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    if (code > 0) {
      e.status = code;
      e.headers = std::move(t.response.headers);
    }
    // The time until the transfer began stays 0 when it never did (no connection was made).
    curl_off_t pretransfer = 0;
    curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    e.sent = code > 0 || pretransfer > 0;
    return std::unexpected(e);
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t.response.status);
  t.response.body_cap = t.cap;
  t.response.source = source_of(cap, request.url);
  return std::move(t.response);
}

}  // namespace

}  // namespace kestrin::core
