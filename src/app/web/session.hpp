#pragma once
// The dashboard's session: the token every request must carry, and the port it listens on.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin::app {

// Appends two lower-case hexadecimal digits per byte, in byte order.
void hex_encode(std::span<const std::uint8_t> bytes, std::string& out);

// 64 lower-case hex digits from 32 random bytes of the given source, or the empty text (with
// an Error log line) when the source failed.
std::string session_token_from(const std::expected<std::vector<std::uint8_t>, std::string>& bytes);
// The once-initialiser of SESSION_TOKEN: 32 bytes from the system's random source.
std::string make_session_token();
// The process's session token, made on first use and never changed; held only in memory.
const std::string& SESSION_TOKEN();

// VARNHOLT_PORT read as a port from 1 to 65535 written in decimal ("+" allowed, leading zeros
// allowed); anything else, or no variable, gives 8770. Read afresh on every call.
std::uint16_t dashboard_port();
std::optional<std::uint16_t> parse_port(std::string_view text);
// The warning line for a VARNHOLT_PORT that is set but not used, naming its value; nothing when
// the variable is unset or holds a port.
std::optional<std::string> dashboard_port_warning();

// The address the browser opens: http://127.0.0.1:PORT/?k=TOKEN
std::string dashboard_address_with_token();

// Where the login callback sends the browser once a pilot is stored: the dashboard without the
// session token, with the login's landing id (random, made with the login):
// http://127.0.0.1:PORT/?login=done&id=ID. A browser with the dashboard's cookie sees the
// dashboard; any other is answered by take_login_landing_text (the guard asks it).
inline constexpr std::string_view LOGIN_LANDING_QUERY = "login=done&id=";
std::string login_landing_address(std::string_view landing_id);
// Remembers the pilot of a login that has just ended well, with its landing id; it replaces the
// one remembered before.
void note_finished_login(std::string name, std::string landing_id);
// "Logged in as {name}. You can close this tab." for the query of the landing address of the
// login that ended last, within ten minutes of its end, once: the answer forgets the login. Any
// other query (no id, another id, an empty one) gets nothing, so a page that only guesses learns
// nothing of logins.
std::optional<std::string> take_login_landing_text(std::string_view query);

}  // namespace kestrin::app
