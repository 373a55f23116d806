#pragma once
// The POST to EVE SSO's token address that both a login's code exchange and a token refresh
// make: the form, the headers, the address and time limits, and sending it.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/http.hpp"
#include "domain/url.hpp"

namespace kestrin::core {

// One token request before it is sent.
struct SsoTokenPost {
  HeaderList fields;                              // the form fields, in this order
  domain::UrlKeep keep = domain::URL_UNRESERVED;  // how the fields are percent-encoded
  std::optional<std::string> user_agent;          // no User-Agent header without one
  bool host_header = false;                       // a Host header naming the sso entry's host[:port]
};

// A login's code exchange (authorization_code with the PKCE verifier), sent with the program's
// User-Agent carrying the contact.
SsoTokenPost sso_code_exchange(std::string_view code, std::string_view code_verifier, std::string_view client_id,
                               std::string_view contact);
// A token refresh (refresh_token grant): form-URL-encoded, with a Host header, no User-Agent.
SsoTokenPost sso_token_refresh(std::string_view refresh_token, std::string_view client_id);

// POST to the "sso" entry's /v2/oauth/token, form-encoded, 20 seconds to connect and in all.
HttpRequest sso_token_request(const SsoTokenPost& post);
// Sends it: the answer with any status, or the HTTP client's failure when none came.
std::expected<HttpResponse, HttpError> send_sso_token_post(const SsoTokenPost& post);

}  // namespace kestrin::core
