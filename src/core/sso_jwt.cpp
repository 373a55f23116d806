/*
 * Decides whether an EVE SSO token verifies and hands back its claims. check_sso_token splits the
 * token at its dots, decodes header and claims, looks the key up by id in a process-wide map,
 * fetches the published keys once when the id is missing, then checks the signature before the
 * claims. The map is reached through SSO_KEYS() with its mutex held; the request and the building
 * of keys run outside the lock. verify_sso_token reduces a refusal to its reason, while
 * ensure_sso_keys and forget_sso_keys fill and empty the map.
 */
#include "core/sso_jwt.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <fmt/format.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/answer_json.hpp"
#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/endpoints.hpp"
#include "core/http.hpp"
#include "core/http_failure.hpp"
#include "core/secret.hpp"
#include "domain/dates.hpp"

namespace kestrin::core {
namespace {

using nlohmann::json;
using KeyPtr = std::shared_ptr<EVP_PKEY>;

// The published keys by id, kept for the process.
struct SsoKeys {
  std::mutex mutex;
  std::map<std::string, KeyPtr> by_kid;
};
SsoKeys& SSO_KEYS() {
  static SsoKeys keys;
  return keys;
}

// The returned pointer shares ownership, so a key in use stays alive even if forget_sso_keys
// empties the map in between. An unknown id gives a null pointer.
KeyPtr find_key(const std::string& kid) {
  auto& keys = SSO_KEYS();
  std::lock_guard lock(keys.mutex);
  auto it = keys.by_kid.find(kid);
  return it == keys.by_kid.end() ? nullptr : it->second;
}

// An RSA public key from a JWK's base64url modulus and exponent; nothing when they don't read.
KeyPtr rsa_key(const std::string& n_text, const std::string& e_text) {
  auto n_bytes = base64url_decode(n_text);
  auto e_bytes = base64url_decode(e_text);
  // An absent member arrives as an empty text. It is turned away here because BN_bin2bn would read
  // zero bytes as the number 0.
  if (!n_bytes || !e_bytes || n_bytes->empty() || e_bytes->empty()) return nullptr;
  std::unique_ptr<BIGNUM, decltype(&BN_free)> n(BN_bin2bn(n_bytes->data(), static_cast<int>(n_bytes->size()), nullptr),
                                                &BN_free);
  std::unique_ptr<BIGNUM, decltype(&BN_free)> e(BN_bin2bn(e_bytes->data(), static_cast<int>(e_bytes->size()), nullptr),
                                                &BN_free);
  std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> build(OSSL_PARAM_BLD_new(), &OSSL_PARAM_BLD_free);
  if (!n || !e || !build || OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1) {
    return nullptr;
  }
  // The builder still borrows n and e at this point, so both have to outlive this call.
  std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(build.get()),
                                                                 &OSSL_PARAM_free);
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr),
                                                                  &EVP_PKEY_CTX_free);
  EVP_PKEY* key = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    return nullptr;
  }
  // EVP_PKEY_fromdata leaves ownership of the key with its caller; the shared pointer frees it
  // with the last user.
  return KeyPtr(key, &EVP_PKEY_free);
}

// A non-object, a missing member and a member that isn't a string all come back as an empty text,
// so callers have one case to test and no exception to catch.
std::string member_text(const json& object, const char* name) {
  if (!object.is_object()) return {};
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// What follows what happened to the request for EVE SSO's published keys.
constexpr const char* KEYS_UNREAD_AFTER = ", so its signing keys couldn't be read";

// Reads EVE SSO's published keys and keeps the RS256 ones; the others (an EC key) are passed by.
std::expected<void, std::string> fetch_sso_keys() {
  const std::string contact = config().contact;
  HttpRequest request;
  request.url = endpoint_url("sso", "/oauth/jwks");
  request.service = "sso";
  // A contact that contact_problem objects to, or that can't stand in a header, gives way to the
  // plain product name, so a bad setting doesn't stop the keys from being read.
  request.headers = {{"User-Agent", contact_problem(contact) || !valid_header_value(contact)
                                        ? user_agent_product()
                                        : user_agent_with_contact(contact)},
                     {"Accept", "application/json"}};
  request.timeout = std::chrono::seconds(20);
  request.max_body_bytes = 1 << 20;
  auto answer = http_send(request);
  if (!answer) return std::unexpected(http_failure_text("EVE SSO", answer.error()) + KEYS_UNREAD_AFTER);
  if (answer->status != 200) return std::unexpected(status_failure_text("EVE SSO", answer->status) + KEYS_UNREAD_AFTER);
  // A body that doesn't parse becomes JSON null and so meets the same refusal as an answer of the
  // wrong shape.
  const json body = parse_answer_json(*answer).value_or(nullptr);
  auto list = body.is_object() ? body.find("keys") : body.end();
  if (!body.is_object() || list == body.end() || !list->is_array()) {
    return std::unexpected(std::string("EVE SSO's signing keys couldn't be read: the answer holds no keys"));
  }
  // Keys are gathered here first, so the mutex is held for the final merge alone.
  std::map<std::string, KeyPtr> found;
  for (const auto& jwk : *list) {
    const std::string kid = member_text(jwk, "kid");
    const std::string alg = member_text(jwk, "alg");
    // A key without "alg" is taken, since the member is optional in a JWK; one that names another
    // algorithm, such as "RS512", is passed by.
    if (kid.empty() || member_text(jwk, "kty") != "RSA" || (!alg.empty() && alg != "RS256")) continue;
    if (auto key = rsa_key(member_text(jwk, "n"), member_text(jwk, "e"))) found[kid] = std::move(key);
  }
  auto& keys = SSO_KEYS();
  std::lock_guard lock(keys.mutex);
  // A key with the same id is replaced, and ids absent from this answer stay until
  // forget_sso_keys.
  for (auto& [kid, key] : found) keys.by_kid[kid] = std::move(key);
  return {};
}

bool signature_holds(EVP_PKEY* key, std::string_view signed_part, const std::vector<std::uint8_t>& signature) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!md || EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key) != 1) return false;
  // The call gives 1 for a match, 0 for a mismatch and possibly a negative number for an error, so
  // the result is compared with 1 and not taken as true or false.
  return EVP_DigestVerify(md.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size()) == 1;
}

std::expected<json, std::string> decoded_part(std::string_view part, const char* what) {
  auto bytes = base64url_decode(part);
  if (!bytes) return std::unexpected(fmt::format("its {} isn't readable", what));
  json value = parse_sso_token_part(*bytes).value_or(nullptr);
  if (!value.is_object()) return std::unexpected(fmt::format("its {} isn't readable", what));
  return value;
}

// EVE SSO names itself either way; a test or proxy address set for "sso" names itself too.
bool known_issuer(const std::string& iss) {
  if (iss == "login.eveonline.com" || iss == "https://login.eveonline.com") return true;
  const Endpoint sso = endpoint("sso");
  const std::string host_port = sso.port != 0 ? sso.host + ":" + std::to_string(sso.port) : sso.host;
  return iss == sso.host || iss == host_port || iss == sso.origin();
}

// Both names have to be present: for client "abc" the audience ["abc", "EVE Online"] passes, while
// "abc" alone fails. The JWT standard lets the member be one string or a list, so both forms go
// through note.
bool meant_for(const json& claims, std::string_view client_id) {
  auto aud = claims.find("aud");
  if (aud == claims.end()) return false;
  bool client = false, eve = false;
  auto note = [&](const json& v) {
    if (!v.is_string()) return;
    client = client || v.get<std::string>() == client_id;
    eve = eve || v.get<std::string>() == "EVE Online";
  };
  if (aud->is_array()) {
    for (const auto& v : *aud) note(v);
  } else {
    note(*aud);
  }
  return client && eve;
}

std::expected<void, std::string> claims_hold(const json& claims, std::string_view client_id, SsoExpiry expiry) {
  const std::string iss = member_text(claims, "iss");
  if (!known_issuer(iss)) return std::unexpected(fmt::format("it was issued by \"{}\", not EVE SSO", iss));
  if (client_id.empty() || !meant_for(claims, client_id)) {
    return std::unexpected(fmt::format("it isn't meant for this application (client id \"{}\")", client_id));
  }
  auto exp = claims.find("exp");
  // The expiry must be a number even with SsoExpiry::as_issued; that mode skips the clock
  // comparison alone.
  if (exp == claims.end() || !exp->is_number()) return std::unexpected(std::string("it carries no expiry"));
  // A token counts as expired at its very second: exp 1000 with the clock at 1000 is refused.
  if (expiry == SsoExpiry::checked && exp->get<double>() <= now_unix_secs()) {
    return std::unexpected("it expired at " + domain::unix_secs_to_iso(exp->get<double>()));
  }
  return {};
}

}  // namespace

std::expected<json, SsoTokenRefusal> check_sso_token(std::string_view token, std::string_view client_id,
                                                     SsoExpiry expiry) {
  auto refused = [](std::string reason) { return std::unexpected(SsoTokenRefusal{std::move(reason), false}); };
  const auto first = token.find('.');
  // Without a first dot the search stops here, since npos + 1 would wrap to 0 and search the text
  // from its start.
  const auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
  // Exactly two dots are needed. In "aa.bb.cc" first is 2 and second is 5, so the parts start at
  // 0, 3 and 6.
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    return refused("it isn't a signed token (JWT)");
  }
  auto header = decoded_part(token.substr(0, first), "header");
  if (!header) return refused(header.error());
  const std::string alg = member_text(*header, "alg");
  // The algorithm is settled before a key is looked up, so the token's own header can't choose how
  // it is checked.
  if (alg != "RS256") return refused(fmt::format("it is signed with \"{}\", not RS256", alg));
  const std::string kid = member_text(*header, "kid");
  if (kid.empty()) return refused("it names no signing key");
  auto claims = decoded_part(token.substr(first + 1, second - first - 1), "payload");
  if (!claims) return refused(claims.error());
  auto signature = base64url_decode(token.substr(second + 1));
  if (!signature) return refused("its signature isn't readable");

  KeyPtr key = find_key(kid);
  if (!key) {
    // A key id not seen yet: EVE SSO may have published a new key since.
    if (auto fetched = fetch_sso_keys(); !fetched) {
      // Claims that fail refuse the token whatever its signature; otherwise only the keys are
      // missing.
      if (auto held = claims_hold(*claims, client_id, expiry); !held) return refused(held.error());
      return std::unexpected(SsoTokenRefusal{fetched.error(), true});
    }
    // The fetch may have succeeded without this id, so the lookup is repeated; a second miss
    // refuses the token with keys_unread false.
    key = find_key(kid);
    if (!key) return refused(fmt::format("its signing key \"{}\" isn't one EVE SSO publishes", kid));
  }
  // The signature covers the encoded text of header and payload with the dot between them ("aa.bb"
  // of "aa.bb.cc"), not the decoded bytes.
  if (!signature_holds(key.get(), token.substr(0, second), *signature)) {
    return refused("its signature doesn't match EVE SSO's key");
  }
  if (auto held = claims_hold(*claims, client_id, expiry); !held) return refused(held.error());
  return std::move(*claims);
}

std::expected<json, std::string> verify_sso_token(std::string_view token, std::string_view client_id,
                                                  SsoExpiry expiry) {
  auto checked = check_sso_token(token, client_id, expiry);
  if (!checked) return std::unexpected(std::move(checked.error().reason));
  return std::move(*checked);
}

std::expected<json, std::string> parse_sso_token_part(const std::vector<std::uint8_t>& bytes) {
  const AnswerCap sso = service_answer_cap("sso");
  return parse_answer_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), sso.bytes,
                           sso.label);
}

bool have_sso_keys() {
  auto& keys = SSO_KEYS();
  std::lock_guard lock(keys.mutex);
  return !keys.by_kid.empty();
}

std::expected<void, std::string> ensure_sso_keys() {
  if (have_sso_keys()) return {};
  if (auto fetched = fetch_sso_keys(); !fetched) return fetched;
  // A fetch can succeed and still keep nothing, when the answer lists no usable RSA key, so the
  // map is looked at again.
  if (!have_sso_keys()) {
    return std::unexpected(std::string("EVE SSO's signing keys couldn't be read: the answer holds no RS256 key"));
  }
  return {};
}

void forget_sso_keys() {
  auto& keys = SSO_KEYS();
  std::lock_guard lock(keys.mutex);
  keys.by_kid.clear();
}

}  // namespace kestrin::core
