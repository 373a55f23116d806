#include "app/cli/cli_esi.hpp"

#include <limits>

#include "app/cli/cli_pilots.hpp"
#include "core/store.hpp"

namespace kestrin::app {
namespace {

using nlohmann::json;

core::EsiResult<core::JsonPtr> fetch(bool one_page, const core::EsiClient& client, const std::string& path,
                                     const core::QueryPairs& params) {
  return one_page ? core::esi_get(client, path, params) : core::esi_get_all(client, path, params);
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

json error_entry(const std::string& text) { return json{{"error", text}}; }

}  // namespace

std::string pretty_json(const json& value) { return value.dump(2, ' ', false, json::error_handler_t::replace); }

GetOutcome get_command(const GetRequest& request) {
  const std::string path = request.path.starts_with("/") ? request.path : "/" + request.path;

  if (request.who == "public") {
    auto client = core::public_esi();
    if (!client) return {false, client.error()};
    auto value = fetch(request.one_page, *client, path, request.params);
    if (!value) return {false, core::fmt_esi_error(value.error())};
    return {true, pretty_json(**value)};
  }

  auto store = core::open_characters();
  if (!store) return {false, core::fmt_store_error(store.error())};
  auto pilots = resolve_pilots(*store, request.who);
  if (!pilots) return {false, pilots.error()};

  json entries = json::object();
  json single;
  bool failed = false;
  for (const auto& pilot : *pilots) {
    std::string pilot_path = path;
    replace_all(pilot_path, "{character_id}", std::to_string(pilot.character_id));
    json entry;
    bool entry_failed = true;
    if (pilot_path.find("{corporation_id}") != std::string::npos ||
        pilot_path.find("{alliance_id}") != std::string::npos) {
      entry = error_entry("Put the corporation or alliance id in the path.");
    } else if (auto client = core::character_esi(pilot.character_id); !client) {
      entry = error_entry(client.error());
    } else if (auto value = fetch(request.one_page, *client, pilot_path, request.params); !value) {
      entry = error_entry(core::fmt_esi_error(value.error()));
    } else {
      entry = **value;
      entry_failed = false;
    }
    failed = failed || entry_failed;
    single = entry;
    entries[pilot.name] = std::move(entry);
  }
  return {!failed, pretty_json(pilots->size() == 1 ? single : entries)};
}

std::string status_line(const json& status) {
  std::int64_t players = 0;
  if (status.is_object()) {
    if (auto it = status.find("players"); it != status.end()) {
      if (it->is_number_integer() && !it->is_number_unsigned()) {
        players = it->get<std::int64_t>();
      } else if (it->is_number_unsigned()) {
        const auto u = it->get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          players = static_cast<std::int64_t>(u);
        }
      }
    }
  }
  std::string version = "unknown";
  if (status.is_object()) {
    if (auto it = status.find("server_version"); it != status.end() && it->is_string())
      version = it->get<std::string>();
  }
  return "Tranquility: " + std::to_string(players) + " players online, server version " + version;
}

std::expected<std::string, std::string> status_command() {
  auto client = core::public_esi();
  if (!client) return std::unexpected(client.error());
  auto value = core::esi_get(*client, "/status");
  if (!value) return std::unexpected(core::fmt_esi_error(value.error()));
  return status_line(**value);
}

}  // namespace kestrin::app
