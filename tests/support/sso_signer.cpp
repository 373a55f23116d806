/*
 * Makes signed access tokens and the key set that verifies them, and plays the token endpoint of a
 * fake SSO server. A signer makes one RSA key when constructed and keeps it for life, so the set
 * it publishes stays valid for each token it signs. A test can publish the set, build claims, sign
 * them and have the fake hand out the result. The refresh token state belongs to the fake's
 * handler and is separate from the signer.
 */
#include "support/sso_signer.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>

#include "app/access/login.hpp"

namespace kestrin::test {
namespace {

// Big-endian bytes without leading zeros, the form a JWK needs for n and e: 65537 becomes 01 00
// 01, which b64url turns into AQAB.
std::string bn_bytes(const BIGNUM* n) {
  std::string out(static_cast<std::size_t>(BN_num_bytes(n)), '\0');
  BN_bn2bin(n, reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

}  // namespace

std::string b64url(const std::string& bytes) {
  return app::base64url_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Defined here so that the header needs no OpenSSL. EVP_PKEY_free accepts null, so a failed key
// generation still cleans up.
struct SsoSigner::Key {
  EVP_PKEY* pkey = nullptr;
  ~Key() { EVP_PKEY_free(pkey); }
};

SsoSigner::SsoSigner(std::string kid) : kid_(std::move(kid)), key_(std::make_unique<Key>()) {
  key_->pkey = EVP_RSA_gen(2048);
  if (key_->pkey == nullptr) throw std::runtime_error("couldn't make the test RSA key");
}

// Defaulted here, where Key is complete, because unique_ptr must be able to delete it.
SsoSigner::~SsoSigner() = default;

nlohmann::json SsoSigner::jwks() const {
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  // Both pointers start as null, so OpenSSL allocates the numbers and this method has to free
  // them.
  EVP_PKEY_get_bn_param(key_->pkey, OSSL_PKEY_PARAM_RSA_N, &n);
  EVP_PKEY_get_bn_param(key_->pkey, OSSL_PKEY_PARAM_RSA_E, &e);
  nlohmann::json rsa = {{"alg", "RS256"}, {"e", b64url(bn_bytes(e))}, {"kid", kid_},
                        {"kty", "RSA"},   {"n", b64url(bn_bytes(n))}, {"use", "sig"}};
  BN_free(n);
  BN_free(e);
  // Nothing here signs with this key, so a client has to pick the right entry by kid or type.
  nlohmann::json ec = {{"alg", "ES256"},
                       {"crv", "P-256"},
                       {"kid", "8878a23f-b40d-4b5d-a5e7-b8ba8f1c0b3e"},
                       {"kty", "EC"},
                       {"use", "sig"},
                       {"x", "ITcDYJ8WVpDO4QtZ169xXUt7GB1Y6-oMKIwJ3nK1tFU"},
                       {"y", "ZMc6ZdHtdq4J7_6lHGTKbM3GIRi1aHBNuu1D-W8sqAw"}};
  return {{"keys", {rsa, ec}}, {"SkipUnresolvedJsonWebKeys", true}};
}

void SsoSigner::publish(FakeServer& sso) const { sso.on("GET", "/oauth/jwks", FakeReply::json(jwks().dump())); }

std::string SsoSigner::sign(const nlohmann::json& claims) const {
  return sign(claims, {{"alg", "RS256"}, {"kid", kid_}, {"typ", "JWT"}});
}

// The header goes out as given and isn't checked: whatever alg or kid it names, the signature is
// made with this RSA key and SHA-256.
std::string SsoSigner::sign(const nlohmann::json& claims, const nlohmann::json& header) const {
  const std::string input = b64url(header.dump()) + "." + b64url(claims.dump());
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  std::size_t size = 0;
  std::string signature;
  // The call with a null buffer only asks for the size, the second one signs. A 2048-bit key gives
  // 256 bytes, or 342 characters in base64url.
  if (EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, key_->pkey) == 1 &&
      EVP_DigestSign(md, nullptr, &size, reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1) {
    signature.resize(size);
    EVP_DigestSign(md, reinterpret_cast<unsigned char*>(signature.data()), &size,
                   reinterpret_cast<const unsigned char*>(input.data()), input.size());
    signature.resize(size);
  }
  EVP_MD_CTX_free(md);
  if (signature.empty()) throw std::runtime_error("couldn't sign the test token");
  return input + "." + b64url(signature);
}

nlohmann::json sso_claims(std::int64_t character_id, const std::string& name, const std::string& owner,
                          const std::vector<std::string>& scopes, double exp, const std::string& client_id) {
  // Fractions of exp are cut off: 1700001200.9 gives exp 1700001200 and iat 1700000000.
  nlohmann::json claims = {{"jti", "998e12c7-3241-43c5-8355-2c48822e0a1b"},
                           {"kid", "JWT-Signature-Key"},
                           {"sub", "CHARACTER:EVE:" + std::to_string(character_id)},
                           {"azp", client_id},
                           {"tenant", "tranquility"},
                           {"tier", "live"},
                           {"region", "world"},
                           {"aud", {client_id, "EVE Online"}},
                           {"name", name},
                           {"owner", owner},
                           {"exp", static_cast<std::int64_t>(exp)},
                           {"iat", static_cast<std::int64_t>(exp) - 1200},
                           {"iss", "https://login.eveonline.com"}};
  if (scopes.size() == 1) claims["scp"] = scopes.front();
  if (scopes.size() > 1) claims["scp"] = scopes;
  return claims;
}

void rotate_refresh_tokens(FakeServer& sso, const std::string& first, const std::string& access_token,
                           std::chrono::milliseconds delay) {
  struct Issued {
    std::mutex mutex;
    std::string current;
    int count = 0;
  };
  // Shared with the handler, which outlives this call.
  auto issued = std::make_shared<Issued>();
  issued->current = first;
  sso.handle("POST", "/v2/oauth/token", [issued, access_token, delay](const LoggedRequest& req) {
    // Comparing and replacing happen under one lock, so of two requests with the same token only
    // one succeeds.
    std::lock_guard lock(issued->mutex);
    if (req.param("refresh_token") != issued->current) {
      return FakeReply::json(R"({"error":"invalid_grant","error_description":"Invalid refresh token."})", 400);
    }
    // With first "a", asking with "a" makes "rt-1" current; "a" again gets the 400, and "rt-1"
    // leads to "rt-2".
    issued->current = "rt-" + std::to_string(++issued->count);
    auto reply = FakeReply::json(nlohmann::json{
        {"access_token", access_token},
        {"token_type", "Bearer"},
        {"expires_in", 1199},
        {"refresh_token",
         issued->current}}.dump());
    // The old token is already spent by now, so a client that gives up during the delay can't
    // refresh with it again.
    reply.delay = delay;
    return reply;
  });
}

}  // namespace kestrin::test
