// The two token requests as they leave: address, headers in order, body bytes and time limits.
#include "core/sso.hpp"

#include <gtest/gtest.h>

#include "kestrin/version.hpp"
#include "support/test_env.hpp"

namespace kestrin::core {
namespace {

TEST(SsoTokenPost, CodeExchangeAndRefreshRequests) {
  test::ScopedEndpoints endpoints(std::map<std::string, std::string>{{"sso", "http://127.0.0.1:41002/sso"}});

  HttpRequest login = sso_token_request(sso_code_exchange("c o~d*e", "ver", "cid", "me@example.invalid"));
  EXPECT_EQ(login.method, "POST");
  // The path is added to the overridden address, whose own "/sso" stays in front.
  EXPECT_EQ(login.url, "http://127.0.0.1:41002/sso/v2/oauth/token");
  EXPECT_EQ(login.headers, (HeaderList{{"Content-Type", "application/x-www-form-urlencoded"},
                                       {"User-Agent", "kestrin/" KESTRIN_VERSION " (me@example.invalid)"}}));
  // In the code, a space becomes %20 and `*` becomes %2A, while `~` stays as it is.
  EXPECT_EQ(login.body, "grant_type=authorization_code&code=c%20o~d%2Ae&client_id=cid&code_verifier=ver");
  EXPECT_EQ(login.timeout, std::chrono::seconds(20));
  EXPECT_EQ(login.connect_timeout, std::chrono::seconds(20));

  HttpRequest refresh = sso_token_request(sso_token_refresh("r t~*", "cid"));
  EXPECT_EQ(refresh.url, login.url);
  // The refresh names its host, port included, and sends no User-Agent, unlike the login.
  EXPECT_EQ(refresh.headers,
            (HeaderList{{"Content-Type", "application/x-www-form-urlencoded"}, {"Host", "127.0.0.1:41002"}}));
  // Escaped by other rules than the login's body: here a space becomes `+`, `~` becomes %7E and
  // `*` stays. One shared encoder would change the bytes of one of the two requests.
  EXPECT_EQ(refresh.body, "grant_type=refresh_token&refresh_token=r+t%7E*&client_id=cid");
  EXPECT_EQ(refresh.timeout, std::chrono::seconds(20));
}

}  // namespace
}  // namespace kestrin::core
