#pragma once
// Checks an EVE SSO access token before anything of it is kept: a JSON Web Token signed with
// RS256 by one of the keys EVE SSO publishes at /oauth/jwks (kept for the process, fetched again
// for a key id not seen yet), issued by EVE SSO, meant for this application and not expired.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin::core {

// What a refused token's error begins with; the reason follows.
inline constexpr std::string_view SSO_TOKEN_REFUSED = "The EVE login answered with a token that doesn't verify: ";

// Whether a token's expiry is held against this computer's clock. A token EVE SSO has just
// given in answer to a refresh is taken as issued: with the clock far ahead every new token
// looks expired, and the refresh keeps it and says the clock looks wrong instead.
enum class SsoExpiry { checked, as_issued };

// Why a token doesn't verify. `keys_unread` when that is only for want of EVE SSO's published
// keys: the token names a key not kept, reading the keys failed (or ran out of the page's time),
// and nothing else of the token is wrong. Such a token may yet be good; `reason` then says why
// the keys couldn't be read.
struct SsoTokenRefusal {
  std::string reason;
  bool keys_unread = false;
};

// The token's claims once it verifies for the client id; otherwise why it doesn't.
std::expected<nlohmann::json, SsoTokenRefusal> check_sso_token(std::string_view token, std::string_view client_id,
                                                               SsoExpiry expiry = SsoExpiry::checked);
// check_sso_token with the reason alone ("its signature doesn't match EVE SSO's key", "it
// expired at ...").
std::expected<nlohmann::json, std::string> verify_sso_token(std::string_view token, std::string_view client_id,
                                                            SsoExpiry expiry = SsoExpiry::checked);

// A decoded part of an EVE SSO token read as JSON, held to the bound of SSO's answers (the
// token came in one).
std::expected<nlohmann::json, std::string> parse_sso_token_part(const std::vector<std::uint8_t>& bytes);

// Whether any of EVE SSO's keys are kept.
bool have_sso_keys();
// Reads EVE SSO's published keys when none are kept (under the page deadline of this thread,
// like every request); otherwise why none could be had ("EVE SSO's signing keys couldn't be
// read: ..."). Nothing is read while some are kept.
std::expected<void, std::string> ensure_sso_keys();

// Forgets the keys kept from EVE SSO (tests start from none).
void forget_sso_keys();

}  // namespace kestrin::core
