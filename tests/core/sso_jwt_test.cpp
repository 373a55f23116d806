// EVE SSO's access tokens checked against the keys a fake SSO publishes at /oauth/jwks: which
// issuers and audiences pass, the claims' shapes EVE SSO gives, and a key EVE SSO rotated in.
#include "core/sso_jwt.hpp"

#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "core/endpoints.hpp"
#include "fakes/fake_server.hpp"
#include "support/sso_signer.hpp"
#include "support/test_env.hpp"

namespace kestrin::core {
namespace {

using nlohmann::json;

constexpr double NOW = 1'800'000'000.0;
constexpr const char* CLIENT = "0123456789abcdef0123456789abcdef";

class SsoJwt : public ::testing::Test {
 protected:
  void SetUp() override {
    forget_sso_keys();
    key.publish(sso);
  }
  void TearDown() override { forget_sso_keys(); }
  json claims(std::vector<std::string> scopes = {"publicData"}) const {
    return test::sso_claims(2112625428, "Pilot", "owner=", scopes, NOW + 1199, CLIENT);
  }

  test::SsoSigner key;
  test::FakeServer sso;
  test::ScopedEndpoints endpoints{{{"sso", sso.url()}}};
  ScopedClock clock{[] { return NOW; }};
};

TEST_F(SsoJwt, ClaimsInEveSsosShapesVerify) {
  const Endpoint own = endpoint("sso");
  struct Case {
    std::string what;
    json claims;
  } cases[] = {
      {"several scopes", claims({"publicData", "esi-location.read_location.v1"})},
      {"one scope as a text", claims({"publicData"})},
      {"no scope at all", claims({})},
      {"the issuer without a scheme",
       [&] {
         json c = claims();
         c["iss"] = "login.eveonline.com";
         return c;
       }()},
      {"the issuer of the overridden sso entry",
       [&] {
         json c = claims();
         c["iss"] = own.origin();
         return c;
       }()},
  };
  for (const auto& c : cases) {
    auto verified = verify_sso_token(key.sign(c.claims), CLIENT);
    ASSERT_TRUE(verified) << c.what << ": " << verified.error();
    EXPECT_EQ(*verified, c.claims) << c.what;
  }
  // The published keys are read once and kept.
  EXPECT_EQ(sso.count("GET", "/oauth/jwks"), 1);
  EXPECT_FALSE(claims({}).contains("scp"));
  EXPECT_TRUE(claims({"publicData"})["scp"].is_string());
}

// A token expired by this computer's clock: refused where its expiry is checked; taken as
// issued (a refresh's answer) it still has to be EVE SSO's, for this application.
TEST_F(SsoJwt, AnExpiryTakenAsIssuedStillNeedsTheSignatureAndTheAudience) {
  json expired = claims();
  expired["exp"] = NOW - 7 * 86400;
  EXPECT_EQ(verify_sso_token(key.sign(expired), CLIENT).error(), "it expired at 2027-01-08T08:00:00Z");
  EXPECT_TRUE(verify_sso_token(key.sign(expired), CLIENT, SsoExpiry::as_issued));
  const test::SsoSigner stranger;
  EXPECT_EQ(verify_sso_token(stranger.sign(expired), CLIENT, SsoExpiry::as_issued).error(),
            "its signature doesn't match EVE SSO's key");
  EXPECT_FALSE(verify_sso_token(key.sign(expired), "another-client", SsoExpiry::as_issued));
  expired.erase("exp");
  EXPECT_EQ(verify_sso_token(key.sign(expired), CLIENT, SsoExpiry::as_issued).error(), "it carries no expiry");
}

TEST_F(SsoJwt, ARotatedKeyIsFetchedAgainAndAnUnknownOneRefused) {
  ASSERT_TRUE(verify_sso_token(key.sign(claims()), CLIENT));
  // EVE SSO rotates to a new key: a token under its id makes the keys be read again.
  const test::SsoSigner rotated("JWT-Signature-Key-2");
  rotated.publish(sso);
  auto next = verify_sso_token(rotated.sign(claims()), CLIENT);
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(sso.count("GET", "/oauth/jwks"), 2);

  const test::SsoSigner unknown("made-up");
  EXPECT_EQ(verify_sso_token(unknown.sign(claims()), CLIENT).error(),
            "its signing key \"made-up\" isn't one EVE SSO publishes");
  EXPECT_EQ(sso.count("GET", "/oauth/jwks"), 3);

  // Keys that can't be read refuse the token; nothing is kept of them.
  forget_sso_keys();
  sso.on("GET", "/oauth/jwks", test::FakeReply::json("{}", 503));
  EXPECT_EQ(verify_sso_token(rotated.sign(claims()), CLIENT).error(),
            "EVE SSO answered 503, so its signing keys couldn't be read");
  sso.on("GET", "/oauth/jwks", test::FakeReply::json(R"({"keys":[{"kty":"RSA","kid":"JWT-Signature-Key-2"}]})"));
  EXPECT_EQ(verify_sso_token(rotated.sign(claims()), CLIENT).error(),
            "its signing key \"JWT-Signature-Key-2\" isn't one EVE SSO publishes");
}

// Keys that can't be read leave a token unchecked rather than refused, unless its claims refuse
// it anyway; keys read that don't hold its key refuse it. Keys once read are kept.
TEST_F(SsoJwt, OnlyKeysThatCantBeReadLeaveATokenUnchecked) {
  sso.on("GET", "/oauth/jwks", test::FakeReply::json("{}", 503));
  EXPECT_FALSE(have_sso_keys());
  EXPECT_EQ(ensure_sso_keys().error(), "EVE SSO answered 503, so its signing keys couldn't be read");
  auto unchecked = check_sso_token(key.sign(claims()), CLIENT);
  ASSERT_FALSE(unchecked);
  EXPECT_TRUE(unchecked.error().keys_unread);
  EXPECT_EQ(unchecked.error().reason, "EVE SSO answered 503, so its signing keys couldn't be read");
  json elsewhere = claims();
  elsewhere["aud"] = json::array({"someone-else", "EVE Online"});
  auto refused = check_sso_token(key.sign(elsewhere), CLIENT);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().keys_unread);
  EXPECT_EQ(refused.error().reason, "it isn't meant for this application (client id \"" + std::string(CLIENT) + "\")");

  key.publish(sso);
  ASSERT_TRUE(ensure_sso_keys());
  EXPECT_TRUE(have_sso_keys());
  ASSERT_TRUE(ensure_sso_keys());
  EXPECT_EQ(sso.count("GET", "/oauth/jwks"), 4);
  const test::SsoSigner unknown("made-up");
  EXPECT_FALSE(check_sso_token(unknown.sign(claims()), CLIENT).error().keys_unread);
}

TEST_F(SsoJwt, AudienceMustHoldTheClientAndEveOnline) {
  const std::pair<json, bool> cases[] = {
      {json::array({CLIENT, "EVE Online"}), true},
      {json::array({"EVE Online", CLIENT}), true},
      {json::array({CLIENT}), false},
      {json::array({"EVE Online"}), false},
      {json(CLIENT), false},
      {json::array({"someone-else", "EVE Online"}), false},
  };
  for (const auto& [aud, ok] : cases) {
    json c = claims();
    c["aud"] = aud;
    EXPECT_EQ(verify_sso_token(key.sign(c), CLIENT).has_value(), ok) << aud.dump();
  }
  EXPECT_FALSE(verify_sso_token(key.sign(claims()), ""));
}

}  // namespace
}  // namespace kestrin::core
