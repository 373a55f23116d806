// The request guard, over real connections to the real router: hostile requests never reach a
// handler; the dashboard's own requests do, with the security headers on every answer.
#include "app/web/guard.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>

#include "app/web/router.hpp"
#include "app/web/server.hpp"
#include "app/web/session.hpp"
#include "core/clock.hpp"
#include "support/dashboard.hpp"

namespace kestrin::test {
namespace {

using app::SESSION_TOKEN;

// Each test gets its own running dashboard with two probe routes that only count and answer. Since
// a request reaches a probe only after the guard has let it through, hits tells a refusal by the
// guard apart from an answer by a handler.
class GuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hits = 0;
    dash = std::make_unique<TestDashboard>([this](app::RouteTable& routes) {
      // GET and POST share one counter and one body, so a test can switch the method without
      // changing what it expects. The handlers capture this, so the fixture must outlive the
      // server that calls them.
      routes.get("/probe", [this](const httplib::Request&, httplib::Response& res) {
        ++hits;
        res.set_content("probe", "text/plain");
      });
      routes.post("/probe", [this](const httplib::Request&, httplib::Response& res, const httplib::ContentReader&) {
        ++hits;
        res.set_content("probe", "text/plain");
      });
    });
  }
  std::string host() const { return dash->host(); }
  std::string port() const { return std::to_string(dash->port()); }

  // A request line plus exactly these header lines (no Host unless given).
  RawReply raw(const std::string& method, const std::string& target, const std::vector<std::string>& headers,
               const std::string& body = "") {
    // Connection: close makes the server end the connection after this one answer, so the reply
    // read back holds nothing else.
    std::string req = method + " " + target + " HTTP/1.1\r\nConnection: close\r\n";
    for (const auto& h : headers) req += h + "\r\n";
    // A POST declares its length even when the body is empty, so by default the line reads
    // "Content-Length: 0". Other methods send no length, so a body passed with them would go
    // undeclared.
    if (method == "POST") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    req += "\r\n" + body;
    return raw_request(dash->port(), req);
  }

  // Called for refusals, redirects and handler answers alike. The ASSERT inside ends only this
  // helper, not the calling test, and it keeps an absent policy from being dereferenced below.
  static void expect_security_headers(const RawReply& r) {
    EXPECT_EQ(r.header("x-frame-options"), "DENY");
    EXPECT_EQ(r.header("x-content-type-options"), "nosniff");
    EXPECT_EQ(r.header("referrer-policy"), "same-origin");
    auto csp = r.header("content-security-policy");
    ASSERT_TRUE(csp);
    // The policy is matched by its start and its end, which leaves the sources listed after
    // img-src 'self' open. A change to any other directive has to be made here too.
    EXPECT_TRUE(
        csp->starts_with("default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' "
                         "'unsafe-inline'; img-src 'self' "));
    EXPECT_TRUE(
        csp->ends_with("; font-src 'self'; connect-src 'self'; object-src 'none'; base-uri 'none'; "
                       "form-action 'self'; frame-ancestors 'none'"));
    // Exactly one copy: this fails if both the guard and a later step add the headers to the same
    // answer.
    EXPECT_EQ(r.header_count("x-frame-options"), 1);
  }

  // Atomic because the handlers may count on a server thread while the test thread reads. It is
  // declared before dash, so it is destroyed after it and is still there for a handler that runs
  // during shutdown.
  std::atomic<int> hits{0};
  std::unique_ptr<TestDashboard> dash;
};

// Every request in the table must get a 403 with the security headers, and the probe counter must
// still be zero at the end.
TEST_F(GuardTest, HostileRequestsNeverReachAHandler) {
  const std::string tok = SESSION_TOKEN();
  const std::string good_host = "Host: " + host();
  const std::string cookie = "Cookie: kestrin_token=" + tok;
  const std::string p = port();
  struct Case {
    const char* what;
    std::string method;
    std::string target;
    std::vector<std::string> headers;
    const char* body_text;
  };
  // The body tells which check refused: this text for Host, Origin, Referer and fetch-site
  // failures, the next one for token failures. Nearly all the cross-origin cases carry the valid
  // cookie, so the token can't be the reason; the exception asks for /health, which needs none.
  const char* cross = "Cross-origin request blocked";
  const char* unauth = "This app session isn't authorised. Reopen the app.";
  std::string pct = tok;  // the token with its first character percent-encoded
  {
    // Room for a percent sign, two hex digits and the terminating null. A first character 'a' is
    // 0x61 and gives "%61". Decoded, the value would equal the token, so the case shows that k is
    // compared as it was sent.
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(tok[0]));
    pct = hex + tok.substr(1);
  }
  std::string other_token(64, 'a');
  // Rows give name, method, target, headers and expected body. Host must match an accepted name
  // and port byte for byte, so other case, padding, a trailing dot or extra bytes all fail. POST
  // is held to more than GET: with no origin headers, or with fetch site "none", a GET passes and
  // a POST doesn't.
  const std::vector<Case> cases = {
      {"no Host", "GET", "/probe", {cookie}, cross},
      {"upper-case host", "GET", "/probe", {"Host: LOCALHOST:" + p, cookie}, cross},
      {"no port", "GET", "/probe", {"Host: 127.0.0.1", cookie}, cross},
      {"another port", "GET", "/probe", {"Host: 127.0.0.1:80", cookie}, cross},
      {"IPv6 loopback", "GET", "/probe", {"Host: [::1]:" + p, cookie}, cross},
      {"trailing dot", "GET", "/probe", {"Host: localhost.:" + p, cookie}, cross},
      {"port with a dot", "GET", "/probe", {"Host: 127.0.0.1:" + p + ".", cookie}, cross},
      {"rebinding name", "GET", "/probe", {"Host: attacker.example:" + p, cookie}, cross},
      {"rebinding loopback alias", "GET", "/probe", {"Host: 127.0.0.1.nip.io:" + p, cookie}, cross},
      {"user-info trick", "GET", "/probe", {"Host: localhost:" + p + "@evil.example", cookie}, cross},
      {"zero-padded address", "GET", "/probe", {"Host: 127.000.000.001:" + p, cookie}, cross},
      {"non-ASCII host byte", "GET", "/probe", {"Host: 127.0.0.1:" + p + "\xC2\xA0", cookie}, cross},
      {"foreign Origin", "GET", "/probe", {good_host, "Origin: http://evil.example", cookie}, cross},
      {"null Origin", "GET", "/probe", {good_host, "Origin: null", cookie}, cross},
      {"https Origin", "GET", "/probe", {good_host, "Origin: https://127.0.0.1:" + p, cookie}, cross},
      {"Origin suffix", "GET", "/probe", {good_host, "Origin: http://127.0.0.1:" + p + ".evil.example", cookie}, cross},
      {"Referer host with more",
       "GET",
       "/probe",
       {good_host, "Referer: http://127.0.0.1:" + p + "x/flips", cookie},
       cross},
      {"foreign Referer",
       "GET",
       "/probe",
       {good_host, "Referer: http://evil.example/?h=127.0.0.1:" + p, cookie},
       cross},
      {"cross-site fetch", "GET", "/probe", {good_host, "Sec-Fetch-Site: cross-site", cookie}, cross},
      {"same-site fetch", "GET", "/probe", {good_host, "Sec-Fetch-Site: same-site", cookie}, cross},
      {"cross-site health", "GET", "/health", {good_host, "Sec-Fetch-Site: cross-site"}, cross},
      {"HEAD from a foreign page", "HEAD", "/probe", {good_host, "Origin: http://evil.example", cookie}, nullptr},
      {"POST without origin headers", "POST", "/probe", {good_host, cookie}, cross},
      {"POST with fetch site none", "POST", "/probe", {good_host, "Sec-Fetch-Site: none", cookie}, cross},
      {"POST from a foreign page",
       "POST",
       "/probe",
       {good_host, "Origin: http://evil.example", "Sec-Fetch-Site: cross-site", cookie},
       cross},
      {"same-origin POST to a foreign Host",
       "POST",
       "/probe",
       {"Host: evil.example", "Sec-Fetch-Site: same-origin", cookie},
       cross},
      {"POST with a non-ASCII Origin",
       "POST",
       "/probe",
       {good_host, "Origin: http://127.0.0.1:" + p + "\xFF", cookie},
       cross},
      {"no token", "GET", "/probe", {good_host}, unauth},
      {"short token", "GET", "/probe", {good_host, "Cookie: kestrin_token=" + tok.substr(0, 63)}, unauth},
      {"long token", "GET", "/probe", {good_host, "Cookie: kestrin_token=" + tok + "0"}, unauth},
      {"empty cookie value", "GET", "/probe", {good_host, "Cookie: kestrin_token="}, unauth},
      {"other cookie name", "GET", "/probe", {good_host, "Cookie: kestrin_token2=" + tok}, unauth},
      {"old process token", "GET", "/probe", {good_host, "Cookie: kestrin_token=" + other_token}, unauth},
      {"non-ASCII cookie", "GET", "/probe", {good_host, "Cookie: kestrin_token=" + tok + "; x=\xE9"}, unauth},
      {"upper-case token header",
       "POST",
       "/probe",
       {good_host, "Origin: http://" + host(),
        "X-Kestrin-Token: " +
            [&] {
              std::string u = tok;
              // The token comparison is case-sensitive, so the upper-cased token must fail. The
              // cast to unsigned char is needed because toupper is undefined for negative char
              // values.
              for (auto& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
              return u;
            }()},
       unauth},
      {"wrong k", "GET", "/probe?k=" + other_token, {good_host}, unauth},
      {"percent-encoded k", "GET", "/probe?k=" + pct, {good_host}, unauth},
      {"k with plus", "GET", "/probe?k=+" + tok, {good_host}, unauth},
      {"static file without token", "GET", "/static/style.css", {good_host}, unauth},
      {"unknown path without token", "GET", "/nowhere", {good_host}, unauth},
  };
  // A floor on the table's size, so that rows can't be dropped in bulk while the test still
  // passes.
  ASSERT_GE(cases.size(), 30u);
  for (const auto& c : cases) {
    auto r = raw(c.method, c.target, c.headers);
    EXPECT_EQ(r.status, 403) << c.what;
    // Null marks the HEAD case: an answer to HEAD carries no body, so there is no text to compare.
    if (c.body_text) {
      EXPECT_EQ(r.body, c.body_text) << c.what;
    }
    EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8") << c.what;
    expect_security_headers(r);
  }
  // One check after the loop is enough: the counter starts at zero and only goes up, so a single
  // request that got through would still show here.
  EXPECT_EQ(hits.load(), 0);
}

// The counterpart of the hostile table: these must all reach the probe, so a guard that simply
// refused everything would fail here.
TEST_F(GuardTest, TheDashboardsOwnRequestsPass) {
  const std::string tok = SESSION_TOKEN();
  const std::string good_host = "Host: " + host();
  const std::string cookie = "Cookie: kestrin_token=" + tok;
  struct Case {
    const char* what;
    std::string method;
    std::vector<std::string> headers;
  };
  // Origin and Host may name the machine differently, as localhost and as an address, as long as
  // each is accepted by itself. Spaces around a cookie pair are ignored. The last case has no
  // cookie at all: the token header alone authorises it.
  const std::vector<Case> cases = {
      {"cookie", "GET", {good_host, cookie}},
      {"localhost host", "GET", {"Host: localhost:" + port(), cookie}},
      {"Origin localhost, Host address", "GET", {good_host, "Origin: http://localhost:" + port(), cookie}},
      {"own Referer", "GET", {good_host, "Referer: http://" + host() + "/flips?tab=orders", cookie}},
      {"fetch site none", "GET", {good_host, "Sec-Fetch-Site: none", cookie}},
      {"other cookies around it", "GET", {good_host, "Cookie: theme=dark;   kestrin_token=" + tok + "  ; x=1"}},
      {"same-origin POST without Origin", "POST", {good_host, "Sec-Fetch-Site: same-origin", cookie}},
      {"hotkey client", "POST", {good_host, "Origin: http://" + host(), "X-Kestrin-Token: " + tok}},
  };
  for (const auto& c : cases) {
    auto r = raw(c.method, "/probe", c.headers);
    EXPECT_EQ(r.status, 200) << c.what;
    EXPECT_EQ(r.body, "probe") << c.what;
    expect_security_headers(r);
  }
  // Eight cases must give eight hits, so each request ran its handler once and none was answered
  // from elsewhere with the same body.
  EXPECT_EQ(hits.load(), static_cast<int>(cases.size()));
}

// A valid k without a cookie is exchanged: the guard answers with a redirect that sets the cookie
// and leaves the token out of the new address. The browser's next request then passes by its
// cookie.
TEST_F(GuardTest, TokenInTheAddressBecomesTheCookie) {
  const std::string tok = SESSION_TOKEN();
  auto r = raw("GET", "/?k=" + tok, {"Host: " + host(), "Sec-Fetch-Site: none"});
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(r.header("location"), "/");
  // Compared as a whole, so losing an attribute fails. HttpOnly keeps page scripts from reading
  // the token, and SameSite=Strict keeps the browser from sending it with requests that come from
  // other sites.
  EXPECT_EQ(r.header("set-cookie"), "kestrin_token=" + tok + "; HttpOnly; SameSite=Strict; Path=/");
  EXPECT_EQ(r.body, "");
  expect_security_headers(r);

  // Only the k part goes; the rest keeps its order and even its empty part. The parts "a=1", "",
  // "k=…" and "b=2" become "a=1&&b=2".
  r = raw("GET", "/probe?a=1&&k=" + tok + "&b=2", {"Host: " + host()});
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(r.header("location"), "/probe?a=1&&b=2");
  r = raw("GET", "/flips?k=" + tok + "&tab=orders", {"Host: " + host()});
  EXPECT_EQ(r.header("location"), "/flips?tab=orders");
  // Still zero although /probe is a real route: the redirect is sent before routing.
  EXPECT_EQ(hits.load(), 0);

  // With a valid cookie as well the request goes straight to its route.
  r = raw("GET", "/probe?k=" + tok, {"Host: " + host(), "Cookie: kestrin_token=" + tok});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(hits.load(), 1);
}

TEST_F(GuardTest, FrameworkAnswersPassTheGuardToo) {
  // /health needs no token; an unknown path with a token is the plain 404; a known path with
  // another method is 405 — all with the security headers.
  auto r = raw("GET", "/health", {"Host: " + host()});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "ok");
  expect_security_headers(r);
  r = raw("GET", "/nowhere", {"Host: " + host(), dash->cookie()});
  // No Accept header asks for HTML here, so the 404 stays empty; with one, a browser gets a page
  // instead.
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "");
  expect_security_headers(r);
  // The fetch-site header is needed to get as far as the 405: a POST that shows no origin would be
  // refused with 403 first.
  r = raw("POST", "/health", {"Host: " + host(), "Sec-Fetch-Site: same-origin"});
  EXPECT_EQ(r.status, 405);
  expect_security_headers(r);
}

TEST_F(GuardTest, ABrowserAskingForAMissingPageGetsAPage) {
  const std::string html = "Accept: text/html,application/xhtml+xml,*/*;q=0.8";
  auto r = raw("GET", "/no/such/page", {"Host: " + host(), dash->cookie(), html});
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.header("content-type"), "text/html; charset=utf-8");
  EXPECT_NE(r.body.find("<h2>Page not found</h2>"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("href=\"/\""), std::string::npos);
  expect_security_headers(r);
  // Assets and the page script's calls keep their plain answers; so does a missing token.
  for (const char* target : {"/static/nope.js", "/ui/nope"}) {
    // These requests send the same cookie and Accept header as the one above, so the path alone
    // decides that the 404 stays empty.
    r = raw("GET", target, {"Host: " + host(), dash->cookie(), html});
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_EQ(r.body, "") << target;
  }
  // The token check comes before the lookup, so without a cookie a missing page gives 403 and the
  // answer doesn't tell whether the path exists.
  EXPECT_EQ(raw("GET", "/no/such/page", {"Host: " + host(), html}).status, 403);
}

TEST_F(GuardTest, EveryAnswerCarriesItsLengthOnAKeptAliveConnection) {
  // Each answer is followed on the same connection by a second request: without its length,
  // the client couldn't tell where the answer ends and would wait for the connection to close.
  const std::string html = "Accept: text/html,application/xhtml+xml,*/*;q=0.8";
  const std::string form = "Content-Type: application/x-www-form-urlencoded";
  struct Case {
    std::string method, target;
    std::vector<std::string> headers;
    int status;
  };
  // One row for each kind of answer: error page, plain 404, 405, success, refusals, redirect, a
  // handler's 400, a static file and a page. Each may be written by different code, and each has
  // to set its length.
  const std::vector<Case> cases = {
      {"GET", "/no/such/page", {dash->cookie(), html}, 404},
      {"GET", "/nowhere", {dash->cookie()}, 404},
      {"POST", "/health", {"Sec-Fetch-Site: same-origin"}, 405},
      {"GET", "/health", {}, 200},
      {"GET", "/", {}, 403},
      {"GET", "/?k=" + SESSION_TOKEN(), {}, 302},
      {"POST", "/probe", {"Origin: http://evil.example", dash->cookie(), form}, 403},
      {"GET", "/character/abc", {dash->cookie()}, 400},
      {"GET", "/static/style.css", {dash->cookie()}, 200},
      {"GET", "/access", {dash->cookie()}, 200},
  };
  for (const auto& c : cases) {
    // The first request doesn't ask to close, so the connection has to stay open for the second
    // one, which is sent in the same bytes.
    std::string req = c.method + " " + c.target + " HTTP/1.1\r\nHost: " + host() + "\r\n";
    for (const auto& h : c.headers) req += h + "\r\n";
    // The declared empty body makes the second request start right after this one's blank line.
    if (c.method == "POST") req += "Content-Length: 0\r\n";
    req += "\r\nGET /health HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n\r\n";
    // The time is taken because a stalled answer could still arrive whole once the connection
    // closes. The limit of two seconds lies below the three given to raw_request, so waiting that
    // long fails the case.
    const auto started = std::chrono::steady_clock::now();
    auto r = raw_request(dash->port(), req, std::chrono::seconds(3));
    const std::string where = c.method + " " + c.target;
    EXPECT_EQ(r.status, c.status) << where;
    auto length = r.header("content-length");
    ASSERT_TRUE(length) << where << " has no length";
    EXPECT_EQ(r.header_count("content-length"), 1) << where;
    const std::size_t n = std::stoul(*length);
    // Keeps substr below from throwing when the declared length is greater than what arrived.
    ASSERT_LE(n, r.body.size()) << where;
    // The reply's body is everything after the first head, so it also holds the second answer. For
    // /health the length is 2: after "ok" the text must go straight on with the next status line.
    // A wrong length would land elsewhere.
    EXPECT_TRUE(r.body.substr(n).starts_with("HTTP/1.1 200 OK\r\n")) << where << ": the next answer follows at once";
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << where;
  }
}

// Calls the guard directly, without a server. The browser comes back from the login site
// cross-site and without the cookie, so this one address is let past the usual checks, and only
// while a finished login with the same id waits to be told.
TEST(GuardRules, LoginLandingTellsWhoLoggedInOnceAndNothingMore) {
  // Fixes the port, so that the landing address and the Host values below can be written out as
  // 8770.
  ScopedEnv port("VARNHOLT_PORT", "8770");
  const std::string tok = SESSION_TOKEN();
  const std::string id = "bGFuZGluZy1sYW5kaW5nLQ";
  EXPECT_EQ(app::login_landing_address(id), "http://127.0.0.1:8770/?login=done&id=" + id);
  struct Case {
    const char* what;
    std::string method, target, host;
    std::vector<std::pair<std::string, std::string>> headers;
    // False means that the guard left the request to the routes; the status is then not compared,
    // and the 0 in that row is only a filler.
    bool answered;
    int status;
  };
  const std::string text = "Logged in as Pilot <One>. You can close this tab.";
  const std::string landing = "/?login=done&id=" + id;
  // The order matters: cases[0] and cases[5] are picked by index below. The "another id" row has
  // 22 characters like the real id, so it is refused for its content and not for its length.
  const std::vector<Case> cases = {
      {"back from the login site", "GET", landing, "127.0.0.1:8770", {{"Sec-Fetch-Site", "cross-site"}}, true, 200},
      {"localhost", "GET", landing, "localhost:8770", {}, true, 200},
      {"with the cookie: the dashboard",
       "GET",
       landing,
       "127.0.0.1:8770",
       {{"Cookie", "kestrin_token=" + tok}},
       false,
       0},
      {"rebound host name", "GET", landing, "rebound.example:8770", {}, true, 403},
      {"without the id", "GET", "/?login=done", "127.0.0.1:8770", {}, true, 403},
      {"an empty id", "GET", "/?login=done&id=", "127.0.0.1:8770", {}, true, 403},
      {"another id", "GET", "/?login=done&id=" + std::string(22, 'A'), "127.0.0.1:8770", {}, true, 403},
      {"a longer id", "GET", landing + "A", "127.0.0.1:8770", {}, true, 403},
      {"another query", "GET", landing + "&x=1", "127.0.0.1:8770", {}, true, 403},
      {"another path", "GET", "/flips?login=done&id=" + id, "127.0.0.1:8770", {}, true, 403},
      {"a POST", "POST", landing, "127.0.0.1:8770", {{"Origin", "http://127.0.0.1:8770"}}, true, 403},
      {"a HEAD", "HEAD", landing, "127.0.0.1:8770", {}, true, 403},
  };
  auto run = [&](const Case& c) {
    httplib::Request req;
    req.method = c.method;
    req.target = c.target;
    req.headers.emplace("Host", c.host);
    for (const auto& [k, v] : c.headers) req.headers.emplace(k, v);
    httplib::Response res;
    const bool answered = app::guard_request(req, res);
    EXPECT_EQ(answered, c.answered) << c.what;
    if (answered) {
      EXPECT_EQ(res.status, c.status) << c.what;
    }
    // Also runs when the guard didn't answer; a response nobody touched doesn't have status 200,
    // so it is skipped.
    if (res.status == 200) {
      EXPECT_EQ(res.body, text) << c.what;
    }
    // Holds for every outcome: the session token must not appear in a body, since the landing is
    // answered without the cookie.
    EXPECT_EQ(res.body.find(tok), std::string::npos) << c.what;
  };
  Case again = cases[0];
  again.what = "asked again";
  again.status = 403;
  {
    // Long after the login the landing is the usual refusal.
    app::note_finished_login("Pilot <One>", id);
    // The clock moves only after the login was noted, so the login has an ordinary time and looks
    // very old to the request.
    core::ScopedClock later([] { return 4.0e9; });
    run(again);
  }
  for (const auto& c : cases) {
    // Each case after a fresh login: an answer forgets the login it told of; any other request
    // leaves it to be told.
    app::note_finished_login("Pilot <One>", id);
    run(c);
    // The second request shows what the first left behind. After a 200 the same landing must give
    // 403, because the login was used up. After any other outcome, such as the POST or the wrong
    // id, cases[0] must still get its 200.
    run(c.status == 200 ? again : cases[0]);
  }
  // A login without an id (none was made for it) is never told.
  app::note_finished_login("Pilot <One>", "");
  // The address with an empty id. An empty stored id must not count as a match for it, so this
  // stays a 403.
  Case empty = cases[5];
  run(empty);
}

TEST(GuardRules, HostAndOrigin) {
  EXPECT_TRUE(app::host_allowed("127.0.0.1:8770", 8770));
  EXPECT_TRUE(app::host_allowed("localhost:8770", 8770));
  // The match is exact and case-sensitive: a missing or different port, a trailing space or dot,
  // and an empty value all fail.
  for (const char* bad :
       {"127.0.0.1", "127.0.0.1:8771", "LOCALHOST:8770", "[::1]:8770", "localhost:8770 ", "localhost.:8770", ""}) {
    EXPECT_FALSE(app::host_allowed(bad, 8770)) << bad;
  }
  using O = app::OptText;
  const O host = "127.0.0.1:8770";
  // A fetch-site word the guard doesn't know doesn't block a GET.
  EXPECT_TRUE(app::check_origin("GET", host, std::nullopt, std::nullopt, O("unknown-word"), 8770));
  // Origin takes precedence over Referer: a good Origin passes despite a foreign Referer, and in
  // the next line a foreign Origin fails despite a good Referer.
  EXPECT_TRUE(app::check_origin("GET", host, O("http://localhost:8770"), O("http://evil/"), std::nullopt, 8770));
  EXPECT_FALSE(app::check_origin("GET", host, O("http://evil"), O("http://127.0.0.1:8770/"), std::nullopt, 8770));
  EXPECT_TRUE(app::check_origin("DELETE", host, std::nullopt, std::nullopt, O("same-origin"), 8770));
  // OPTIONS is treated like POST: without any sign of the origin it is refused. DELETE above
  // passes on "same-origin" alone.
  EXPECT_FALSE(app::check_origin("OPTIONS", host, std::nullopt, std::nullopt, std::nullopt, 8770));
  EXPECT_TRUE(app::check_origin("POST", host, std::nullopt, O("http://127.0.0.1:8770/x"), std::nullopt, 8770));
  EXPECT_FALSE(app::check_origin("GET", host, O("http:/"), std::nullopt, std::nullopt, 8770));
}

TEST(GuardRules, TokenComparisonAndRedirectTarget) {
  EXPECT_TRUE(app::token_equals("abc", "abc"));
  EXPECT_FALSE(app::token_equals("abc", "abd"));
  EXPECT_FALSE(app::token_equals("abc", "abcd"));
  // An empty k is rejected even though the last argument is empty as well; the same goes for an
  // empty cookie value.
  EXPECT_EQ(app::check_session_token(std::nullopt, std::nullopt, "k=", ""), app::TokenCheck::reject);
  EXPECT_EQ(app::check_session_token(app::OptText("kestrin_token="), std::nullopt, std::nullopt, ""),
            app::TokenCheck::reject);
  // When k was the only part, the question mark goes with it.
  EXPECT_EQ(app::url_without_token("/", app::OptText("k=x")), "/");
  // A bare k without an equals sign isn't a token parameter and stays.
  EXPECT_EQ(app::url_without_token("/a", app::OptText("k")), "/a?k");
  // Only the exact name k is removed: "k=1" goes, while "kk=2" and the nameless "=3" stay.
  EXPECT_EQ(app::url_without_token("/a", app::OptText("k=1&kk=2&=3")), "/a?kk=2&=3");
  EXPECT_EQ(app::url_without_token("/a", std::nullopt), "/a");
}

}  // namespace
}  // namespace kestrin::test
