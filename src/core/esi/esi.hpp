#pragma once
// The blocking ESI client: identifying headers, the pilot's bearer token, retries of 429 and
// 502-504 (of a write only where a second copy can't repeat the change), ESI's rate-limit waits, the process-wide
// response cache, paging and name lookup. Every call runs on the caller's thread; every wait is a sleep through
// core::sleep_for, and none is longer than ESI_MAX_WAIT_SECS or the client's deadline. While ESI's error budget is
// nearly spent no thread sends anything until it has been reset.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/esi/esi_deadline.hpp"
#include "core/http.hpp"
#include "domain/failure_words.hpp"

namespace kestrin::core {

// Ordered (key, value) pairs; a key may repeat.
using QueryPairs = std::vector<std::pair<std::string, std::string>>;
// A JSON body shared with the response cache; never null, never changed.
using JsonPtr = std::shared_ptr<const nlohmann::json>;
// Names found by id.
using NameMap = std::map<std::int64_t, std::string>;

inline constexpr std::string_view ESI_COMPATIBILITY_DATE = "2026-08-18";
inline constexpr std::uint32_t ESI_MAX_RETRIES = 3;
inline constexpr std::chrono::milliseconds ESI_TIMEOUT{30'000};
inline constexpr long ESI_MAX_REDIRECTS = 10;
// A wait longer than this (a huge Retry-After) is not slept: a request that would have to wait
// that long ends with an error naming the wait.
inline constexpr double ESI_MAX_WAIT_SECS = 300.0;
// ESI's error window is a minute at most: a longer X-ESI-Error-Limit-Reset is read as 60 s, so
// no error-limit wait, and no hold of the other requests it makes, is longer than this.
inline constexpr double ESI_ERROR_LIMIT_MAX_WAIT_SECS = 61.0;
static_assert(ESI_ERROR_LIMIT_MAX_WAIT_SECS <= ESI_MAX_WAIT_SECS);
// A wait at least this long is shown in the status line while it lasts (in whole seconds).
inline constexpr double ESI_WAIT_STATUS_SECS = 10.0;
// The largest answer read (whole-region order pages, the largest that are read, are 1-2 MB);
// a longer body ends the request with an error.
inline constexpr std::size_t ESI_MAX_BODY_BYTES = 8 * 1024 * 1024;
// The most of an unusable answer that an error quotes.
inline constexpr std::size_t ESI_EXCERPT_BYTES = 200;
// More pages than this in X-Pages are not fetched.
inline constexpr std::int64_t ESI_MAX_PAGES = 10'000;
// The response cache keeps at most this many entries, of at most this much memory together
// (cached_response_bytes), and no body longer than ESI_CACHE_MAX_BODY_BYTES.
inline constexpr std::size_t ESI_CACHE_MAX_ENTRIES = 4000;
inline constexpr std::size_t ESI_CACHE_MAX_BYTES = 64 * 1024 * 1024;
inline constexpr std::size_t ESI_CACHE_MAX_BODY_BYTES = 524'288;
inline constexpr std::size_t ESI_NAMES_CHUNK = 1000;

// Yields the bearer access token before every attempt of an authorised request. Shared and
// safe to call from several threads; it cannot fail: whatever text it returns is sent.
class TokenSource {
 public:
  explicit TokenSource(std::function<std::string()> fn)
      : fn_(std::make_shared<const std::function<std::string()>>(std::move(fn))) {}
  std::string operator()() const { return (*fn_)(); }

 private:
  std::shared_ptr<const std::function<std::string()>> fn_;
};

// A source that always yields a copy of one token.
TokenSource fixed_token_source(std::string token);

// The HTTP side of a client: where requests go and what every request carries.
struct EsiHttp {
  std::string base;            // scheme://host[:port][prefix], the path follows directly
  HeaderList default_headers;  // User-Agent, X-Compatibility-Date, Accept-Language
  std::chrono::milliseconds timeout = ESI_TIMEOUT;
  long max_redirects = ESI_MAX_REDIRECTS;
};

struct EsiClient {
  std::optional<TokenSource> token_source;  // a pilot's client has one; the public one none
  EsiHttp http;
  std::uint32_t max_retries = ESI_MAX_RETRIES;  // extra attempts after the first
  // Shared by the reads of one page; without one the deadline installed on the calling thread
  // (current_page_deadline) holds, and without that only the time-out and the retry rule
  // bound a call.
  EsiDeadlinePtr deadline;
};

struct EsiError {
  std::uint16_t status = 0;  // 0: no HTTP answer, an unreadable body, or no client
  std::string path;          // as sent, leading "/", no query; empty for client errors
  std::string message;
  NameMap partial_names;  // only the name lookup fills it
  // No answer came from ESI: it couldn't be reached, or not within the deadline. Never set for
  // a write that went out (it reached ESI, which may have made the change).
  bool unreachable = false;
  // What happened, as every text words it (domain/failure_words): an answer of an error status
  // (the default), or why no usable answer came.
  domain::Failure cause{domain::FailureKind::Status, 0.0, 0, {}};
  // For a write (esi_effect not none): whether it may have been made.
  std::optional<domain::WriteFate> write;
  // domain::read_failure_text of the cause for the path ("ESI {status} on {path}: {message}",
  // "ESI unreachable on {path}: refused the connection", "ESI asked the program to slow down
  // for 47 s; {path} was not sent", ...), for a write domain::write_failure_text ("ESI hasn't
  // answered {path} within 30 s; the change may already be made: ..."), or "ESI: {message}"
  // when no request was made.
  std::string text() const;
  // The cause without the read: "ESI refused the connection", "ESI asked the program to slow
  // down for 47 s", "ESI answered 503: {message}" (a write's: domain::write_failure_cause);
  // text() when no request was made.
  std::string cause_text() const;
};

struct EsiResponse {
  JsonPtr body;  // JSON null when the body was not JSON
  std::shared_ptr<const HeaderList> headers;
  std::size_t tree_bytes = 0;  // the memory the body's tree takes, as its read counted it
  std::optional<std::string> header(std::string_view name) const;
};

template <class T>
using EsiResult = std::expected<T, EsiError>;

// An answer of this status that can't be used; the message says why.
EsiError esi_status_error(std::uint16_t status, std::string path, std::string message);
// Status 0: with a path, an answer that couldn't be read; without one, no request was made.
EsiError esi_error(std::string path, std::string message);
// An answer of this status the program left unread, why as answers_at_once_reason words: those
// being read at once would take more than the process's budget (ESI did nothing wrong).
EsiError esi_left_unread_error(std::uint16_t status, std::string path, std::string why);
// A read that ESI's hold kept from being sent: ESI asked for `secs` s (rounded up) first.
EsiError esi_held_error(std::string path, double secs);
std::string fmt_esi_error(const EsiError& error);

// A client that identifies itself with the configured contact; fails when no usable contact
// is saved.
EsiResult<EsiClient> new_esi_client(std::optional<TokenSource> token_source);
EsiResult<EsiClient> public_esi_client();
// public_esi_client with its error as display text.
std::expected<EsiClient, std::string> public_esi();
// Why no client can be made now (no usable contact saved), in the words character_esi gives;
// nothing when one can: for a view that would otherwise find it out once a pilot.
std::optional<std::string> esi_client_problem();
// A pilot's client for one page build, action or job run: the token is fetched (and refreshed
// when due) once, now, once the client could be made.
std::expected<EsiClient, std::string> character_esi(std::int64_t character_id);
// A long-lived pilot client: the token is fetched again before every attempt of every request
// (an empty token when that fails).
std::expected<EsiClient, std::string> character_esi_live(std::int64_t character_id);

// The Authorization header of one attempt (empty without a source or for a token that
// can't be a header value).
HeaderList bearer_headers(const std::optional<TokenSource>& source);
// "/" in front unless already there.
std::string normalise_esi_path(std::string_view path);
// Sleeps as the error-limit and rate-limit headers of an answer demand. A wait beyond
// ESI_MAX_WAIT_SECS, or one that would end after the deadline, is not slept: it ends the call
// with an error (status 0) naming it. An error-limit wait (at most
// ESI_ERROR_LIMIT_MAX_WAIT_SECS) also holds back every other request of the process until it
// has passed (esi_error_limit_wait).
EsiResult<void> obey_rate_limits(const HeaderList& headers, std::string_view path = {},
                                 const EsiDeadline* deadline = nullptr);
// A short, plain-text quote of an answer's body for an error: JSON as received, anything else
// without its markup; control characters become blanks, runs of blanks one blank, and the text
// is cut to ESI_EXCERPT_BYTES at a character boundary (with "…" where it was cut). Invalid
// UTF-8 is replaced.
std::string esi_body_excerpt(std::string_view body);

// GET through the response cache, with retries. A success whose body is not JSON is an error
// with the status and an excerpt of the body.
EsiResult<EsiResponse> esi_fetch(const EsiClient& client, std::string_view path, const QueryPairs& query = {});
// The body of esi_fetch.
EsiResult<JsonPtr> esi_get(const EsiClient& client, std::string_view path, const QueryPairs& query = {});
// Writes, never cached: nothing for a 204 answer, unless ESI documents an answer with a body
// for the request (esi_shape), which is then checked like a read's. A POST, PUT or DELETE that
// changes something in the game (esi_effect; the look-ups ESI answers to a POST are reads):
// - starts only within the deadline, and ESI's holds and waits that would outlast it keep it
//   back (its error says it was not sent);
// - once it has gone out, runs to the client's own time-out (ESI_TIMEOUT), past the deadline:
//   a sent write is never cut short and called unreachable; without an answer its error says
//   the change may already be made;
// - is sent again only where a second copy can't repeat the change: after a 429 (ESI turned it
//   away), after a connection that was never made, and for a repeatable write after 502-504.
EsiResult<std::optional<nlohmann::json>> esi_post(const EsiClient& client, std::string_view path,
                                                  const nlohmann::json& body, const QueryPairs& query = {});
EsiResult<std::optional<nlohmann::json>> esi_put(const EsiClient& client, std::string_view path,
                                                 const nlohmann::json& body, const QueryPairs& query = {});
EsiResult<void> esi_delete(const EsiClient& client, std::string_view path, const QueryPairs& query = {});

// ---- The process-wide response cache (ESI_RESPONSE_CACHE) ----

struct CachedResponse {
  std::shared_ptr<const HeaderList> headers;
  JsonPtr body;
  std::size_t body_bytes = 0;  // size of the body as received
  std::optional<std::string> etag;
  double expires_at = 0.0;     // Unix seconds; 0 without a usable Expires
  std::size_t tree_bytes = 0;  // the memory the parsed body takes, as its read counted it
};

// "{path}?{k=v&...}" with the pairs sorted by key, then value; no encoding.
std::string cache_key(std::string_view path, const QueryPairs& query);
// A copy of the entry (shared body and headers), taken under the lock.
std::optional<CachedResponse> find_cached_response(const std::string& key);
// The memory an entry under `key` counts for against ESI_CACHE_MAX_BYTES: its parsed body
// (tree_bytes), its headers, ETag and key, and the cache's own bookkeeping.
std::size_t cached_response_bytes(const std::string& key, const CachedResponse& entry);
// Inserts or replaces the entry and evicts the least recently stored beyond the limits. An
// entry that alone passes ESI_CACHE_MAX_BYTES is not kept, and takes the key's older entry
// with it.
void store_cached_response(const std::string& key, CachedResponse entry);
// expires_at for an answer's headers: now + (Expires - Date), or Expires without a Date; 0
// without a usable Expires.
double cache_expiry(const HeaderList& headers);
// Empties the cache and forgets a pending error-limit wait and an ESI that couldn't be reached
// (tests isolate themselves with it).
void clear_esi_response_cache();
// Seconds until ESI's error budget has been reset, as its last nearly-spent answer said; 0
// when no such wait is pending. No request is sent before then.
double esi_error_limit_wait();
void forget_esi_error_limit_wait();
// Forgets that ESI couldn't be reached just now (pages' reads are sent again).
void forget_unreached_esi();
std::size_t esi_response_cache_size();
// The sum of cached_response_bytes over the entries kept.
std::size_t esi_response_cache_bytes();

// ---- Paging and names ----

// Every page announced by X-Pages joined into one JSON array, with the first page's headers.
// Pages that hold more elements together than the read's bound (core/paged_reads) are refused
// with too_many_items_words, as is a joined list that couldn't have its share of the process's
// budget (core/answer_trees); the list holds that share until the last of its holders lets go.
EsiResult<EsiResponse> esi_get_pages(const EsiClient& client, std::string_view path, const QueryPairs& query = {});
EsiResult<JsonPtr> esi_get_all(const EsiClient& client, std::string_view path, const QueryPairs& query = {});

// For answers too big to keep parsed (a whole region's order book): one GET with the retries
// and rate-limit waits but outside the response cache, giving the raw body of a 2xx answer.
EsiResult<HttpResponse> esi_fetch_text(const EsiClient& client, std::string_view path, const QueryPairs& query = {});
// The pages esi_get_pages would join, each handed to `page` as raw text in page order and
// dropped after it. `page` answers how many elements the text held when it held a list, and
// nothing when it didn't; when the first one didn't, no further page is asked for. Fails with
// the first page that fails, and once the pages hold more elements together than the read's
// bound (core/paged_reads), with too_many_items_words.
EsiResult<void> esi_each_page_text(const EsiClient& client, std::string_view path, const QueryPairs& query,
                                   const std::function<std::optional<std::size_t>(std::string_view body)>& page);
// Names of the ids (sorted, de-duplicated, 1000 a request); ids ESI refuses are left out.
// An error carries the names found before it in partial_names.
EsiResult<NameMap> esi_names(const EsiClient& client, const std::vector<std::int64_t>& ids);
EsiResult<void> esi_names_chunk(const EsiClient& client, std::span<const std::int64_t> ids, NameMap& names);

}  // namespace kestrin::core
