// The pilot clients: ESI clients whose bearer token comes from the character store.
#include "core/esi/esi.hpp"
#include "core/token.hpp"

namespace kestrin::core {

std::expected<EsiClient, std::string> character_esi(std::int64_t character_id) {
  auto token = access_token_for(character_id);
  if (!token) return std::unexpected(token.error());
  auto client = new_esi_client(fixed_token_source(std::move(*token)));
  if (!client) return std::unexpected(fmt_esi_error(client.error()));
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
