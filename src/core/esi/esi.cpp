#include "core/esi/esi.hpp"
#include "core/esi/esi_shapes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "core/answer_json.hpp"
#include "core/answer_trees.hpp"
#include "core/changes_under_way.hpp"
#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/endpoints.hpp"
#include "core/http_failure.hpp"
#include "core/log.hpp"
#include "core/recent_failures.hpp"
#include "core/status.hpp"
#include "domain/json_read.hpp"
#include "domain/text.hpp"
#include "domain/wording.hpp"

namespace kestrin::core {
namespace {

constexpr std::string_view LOG_TARGET = "kestrin_core::esi";
constexpr double DEFAULT_RATE_LIMIT_WAIT_SECS = 15.0;

std::string excerpt_of(std::string_view text, bool strip);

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

enum class Waited { Yes, TooLong, PastDeadline };
// Who wants the wait: ESI (its error or rate limit, a 429's Retry-After), or this program's
// back-off after a failure.
enum class Asked { ByEsi, BackOff };

// Sleeps a wait that ESI asks for (or a back-off) unless it is longer than ESI_MAX_WAIT_SECS
// or would end after the deadline. A long wait shows in the status line while it lasts.
Waited pause(double secs, const EsiDeadline* deadline, std::string_view path, Asked asked) {
  if (!(secs > 0.0)) return Waited::Yes;
  if (secs > ESI_MAX_WAIT_SECS) return Waited::TooLong;
  const std::chrono::milliseconds ms(std::llround(secs * 1000.0));
  if (deadline && ms > deadline->left()) {
    if (asked == Asked::ByEsi) {
      deadline->mark_asked_to_wait();
    } else {
      deadline->mark_passed();
    }
    return Waited::PastDeadline;
  }
  if (secs < ESI_WAIT_STATUS_SECS) {
    sleep_for(ms);
    return Waited::Yes;
  }
  const StatusNotice shown(
      fmt::format("Waiting for ESI ({}): {} s\u2026", path, static_cast<long long>(std::ceil(secs))));
  sleep_for(ms);
  return Waited::Yes;
}

// ESI counts errors per client address, so the whole process holds back once an answer says
// the budget is nearly spent: no request goes out before the reset it names.
struct ErrorLimitGate {
  std::mutex mutex;
  std::optional<std::chrono::steady_clock::time_point> until;
};
ErrorLimitGate& ERROR_LIMIT_GATE() {
  static ErrorLimitGate gate;
  return gate;
}

std::chrono::steady_clock::time_point hold_requests_for(double secs) {
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(std::llround(std::clamp(secs, 0.0, ESI_MAX_WAIT_SECS) * 1000.0));
  auto& gate = ERROR_LIMIT_GATE();
  std::lock_guard lock(gate.mutex);
  if (!gate.until || *gate.until < until) gate.until = until;
  return until;
}

// The end of a pending error-limit wait (a past one is forgotten).
std::optional<std::chrono::steady_clock::time_point> pending_hold() {
  auto& gate = ERROR_LIMIT_GATE();
  std::lock_guard lock(gate.mutex);
  if (gate.until && *gate.until <= std::chrono::steady_clock::now()) gate.until.reset();
  return gate.until;
}

// A thread that slept the wait lifts it (the budget has been reset by then).
void lift_hold(std::chrono::steady_clock::time_point until) {
  auto& gate = ERROR_LIMIT_GATE();
  std::lock_guard lock(gate.mutex);
  if (gate.until && *gate.until <= until) gate.until.reset();
}

// A wait that was not slept.
struct Unslept {
  Waited why;
  double secs;
};

// The error-limit and rate-limit waits of an answer's headers; the first that is not slept
// ends them.
std::optional<Unslept> rate_limit_pauses(const HeaderList& headers, std::string_view path,
                                         const EsiDeadline* deadline) {
  auto remain = header_number(headers, "x-esi-error-limit-remain");
  auto reset = header_number(headers, "x-esi-error-limit-reset");
  if (remain && reset && *remain < 10.0) {
    const double wait = std::min(std::max(*reset, 0.0) + 1.0, ESI_ERROR_LIMIT_MAX_WAIT_SECS);
    log_warn(LOG_TARGET, "ESI error limit nearly spent ({} left) after {}; wait {}s", *remain, path, wait);
    const auto until = hold_requests_for(wait);
    if (auto w = pause(wait, deadline, path, Asked::ByEsi); w != Waited::Yes) return Unslept{w, wait};
    lift_hold(until);
  }
  auto remaining = header_number(headers, "x-ratelimit-remaining");
  if (remaining && *remaining < 5.0) {
    auto after = header_number(headers, "retry-after");
    double wait = after ? std::max(*after, 1.0) : DEFAULT_RATE_LIMIT_WAIT_SECS;
    log_warn(LOG_TARGET, "ESI rate limit nearly spent ({} left) after {}; wait {}s", *remaining, path, wait);
    if (auto w = pause(wait, deadline, path, Asked::ByEsi); w != Waited::Yes) return Unslept{w, wait};
  }
  return std::nullopt;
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

// A request that got no usable answer, as the HTTP client failed it (its text scrubbed of the
// tokens sent).
EsiError transfer_error(std::string path, const HttpError& error, const SentTokens& sent) {
  domain::Failure cause = http_failure(error);
  cause.detail = sent.scrub(std::move(cause.detail));
  // Status 0 as for every read without a usable answer; the cause keeps the status of an answer
  // whose body couldn't be read.
  EsiError e = esi_error(std::move(path), {});
  e.unreachable = domain::no_answer(cause.kind);
  e.message = e.unreachable ? domain::failure_predicate(cause) : sent.scrub(error.message);
  e.cause = std::move(cause);
  return e;
}

struct Outgoing {
  std::string method;
  std::string path;  // normalised
  const QueryPairs* query;
  HeaderList extra_headers;
  std::string body;
  bool has_body = false;
};

// ESI that refused the connection or couldn't be found just now, by its address: a page's read
// then fails at once with that cause instead of waiting out back-offs, and for a while the
// other pages' reads do too, without connecting (a full fleet's page reads ESI once a pilot).
// Any answer from ESI, a job's included, ends it; jobs keep trying with the back-offs.
constexpr double ESI_UNREACHED_SECS = 30.0;
RecentFailures<domain::Failure>& unreached_esi() {
  static RecentFailures<domain::Failure> kept(16);  // by base address: one a service in use
  return kept;
}

bool no_connection(const HttpError& e) {
  return !e.sent && (e.kind == HttpError::Kind::Resolve || (e.kind == HttpError::Kind::Connect && e.refused));
}

// The failure of a read of `path` while ESI at `base` is taken as unreachable, or nothing.
std::optional<EsiError> unreached_error(const std::string& base, std::string path) {
  auto cause = unreached_esi().find(base, now_unix_secs(), ESI_UNREACHED_SECS);
  if (!cause) return std::nullopt;
  EsiError e = esi_error(std::move(path), {});
  e.unreachable = true;
  e.message = domain::failure_predicate(*cause);
  e.cause = std::move(*cause);
  return e;
}

EsiError deadline_error(const EsiDeadline& deadline, std::string_view path) {
  deadline.mark_passed();
  HttpError silent{HttpError::Kind::Timeout, deadline.message(), 0, {}};
  silent.timeout = deadline.budget();
  return transfer_error(std::string(path), silent, SentTokens{});
}

// Waits out a pending error-limit wait before a request goes out; the error that ends the call
// instead when the wait is too long or would outlast the deadline.
std::optional<EsiError> wait_for_error_budget(const std::string& path, const EsiDeadline* deadline) {
  const auto until = pending_hold();
  if (!until) return std::nullopt;
  const double hold = std::chrono::duration<double>(*until - std::chrono::steady_clock::now()).count();
  const Waited waited = pause(hold, deadline, path, Asked::ByEsi);
  if (waited == Waited::Yes) {
    lift_hold(*until);
    return std::nullopt;
  }
  // Not sent: ESI asked for the wait, it is not silent.
  return esi_held_error(path, hold);
}

// A write whose effect is known from its failure: whether it may have been made.
EsiError as_write(EsiError e, domain::WriteFate fate) {
  e.write = fate;
  if (fate == domain::WriteFate::Sent) e.unreachable = false;
  return e;
}

// A write that ESI turned away with a 429 (or its error limit, 420) and that can't be tried
// again: it was not made. `secs` is the wait ESI asked for (0 when it named none).
EsiError turned_away(const std::string& path, double secs) {
  return as_write(esi_held_error(path, secs), domain::WriteFate::NotSent);
}

// A write the program didn't send because it has begun to end (or to replace itself).
EsiError closing_write_error(const std::string& path) {
  return as_write(esi_error({}, fmt::format("the program is closing, so {} was not sent", path)),
                  domain::WriteFate::NotSent);
}

// Whether an answer of this status leaves the request to be sent again: ESI turned it away
// (429) or its gateway failed (502-504). A write that a second copy would make again is sent
// again only after a 429, which ESI answers without doing anything.
bool retryable_for(long status, EsiEffect effect) {
  if (effect == EsiEffect::once) return status == 429;
  return retryable(status);
}

// Sends with the retry rule; the final answer (whatever its status) or the transport error.
// Under a deadline every attempt's time-out is cut to the time left, and no attempt starts or
// waits past it: an answer in hand then is final. A write (esi_effect) starts only within the
// deadline too, but once sent it has the client's whole time-out to be answered, and it is not
// sent again where a second copy could repeat what the first may have done.
EsiResult<HttpResponse> send_with_retries(const EsiClient& client, const Outgoing& out, SentTokens& sent) {
  const EsiDeadline* deadline = client.deadline ? client.deadline.get() : current_page_deadline().get();
  const EsiEffect effect = esi_effect(out.method, out.path);
  const bool write = effect != EsiEffect::none;
  // A write's failure says whether it may have been made; a read's stays as it is.
  auto fail = [&](EsiError e, domain::WriteFate fate) {
    return std::unexpected(write ? as_write(std::move(e), fate) : std::move(e));
  };
  // A read for a page (under a deadline) isn't sent to an ESI that couldn't be reached just now.
  const bool page_read = deadline && !write;
  for (std::uint32_t attempt = 0;; ++attempt) {
    const bool last = attempt >= client.max_retries;
    if (deadline && deadline->left().count() <= 0) {
      return fail(deadline_error(*deadline, out.path), domain::WriteFate::NotStarted);
    }
    if (page_read) {
      if (auto unreached = unreached_error(client.http.base, out.path)) return std::unexpected(std::move(*unreached));
    }
    if (auto held = wait_for_error_budget(out.path, deadline))
      return fail(std::move(*held), domain::WriteFate::NotSent);
    HttpRequest req;
    req.method = out.method;
    req.url = client.http.base + out.path;
    req.service = "esi";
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
    if (deadline) {
      // A write has only the connection to make within the deadline.
      const auto left = std::max(deadline->left(), std::chrono::milliseconds(1));
      if (!write) req.timeout = std::min(req.timeout, left);
      req.connect_timeout = std::min({req.connect_timeout, req.timeout, left});
    }
    req.follow_redirects = true;
    req.max_redirects = client.http.max_redirects;
    req.max_body_bytes = ESI_MAX_BODY_BYTES;

    // A write is counted while it is out, so a program that ends waits for its answer; once
    // the program has begun to end it is not sent.
    std::optional<ChangeUnderWay> out_for_answer;
    if (write) {
      out_for_answer.emplace(ChangeKind::esi_write);
      if (!out_for_answer->started()) return std::unexpected(closing_write_error(out.path));
    }
    auto r = [&] {
      if (!write) return http_send(req);
      // Out of the page's deadline, which would cut the transfer short (its own limits stay).
      PageDeadlineScope unbounded(nullptr);
      return http_send(req);
    }();
    out_for_answer.reset();
    const double backoff = std::ldexp(1.0, static_cast<int>(std::min<std::uint32_t>(attempt, 30)));
    long status = r ? r->status : r.error().status;
    const HeaderList* headers = r ? &r->headers : &r.error().headers;

    if (status != 0) {
      // An answer arrived (its body may still have failed).
      unreached_esi().forget(client.http.base);
      bool retry = !last && retryable_for(status, effect);
      // A write ESI turned away was not made: when it isn't sent again, it says so.
      const bool turned_away_write = write && (status == 429 || status == 420);
      if (auto unslept = rate_limit_pauses(*headers, out.path, deadline)) {
        if (unslept->why == Waited::TooLong && retry) {
          if (turned_away_write) return std::unexpected(turned_away(out.path, unslept->secs));
          return std::unexpected(esi_status_error(clamp_status(status), out.path,
                                                  domain::asked_to_wait_text(unslept->secs, "more requests")));
        }
        // A final answer stays the answer (the wait was meant for later requests); with no
        // time left this one is final.
        log_warn(LOG_TARGET, "Not waiting {}s after {}", unslept->secs, out.path);
        if (unslept->why == Waited::PastDeadline) retry = false;
      }
      const std::optional<double> asked = header_number(*headers, "retry-after");
      if (retry) {
        double wait = asked.value_or(backoff);
        wait = std::max(wait, 1.0);
        log_debug(LOG_TARGET, "ESI {} on {}; retrying in {}s", status, out.path, wait);
        const Waited waited = pause(wait, deadline, out.path, status == 429 ? Asked::ByEsi : Asked::BackOff);
        if (waited == Waited::Yes) continue;
        if (turned_away_write) return std::unexpected(turned_away(out.path, wait));
        if (waited == Waited::TooLong) {
          return std::unexpected(esi_status_error(clamp_status(status), out.path,
                                                  domain::asked_to_wait_text(wait, "retrying " + out.path)));
        }
        // No time left to try again: this answer is final.
      }
      if (turned_away_write) return std::unexpected(turned_away(out.path, asked.value_or(0.0)));
      if (r) return std::move(*r);
      // The final answer's body could not be read (too large, or it broke off): not retried.
      return fail(transfer_error(out.path, r.error(), sent), domain::WriteFate::Sent);
    }
    // No answer. A write that went out is not sent again: it may have been made.
    if (write && r.error().sent) return fail(transfer_error(out.path, r.error(), sent), domain::WriteFate::Sent);
    // A time-out that the deadline cut short ends the call; a write's connection that the
    // deadline cut short never went out.
    if (deadline && deadline->left().count() <= 0) {
      return fail(deadline_error(*deadline, out.path), domain::WriteFate::NotStarted);
    }
    if (no_connection(r.error())) {
      unreached_esi().keep(client.http.base, now_unix_secs(), http_failure(r.error()));
      // A page doesn't wait out back-offs for a service that isn't there.
      if (page_read) return fail(transfer_error(out.path, r.error(), sent), domain::WriteFate::NotSent);
    }
    if (last) return fail(transfer_error(out.path, r.error(), sent), domain::WriteFate::NotSent);
    log_debug(LOG_TARGET, "ESI request to {} failed ({}); retrying in {}s", out.path, sent.scrub(r.error().message),
              backoff);
    const Waited waited = pause(backoff, deadline, out.path, Asked::BackOff);
    // No time is left to try again: what this attempt ran into is the read's failure (a refused
    // connection stays refused, not silent; a silent one is the deadline's).
    if (waited == Waited::PastDeadline && r.error().kind == HttpError::Kind::Timeout) {
      return fail(deadline_error(*deadline, out.path), domain::WriteFate::NotStarted);
    }
    if (waited != Waited::Yes) return fail(transfer_error(out.path, r.error(), sent), domain::WriteFate::NotSent);
  }
}

// A success's body read: its tree, the share of the process's budget it holds and the memory it
// takes as its read counted it.
struct ParsedAnswer {
  nlohmann::json value;
  AnswerTreeHold hold;
  std::size_t tree_bytes = 0;
};

// The JSON of a success's body, or the error that names what came instead.
EsiResult<ParsedAnswer> parse_answer(std::uint16_t status, const Outgoing& out, std::string_view body,
                                     const SentTokens& sent, const EsiDeadlinePtr& deadline) {
  const std::string& path = out.path;
  domain::JsonTreeBudget budget(answer_tree_budget(ESI_MAX_BODY_BYTES));
  AnswerTreeHold hold(deadline);
  if (!hold.draw(std::min(budget.bound(), domain::json_tree_bytes_at_most(body.size())))) {
    return std::unexpected(esi_left_unread_error(status, path, answers_at_once_reason()));
  }
  auto v = domain::parse_json_value(body, budget);
  // An answer that can't be read says so, with its status.
  auto unreadable = [&](std::string why) {
    EsiError e = esi_status_error(status, path, std::move(why));
    e.cause.kind = domain::FailureKind::Unreadable;
    return std::unexpected(std::move(e));
  };
  if (v) {
    // A member of another kind than ESI sends is no answer to read with defaults.
    if (auto problem = esi_shape_problem(out.method, path, *v)) return unreadable(*problem);
    hold.keep(budget.spent());
    return ParsedAnswer{std::move(*v), std::move(hold), budget.spent()};
  }
  if (v.error() == domain::JSON_TOO_DEEP) {
    return unreadable(fmt::format("the answer is nested more than {} levels deep", domain::JSON_MAX_DEPTH));
  }
  if (v.error() == domain::JSON_TOO_BIG) return unreadable("the answer " + too_many_values_words(budget.bound()));
  const std::string excerpt = sent.scrub(esi_body_excerpt(sent.scrub(std::string(body))));
  return unreadable(excerpt.empty() ? "the answer is empty, not JSON" : "the answer is not JSON: \"" + excerpt + "\"");
}

// The message of a failed answer: the "error" member of a JSON object, else an excerpt of the body.
std::string get_error_message(std::string_view body) {
  auto v = parse_answer_json(body, ESI_MAX_BODY_BYTES, "ESI").value_or(nullptr);
  if (v.is_object()) {
    auto it = v.find("error");
    if (it != v.end() && it->is_string()) return excerpt_of(it->get<std::string>(), false);
  }
  return esi_body_excerpt(body);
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
  std::uint16_t status = clamp_status(r->status);
  if (r->status >= 400) {
    return std::unexpected(
        esi_status_error(status, out.path, sent.scrub(esi_body_excerpt(sent.scrub(std::move(r->body))))));
  }
  // A 204 has no body; where ESI documents an answer with one (the ids an add created, the
  // names looked up) a 204 is no answer to read.
  const EsiShape* documented = esi_shape(out.method, out.path);
  if (r->status == 204 && (!documented || documented->status == 204)) return std::optional<nlohmann::json>();
  auto value = parse_answer(status, out, r->body, sent, client.deadline);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<nlohmann::json>(std::move(value->value));
}

// At most this much of a body is looked at for its excerpt.
constexpr std::size_t EXCERPT_SCAN_BYTES = 65'536;

// Text without markup: tags (and the contents of script and style elements) become blanks; an
// unclosed tag ends the text.
std::string strip_markup(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '<') {
      out += text[i] == '>' ? ' ' : text[i];
      ++i;
      continue;
    }
    const std::size_t close = text.find('>', i);
    if (close == std::string_view::npos) break;
    std::string name;
    for (std::size_t j = i + 1; j < close && name.size() < 6; ++j) {
      const char c = text[j];
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) break;
      name += static_cast<char>(c | 0x20);
    }
    i = close + 1;
    if (name == "script" || name == "style") {
      const std::size_t end = domain::to_lower_ascii(text.substr(i)).find("</" + name);
      const std::size_t after = end == std::string::npos ? std::string_view::npos : text.find('>', i + end);
      i = after == std::string_view::npos ? text.size() : after + 1;
    }
    out += ' ';
  }
  return out;
}

// Control characters and runs of blanks become one blank, the ends are trimmed, and the text
// is cut at a character boundary near ESI_EXCERPT_BYTES, "…" marking the cut.
std::string excerpt_of(std::string_view text, bool strip) {
  const std::string valid = domain::utf8_lossy(text.substr(0, EXCERPT_SCAN_BYTES));
  const std::string plain = strip ? strip_markup(valid) : valid;
  std::string out;
  bool blank = false;
  for (const char ch : plain) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= ' ' || c == 127) {
      blank = !out.empty();
      continue;
    }
    const bool starts_character = (c & 0xC0) != 0x80;
    if (starts_character && out.size() + (blank ? 1 : 0) >= ESI_EXCERPT_BYTES) {
      out += "\u2026";
      return out;
    }
    if (blank) out += ' ';
    blank = false;
    out += ch;
  }
  return out;
}

}  // namespace

std::string esi_body_excerpt(std::string_view body) { return excerpt_of(body, !nlohmann::json::accept(body)); }

TokenSource fixed_token_source(std::string token) {
  return TokenSource([token = std::move(token)] { return token; });
}

double esi_error_limit_wait() {
  const auto until = pending_hold();
  return until ? std::chrono::duration<double>(*until - std::chrono::steady_clock::now()).count() : 0.0;
}

void forget_unreached_esi() { unreached_esi().clear(); }

void forget_esi_error_limit_wait() {
  auto& gate = ERROR_LIMIT_GATE();
  std::lock_guard lock(gate.mutex);
  gate.until.reset();
}

namespace {

// No request was made (the client couldn't be built): there is no status or path to name.
bool no_request(const EsiError& e) {
  return e.path.empty() && e.status == 0 && e.cause.kind == domain::FailureKind::Unreadable;
}

}  // namespace

std::string EsiError::text() const {
  if (no_request(*this)) return fmt::format("ESI: {}", message);
  if (write) return domain::write_failure_text("ESI", path, cause, *write);
  return domain::read_failure_text("ESI", path, cause);
}

std::string EsiError::cause_text() const {
  if (no_request(*this)) return text();
  if (write) return domain::write_failure_cause("ESI", cause, *write);
  return domain::failure_text("ESI", cause);
}

EsiError esi_status_error(std::uint16_t status, std::string path, std::string message) {
  EsiError e;
  e.status = status;
  e.path = std::move(path);
  e.message = std::move(message);
  e.cause = domain::Failure{domain::FailureKind::Status, 0.0, status, e.message};
  return e;
}

EsiError esi_error(std::string path, std::string message) {
  EsiError e = esi_status_error(0, std::move(path), std::move(message));
  e.cause.kind = domain::FailureKind::Unreadable;
  return e;
}

EsiError esi_left_unread_error(std::uint16_t status, std::string path, std::string why) {
  EsiError e = esi_status_error(status, std::move(path), std::move(why));
  e.cause.kind = domain::FailureKind::LeftUnread;
  return e;
}

EsiError esi_held_error(std::string path, double secs) {
  EsiError e = esi_error(std::move(path), {});
  e.cause = domain::Failure{domain::FailureKind::Held, std::ceil(secs), 0, {}};
  e.message = domain::failure_text("ESI", e.cause);
  return e;
}

std::string fmt_esi_error(const EsiError& error) { return error.text(); }

std::optional<std::string> EsiResponse::header(std::string_view name) const {
  if (!headers) return std::nullopt;
  return header_value(*headers, name);
}

EsiResult<EsiClient> new_esi_client(std::optional<TokenSource> token_source) {
  const std::string contact = config_contact();
  if (auto problem = contact_problem(contact)) return std::unexpected(esi_error("", *problem));
  std::string agent = user_agent_with_contact(contact);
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

std::optional<std::string> esi_client_problem() {
  auto c = public_esi_client();
  if (!c) return fmt_esi_error(c.error());
  return std::nullopt;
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

EsiResult<void> obey_rate_limits(const HeaderList& headers, std::string_view path, const EsiDeadline* deadline) {
  auto unslept = rate_limit_pauses(headers, path, deadline);
  if (!unslept) return {};
  EsiError held = esi_held_error(std::string(path), unslept->secs);
  held.message = domain::asked_to_wait_text(unslept->secs, "more requests");
  return std::unexpected(std::move(held));
}

EsiResult<EsiResponse> esi_fetch(const EsiClient& client, std::string_view path, const QueryPairs& query) {
  Outgoing out{"GET", normalise_esi_path(path), &query, {}, {}, false};
  const std::string key = cache_key(out.path, query);
  auto entry = find_cached_response(key);
  if (entry && entry->expires_at > now_unix_secs()) return EsiResponse{entry->body, entry->headers, entry->tree_bytes};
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
    return EsiResponse{again.body, merged, again.tree_bytes};
  }
  if (r->status >= 400) {
    return std::unexpected(
        esi_status_error(clamp_status(r->status), out.path, sent.scrub(get_error_message(sent.scrub(r->body)))));
  }

  auto headers = std::make_shared<const HeaderList>(std::move(r->headers));
  std::optional<std::string> etag = header_value(*headers, "ETag");
  if (etag && !domain::is_visible_ascii(*etag)) etag.reset();
  const double expires_at = cache_expiry(*headers);
  const bool kept = (expires_at > 0.0 || etag) && r->body.size() <= ESI_CACHE_MAX_BODY_BYTES;
  // 204 says there is no body; any other success must carry JSON. An answer the cache keeps
  // counts against the cache's own bound from now on; any other holds its share of the
  // process's budget for as long as it is held.
  JsonPtr body = std::make_shared<const nlohmann::json>();
  std::size_t tree_bytes = 0;
  if (r->status != 204) {
    auto parsed = parse_answer(clamp_status(r->status), out, r->body, sent, client.deadline);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    tree_bytes = parsed->tree_bytes;
    if (kept) {
      body = std::make_shared<const nlohmann::json>(std::move(parsed->value));
    } else {
      body = held_tree(std::move(parsed->value), std::move(parsed->hold));
    }
  }
  if (kept) {
    store_cached_response(key, CachedResponse{headers, body, r->body.size(), std::move(etag), expires_at, tree_bytes});
  }
  return EsiResponse{std::move(body), std::move(headers), tree_bytes};
}

EsiResult<HttpResponse> esi_fetch_text(const EsiClient& client, std::string_view path, const QueryPairs& query) {
  Outgoing out{"GET", normalise_esi_path(path), &query, {}, {}, false};
  SentTokens sent;
  auto r = send_with_retries(client, out, sent);
  if (!r) return std::unexpected(std::move(r.error()));
  if (r->status >= 400) {
    return std::unexpected(esi_status_error(clamp_status(r->status), out.path, sent.scrub(get_error_message(r->body))));
  }
  return std::move(*r);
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
    return std::unexpected(esi_status_error(clamp_status(r->status), out.path,
                                            sent.scrub(esi_body_excerpt(sent.scrub(std::move(r->body))))));
  }
  // Any success status is success; whatever body came with it is of no use to the caller.
  return {};
}

}  // namespace kestrin::core
