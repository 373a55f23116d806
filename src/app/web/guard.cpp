/*
 * Decides whether a request may go on. guard_request returns true when it has already written the
 * answer and false when the request should continue. It tries the login landing first, then the
 * origin test, then the session token, and each step relies on the ones before it. A token in the
 * query is only good for a redirect that moves it into a cookie. The security headers are set by a
 * separate function that guard_request doesn't call.
 */
#include "app/web/guard.hpp"

#include <httplib.h>

#include "app/web/session.hpp"
#include "core/endpoints.hpp"
#include "core/log.hpp"

namespace kestrin::app {

namespace {

// The "=" belongs to the name, so a longer cookie name such as "kestrin_token2=" doesn't match.
constexpr std::string_view COOKIE_NAME = "kestrin_token=";

std::string_view trim_ws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Empty pieces are passed on too: "a&&b" gives "a", "" and "b", and an empty text gives one empty
// piece. The pieces are views into `s`.
template <class Fn>
void for_each_piece(std::string_view s, char sep, Fn fn) {
  std::size_t start = 0;
  while (true) {
    auto at = s.find(sep, start);
    fn(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
}

bool source_allowed(std::string_view source, std::uint16_t port) {
  constexpr std::string_view scheme = "http://";
  if (!source.starts_with(scheme)) return false;
  std::string_view rest = source.substr(scheme.size());
  return host_allowed(rest.substr(0, rest.find('/')), port);
}

}  // namespace

bool host_allowed(std::string_view text, std::uint16_t port) {
  const std::string p = std::to_string(port);
  return text == "127.0.0.1:" + p || text == "localhost:" + p;
}

bool check_origin(std::string_view method, OptText host, OptText origin, OptText referer, OptText sec_fetch_site,
                  std::uint16_t port) {
  const bool host_good = host && host_allowed(*host, port);
  const bool site_bad = sec_fetch_site && (*sec_fetch_site == "same-site" || *sec_fetch_site == "cross-site");
  // Referer counts only when Origin is absent; a wrong Origin isn't rescued by a good Referer.
  const OptText source = origin ? origin : referer;
  if (method == "GET" || method == "HEAD") {
    // A typed address or a bookmark sends neither header, so a read without a source rests on the
    // host and site tests.
    if (!source) return host_good && !site_bad;
    return source_allowed(*source, port) && host_good && !site_bad;
  }
  // Browsers set this header themselves and don't let page scripts change it, so with a good host
  // it settles the matter without a source.
  if (sec_fetch_site && *sec_fetch_site == "same-origin") return host_good;
  if (!source) return false;
  return source_allowed(*source, port) && host_good && !site_bad;
}

// Differing lengths return at once. Otherwise each pair of bytes is XORed and any set bit is kept
// in `diff`, so the time taken doesn't show where the first difference lies.
bool token_equals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  // Keep the compiler from turning the loop into an early exit.
  volatile unsigned char sink = diff;
  return sink == 0;
}

// Cookie and header come before the query, so a request that already holds the session passes
// without a redirect even if its address still carries k=. An empty token is refused first,
// because an empty cookie value would equal it.
TokenCheck check_session_token(OptText cookie, OptText token_header, OptText query, std::string_view token) {
  if (token.empty()) return TokenCheck::reject;
  bool pass = false;
  if (cookie) {
    // Looks through all the cookies, so a stale one of the same name doesn't hide a matching one.
    for_each_piece(*cookie, ';', [&](std::string_view piece) {
      piece = trim_ws(piece);
      if (piece.starts_with(COOKIE_NAME) && token_equals(piece.substr(COOKIE_NAME.size()), token)) pass = true;
    });
  }
  if (pass) return TokenCheck::pass;
  if (token_header && token_equals(*token_header, token)) return TokenCheck::pass;
  bool redirect = false;
  if (query) {
    for_each_piece(*query, '&', [&](std::string_view piece) {
      if (piece.size() >= 2 && piece.starts_with("k=") && token_equals(piece.substr(2), token)) redirect = true;
    });
  }
  return redirect ? TokenCheck::redirect : TokenCheck::reject;
}

// Drops each k= piece and keeps the rest in order, undecoded: "/jobs" with "a=1&k=T&b=2" gives
// "/jobs?a=1&b=2", and with only "k=T" gives "/jobs". `kept` is separate from `joined` because a
// kept piece may itself be empty.
std::string url_without_token(std::string_view path, OptText query) {
  std::string joined;
  bool kept = false;
  if (query) {
    for_each_piece(*query, '&', [&](std::string_view piece) {
      if (piece.size() >= 2 && piece.starts_with("k=")) return;
      if (kept) joined += '&';
      joined.append(piece);
      kept = true;
    });
  }
  std::string out(path);
  if (kept) out += "?" + joined;
  return out;
}

std::string content_security_policy() {
  return "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; img-src 'self' " +
         core::endpoint("images").origin() +
         "; font-src 'self'; connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'self'; "
         "frame-ancestors 'none'";
}

void add_security_headers(httplib::Response& res) {
  static const char* names[] = {"x-frame-options", "content-security-policy", "x-content-type-options",
                                "referrer-policy"};
  // set_header adds to a multimap and doesn't replace, so without the erase a header set earlier
  // would be sent twice.
  for (const char* n : names) res.headers.erase(n);
  res.set_header("x-frame-options", "DENY");
  res.set_header("content-security-policy", content_security_policy());
  res.set_header("x-content-type-options", "nosniff");
  // Our own pages still send the Referer that check_origin falls back on, while other sites get
  // none.
  res.set_header("referrer-policy", "same-origin");
}

// Uses the first value found. One with a character outside tab and 32 to 126 is reported as
// missing, so callers can't tell the two apart.
std::optional<std::string> guard_header(const httplib::Request& req, const char* name) {
  auto [it, end] = req.headers.equal_range(name);
  if (it == end) return std::nullopt;
  for (unsigned char c : it->second) {
    if (!(c == '\t' || (c >= 32 && c <= 126))) return std::nullopt;
  }
  return it->second;
}

bool guard_request(const httplib::Request& req, httplib::Response& res) {
  // The path and query as received, before any decoding.
  std::string_view target = req.target;
  const auto qmark = target.find('?');
  std::string path(target.substr(0, qmark));
  if (path.empty()) path.push_back('/');
  std::optional<std::string_view> query;
  // "/x?" gives an empty query and "/x" gives none.
  if (qmark != std::string_view::npos) query = target.substr(qmark + 1);

  const auto host = guard_header(req, "Host");
  const auto origin = guard_header(req, "Origin");
  const auto referer = guard_header(req, "Referer");
  const auto site = guard_header(req, "Sec-Fetch-Site");
  const auto dest = guard_header(req, "Sec-Fetch-Dest");
  const auto mode = guard_header(req, "Sec-Fetch-Mode");
  const auto opt = [](const std::optional<std::string>& v) -> OptText { return v ? OptText(*v) : std::nullopt; };
  const std::uint16_t port = dashboard_port();

  const auto cookie = guard_header(req, "Cookie");
  const auto header = guard_header(req, "X-Kestrin-Token");
  // The browser's return from a login arrives from the login site, without the cookie: it is
  // told once who logged in, and learns nothing else. The host test still holds, so a page on a
  // rebound name can't read it. Only a GET is told: a HEAD would spend the one answer on no body.
  if (req.method == "GET" && path == "/" && query && host && host_allowed(*host, port) &&
      check_session_token(opt(cookie), opt(header), std::nullopt, SESSION_TOKEN()) != TokenCheck::pass) {
    if (auto text = take_login_landing_text(*query)) {
      res.status = 200;
      res.set_content(*text, "text/plain; charset=utf-8");
      return true;
    }
  }
  // Comes before the token test, so a valid cookie doesn't help a request sent from another site's
  // page.
  if (!check_origin(req.method, opt(host), opt(origin), opt(referer), opt(site), port)) {
    core::log_warn("kestrin", "blocked {} {} (sec-fetch-site {}, dest {}, mode {})", req.method, path,
                   site.value_or("-"), dest.value_or("-"), mode.value_or("-"));
    res.status = 403;
    res.set_content("Cross-origin request blocked", "text/plain; charset=utf-8");
    return true;
  }
  // Skips only the token; the host and origin tests above still apply.
  if (path == "/health") return false;

  switch (check_session_token(opt(cookie), opt(header), query, SESSION_TOKEN())) {
    case TokenCheck::pass: return false;
    case TokenCheck::reject:
      core::log_warn("kestrin", "blocked {} {} (no session token)", req.method, path);
      res.status = 403;
      res.set_content("This app session isn't authorised. Reopen the app.", "text/plain; charset=utf-8");
      return true;
    case TokenCheck::redirect:
      res.status = 302;
      // The browser asks again at the same address without the token, this time with the cookie.
      res.set_header("Location", url_without_token(path, query));
      // HttpOnly hides the cookie from page scripts. SameSite=Strict withholds it on arrivals from
      // other sites, which is why the login return above comes without it.
      res.set_header("Set-Cookie", "kestrin_token=" + SESSION_TOKEN() + "; HttpOnly; SameSite=Strict; Path=/");
      res.set_content("", "text/plain; charset=utf-8");
      return true;
  }
  // Each case above returns; any other value counts as answered, so the request doesn't go on.
  return true;
}

}  // namespace kestrin::app
