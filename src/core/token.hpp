#pragma once
// SSO access tokens: hands out a pilot's stored access token while it is good and otherwise
// refreshes it at EVE SSO, one refresh per pilot at a time in this process (a lock per pilot)
// and across programs (a lock on the pilot's byte of the token refresh lock file beside the
// character file). A refresh runs on a thread of its own, to its own time limits: a page waits
// for it, or for another's refresh of the pilot, only until its deadline, and the refresh goes on
// and saves what EVE SSO answers.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/sso_jwt.hpp"
#include "core/store.hpp"

namespace kestrin::core {

// The token refresh lock file beside a character file: its extension replaced by
// "json.refresh.lock". It stays empty; only the locks on it matter.
std::filesystem::path token_refresh_lock_path(const std::filesystem::path& characters_path);

// A pilot's access token: the stored one while it is good for another minute, otherwise a new
// one from a refresh at EVE SSO (whose published keys are read first when none are kept, so that
// the answer, which spends the stored refresh token, can be checked).
// access_token_for reads the file at Config's characters_path.
std::expected<std::string, std::string> access_token_for(std::int64_t character_id);
std::expected<std::string, std::string> access_token(std::int64_t character_id,
                                                     const std::filesystem::path& characters_path);

// What a refresh says of a pilot whose login must be made again, after the pilot's name: the
// command line's advice ("{name}'s login has expired or was revoked. Run `kestrin login`.");
// the dashboard words it its own way.
inline constexpr std::string_view LOGIN_EXPIRED_TAIL = "'s login has expired or was revoked. Run `kestrin login`.";
// The command line's advice that ends a refresh's other texts of a login to make again (a pilot
// whose account changed, one no longer in the character file).
inline constexpr std::string_view LOGIN_AGAIN_ADVICE = "Run `kestrin login` again.";
inline constexpr std::string_view LOGIN_ADVICE = "Run `kestrin login`.";

// A record built from an SSO token answer (empty account and role, no goals, not main).
std::expected<Character, std::string> character_from_token_response(const nlohmann::json& answer);
// character_from_token_response once the answer's access token verifies (verify_sso_token) for
// the client id; otherwise "The EVE login answered with a token that doesn't verify: {reason}".
std::expected<Character, std::string> verified_character_from_token_response(const nlohmann::json& answer,
                                                                             std::string_view client_id,
                                                                             SsoExpiry expiry = SsoExpiry::checked);
// The JSON payload of a JWT access token.
std::expected<nlohmann::json, std::string> jwt_payload(std::string_view token);

// The longest a refresh takes: EVE SSO's keys, the token request and another look at the keys
// (for a token signed with a key not seen before) are 20 seconds at most each; then the save.
inline constexpr std::chrono::seconds TOKEN_REFRESH_TIME_LIMIT{65};
// A refresh is a change under way (core/changes_under_way): a program that ends or replaces
// itself starts none and waits for those under way.
// The name of the thread a refresh runs on, as the system lists a process's threads: `stop`
// reads it to tell a server that is finishing a refresh.
inline constexpr std::string_view TOKEN_REFRESH_THREAD_NAME = "token-refresh";

// Forgets every remembered refresh failure (the 60-second back-off) and every token held
// because the clock made it look expired.
void clear_refresh_failures();

}  // namespace kestrin::core
