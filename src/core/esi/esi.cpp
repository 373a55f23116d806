#include "core/esi/esi.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/endpoints.hpp"
#include "core/log.hpp"
#include "domain/text.hpp"

namespace kestrin::core {
namespace {

constexpr std::string_view LOG_TARGET = "kestrin_core::esi";
constexpr double DEFAULT_RATE_LIMIT_WAIT_SECS = 15.0;

// A header value may hold bytes 128-255 and tab, but no other control byte.
bool valid_header_value(std::string_view v) {
  for (unsigned char c : v) {
    if ((c < 32 && c != '\t') || c == 127) return false;
  }
  return true;
}

std::uint16_t clamp_status(long status) {
  if (status < 0) return 0;
  if (status > 65535) return 65535;
  return static_cast<std::uint16_t>(status);
}

bool retryable(long status) { return status == 429 || status == 502 || status == 503 || status == 504; }

// A header read as a decimal number: visible ASCII only, the whole value a number, finite.
std::optional<double> header_number(const HeaderList& headers, std::string_view name) {
  auto v = header_value(headers, name);
  if (!v || !domain::is_visible_ascii(*v)) return std::nullopt;
  auto n = domain::parse_f64_decimal(*v);
  if (!n || !std::isfinite(*n)) return std::nullopt;
  return n;
}

void wait_secs(double secs, std::string_view why, std::string_view path) {
  if (secs > ESI_MAX_WAIT_SECS) {
    log_warn(LOG_TARGET, "ESI asked for a wait of {}s ({}) on {}; waiting {}s", secs, why, path, ESI_MAX_WAIT_SECS);
    secs = ESI_MAX_WAIT_SECS;
  }
  if (!(secs > 0.0)) return;
  sleep_for(std::chrono::milliseconds(std::llround(secs * 1000.0)));
}

// Tokens sent by the attempts of one request, kept out of every error text and log line.
struct SentTokens {
  std::vector<std::string> tokens;

  std::string scrub(std::string text) const {
    for (const auto& t : tokens) {
      if (t.empty()) continue;
      for (auto pos = text.find(t); pos != std::string::npos; pos = text.find(t, pos)) {
        text.replace(pos, t.size(), "[token]");
        pos += 7;
      }
    }
    return text;
  }
};

struct Outgoing {
  std::string method;
  std::string path;  // normalised
  const QueryPairs* query;
  HeaderList extra_headers;
  std::string body;
  bool has_body = false;
};

// Sends with the retry rule; the final answer (whatever its status) or the transport error.
EsiResult<HttpResponse> send_with_retries(const EsiClient& client, const Outgoing& out, SentTokens& sent) {
  for (std::uint32_t attempt = 0;; ++attempt) {
    const bool last = attempt >= client.max_retries;
    HttpRequest req;
    req.method = out.method;
    req.url = client.http.base + out.path;
    req.query = *out.query;
    req.headers = client.http.default_headers;
    if (client.token_source) {
      std::string token;
      try {
        token = (*client.token_source)();
      } catch (const std::exception&) {
        token.clear();  // a source that can't answer sends an empty token, like a failed refresh
      }
      sent.tokens.push_back(token);
      std::string value = "Bearer " + token;
      if (valid_header_value(value)) req.headers.emplace_back("Authorization", std::move(value));
    }
    req.headers.insert(req.headers.end(), out.extra_headers.begin(), out.extra_headers.end());
    if (out.has_body) {
      req.headers.emplace_back("Content-Type", "application/json");
      req.body = out.body;
    }
    req.timeout = client.http.timeout;
    req.follow_redirects = true;
    req.max_redirects = client.http.max_redirects;

    auto r = http_send(req);
    const double backoff = std::ldexp(1.0, static_cast<int>(std::min<std::uint32_t>(attempt, 30)));
    long status = r ? r->status : r.error().status;
    const HeaderList* headers = r ? &r->headers : &r.error().headers;

    if (status != 0) {
      // An answer arrived (its body may still have failed).
      obey_rate_limits(*headers, out.path);
      if (!last && retryable(status)) {
        double wait = header_number(*headers, "retry-after").value_or(backoff);
        wait = std::max(wait, 1.0);
        log_debug(LOG_TARGET, "ESI {} on {}; retrying in {}s", status, out.path, wait);
        wait_secs(wait, "retry-after", out.path);
        continue;
      }
      if (r) return std::move(*r);
      // The final answer's body could not be read: not retried.
      return std::unexpected(esi_status_error(0, out.path, sent.scrub(r.error().message)));
    }
    if (last) return std::unexpected(esi_status_error(0, out.path, sent.scrub(r.error().message)));
    log_debug(LOG_TARGET, "ESI request to {} failed ({}); retrying in {}s", out.path, sent.scrub(r.error().message),
              backoff);
    wait_secs(backoff, "back-off", out.path);
  }
}

JsonPtr parse_lenient(std::string_view body) {
  auto v = nlohmann::json::parse(body, nullptr, false);
  if (v.is_discarded()) v = nullptr;
  return std::make_shared<const nlohmann::json>(std::move(v));
}

std::string get_error_message(std::string_view body) {
  auto v = nlohmann::json::parse(body, nullptr, false);
  if (v.is_object()) {
    auto it = v.find("error");
    if (it != v.end() && it->is_string()) return it->get<std::string>();
  }
  return domain::utf8_lossy(body);
}

// Header map of a revalidated entry: each name of the 304 answer replaces all stored values
// of that name (its last value wins); the other stored headers stay.
HeaderList merge_headers(const HeaderList& stored, const HeaderList& fresh) {
  HeaderList out;
  for (const auto& h : stored) {
    if (!header_value(fresh, h.first)) out.push_back(h);
  }
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    bool later = false;
    for (std::size_t j = i + 1; j < fresh.size(); ++j) {
      if (domain::iequals_ascii(fresh[i].first, fresh[j].first)) {
        later = true;
        break;
      }
    }
    if (!later) out.push_back(fresh[i]);
  }
  return out;
}

EsiResult<std::optional<nlohmann::json>> send_write(const EsiClient& client, std::string method, std::string_view path,
                                                    const nlohmann::json* body, const QueryPairs& query) {
  Outgoing out{std::move(method), normalise_esi_path(path), &query, {}, {}, body != nullptr};
  if (body) out.body = body->dump();
  SentTokens sent;
  auto r = send_with_retries(client, out, sent);
  if (!r) return std::unexpected(std::move(r.error()));
  if (r->status == 204) return std::optional<nlohmann::json>();
  std::uint16_t status = clamp_status(r->status);
  if (r->status >= 400) {
    return std::unexpected(esi_status_error(status, out.path, sent.scrub(domain::utf8_lossy(r->body))));
  }
  try {
    return std::optional<nlohmann::json>(nlohmann::json::parse(r->body));
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(esi_status_error(status, out.path, sent.scrub(e.what())));
  }
}

}  // namespace

TokenSource fixed_token_source(std::string token) {
  return TokenSource([token = std::move(token)] { return token; });
}

std::string EsiError::text() const { return fmt::format("ESI {} on {}: {}", status, path, message); }

EsiError esi_status_error(std::uint16_t status, std::string path, std::string message) {
  return EsiError{status, std::move(path), std::move(message), {}};
}

EsiError esi_error(std::string path, std::string message) {
  return esi_status_error(0, std::move(path), std::move(message));
}

std::string fmt_esi_error(const EsiError& error) { return error.text(); }

std::optional<std::string> EsiResponse::header(std::string_view name) const {
  if (!headers) return std::nullopt;
  return header_value(*headers, name);
}

EsiResult<EsiClient> new_esi_client(std::optional<TokenSource> token_source) {
  const std::string contact = config().contact;
  if (auto problem = contact_problem(contact)) return std::unexpected(esi_error("", *problem));
  std::string agent = fmt::format("kestrin/{} ({})", KESTRIN_VERSION, contact);
  if (!valid_header_value(agent)) {
    return std::unexpected(
        esi_error("", "EVE_CONTACT can't be sent as a User-Agent. Open /access and save a plain email or URL."));
  }
  EsiClient client;
  client.token_source = std::move(token_source);
  try {
    client.http.base = endpoint("esi").base();
  } catch (const std::exception& e) {
    return std::unexpected(esi_error("", e.what()));
  }
  client.http.default_headers = {
      {"User-Agent", std::move(agent)},
      {"X-Compatibility-Date", std::string(ESI_COMPATIBILITY_DATE)},
      {"Accept-Language", "en"},
  };
  client.max_retries = ESI_MAX_RETRIES;
  return client;
}

EsiResult<EsiClient> public_esi_client() { return new_esi_client(std::nullopt); }

std::expected<EsiClient, std::string> public_esi() {
  auto c = public_esi_client();
  if (!c) return std::unexpected(c.error().text());
  return std::move(*c);
}

HeaderList bearer_headers(const std::optional<TokenSource>& source) {
  HeaderList out;
  if (!source) return out;
  std::string value = "Bearer " + (*source)();
  if (valid_header_value(value)) out.emplace_back("Authorization", std::move(value));
  return out;
}

std::string normalise_esi_path(std::string_view path) {
  if (path.starts_with('/')) return std::string(path);
  return std::string("/").append(path);
}

void obey_rate_limits(const HeaderList& headers, std::string_view path) {
  auto remain = header_number(headers, "x-esi-error-limit-remain");
  auto reset = header_number(headers, "x-esi-error-limit-reset");
  if (remain && reset && *remain < 10.0) {
    double wait = std::max(*reset, 0.0) + 1.0;
    log_warn(LOG_TARGET, "ESI error limit nearly spent ({} left) after {}; waiting {}s", *remain, path, wait);
    wait_secs(wait, "x-esi-error-limit-reset", path);
  }
  auto remaining = header_number(headers, "x-ratelimit-remaining");
  if (remaining && *remaining < 5.0) {
    auto after = header_number(headers, "retry-after");
    double wait = after ? std::max(*after, 1.0) : DEFAULT_RATE_LIMIT_WAIT_SECS;
    log_warn(LOG_TARGET, "ESI rate limit nearly spent ({} left) after {}; waiting {}s", *remaining, path, wait);
    wait_secs(wait, "retry-after", path);
  }
}

EsiResult<EsiResponse> esi_fetch(const EsiClient& client, std::string_view path, const QueryPairs& query) {
  Outgoing out{"GET", normalise_esi_path(path), &query, {}, {}, false};
  const std::string key = cache_key(out.path, query);
  auto entry = find_cached_response(key);
  if (entry && entry->expires_at > now_unix_secs()) return EsiResponse{entry->body, entry->headers};
  if (entry && entry->etag) out.extra_headers.emplace_back("If-None-Match", *entry->etag);

  SentTokens sent;
  auto r = send_with_retries(client, out, sent);
  if (!r) return std::unexpected(std::move(r.error()));

  if (r->status == 304 && entry) {
    auto merged = std::make_shared<const HeaderList>(merge_headers(*entry->headers, r->headers));
    CachedResponse again = *entry;
    again.headers = merged;
    again.expires_at = cache_expiry(r->headers);
    store_cached_response(key, again);
    return EsiResponse{again.body, merged};
  }
  if (r->status >= 400) {
    return std::unexpected(esi_status_error(clamp_status(r->status), out.path, sent.scrub(get_error_message(r->body))));
  }

  JsonPtr body = parse_lenient(r->body);
  auto headers = std::make_shared<const HeaderList>(std::move(r->headers));
  std::optional<std::string> etag = header_value(*headers, "ETag");
  if (etag && !domain::is_visible_ascii(*etag)) etag.reset();
  double expires_at = cache_expiry(*headers);
  if ((expires_at > 0.0 || etag) && r->body.size() <= ESI_CACHE_MAX_BODY_BYTES) {
    store_cached_response(key, CachedResponse{headers, body, r->body.size(), std::move(etag), expires_at});
  }
  return EsiResponse{std::move(body), std::move(headers)};
}

EsiResult<JsonPtr> esi_get(const EsiClient& client, std::string_view path, const QueryPairs& query) {
  auto r = esi_fetch(client, path, query);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(r->body);
}

EsiResult<std::optional<nlohmann::json>> esi_post(const EsiClient& client, std::string_view path,
                                                  const nlohmann::json& body, const QueryPairs& query) {
  return send_write(client, "POST", path, &body, query);
}

EsiResult<std::optional<nlohmann::json>> esi_put(const EsiClient& client, std::string_view path,
                                                 const nlohmann::json& body, const QueryPairs& query) {
  return send_write(client, "PUT", path, &body, query);
}

EsiResult<void> esi_delete(const EsiClient& client, std::string_view path, const QueryPairs& query) {
  Outgoing out{"DELETE", normalise_esi_path(path), &query, {}, {}, false};
  SentTokens sent;
  auto r = send_with_retries(client, out, sent);
  if (!r) return std::unexpected(std::move(r.error()));
  if (r->status >= 400) {
    return std::unexpected(
        esi_status_error(clamp_status(r->status), out.path, sent.scrub(domain::utf8_lossy(r->body))));
  }
  // Any success status is success; whatever body came with it is of no use to the caller.
  return {};
}

}  // namespace kestrin::core
