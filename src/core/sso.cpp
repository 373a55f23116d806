/*
 * Builds and sends the form POST that trades a login code or a refresh token for new tokens at the
 * "sso" endpoint. sso_code_exchange and sso_token_refresh fill an SsoTokenPost; sso_token_request
 * turns it into an HttpRequest, which send_sso_token_post passes to http_send. Nothing is kept
 * between calls, and what sets the two grants apart is held in the struct alone.
 */
#include "core/sso.hpp"

#include <chrono>

#include "core/config.hpp"
#include "core/endpoints.hpp"

namespace kestrin::core {

SsoTokenPost sso_code_exchange(std::string_view code, std::string_view code_verifier, std::string_view client_id,
                               std::string_view contact) {
  SsoTokenPost post;
  post.fields = {{"grant_type", "authorization_code"},
                 {"code", std::string(code)},
                 {"client_id", std::string(client_id)},
                 {"code_verifier", std::string(code_verifier)}};
  post.user_agent = user_agent_with_contact(contact);
  return post;
}

SsoTokenPost sso_token_refresh(std::string_view refresh_token, std::string_view client_id) {
  SsoTokenPost post;
  post.fields = {{"grant_type", "refresh_token"},
                 {"refresh_token", std::string(refresh_token)},
                 {"client_id", std::string(client_id)}};
  post.keep = domain::FORM_URLENCODED;
  post.host_header = true;
  return post;
}

HttpRequest sso_token_request(const SsoTokenPost& post) {
  HttpRequest request;
  request.method = "POST";
  request.url = endpoint_url("sso", "/v2/oauth/token");
  request.service = "sso";
  request.timeout = std::chrono::seconds(20);
  request.connect_timeout = std::chrono::seconds(20);
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  if (post.host_header) {
    Endpoint sso = endpoint("sso");
    // Port 0 means the entry names no port, so the host stands alone; host "localhost" with port
    // 8080 gives "localhost:8080".
    request.headers.emplace_back("Host", sso.port != 0 ? sso.host + ":" + std::to_string(sso.port) : sso.host);
  }
  if (post.user_agent) request.headers.emplace_back("User-Agent", *post.user_agent);
  request.body = domain::form_encode(post.fields, post.keep);
  return request;
}

std::expected<HttpResponse, HttpError> send_sso_token_post(const SsoTokenPost& post) {
  return http_send(sso_token_request(post));
}

}  // namespace kestrin::core
