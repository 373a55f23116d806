#pragma once
// Checks an EVE SSO access token before anything of it is kept: a JSON Web Token signed with
// RS256 by one of the keys EVE SSO publishes at /oauth/jwks (kept for the process, fetched again
// for a key id not seen yet), issued by EVE SSO, meant for this application and not expired.
#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace kestrin::core {

// What a refused token's error begins with; the reason follows.
inline constexpr std::string_view SSO_TOKEN_REFUSED = "The EVE login answered with a token that doesn't verify: ";

// Whether a token's expiry is held against this computer's clock. A token EVE SSO has just
// given in answer to a refresh is taken as issued: with the clock far ahead every new token
// looks expired, and the refresh keeps it and says the clock looks wrong instead.
enum class SsoExpiry { checked, as_issued };

// The token's claims once it verifies for the client id; otherwise the reason it doesn't
// ("its signature doesn't match EVE SSO's key", "it expired at ...").
std::expected<nlohmann::json, std::string> verify_sso_token(std::string_view token, std::string_view client_id,
                                                            SsoExpiry expiry = SsoExpiry::checked);

// Forgets the keys kept from EVE SSO (tests start from none).
void forget_sso_keys();

}  // namespace kestrin::core
