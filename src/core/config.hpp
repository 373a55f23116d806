#pragma once
// Home folder, the .env settings file and the process-wide configuration.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrin::core {

inline constexpr std::string_view BUILTIN_CLIENT_ID = "7d09c1a5e6b38f20d4c7a91e05b6f3d8";
inline constexpr std::string_view DEFAULT_CALLBACK_URL = "http://localhost:8765/callback";

struct Config {
  std::string contact;
  std::string client_id;
  std::string callback_url;
  std::filesystem::path home_dir;
  std::filesystem::path data_dir;
  std::filesystem::path user_db_path;
  std::filesystem::path characters_path;
  std::filesystem::path static_cache_path;
};

// A copy of CONFIG, built by load_config on the first call of the process.
Config config();
// Builds the configuration from the environment, .env and the defaults (fills the
// environment from .env and creates the home and data folders on the way).
Config load_config();
// The only change after start-up, used by the EVE access setup.
void apply_access_settings(const std::string& client_id, const std::string& contact, const std::string& callback_url);
std::filesystem::path config_user_db_path();
// Single fields of CONFIG, for what reads one of them for every pilot of a page.
std::string config_contact();
std::filesystem::path config_characters_path();

std::string setting_or_default(std::string_view value, std::optional<std::string_view> fallback);
// What every request that needs the contact says while none is saved.
inline constexpr std::string_view CONTACT_UNSET = "EVE_CONTACT is unset. Open /access and save a contact email or URL.";
// What begins every text of a request that needs the client id while none is set (a token
// refresh, a login).
inline constexpr std::string_view CLIENT_ID_UNSET = "EVE_CLIENT_ID is not set.";
// CONTACT_UNSET for an empty or "unset" contact; nothing for a usable one.
std::optional<std::string> contact_problem(std::string_view contact);
std::optional<std::string> line_break_problem(std::string_view text);

// The key/value lines of a .env text that pass the reading rules, in file order.
std::vector<std::pair<std::string, std::string>> parse_env_text(std::string_view text);
std::expected<void, std::string> update_env_file(const std::filesystem::path& path,
                                                 const std::vector<std::pair<std::string, std::string>>& pairs);

std::expected<void, std::string> rename_with_retry(const std::filesystem::path& from, const std::filesystem::path& to);

// Replaces a file whole with bytes only its owner may read (mode 0600): they go to a temporary
// file beside it, are flushed to disk and moved over it, so the file always holds either the old
// or the new content. The error is the system's text; the temporary file never stays.
std::expected<void, std::string> write_private_file(const std::filesystem::path& path, std::string_view bytes);
// How the names of write_private_file's temporary files for path begin: ".{file name}." (then
// the process id, a thread number and ".tmp").
std::string private_temp_prefix(const std::filesystem::path& path);

// What outside services see of this program. The bare product token "kestrin/{version}" (the
// updater sends it alone); with a note: "kestrin/{version} ({note})", the note being the
// contact for ESI, the SSO and the static-data site.
std::string user_agent_product();
std::string user_agent_with_contact(std::string_view contact);
// The User-Agent of the other public services (zKillboard, R2Z2, EVE-Scout, Fuzzwork, the
// wiki): "kestrin/{version} (EVE desktop tool; {contact})" with the saved contact, or without
// "; {contact}" while none is saved or it can't be sent in a header.
std::string service_user_agent(std::string_view contact);
// service_user_agent of the configured contact.
std::string user_agent();
// A header value may hold tab and bytes 128-255, but no other control byte.
bool valid_header_value(std::string_view value);

// When a folder on the way to `path` is a plain file (VARNHOLT_HOME naming a file, say): "{that
// file} is a file, not a folder"; nothing otherwise.
std::optional<std::string> file_in_the_way(const std::filesystem::path& path);

// Reads a whole file; an error text when it can't be read.
std::expected<std::string, std::string> read_file_text(const std::filesystem::path& path);

}  // namespace kestrin::core
