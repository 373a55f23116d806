/*
 * Tests the EVE login from its string helpers up to a pilot stored on disk. The lower tests run
 * wait_login_callback on its own thread with a stub exchange and talk to it over raw loopback
 * sockets. The upper ones call start_add_character or post to the dashboard, read the login
 * address from a recording opener, answer the callback themselves and let a fake SSO reply to the
 * code. Configuration, logger, opener program, LOGIN_FLOW and the character file are shared by the
 * whole process, so fixtures and scoped helpers put them in place and take them back. A test that
 * leaves a worker waiting ends it by sending a callback with the right state, because the worker
 * holds the callback port until then.
 */
#include "app/access/login.hpp"

#include <gtest/gtest.h>

#include "domain/url.hpp"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <regex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "app/web/html.hpp"
#include "app/web/server.hpp"
#include "app/web/session.hpp"
#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/log.hpp"
#include "core/scopes.hpp"
#include "core/sso_jwt.hpp"
#include "core/store.hpp"
#include "fakes/fake_server.hpp"
#include "platform/loopback.hpp"
#include "platform/open_url.hpp"
#include "support/dashboard.hpp"
#include "support/socket_client.hpp"
#include "support/sso_signer.hpp"
#include "support/test_env.hpp"

namespace kestrin::app {
namespace {

using namespace std::chrono_literals;

// A text answer as the browser must see it, the length counted here in bytes.
std::string text_answer(std::string_view status, std::string_view body) {
  // The blank line after the headers ends the head; the body follows with no newline of its own.
  // The tests compare whole answers with this text, so header order and spelling count too.
  return fmt::format("HTTP/1.1 {}\r\nContent-Type: text/plain\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                     status, body.size(), body);
}

// The one refusal for every request that isn't the awaited callback, whatever is wrong with it.
// Its body is 49 bytes long, so the header reads Content-Length: 49.
const std::string MISMATCH_400 = text_answer("400 Bad Request", "That login didn't match the one this app started.");

// Runs with a known client id, contact and callback address; restores the configuration after.
class LoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The copy has to be taken before the next call overwrites the settings, or TearDown would
    // restore the test's own values.
    saved_ = core::config();
    core::apply_access_settings("0123456789abcdef0123456789abcdef", "pilot@example.invalid",
                                "http://localhost:8765/callback");
  }
  // Puts back the same three settings that SetUp and the tests change; a test that alters another
  // part of the configuration has to restore it itself.
  void TearDown() override { core::apply_access_settings(saved_.client_id, saved_.contact, saved_.callback_url); }

  // A login with known values, so that requests and addresses can be written out in full. Port 0
  // in the default callback lets the system choose a free port, which RunningListener then learns
  // through on_listening. The state has 22 characters, like one from new_login, and the verifier
  // is the one whose challenge the PKCE test checks.
  static PendingLogin fixed_login(std::string callback = "http://localhost:0/callback") {
    PendingLogin l;
    l.state = "c3RhdGUtc3RhdGUtc3RhdA";
    l.code_verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
    l.account = "Main account";
    l.client_id = "0123456789abcdef0123456789abcdef";
    l.callback_url = std::move(callback);
    l.landing_id = "bGFuZGluZy1sYW5kaW5nLQ";
    return l;
  }

  core::Config saved_;
};

// A listener running on its own thread; the port is known once it waits.
struct RunningListener {
  // Declared before result on purpose: members are destroyed in reverse order, and the future of
  // std::async waits in its destructor for the thread to end. The promise that on_listening writes
  // to therefore outlives the thread.
  std::promise<std::uint16_t> port_promise;
  std::future<std::expected<std::string, std::string>> result;
  std::uint16_t port = 0;

  // Returns once the listener has reported its port, so a test can connect at once. If no port
  // comes within 5 s the constructor throws, and destroying result then waits for the thread, at
  // most for about the time limit.
  RunningListener(const PendingLogin& login, bool redirect, LoginWaitOptions options) {
    auto port_future = port_promise.get_future();
    if (options.limit_secs == 300.0) options.limit_secs = 30.0;  // a failing test must not hang for long
    // Holds this, so the object must stay where it was built. A promise takes one value only: a
    // second report of a port would throw inside the listener's thread.
    options.on_listening = [this](std::uint16_t p) { port_promise.set_value(p); };
    // The thread works on copies of the login and the options, so a test may change its own opt
    // afterwards. What an exchange lambda captures by reference is not copied and has to outlive
    // this object.
    result = std::async(std::launch::async,
                        [login, redirect, options] { return wait_login_callback(login, redirect, options); });
    if (port_future.wait_for(5s) != std::future_status::ready) throw std::runtime_error("listener never started");
    port = port_future.get();
  }
  // Gives the pilot's name or the error the login ended with. To be called once: get() empties the
  // future. It also orders memory, so what the exchange wrote on the listener's thread can be read
  // after it without a lock.
  std::expected<std::string, std::string> finish() {
    if (result.wait_for(10s) != std::future_status::ready) throw std::runtime_error("listener never ended");
    return result.get();
  }
};

// The target goes in as it is, so a test percent-encodes it first. The Host header keeps port 8765
// whatever port is really used; the tests get their answers all the same.
std::string callback_request(std::string_view target) {
  return fmt::format("GET {} HTTP/1.1\r\nHost: localhost:8765\r\nAccept: */*\r\n\r\n", target);
}

TEST(LoginEncoding, Base64UrlAndPkceChallenge) {
  auto enc = [](std::string_view s) {
    return base64url_encode(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  };
  // Three bytes make four characters and a shorter rest gets no "=" padding: "f" gives "Zg", where
  // plain base64 would give "Zg==".
  EXPECT_EQ(enc(""), "");
  EXPECT_EQ(enc("f"), "Zg");
  EXPECT_EQ(enc("fo"), "Zm8");
  EXPECT_EQ(enc("foo"), "Zm9v");
  EXPECT_EQ(enc("foob"), "Zm9vYg");
  // The 24 bits split into the values 62, 63, 62, 63, the two places where the URL alphabet
  // differs: "-" and "_" stand in for "+" and "/".
  const std::uint8_t url_safe[] = {0xfb, 0xff, 0xbf};
  EXPECT_EQ(base64url_encode(url_safe), "-_-_");
  std::vector<std::uint8_t> sixteen(16, 0xAB), thirty_two(32, 0x01);
  // Without padding the length is the bit count over 6, rounded up: 128 / 6 gives 22 and 256 / 6
  // gives 43. These are the lengths the new_login test expects of state and verifier.
  EXPECT_EQ(base64url_encode(sixteen).size(), 22u);
  EXPECT_EQ(base64url_encode(thirty_two).size(), 43u);
  // The worked example of the PKCE standard: the challenge hashes the verifier's text.
  EXPECT_EQ(pkce_code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(LoginEncoding, QueryComponentDecoding) {
  // Decoding is one pass that never fails. "+" becomes a space, an escape that isn't two hex
  // digits stays as typed, and bytes that aren't UTF-8 turn into the replacement character. In
  // "%%41" the first "%" has no hex digits after it and is kept, then "%41" becomes "A". "%2B+"
  // shows that a decoded plus is not decoded again into a space.
  const std::pair<std::string, std::string> cases[] = {
      {"a%2Bb", "a+b"},        {"a+b", "a b"},         {"a%2bb", "a+b"}, {"%zz", "%zz"},
      {"ab%4", "ab%4"},        {"ab%", "ab%"},         {"%41%6a", "Aj"}, {"%%41", "%A"},
      {"%FF", "\xEF\xBF\xBD"}, {"%C3%A9", "\xC3\xA9"}, {"%2B+", "+ "},   {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(decode_query_component(in), want) << in;
}

TEST(LoginEncoding, PercentAndFormValueEncodings) {
  // The two encodings differ on purpose: in a query component a space is "%20" and "~" stays,
  // while a form value has "+" for the space and "%7E" for "~".
  EXPECT_EQ(domain::percent_encode("a b~c/d:+"), "a%20b~c%2Fd%3A%2B");
  EXPECT_EQ(urlencode_form_value("a b~c/d"), "a+b%7Ec%2Fd");
  // Keys and values are encoded before the "=" is put between them, so the "&" in "v&w" can't
  // start a new pair. The pieces come back separately and in the given order.
  EXPECT_EQ(encode_query_pairs({{"k y", "v&w"}, {"x", ""}}), (std::vector<std::string>{"k%20y=v%26w", "x="}));
}

TEST(LoginCallback, CallbackPorts) {
  // No port at all means 80, for https as well, but a colon with nothing after it is an error. The
  // port ends at the next colon or slash, so "a:12:34" gives 12. 70000 is refused because it
  // doesn't fit in 16 bits, instead of being cut down to another port.
  const std::pair<std::string, std::expected<std::uint16_t, std::string>> cases[] = {
      {"http://localhost:8765/callback", 8765},
      {"http://localhost/callback", 80},
      {"https://localhost/callback", 80},
      {"http://localhost:+8765/callback", 8765},
      {"http://127.0.0.1:8123", 8123},
      {"http://a:12:34/x", 12},
      {"localhost:8765/callback", std::unexpected("Bad callback URL localhost:8765/callback")},
      {"http://localhost:70000/callback", std::unexpected("Bad callback port in http://localhost:70000/callback")},
      {"http://localhost:/callback", std::unexpected("Bad callback port in http://localhost:/callback")},
      {"http://localhost:87a5/callback", std::unexpected("Bad callback port in http://localhost:87a5/callback")},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(callback_port(url), want) << url;
}

TEST(LoginCallback, QueryOfTheRequestTarget) {
  // A repeated key keeps its last value, here "c d" over "a+b". "flag" has no "=" and is dropped,
  // while "=e" is kept under an empty key.
  auto p = callback_query_params("GET /callback?code=a%2Bb&state=x+y&flag&code=c%20d&=e HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(p, (std::map<std::string, std::string>{{"code", "c d"}, {"state", "x y"}, {"", "e"}}));
  EXPECT_TRUE(callback_query_params("GET /favicon.ico HTTP/1.1\r\n\r\n").empty());
  // Incomplete request lines give an empty map and no error, so the listener can judge whatever
  // has arrived as one more request without a matching state.
  EXPECT_TRUE(callback_query_params("GET").empty());
  EXPECT_TRUE(callback_query_params("").empty());
  // The method is not checked; the target is the second token.
  EXPECT_EQ(callback_query_params("POST\t/cb?state=s HTTP/1.1").at("state"), "s");
}

// Two logins are made so that the secrets can be compared with each other: a constant or reused
// value would pass the length and alphabet checks but not these.
TEST_F(LoginTest, NewLoginMakesFreshVerifierStateAndLandingId) {
  auto a = new_login("Alts");
  auto b = new_login("");
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(b.has_value());
  // The pattern also matches an empty string; the size checks are what rule that out.
  const std::regex b64url("[A-Za-z0-9_-]*");
  EXPECT_EQ(a->code_verifier.size(), 43u);
  EXPECT_EQ(a->state.size(), 22u);
  EXPECT_TRUE(std::regex_match(a->code_verifier, b64url));
  EXPECT_TRUE(std::regex_match(a->state, b64url));
  EXPECT_NE(a->code_verifier, b->code_verifier);
  EXPECT_NE(a->state, b->state);
  EXPECT_EQ(a->landing_id.size(), 22u);
  EXPECT_TRUE(std::regex_match(a->landing_id, b64url));
  EXPECT_NE(a->landing_id, b->landing_id);
  // The landing id travels in the address the browser is sent back to, so it must not repeat the
  // state.
  EXPECT_NE(a->landing_id, a->state);
  EXPECT_EQ(a->account, "Alts");
  EXPECT_EQ(b->account, "");
  EXPECT_EQ(a->client_id, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(a->callback_url, "http://localhost:8765/callback");
}

TEST_F(LoginTest, AuthorizeUrlCarriesTheSevenPairsInOrder) {
  // Only the text of the address is built here, so nothing has to listen on this port.
  test::ScopedEndpoints endpoints(std::map<std::string, std::string>{{"sso", "http://127.0.0.1:41002"}});
  PendingLogin l = fixed_login("http://localhost:8765/callback");
  // Compared as one string, so a changed order or encoding shows. The spaces between scopes are
  // "%20", and the address carries the challenge but not the verifier, which is sent only with the
  // token request.
  EXPECT_EQ(sso_authorize_url(l, "publicData esi-ui.open_window.v1"),
            "http://127.0.0.1:41002/v2/oauth/authorize?response_type=code"
            "&redirect_uri=http%3A%2F%2Flocalhost%3A8765%2Fcallback"
            "&client_id=0123456789abcdef0123456789abcdef"
            "&scope=publicData%20esi-ui.open_window.v1"
            "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"
            "&code_challenge_method=S256"
            "&state=c3RhdGUtc3RhdGUtc3RhdA");
}

TEST_F(LoginTest, TokenRequestBodyHeadersAndFailures) {
  test::FakeServer sso;
  test::ScopedEndpoints endpoints(std::map<std::string, std::string>{{"sso", sso.url()}});
  // The replies are handed out in this order, one per request, so the calls below have to keep
  // theirs: a good answer, a 401, then a body that isn't JSON.
  sso.script("POST", "/v2/oauth/token",
             {test::FakeReply::json(R"({"access_token":"x"})"), test::FakeReply::json("{}", 401),
              test::FakeReply::json("not json")});

  auto ok = request_login_tokens("code/+ 1", "verifier-abc");
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ((*ok)["access_token"], "x");
  // Read before the later calls, so exactly one request is there to look at.
  auto reqs = sso.requests("POST", "/v2/oauth/token");
  ASSERT_EQ(reqs.size(), 1u);
  // The code is encoded here, since the caller passes it as the browser's query decoded it: "/",
  // "+" and the space become "%2F", "%2B" and "%20". The client id comes from the configuration,
  // not from an argument.
  EXPECT_EQ(reqs[0].body,
            "grant_type=authorization_code&code=code%2F%2B%201"
            "&client_id=0123456789abcdef0123456789abcdef&code_verifier=verifier-abc");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(reqs[0].header("User-Agent"), "kestrin/0.6.8 (pilot@example.invalid)");

  EXPECT_EQ(request_login_tokens("c", "v").error(), "EVE SSO rejected the login (401).");
  auto bad_json = request_login_tokens("c", "v");
  ASSERT_FALSE(bad_json.has_value());
  EXPECT_NE(bad_json.error().find("parse error"), std::string::npos) << bad_json.error();

  // With the server gone its port refuses the connection, which has to give a message of its own
  // and not the one for a rejected login.
  sso.stop();
  auto down = request_login_tokens("c", "v");
  ASSERT_FALSE(down.has_value());
  EXPECT_EQ(down.error(), "EVE SSO refused the connection");
}

TEST_F(LoginTest, ListenerRefusesStrayRequestsThenRedirectsOnTheRightOne) {
  std::vector<std::tuple<std::string, std::string, std::string>> exchanged;
  std::mutex m;
  LoginWaitOptions opt;
  // Runs on the listener's thread, hence the lock. The verifier and account it receives come from
  // the pending login; only the code comes from the request.
  opt.exchange = [&](const std::string& code, const std::string& verifier,
                     const std::string& account) -> std::expected<std::string, std::string> {
    std::lock_guard lock(m);
    exchanged.emplace_back(code, verifier, account);
    return "Pilot One";
  };
  // Set before the listener's thread starts, because the redirect takes the dashboard's port from
  // it: 8799 shows up again in the Location below.
  test::ScopedEnv port("VARNHOLT_PORT", "8799");
  PendingLogin l = fixed_login();
  RunningListener run(l, true, opt);

  // Each target fails in a different way: nothing at all, a wrong state, a state cut short, an
  // empty code, no code, no state. The cut one guards against comparing only as many characters as
  // the request sent.
  const std::string strays[] = {
      "/favicon.ico",
      "/callback?code=abc&state=wrong",
      "/callback?code=abc&state=c3RhdGUtc3RhdGUtc3Rh",  // a prefix of the state
      "/callback?code=&state=c3RhdGUtc3RhdGUtc3RhdA",
      "/callback?state=c3RhdGUtc3RhdGUtc3RhdA",
      "/callback?code=abc",
  };
  for (const auto& target : strays) {
    EXPECT_EQ(test::raw_exchange(run.port, callback_request(target)), MISMATCH_400) << target;
  }
  // A refused request must not reach the exchange, and the loop also shows that none of the six
  // ends the wait.
  EXPECT_TRUE(exchanged.empty());

  // The first request with the right state and a code ends the wait. "a%2Bb" is decoded once, so
  // the exchange gets "a+b".
  std::string answer =
      test::raw_exchange(run.port, callback_request("/callback?code=a%2Bb&state=c3RhdGUtc3RhdGUtc3RhdA"));
  // The dashboard without the session token: a program that catches this answer (one that
  // listened where the browser went first) gains nothing from it.
  ASSERT_EQ(SESSION_TOKEN().size(), 64u);
  EXPECT_EQ(answer,
            "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:8799/?login=done&id=bGFuZGluZy1sYW5kaW5nLQ\r\n"
            "Content-Length: 34\r\nConnection: close\r\n\r\nLogged in. You can close this tab.");
  EXPECT_EQ(answer.find(SESSION_TOKEN()), std::string::npos);
  EXPECT_EQ(run.finish(), "Pilot One");
  // Looked at after finish(), when the listener's thread is done. One entry means that the code
  // was exchanged a single time.
  ASSERT_EQ(exchanged.size(), 1u);
  EXPECT_EQ(exchanged[0], std::make_tuple(std::string("a+b"), l.code_verifier, std::string("Main account")));
  // The listener is closed once the login ended.
  EXPECT_THROW(test::RawClient(run.port, 0ms), std::runtime_error);
}

TEST_F(LoginTest, ListenerPlainAnswerAndExchangeFailure) {
  LoginWaitOptions opt;
  opt.exchange = [](const std::string&, const std::string&,
                    const std::string&) -> std::expected<std::string, std::string> { return "Pilot Two"; };
  {
    RunningListener run(fixed_login(), false, opt);
    // State comes before code here: the pairs are found by name, not by place. Without the
    // redirect the browser gets the same 34-byte text as a plain 200.
    EXPECT_EQ(test::raw_exchange(run.port, callback_request("/callback?state=c3RhdGUtc3RhdGUtc3RhdA&code=z")),
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 34\r\nConnection: close\r\n\r\n"
              "Logged in. You can close this tab.");
    EXPECT_EQ(run.finish(), "Pilot Two");
  }
  // The first listener copied its options, so replacing the exchange here affects only the second
  // one.
  opt.exchange = [](const std::string&, const std::string&,
                    const std::string&) -> std::expected<std::string, std::string> {
    return std::unexpected("EVE SSO rejected the login (400).");
  };
  RunningListener run(fixed_login(), true, opt);
  // The right state with a failed exchange is not treated as a stray: the browser is shown the
  // reason, the wait ends, and finish() returns the same error. The redirect is for success only.
  EXPECT_EQ(test::raw_exchange(run.port, callback_request("/callback?state=c3RhdGUtc3RhdGUtc3RhdA&code=z")),
            text_answer("400 Bad Request", "EVE SSO rejected the login (400)."));
  EXPECT_EQ(run.finish(), std::unexpected(std::string("EVE SSO rejected the login (400).")));
}

TEST_F(LoginTest, RequestHeadArrivingInPiecesIsReadWhole) {
  LoginWaitOptions opt;
  opt.exchange = [](const std::string& code, const std::string&,
                    const std::string&) -> std::expected<std::string, std::string> { return "code " + code; };
  RunningListener run(fixed_login(), false, opt);
  test::RawClient c(run.port);
  // The target itself is split, so a single read would see a wrong state.
  const std::string request = callback_request("/callback?code=slow&state=c3RhdGUtc3RhdGUtc3RhdA");
  // Offsets into the request: 20 falls after the first letter of "slow", 37 leaves 7 characters of
  // the state, 50 leaves 20 of its 22, and 75 falls inside the Host header. The last one holds
  // back the final line end, so the head is complete only with the send after the loop.
  const std::size_t cuts[] = {0, 20, 37, 50, 75, request.size() - 2};
  for (std::size_t i = 0; i + 1 < std::size(cuts); ++i) {
    c.send(std::string_view(request).substr(cuts[i], cuts[i + 1] - cuts[i]));
    // Gives the listener time to read each piece by itself; sent without a pause they could arrive
    // joined and the test would show nothing.
    std::this_thread::sleep_for(30ms);
  }
  c.send("\r\n");
  std::string answer = c.read_all();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  EXPECT_EQ(run.finish(), "code slow");
}

TEST_F(LoginTest, StalledOrOversizedConnectionIsRefusedAndTheListenerWaitsOn) {
  LoginWaitOptions opt;
  // Short, so that the stalled case ends quickly; the cap is set here because the flood below is
  // measured against it.
  opt.read_timeout = 150ms;
  opt.max_request_bytes = 8192;
  opt.exchange = [](const std::string&, const std::string&,
                    const std::string&) -> std::expected<std::string, std::string> { return "Pilot"; };
  RunningListener run(fixed_login(), false, opt);
  {
    // Stops sending in the middle of the target: after the read time-out, what came is judged.
    test::RawClient stalled(run.port);
    // The cut target still holds a code but no state, so it is judged as a stray like any other.
    stalled.send("GET /callback?code=a&sta");
    EXPECT_EQ(stalled.read_all(), MISMATCH_400);
  }
  {
    // A head that never ends is judged at the cap instead of read for ever.
    test::RawClient flood(run.port);
    // This start is 26 bytes long, so 8166 letters fill the request to exactly 8192. The header
    // line never ends and no blank line comes.
    std::string head = "GET /nothing HTTP/1.1\r\nX: ";
    flood.send(head + std::string(8192 - head.size(), 'a'));
    EXPECT_EQ(flood.read_all(), MISMATCH_400);
  }
  // The path is "/cb" and is accepted: code and state decide, not the path. The first 15
  // characters are just the status line. Neither bad connection before it has used up the login.
  EXPECT_EQ(test::raw_exchange(run.port, callback_request("/cb?code=1&state=c3RhdGUtc3RhdGUtc3RhdA")).substr(0, 15),
            "HTTP/1.1 200 OK");
  EXPECT_EQ(run.finish(), "Pilot");
}

TEST_F(LoginTest, CallbackOnTheIpv6LoopbackIsHeardToo) {
  // Browsers try "localhost" as ::1 first: the listener must be there as well.
  LoginWaitOptions opt;
  opt.exchange = [](const std::string&, const std::string&,
                    const std::string&) -> std::expected<std::string, std::string> { return "Pilot Six"; };
  RunningListener run(fixed_login(), false, opt);
  // The IPv6 address follows the same rules: a stray is refused there and the wait goes on, then
  // the callback on the same address ends it.
  EXPECT_EQ(test::raw_exchange(run.port, callback_request("/favicon.ico"), test::Loopback::v6), MISMATCH_400);
  std::string answer = test::raw_exchange(run.port, callback_request("/callback?state=c3RhdGUtc3RhdGUtc3RhdA&code=z"),
                                          test::Loopback::v6);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  EXPECT_EQ(run.finish(), "Pilot Six");
}

TEST_F(LoginTest, AProgramHoldingTheIpv6CallbackAddressStopsTheLogin) {
  // Another local program on [::1] of the callback port would get the browser's return (code
  // and state) and could replay it to the real listener: the login refuses to start.
  auto relay = test::hold_port_on(test::Loopback::v6);
  // Skipped, not failed: a machine without ::1 can't have a program holding it.
  if (!relay) GTEST_SKIP() << "no IPv6 loopback on this machine";
  const std::uint16_t port = relay->port();
  std::vector<std::string> exchanged;
  LoginWaitOptions opt;
  // Called directly and not through RunningListener, which would wait for a port that is not
  // expected here. The short limit bounds the test should the login start listening after all.
  opt.limit_secs = 5.0;
  opt.exchange = [&](const std::string& code, const std::string&,
                     const std::string&) -> std::expected<std::string, std::string> {
    exchanged.push_back(code);
    return "Pilot";
  };
  auto r = wait_login_callback(fixed_login(fmt::format("http://localhost:{}/callback", port)), true, opt);
  ASSERT_FALSE(r.has_value());
  // The message names [::1], the address that was taken, so the user knows where to look. The
  // system's own reason follows and is not compared here.
  EXPECT_TRUE(r.error().starts_with(fmt::format("Couldn't listen on [::1]:{} for the login callback: ", port)))
      << r.error();
  EXPECT_NE(r.error().find("Another program may be waiting there"), std::string::npos) << r.error();
  EXPECT_TRUE(exchanged.empty());
  // Nothing is left listening on 127.0.0.1 either.
  EXPECT_THROW(test::RawClient(port, 0ms), std::runtime_error);
}

TEST_F(LoginTest, AnIdleConnectionDoesNotHoldUpTheBrowser) {
  LoginWaitOptions opt;
  // Much longer than the 5 s allowed below and the 10 s of finish(): if connections were served
  // one after another, the half-sent request would hold back the browser's and the test would
  // fail.
  opt.read_timeout = 20s;
  opt.exchange = [](const std::string&, const std::string&,
                    const std::string&) -> std::expected<std::string, std::string> { return "Pilot"; };
  RunningListener run(fixed_login(), false, opt);
  // One connection that sends nothing and one that stops in mid-target, both opened before the
  // real callback. They stay open to the end, so finishing the login must not wait for them
  // either.
  test::RawClient idle(run.port);
  test::RawClient half(run.port);
  half.send("GET /callback?code=a&sta");
  const auto t0 = std::chrono::steady_clock::now();
  std::string answer = test::raw_exchange(run.port, callback_request("/cb?code=1&state=c3RhdGUtc3RhdGUtc3RhdA"));
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_EQ(run.finish(), "Pilot");
}

TEST_F(LoginTest, ListenerGivesUpAfterTheOverallLimit) {
  // Fake time and pause: the loop reads this clock and its sleeps only move it on, so five minutes
  // pass without waiting. Both values are declared before the clock and sleeper that refer to
  // them, and so outlive them.
  std::atomic<double> now{1'000'000.0};
  std::atomic<int> sleeps{0};
  core::ScopedClock clock([&] { return now.load(); });
  core::ScopedSleeper sleeper([&](std::chrono::milliseconds ms) {
    EXPECT_EQ(ms, 200ms);
    ++sleeps;
    double n = now.load();
    now.store(n + 60.0);  // each pause of the loop jumps a minute on the fake clock
  });
  auto r = wait_login_callback(fixed_login(), true);
  EXPECT_EQ(r, std::unexpected(std::string("Timed out waiting for the EVE login to finish.")));
  // After five pauses the clock stands at 300 s and the loop goes on; the sixth makes it 360 s,
  // which is over, and the login gives up.
  EXPECT_EQ(sleeps.load(), 6);  // exactly 300 s is not yet over the limit
}

TEST_F(LoginTest, ListenerStartFailures) {
  // A bad address comes back as the login's result with the same text callback_port gives, before
  // anything listens.
  EXPECT_EQ(wait_login_callback(fixed_login("localhost:8765/callback"), true),
            std::unexpected(std::string("Bad callback URL localhost:8765/callback")));
  EXPECT_EQ(wait_login_callback(fixed_login("http://localhost:70000/callback"), true),
            std::unexpected(std::string("Bad callback port in http://localhost:70000/callback")));
  // Port 0 picks a free port, and busy keeps it taken until the test ends. The login then asks for
  // the same port and has to report the clash instead of sharing it.
  auto busy = platform::TcpListener::listen_loopback(0);
  ASSERT_TRUE(busy.has_value());
  auto port = busy->port();
  auto r = wait_login_callback(fixed_login(fmt::format("http://localhost:{}/callback", port)), true);
  EXPECT_EQ(r, std::unexpected(fmt::format("Couldn't listen on localhost:{} for the login callback: Address already "
                                           "in use. Another program may be waiting there for the login's code, so "
                                           "this login stops. Close that program, or put another port in "
                                           "EVE_CALLBACK_URL and in the EVE application.",
                                           port)));
}

// Collects the log lines of one target.
struct CapturingLogger : core::Logger {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;
  // Accepts every level; log() below keeps each record it is given, with level and target in front
  // of the message, so a test can compare whole lines.
  bool enabled(core::LogLevel) const override { return true; }
  void log(const core::LogRecord& r) override {
    // Records come from the login's worker thread while the test waits in another, so lines
    // changes only under the mutex.
    std::lock_guard lock(mutex);
    lines.push_back(fmt::format("{} {} {}", core::log_level_name(r.level), r.target, r.message));
    changed.notify_all();
  }
  // True once at least n lines are there, false after 10 s. The condition is checked before
  // sleeping too, so a line logged before the call is not missed.
  bool wait_for_lines(std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return lines.size() >= n; });
  }
};

// Replaces the browser opener with a script that records the address it was given.
struct RecordingOpener {
  test::TempDir dir;
  // Built from dir, so it has to be declared after it. The file exists only once the script has
  // run, which lets tests use its presence as the sign that a page was opened.
  std::filesystem::path out = dir / "opened.txt";
  RecordingOpener() {
    auto script = dir / "opener.sh";
    // The address is written to a temporary name and then renamed within the same directory, so
    // opened() can't read half of it. printf with "%s" adds no newline and doesn't interpret the
    // percent signs in the address.
    test::write_file(script, "#!/bin/sh\nprintf '%s' \"$1\" > '" + out.string() + ".tmp' && mv '" + out.string() +
                                 ".tmp' '" + out.string() + "'\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    platform::set_open_url_program(script.string());
  }
  // The program is set for the whole process; without this a later test would start a script whose
  // directory is gone.
  ~RecordingOpener() { platform::set_open_url_program(std::nullopt); }
  std::string opened() {
    // The opener runs as a process of its own, so its file may come a little later: up to 500
    // looks 10 ms apart, about 5 s. The text returned otherwise matches no address, so a
    // comparison fails readably.
    for (int i = 0; i < 500 && !std::filesystem::exists(out); ++i) std::this_thread::sleep_for(10ms);
    return std::filesystem::exists(out) ? test::read_file(out) : std::string("(nothing opened)");
  }
};

std::string unescape_html(std::string s) {
  // "&amp;" has to come last. "&amp;lt;" stands for the text "&lt;"; turning the ampersand first
  // would make a new "&lt;" that the next step decodes to "<".
  for (auto [from, to] : {std::pair{"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
    // The search goes on one character after the replacement, so a decoded "&" is not looked at
    // again.
    for (auto p = s.find(from); p != std::string::npos; p = s.find(from, p + 1)) s.replace(p, std::strlen(from), to);
  }
  return s;
}

std::string query_value(const std::string& url, const std::string& key) {
  // Wraps the query in a request line so that the listener's own parser decodes it. The address
  // must contain a "?": without one substr throws. A key that isn't there gives an empty string.
  auto params = callback_query_params("GET " + url.substr(url.find('?')) + " HTTP/1.1");
  return params.count(key) ? params.at(key) : std::string();
}

TEST_F(LoginTest, StartAddCharacterHandsTheLoginToAWorkerAndOpensTheBrowser) {
  test::FakeServer sso;
  sso.on("POST", "/v2/oauth/token", test::FakeReply::json("{}", 401));
  test::ScopedEndpoints endpoints(std::map<std::string, std::string>{{"sso", sso.url()}});
  // The callback address has to be in the configuration before the login starts, so the port is
  // picked first here instead of letting the listener choose one.
  auto port = test::free_port();
  core::apply_access_settings("0123456789abcdef0123456789abcdef", "pilot@example.invalid",
                              fmt::format("http://localhost:{}/callback", port));
  auto logger = std::make_shared<CapturingLogger>();
  // Installed before the login starts, so that nothing the worker logs is missed.
  core::set_logger(logger, core::LogLevel::Info);
  RecordingOpener opener;

  std::string panel = start_add_character("");
  const std::string head =
      "<section class=\"panel\"><header><h2>Add a character</h2></header><div class=\"scroll\">\n        <p>The EVE "
      "login page should open in your browser. Pick the character, approve the app, and this window returns to the "
      "fleet.</p>\n        <p><a href=\"";
  const std::string tail =
      "\">Open the login page</a></p>\n        <p class=\"muted small\">Account label: unassigned until you set "
      "one</p>\n        </div></section>";
  ASSERT_TRUE(panel.starts_with(head)) << panel;
  ASSERT_TRUE(panel.ends_with(tail)) << panel;
  // What lies between the fixed head and tail is the link itself, still escaped for HTML.
  std::string href = panel.substr(head.size(), panel.size() - head.size() - tail.size());
  EXPECT_NE(href.find("&amp;state="), std::string::npos);
  std::string url = unescape_html(href);
  EXPECT_TRUE(url.starts_with(sso.url() + "/v2/oauth/authorize?response_type=code&")) << url;
  // The page's link and the address given to the browser are the same login, so the user can use
  // either one.
  EXPECT_EQ(opener.opened(), url);

  // The worker holds the login and its listeners; the slot is empty again.
  std::string state = query_value(url, "state");
  ASSERT_EQ(state.size(), 22u);
  // The listener is already up when start_add_character has returned, and a stray request doesn't
  // end it.
  EXPECT_EQ(test::raw_exchange(port, callback_request("/favicon.ico")), MISMATCH_400);
  {
    // Other threads use LOGIN_FLOW too, so it is read under its mutex, and the braces let go of it
    // before the callback is sent.
    std::lock_guard lock(LOGIN_FLOW().mutex);
    EXPECT_FALSE(LOGIN_FLOW().pending.has_value());
  }
  // A rejected exchange ends the worker; only the log tells.
  EXPECT_EQ(test::raw_exchange(port, callback_request("/callback?code=abc&state=" + state)),
            text_answer("400 Bad Request", "EVE SSO rejected the login (401)."));
  // The browser's answer doesn't prove that the line has been logged yet, so wait for it. The
  // logger is then detached, before its lines are compared.
  ASSERT_TRUE(logger->wait_for_lines(1));
  core::set_logger(nullptr, core::LogLevel::Error);
  EXPECT_EQ(logger->lines, (std::vector<std::string>{"INFO kestrin::login login: EVE SSO rejected the login (401)."}));
  auto token_posts = sso.requests("POST", "/v2/oauth/token");
  ASSERT_EQ(token_posts.size(), 1u);
  EXPECT_EQ(token_posts[0].param("code"), "abc");
  EXPECT_EQ(token_posts[0].param("code_verifier").value_or("").size(), 43u);
  // Ties both ends of the login together: hashing the verifier that reached the token endpoint
  // must give the challenge that was in the browser's address.
  EXPECT_EQ(pkce_code_challenge(token_posts[0].param("code_verifier").value_or("")),
            query_value(url, "code_challenge"));
}

// A login started on a free callback port against an SSO that refuses every code, so a test
// can end the worker at once with the right state.
class StartedLoginTest : public LoginTest {
 protected:
  // The base comes first because it saves the configuration; this callback address then replaces
  // the one it set, and the base's TearDown restores the saved one.
  void SetUp() override {
    LoginTest::SetUp();
    sso.on("POST", "/v2/oauth/token",
           test::FakeReply::json(R"({"error":"invalid_grant","error_description":"Invalid authorization code."})",
                                 400));
    core::apply_access_settings("0123456789abcdef0123456789abcdef", "pilot@example.invalid",
                                fmt::format("http://localhost:{}/callback", port));
  }
  // Ends the worker of the login whose panel this is.
  void end_login(const std::string& panel) {
    // Cuts the link's address out of the panel, from the authorize path to the quote that closes
    // the attribute. The host isn't needed, since only the state is read from it.
    const auto at = panel.find("/v2/oauth/authorize?");
    ASSERT_NE(at, std::string::npos) << panel;
    const std::string url = unescape_html(panel.substr(at, panel.find('"', at) - at));
    // The right state gets the request past the listener and the fake SSO's 400 makes the exchange
    // fail, so the login ends without storing anybody.
    EXPECT_EQ(test::raw_exchange(port, callback_request("/cb?code=x&state=" + query_value(url, "state"))),
              text_answer("400 Bad Request", "EVE SSO rejected the login (400)."));
  }
  test::FakeServer sso;
  // Takes its address from sso, so it must stay declared after it.
  test::ScopedEndpoints endpoints{std::map<std::string, std::string>{{"sso", sso.url()}}};
  std::uint16_t port = static_cast<std::uint16_t>(test::free_port());
};

TEST_F(StartedLoginTest, StartAddCharacterEscapesTheLabel) {
  RecordingOpener opener;
  // The label is the user's own text. Its angle brackets, ampersand and quotes must arrive as
  // entities, or they would become part of the page.
  std::string panel = start_add_character("Alts <&> \"main\"");
  EXPECT_NE(panel.find("Account label: Alts &lt;&amp;&gt; &quot;main&quot;</p>"), std::string::npos) << panel;
  end_login(panel);
}

TEST_F(StartedLoginTest, AnOpenerThatFailsLeavesTheLoginLinkOnThePage) {
  struct Case {
    std::string program;
    std::string said;
  };
  // xdg-open without a browser to hand the address to ends with a failure; a missing opener
  // can't start at all.
  const Case cases[] = {{"false", "Couldn't open the page in your browser (1)."},
                        {"/nonexistent/opener", "Couldn't open the page in your browser (2)."}};
  for (const auto& c : cases) {
    platform::set_open_url_program(c.program);
    const std::string panel = start_add_character("");
    // Reset before the checks, so a failing one doesn't leave the broken opener to the tests that
    // follow.
    platform::set_open_url_program(std::nullopt);
    EXPECT_EQ(panel.find("should open in your browser"), std::string::npos) << c.program;
    EXPECT_NE(panel.find("<p class=\"warn\">" + c.said +
                         " Open the login page with the link below, pick the character and approve the app: this "
                         "window returns to the fleet.</p>\n        <p><a class=\"btn sm primary\" href=\"http"),
              std::string::npos)
        << panel;
    EXPECT_NE(panel.find("/v2/oauth/authorize?response_type=code&amp;"), std::string::npos) << panel;
    // The login waits for its callback although no browser opened, as the link on the page still
    // leads to it. It has to end here, because the next case uses the same port.
    end_login(panel);
  }
}

// The dashboard's own login holds the callback port while it waits for the browser: a second
// "Add a character" says so, with until when and the first one's login page, instead of
// blaming another program, and starts nothing.
TEST_F(StartedLoginTest, ASecondLoginWhileTheFirstWaitsSaysUntilWhen) {
  const double t0 = 1'900'000'000.0;  // 2030-03-17T17:46:40Z
  // The clock stands still at 17:46:40, so the times in the message are known: started at 17:46,
  // and 300 s later it is 17:51:40, shown as 17:51.
  core::ScopedClock clock{[t0] { return t0; }};
  RecordingOpener opener;
  const std::string first = start_add_character("Main");
  ASSERT_NE(first.find("should open in your browser"), std::string::npos) << first;
  const std::string first_url = opener.opened();
  // Removed so that the file's absence after the second start proves that nothing was opened
  // again.
  std::filesystem::remove(opener.out);

  const std::string second = start_add_character("Alts");
  EXPECT_EQ(second.find("Couldn't listen"), std::string::npos) << second;
  // The link offered is the first login's address, escaped as in any attribute, so the user can
  // finish that one.
  EXPECT_NE(second.find("<p class=\"warn\">The login started at 17:46 still waits for the browser until 17:51. "
                        "Finish it there, or add the character once it has ended.</p><p><a href=\"" +
                        html_escape(first_url) + "\">Open its login page</a></p>"),
            std::string::npos)
      << second;
  EXPECT_FALSE(std::filesystem::exists(opener.out)) << "no second login page";

  // Once the first has ended, the next starts as any login does.
  end_login(first);
  const std::string third = start_add_character("Alts");
  EXPECT_NE(third.find("should open in your browser"), std::string::npos) << third;
  end_login(third);
}

// A worker that can't be started closes the listeners it was to wait on: the port is free again
// and the page says why the login didn't start.
TEST_F(StartedLoginTest, ALoginWhoseWorkerCantStartLetsItsPortGo) {
  RecordingOpener opener;
  std::string panel;
  {
    // Replaces the starting of the worker with a throw of the kind std::thread gives when the
    // system has no thread to spare. It holds only inside this block, so the login further down
    // gets a real worker.
    ScopedLoginThreadStart no_thread{
        [](void (*)()) { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); }};
    EXPECT_NO_THROW(panel = start_add_character("Main"));
  }
  EXPECT_NE(panel.find("<p class=\"bad\">The login couldn't start: the system gave it no thread. Try again.</p>"),
            std::string::npos)
      << panel;
  EXPECT_FALSE(std::filesystem::exists(opener.out));
  // Listening here works only if the failed login closed its own socket. The listener made for the
  // check is a temporary and is gone when the statement ends, so the port is free for the next
  // login.
  EXPECT_TRUE(platform::TcpListener::listen_loopback(port).has_value()) << "the port is still held";
  {
    std::lock_guard lock(LOGIN_FLOW().mutex);
    // Both have to be empty: the login is neither left to be picked up nor noted as one still
    // waiting for the browser.
    EXPECT_FALSE(LOGIN_FLOW().pending.has_value());
    EXPECT_FALSE(LOGIN_FLOW().waiting.has_value());
  }
  // Nothing waits: the next login starts.
  const std::string next = start_add_character("Main");
  EXPECT_NE(next.find("should open in your browser"), std::string::npos) << next;
  end_login(next);
}

TEST_F(LoginTest, ALoginThatCantListenSaysSoAndOpensNothing) {
  // Needs no fake SSO: without "://" the address is refused before any request could be made. The
  // error takes the place of the login link in the panel.
  core::apply_access_settings("0123456789abcdef0123456789abcdef", "pilot@example.invalid",
                              "no-scheme-so-the-worker-ends-at-once");
  RecordingOpener opener;
  EXPECT_EQ(start_add_character("Alts"),
            "<section class=\"panel\"><header><h2>Add a character</h2></header><div class=\"scroll\"><p "
            "class=\"bad\">Bad callback URL no-scheme-so-the-worker-ends-at-once</p></div></section>");
  EXPECT_FALSE(std::filesystem::exists(opener.out));
}

// EVE SSO's signing key for this test program (made once: an RSA key takes a moment).
const test::SsoSigner& sso_key() {
  // Made on first use and shared by all tests; initialising a local static is done once even when
  // several threads arrive together.
  static const test::SsoSigner key;
  return key;
}

// An SSO token answer whose access token, signed by `key`, names this character.
std::string token_answer(const std::string& sub, const std::string& name, const std::string& refresh,
                         const test::SsoSigner& key = sso_key()) {
  // The client id is the one LoginTest configures. 1'900'000'000 is the expiry the store test
  // expects back, while the answer's expires_in of 1199 is a different figure, so it shows which
  // of the two is stored.
  nlohmann::json payload = test::sso_claims(0, name, "owner-" + name, {"publicData", "esi-skills.read_skills.v1"},
                                            1'900'000'000, "0123456789abcdef0123456789abcdef");
  // Overwrites the subject made from id 0, so a test can also pass one that isn't a character,
  // such as "APP:EVE:abc".
  payload["sub"] = sub;
  return nlohmann::json{
      {"access_token", key.sign(payload)}, {"refresh_token", refresh}, {"expires_in", 1199}, {"token_type", "Bearer"}}
      .dump();
}

// A login against a fake SSO with an empty character file.
class LoginStoreTest : public LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    // Starts without the file, so that the first pilot really is the first; leftovers of an
    // earlier run would change who becomes main.
    std::filesystem::remove(core::config().characters_path);
    // Keys remembered from another test's server are dropped, so the verification fetches them
    // from the one this test publishes on.
    core::forget_sso_keys();
    sso_key().publish(sso);
  }
  void TearDown() override {
    std::filesystem::remove(core::config().characters_path);
    LoginTest::TearDown();
  }
  // The logins of the test call back on this port.
  static void call_back_on(int port) {
    core::apply_access_settings("0123456789abcdef0123456789abcdef", "pilot@example.invalid",
                                fmt::format("http://localhost:{}/callback", port));
  }
  // The EVE access page's login form sent to the dashboard.
  static test::RawReply post_login(test::TestDashboard& dash, const std::string& form) {
    // Sends what the dashboard's own page would: its origin, the session cookie and a form body.
    return dash.send(
        "POST", "/login",
        {"Origin: http://" + dash.host(), dash.cookie(), "Content-Type: application/x-www-form-urlencoded"}, form);
  }
  std::vector<core::Character> stored() {
    // Reads the file again each time, so tests see what was saved and not what some object still
    // holds. On failure it records the error and returns an empty list, which the callers' size
    // checks then stop on.
    auto store = core::open_characters();
    EXPECT_TRUE(store.has_value());
    return store ? core::list_characters(*store) : std::vector<core::Character>{};
  }
  test::FakeServer sso;
  test::ScopedEndpoints endpoints{std::map<std::string, std::string>{{"sso", sso.url()}}};
};

TEST_F(LoginStoreTest, FirstPilotBecomesMainWithItsLabelAndProtectedTokens) {
  sso.on("POST", "/v2/oauth/token",
         test::FakeReply::json(token_answer("CHARACTER:EVE:90000001", "Pilot One", "refresh-secret-1")));
  // Called directly, without listener or browser: the code goes to the fake SSO, the token's
  // signature is checked, and the name comes from its claims.
  EXPECT_EQ(exchange_login_code("the-code", "the-verifier", "Main account"), "Pilot One");
  auto pilots = stored();
  ASSERT_EQ(pilots.size(), 1u);
  const auto& p = pilots[0];
  // Taken from the last part of the subject, "CHARACTER:EVE:90000001".
  EXPECT_EQ(p.character_id, 90000001);
  EXPECT_EQ(p.name, "Pilot One");
  EXPECT_EQ(p.account, "Main account");
  EXPECT_TRUE(p.main);
  EXPECT_FALSE(p.needs_relogin);
  EXPECT_EQ(p.owner_hash, "owner-Pilot One");
  EXPECT_EQ(p.scopes, (std::vector<std::string>{"publicData", "esi-skills.read_skills.v1"}));
  EXPECT_EQ(p.expires_at, 1'900'000'000.0);
  EXPECT_EQ(p.refresh_token, "refresh-secret-1");
  std::string file = test::read_file(core::config().characters_path);
  // The store gave the refresh token back in clear just above, yet neither token may stand in the
  // file as plain text.
  EXPECT_EQ(file.find("refresh-secret-1"), std::string::npos);
  EXPECT_EQ(file.find(p.access_token), std::string::npos);
}

TEST_F(LoginStoreTest, LaterPilotsAreNotMainAndARepeatedLoginKeepsLabelAndMain) {
  sso.script("POST", "/v2/oauth/token",
             {test::FakeReply::json(token_answer("CHARACTER:EVE:1", "First", "r1")),
              test::FakeReply::json(token_answer("CHARACTER:EVE:2", "Second", "r2")),
              test::FakeReply::json(token_answer("CHARACTER:EVE:1", "First", "r1-new"))});
  ASSERT_EQ(exchange_login_code("c1", "v", "Acct A"), "First");
  ASSERT_EQ(exchange_login_code("c2", "v", ""), "Second");
  {
    auto store = core::open_characters();
    ASSERT_TRUE(store.has_value());
    // Changes the stored pilot between two logins and saves it, as the next login reads the file
    // itself. The repeated login has to clear needs_relogin but leave the role alone.
    auto& first = store->characters.at(1);
    first.needs_relogin = true;
    first.role = "hauler";
    ASSERT_TRUE(core::save_characters(*store).has_value());
  }
  ASSERT_EQ(exchange_login_code("c3", "v", ""), "First");
  auto pilots = stored();
  ASSERT_EQ(pilots.size(), 2u);
  EXPECT_EQ(pilots[0].name, "First");
  EXPECT_TRUE(pilots[0].main);
  EXPECT_FALSE(pilots[0].needs_relogin);
  // The third login had an empty label, which means none given: it must not erase "Acct A". The
  // second pilot was new, so its empty label stays empty.
  EXPECT_EQ(pilots[0].account, "Acct A");
  EXPECT_EQ(pilots[0].role, "hauler");
  EXPECT_EQ(pilots[0].refresh_token, "r1-new");
  EXPECT_EQ(pilots[1].name, "Second");
  EXPECT_FALSE(pilots[1].main);
  EXPECT_EQ(pilots[1].account, "");
}

TEST_F(LoginStoreTest, BadAnswersAndAnUnreadableStoreStoreNothing) {
  const test::SsoSigner stranger;  // EVE SSO's key id, someone else's key
  const std::pair<std::string, std::string> answers[] = {
      {R"({"refresh_token":"r"})", "SSO response has no access token."},
      {token_answer("APP:EVE:abc", "App", "r"), "SSO token is not a character login."},
      {token_answer("CHARACTER:EVE:7", "Seven", "r", stranger),
       "The EVE login answered with a token that doesn't verify: its signature doesn't match EVE SSO's key"},
  };
  for (const auto& [body, want] : answers) {
    sso.on("POST", "/v2/oauth/token", test::FakeReply::json(body));
    EXPECT_EQ(exchange_login_code("c", "v", "A"), std::unexpected(want));
  }
  // None of the three may even create the file: the answer is checked before the store is written.
  EXPECT_FALSE(std::filesystem::exists(core::config().characters_path));

  sso.on("POST", "/v2/oauth/token", test::FakeReply::json(token_answer("CHARACTER:EVE:7", "Seven", "r")));
  // Now the answer is good and the store is what can't be read. The login must fail and leave the
  // file byte for byte, since writing a new one would lose whatever pilots it held.
  test::write_file(core::config().characters_path, "{ not json");
  auto r = exchange_login_code("c", "v", "A");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("character file is not valid JSON: ")) << r.error();
  EXPECT_EQ(test::read_file(core::config().characters_path), "{ not json");
}

TEST_F(LoginStoreTest, WholeLoginFromTheButtonToTheDashboard) {
  sso.on("POST", "/v2/oauth/token",
         test::FakeReply::json(token_answer("CHARACTER:EVE:90000001", "Pilot One", "refresh-secret-1")));
  auto port = test::free_port();
  core::apply_access_settings("0123456789abcdef0123456789abcdef", "pilot@example.invalid",
                              fmt::format("http://localhost:{}/callback", port));
  auto logger = std::make_shared<CapturingLogger>();
  core::set_logger(logger, core::LogLevel::Info);
  RecordingOpener opener;

  // The returned panel isn't needed: the address is taken from the opener, as a browser would
  // receive it.
  start_add_character("Alts");
  std::string url = opener.opened();
  EXPECT_EQ(query_value(url, "scope"), core::sso_scopes());
  EXPECT_EQ(query_value(url, "redirect_uri"), fmt::format("http://localhost:{}/callback", port));
  std::string answer =
      test::raw_exchange(port, callback_request("/callback?code=abc&state=" + query_value(url, "state")));
  // Only the start is compared, because the id after it is new for each login.
  EXPECT_TRUE(answer.starts_with(
      "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:" + std::to_string(dashboard_port()) + "/?login=done&id="))
      << answer;
  ASSERT_TRUE(logger->wait_for_lines(1));
  core::set_logger(nullptr, core::LogLevel::Error);
  EXPECT_EQ(logger->lines, (std::vector<std::string>{"INFO kestrin::login logged in Pilot One"}));
  auto pilots = stored();
  ASSERT_EQ(pilots.size(), 1u);
  EXPECT_EQ(pilots[0].account, "Alts");
  EXPECT_TRUE(pilots[0].main);
}

TEST_F(LoginStoreTest, PostLoginStartsALoginAndGetOnlyPointsBack) {
  sso.on("POST", "/v2/oauth/token",
         test::FakeReply::json(R"({"error":"invalid_grant","error_description":"Invalid authorization code."})", 400));
  auto port = test::free_port();
  core::apply_access_settings("0123456789abcdef0123456789abcdef", "pilot@example.invalid",
                              fmt::format("http://localhost:{}/callback", port));
  RecordingOpener opener;
  test::TestDashboard dash;
  const std::vector<std::string> headers = {"Origin: http://" + dash.host(), dash.cookie(),
                                            "Content-Type: application/x-www-form-urlencoded"};

  auto page = dash.send("GET", "/login", {dash.cookie()});
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body.find("Open the login page"), std::string::npos);
  // Reading the page must start nothing: no link to the login site and no opened browser, only a
  // POST does that.
  EXPECT_FALSE(std::filesystem::exists(opener.out));

  // The form value is decoded to "Alt & Co" and then escaped again for the page, so the ampersand
  // shows up as "&amp;".
  auto r = dash.send("POST", "/login", headers, "account=Alt+%26+Co");
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("<title>Add a character — Varnholt</title>"), std::string::npos);
  EXPECT_NE(r.body.find("<p class=\"muted small\">Account label: Alt &amp; Co</p>"), std::string::npos) << r.body;
  std::string url = opener.opened();
  EXPECT_NE(r.body.find("<a href=\"" + html_escape(url) + "\">Open the login page</a>"), std::string::npos);
  // End the worker: a rejected exchange.
  EXPECT_EQ(test::raw_exchange(port, callback_request("/cb?code=x&state=" + query_value(url, "state"))),
            text_answer("400 Bad Request", "EVE SSO rejected the login (400)."));

  // An empty form still starts a login.
  std::filesystem::remove(opener.out);
  // The first opened address was deleted just before, so opened() below waits for this login's
  // address; the old state would be refused by the new listener.
  auto empty = dash.send("POST", "/login", headers, "");
  EXPECT_EQ(empty.status, 200);
  EXPECT_NE(empty.body.find("Account label: unassigned until you set one</p>"), std::string::npos);
  EXPECT_EQ(test::raw_exchange(port, callback_request("/cb?code=x&state=" + query_value(opener.opened(), "state")))
                .substr(0, 24),
            "HTTP/1.1 400 Bad Request");
}

TEST_F(LoginStoreTest, AHeldCallbackAddressStopsTheLoginBeforeTheBrowserOpens) {
  // Another program on either loopback address of the callback port would be handed the
  // browser's return: the page says so and no login page opens.
  for (const auto address : {test::Loopback::v4, test::Loopback::v6}) {
    const char* where = address == test::Loopback::v4 ? "127.0.0.1" : "[::1]";
    auto held = test::hold_port_on(address);
    if (!held) GTEST_SKIP() << "no IPv6 loopback on this machine: the [::1] case is not run";
    const std::uint16_t port = held->port();
    call_back_on(port);
    RecordingOpener opener;
    test::TestDashboard dash;
    auto r = post_login(dash, "account=Main");
    EXPECT_EQ(r.status, 200) << where;
    // Either address gives the same advice.
    const std::string said = fmt::format(
        "Couldn't listen on {}:{} for the login callback: Address already in use. Another program may be waiting "
        "there for the login's code, so this login stops. Close that program, or put another port in "
        "EVE_CALLBACK_URL and in the EVE application.",
        address == test::Loopback::v4 ? "localhost" : "[::1]", port);
    EXPECT_NE(r.body.find("<p class=\"bad\">" + html_escape(said) + "</p>"), std::string::npos)
        << where << ": " << r.body;
    EXPECT_EQ(r.body.find("Open the login page"), std::string::npos) << where;
    EXPECT_EQ(r.body.find("should open in your browser"), std::string::npos) << where;
    EXPECT_FALSE(std::filesystem::exists(opener.out)) << where << ": the browser was sent to the login page";
    // The listeners come before everything else: with the port taken, no request has gone to the
    // SSO.
    EXPECT_EQ(sso.total(), 0) << where;
    std::lock_guard lock(LOGIN_FLOW().mutex);
    EXPECT_FALSE(LOGIN_FLOW().pending.has_value()) << where;
  }
}

TEST_F(LoginStoreTest, PostLoginThenTheCallbackStoresTheMainPilot) {
  sso.on("POST", "/v2/oauth/token",
         test::FakeReply::json(token_answer("CHARACTER:EVE:90000007", "Pilot Main", "refresh-secret-7")));
  auto port = test::free_port();
  call_back_on(port);
  auto logger = std::make_shared<CapturingLogger>();
  core::set_logger(logger, core::LogLevel::Info);
  RecordingOpener opener;
  test::TestDashboard dash;

  auto r = post_login(dash, "account=Main");
  ASSERT_EQ(r.status, 200);
  std::string url = opener.opened();
  std::string answer =
      test::raw_exchange(port, callback_request("/callback?code=the-code&state=" + query_value(url, "state")));
  // The address and the text around the landing id are fixed, so cutting them off leaves the id
  // alone.
  const std::string head = "HTTP/1.1 302 Found\r\nLocation: http://" + dash.host() + "/?login=done&id=";
  const std::string tail = "\r\nContent-Length: 34\r\nConnection: close\r\n\r\nLogged in. You can close this tab.";
  ASSERT_TRUE(answer.starts_with(head) && answer.ends_with(tail)) << answer;
  const std::string id = answer.substr(head.size(), answer.size() - head.size() - tail.size());
  EXPECT_TRUE(std::regex_match(id, std::regex("[A-Za-z0-9_-]{22}"))) << id;
  EXPECT_EQ(answer.find(SESSION_TOKEN()), std::string::npos);
  // The browser lands on the dashboard: coming back from the login site it carries no cookie
  // and is told who logged in, once, at its own address (the guard's rules for it are tested
  // with the guard). A page that asks without the login's id learns nothing.
  const std::string cross = "Sec-Fetch-Site: cross-site";
  // Neither a missing id nor a wrong one of the right length is answered, and neither uses up the
  // real one: the next request with the true id still works.
  EXPECT_EQ(dash.send("GET", "/?login=done", {cross}).status, 403);
  EXPECT_EQ(dash.send("GET", "/?login=done&id=" + std::string(22, 'A'), {cross}).status, 403);
  auto landing = dash.send("GET", "/?login=done&id=" + id, {cross});
  EXPECT_EQ(landing.status, 200);
  EXPECT_EQ(landing.body, "Logged in as Pilot Main. You can close this tab.");
  // The request came from another site, so it is told the name but is given no session.
  EXPECT_FALSE(landing.header("set-cookie").has_value());
  EXPECT_EQ(dash.send("GET", "/?login=done&id=" + id, {cross}).status, 403) << "answered once";
  // The worker logs when it is through, so waiting for its line comes before reading the store.
  ASSERT_TRUE(logger->wait_for_lines(1));
  core::set_logger(nullptr, core::LogLevel::Error);
  auto posts = sso.requests("POST", "/v2/oauth/token");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].param("code"), "the-code");
  auto pilots = stored();
  ASSERT_EQ(pilots.size(), 1u);
  EXPECT_EQ(pilots[0].character_id, 90000007);
  EXPECT_EQ(pilots[0].account, "Main");
  EXPECT_TRUE(pilots[0].main);
  EXPECT_EQ(pilots[0].refresh_token, "refresh-secret-7");
  std::string file = test::read_file(core::config().characters_path);
  EXPECT_EQ(file.find("refresh-secret-7"), std::string::npos);
  EXPECT_EQ(file.find(pilots[0].access_token), std::string::npos);
}

}  // namespace
}  // namespace kestrin::app
