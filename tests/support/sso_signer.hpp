#pragma once
// A stand-in for EVE SSO's signing: an RSA key made at run time, its public half published the
// way EVE SSO's /oauth/jwks answers, and access tokens signed with it (RS256) that carry the
// claims EVE SSO puts in them.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fakes/fake_server.hpp"

namespace kestrin::test {

class SsoSigner {
 public:
  explicit SsoSigner(std::string kid = "JWT-Signature-Key");
  ~SsoSigner();
  SsoSigner(const SsoSigner&) = delete;
  SsoSigner& operator=(const SsoSigner&) = delete;

  const std::string& kid() const { return kid_; }
  // {"keys":[this key as RS256, and an EC key as EVE SSO lists beside it]}.
  nlohmann::json jwks() const;
  // Serves jwks() at GET /oauth/jwks.
  void publish(FakeServer& sso) const;
  // header.payload.signature, signed with this key (the header names `kid`).
  std::string sign(const nlohmann::json& claims) const;
  std::string sign(const nlohmann::json& claims, const nlohmann::json& header) const;

 private:
  struct Key;
  std::string kid_;
  std::unique_ptr<Key> key_;
};

// The claims EVE SSO gives a character's access token: sub "CHARACTER:EVE:{id}", name, owner,
// scp (absent for none, a text for one, an array for several), exp, iss, aud [client id,
// "EVE Online"], and the rest of its members.
nlohmann::json sso_claims(std::int64_t character_id, const std::string& name, const std::string& owner,
                          const std::vector<std::string>& scopes, double exp, const std::string& client_id);

// EVE SSO rotating refresh tokens at POST /v2/oauth/token: a refresh with the current refresh
// token (`first` to begin with) answers 200 with `access_token` and a new refresh token ("rt-1",
// "rt-2", ...) that takes the place of the one asked with; one already replaced gets a 400
// invalid_grant, as EVE SSO refuses a spent one (RFC 6749, section 6). The answer goes out
// `delay` after SSO has made the new token.
void rotate_refresh_tokens(FakeServer& sso, const std::string& first, const std::string& access_token,
                           std::chrono::milliseconds delay = std::chrono::milliseconds(0));

// base64url without padding.
std::string b64url(const std::string& bytes);

}  // namespace kestrin::test
