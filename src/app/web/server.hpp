#pragma once
// The dashboard server: the session token, the port, and the server start.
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

// VARNHOLT_PORT read as an unsigned 16-bit decimal ("+" allowed, leading zeros allowed);
// anything else, or no variable, gives 8770. Read afresh on every call.
std::uint16_t dashboard_port();
std::optional<std::uint16_t> parse_port(std::string_view text);

// The address the browser opens: http://127.0.0.1:PORT/?k=TOKEN
std::string dashboard_address_with_token();

// Writes the process id into data/server.pid (temporary file, then rename).
std::expected<void, std::string> write_pid_file();

// Deletes data/server.pid when it names this process (a newer server's file stays).
void remove_own_pid_file();

// The server start: token, bind 127.0.0.1:dashboard_port(), server.pid, the background work,
// the listening log line, the router, then serving. Returns an error text, or nothing once
// stop_dashboard ended it.
std::expected<void, std::string> serve_dashboard();

// Ends a running (or starting) serve_dashboard: the port is closed to new connections, requests
// under way finish, the job loops end, the server's own server.pid is removed, and
// serve_dashboard returns. Callable from any thread, not from a signal handler.
void stop_dashboard();

}  // namespace kestrin::app
