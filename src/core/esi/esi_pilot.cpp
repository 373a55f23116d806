// The pilot clients: ESI clients whose bearer token comes from the character store.
#include "core/esi/esi.hpp"
#include "core/token.hpp"

namespace kestrin::core {

std::expected<EsiClient, std::string> character_esi(std::int64_t character_id) {
  // A client that can't be made (no contact saved) needs no token: none is looked up, nor
  // refreshed, for a request that can't be sent.
  auto client = new_esi_client(std::nullopt);
  if (!client) return std::unexpected(fmt_esi_error(client.error()));
  auto token = access_token_for(character_id);
  if (!token) return std::unexpected(token.error());
  client->token_source = fixed_token_source(std::move(*token));
  return std::move(*client);
}

std::expected<EsiClient, std::string> character_esi_live(std::int64_t character_id) {
  TokenSource live([character_id] {
    auto token = access_token_for(character_id);
    return token ? std::move(*token) : std::string();
  });
  auto client = new_esi_client(std::move(live));
  if (!client) return std::unexpected(fmt_esi_error(client.error()));
  return std::move(*client);
}

}  // namespace kestrin::core
