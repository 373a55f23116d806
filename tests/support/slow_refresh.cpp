/*
 * Sets up fake SSO and ESI servers and a home whose only pilot needs a token refresh, then checks
 * what a program did with it. A test starts a program with `env()`, triggers the refresh, for
 * instance with `ask_for_a_page`, waits in `refresh_sent`, ends the program during the delay and
 * calls `expect_saved` last. The token signed in the constructor ties the steps together: SSO
 * hands it out, and the final wallet read must carry it.
 */
#include "support/slow_refresh.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "core/clock.hpp"
#include "core/scopes.hpp"
#include "core/store.hpp"
#include "support/dashboard.hpp"
#include "support/home_pilots.hpp"

namespace kestrin::test {

namespace {

// Goes both into the fresh token's claims and into the programs' environment, which have to agree.
constexpr const char* CLIENT_ID = "kestrin-test-client";
constexpr const char* TOKEN_PATH = "/v2/oauth/token";

}  // namespace

SlowRefreshHome::SlowRefreshHome(std::chrono::milliseconds delay) : port_(free_port()) {
  const std::vector<std::string> scopes(core::SSO_SCOPES.begin(), core::SSO_SCOPES.end());
  core::Character ann;
  ann.character_id = 100;
  ann.name = "Ann";
  ann.main = true;
  ann.refresh_token = "refresh-100";
  ann.access_token = "access-100";
  // Expired a minute ago, so the first use of the token calls for a refresh.
  ann.expires_at = core::now_unix_secs() - 60;
  ann.scopes = scopes;
  // A failure here is recorded but doesn't stop the constructor; the rest is still set up.
  if (auto written = write_home_pilots(home(), {ann}); written != "ok") {
    ADD_FAILURE() << "Ann couldn't be stored: " << written;
  }
  key_.publish(sso_);
  fresh_ = key_.sign(sso_claims(100, "Ann", "", scopes, core::now_unix_secs() + 1200, CLIENT_ID));
  rotate_refresh_tokens(sso_, "refresh-100", fresh_, delay);
  esi_.on("GET", "/characters/100/wallet/", FakeReply::json("1234.5"));
  env_ = {
      {"VARNHOLT_HOME", home().string()},
      {"VARNHOLT_ENDPOINTS", endpoints_text({{"sso", sso_.url()}, {"esi", esi_.url()}})},
      {"EVE_CONTACT", "pilot@example.com"},
      {"EVE_CLIENT_ID", CLIENT_ID},
      {"VARNHOLT_PORT", std::to_string(port_)},
  };
}

bool SlowRefreshHome::refresh_sent() {
  // Polls every 10 ms, 3000 times at most, so it gives up after about 30 seconds.
  for (int i = 0; i < 3000 && sso_.count("POST", TOKEN_PATH) < 1; ++i) ::usleep(10'000);
  return sso_.count("POST", TOKEN_PATH) == 1;
}

std::thread SlowRefreshHome::ask_for_a_page(const std::string& address) {
  const auto k = address.find("?k=");
  // Takes what lies between "?k=" and the end of the line: "/?k=abc\n" gives "abc". With no
  // newline the length is huge and substr stops at the end of the text.
  const std::string session = k == std::string::npos ? "" : address.substr(k + 3, address.find('\n', k) - k - 3);
  // Port and session are captured by value, so the thread doesn't touch this object. The caller
  // has to join it.
  const int port = port_;
  return std::thread([port, session] {
    (void)raw_request(port,
                      "GET /character/100 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nCookie: kestrin_token=" + session + "\r\nConnection: close\r\n\r\n",
                      std::chrono::seconds(30));
  });
}

void SlowRefreshHome::expect_saved() {
  auto get = run_program({kestrin_bin(), "get", "main", "/characters/{character_id}/wallet/"}, env_, "", 60);
  EXPECT_EQ(get.out, "1234.5\n") << get.err;
  const auto reads = esi_.requests("GET", "/characters/100/wallet/");
  ASSERT_FALSE(reads.empty());
  // The last read counts, as the program that was ended may have read the wallet as well.
  EXPECT_EQ(reads.back().header("Authorization"), "Bearer " + fresh_);
  std::vector<std::string> sent;
  for (const auto& req : sso_.requests("POST", TOKEN_PATH)) sent.push_back(req.param("refresh_token").value_or(""));
  // Exactly one refresh in all: a second one, even from the `get` above, would add an entry.
  EXPECT_EQ(sent, std::vector<std::string>{"refresh-100"});
}

}  // namespace kestrin::test
