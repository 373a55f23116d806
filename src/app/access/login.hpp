#pragma once
// Adding a pilot through the EVE SSO login: authorization code with PKCE (S256) as a public
// client, the loopback callback listener, the token exchange and the hand-off to a worker.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/seam.hpp"
#include "domain/url.hpp"
#include "platform/loopback.hpp"

namespace kestrin::app {

// One login in preparation or in progress.
struct PendingLogin {
  std::string state;          // 22 characters: base64url of 16 random bytes
  std::string code_verifier;  // 43 characters: base64url of 32 random bytes
  std::string account;        // the account label, possibly empty
  std::string client_id;      // from the configuration when the login was prepared
  std::string callback_url;   // from the configuration when the login was prepared
  std::string landing_id;     // 22 characters: base64url of 16 random bytes, in the dashboard landing's address
};

// The callback listeners of one login, open and waiting: 127.0.0.1 and, where the machine has
// IPv6, [::1] on the same port.
struct CallbackListeners {
  std::vector<platform::TcpListener> sockets;
  std::uint16_t port() const { return sockets.empty() ? 0 : sockets.front().port(); }
};

// A login whose callback listeners are open.
struct ListeningLogin {
  PendingLogin login;
  CallbackListeners listeners;
};

// A login of the dashboard's whose worker waits for the browser's return.
struct WaitingLogin {
  std::string state;          // the login's own, to tell it from a later one
  double started_at = 0.0;    // Unix seconds
  double waits_until = 0.0;   // when its worker gives up (LoginWaitOptions::limit_secs later)
  std::string authorize_url;  // its login page
};

// The hand-off from the request that prepared a login to the worker that runs it, and the login
// whose worker waits (the callback port is its until then).
struct LoginFlow {
  std::mutex mutex;
  std::optional<ListeningLogin> pending;
  std::optional<WaitingLogin> waiting;
};
LoginFlow& LOGIN_FLOW();

// How start_add_character starts the login's worker (tests make it fail); it may throw, as
// std::thread does when the system gives no thread.
using LoginThreadStart = std::function<void(void (*body)())>;
core::Seam<LoginThreadStart>& login_thread_start_seam();
using ScopedLoginThreadStart = core::ScopedSeam<&login_thread_start_seam>;

// The blocking part of POST /login: prepares a login, opens its callback listeners, starts its
// worker, opens the authorize address in the browser and returns the "Add a character" panel.
// Errors (a listener that can't be opened, a worker that can't start, whose listeners are then
// closed again) are shown inside the panel, and then no browser is opened. While an earlier login
// of the dashboard still waits, the panel says until when, with its login page, and starts none.
std::string start_add_character(const std::string& account);

std::expected<PendingLogin, std::string> new_login(const std::string& account);

// The full authorize address with the program's scopes.
std::string sso_authorize_url(const PendingLogin& login);
// The same with a given scope text (scopes joined by single blanks).
std::string sso_authorize_url(const PendingLogin& login, std::string_view scopes);

// base64 with the URL-safe alphabet and no padding.
std::string base64url_encode(std::span<const std::uint8_t> bytes);
// The S256 code challenge: base64url of the SHA-256 digest of the verifier's text.
std::string pkce_code_challenge(std::string_view code_verifier);

// Each pair as "key=value", both sides percent-encoded.
std::vector<std::string> encode_query_pairs(const std::vector<std::pair<std::string, std::string>>& pairs);
// Form-style value encoding for links: letters, digits, "-", "." and "_" kept, a blank as
// "+", every other byte as "%XX".
using domain::urlencode_form_value;

// One key or value of the callback query: "+" as a blank, then "%XX" as that byte; any other
// "%" stays; invalid UTF-8 becomes U+FFFD.
std::string decode_query_component(std::string_view text);
// The decoded query of a raw request's target (second whitespace-separated token); a later
// key replaces an earlier one; pieces without "=" are skipped.
std::map<std::string, std::string> callback_query_params(std::string_view request_text);
// The port of a callback address ("Bad callback URL {}" / "Bad callback port in {}").
std::expected<std::uint16_t, std::string> callback_port(std::string_view callback_url);

// Raw HTTP/1.1 answers written on the callback connection (write errors are ignored).
std::string login_reply_text(std::string_view status, std::string_view body);
// 302 to `location` with the body "Logged in. You can close this tab.".
std::string login_redirect_text(std::string_view location);
void send_login_reply(platform::TcpConnection& connection, std::string_view status, std::string_view body);
// 302 to the dashboard's login landing (login_landing_address): never the session token, so a
// program that catches the browser's return gets nothing it can use.
void send_login_redirect(platform::TcpConnection& connection, std::string_view location);

using ExchangeFn = std::function<std::expected<std::string, std::string>(
    const std::string& code, const std::string& code_verifier, const std::string& account)>;

struct LoginWaitOptions {
  // Overall wait for a valid callback (measured on core::now_unix_secs).
  double limit_secs = 300.0;
  // Pause between accept attempts (through core::sleep_for).
  std::chrono::milliseconds poll_interval{200};
  // Time each connection has to deliver its request head (connections are read side by side).
  std::chrono::milliseconds read_timeout{10'000};
  // Most bytes read of one request head.
  std::size_t max_request_bytes = 64 * 1024;
  // Replaces exchange_login_code (tests).
  ExchangeFn exchange;
  // Called with the bound port once the listener waits.
  std::function<void(std::uint16_t)> on_listening;
  // Called once the listeners are closed on the right callback, before the code exchange and the
  // answer to the browser.
  std::function<void()> on_port_free;
};

// Opens the login's callback listeners on the port of its callback address. The error names the
// address that couldn't be taken ("Couldn't listen on localhost:{} for the login callback: {}",
// or the same for [::1]) and what to do: where another program holds the port, that it may be
// waiting for the login's code, so the login stops; close it or take another port.
std::expected<CallbackListeners, std::string> open_login_listeners(const PendingLogin& login);

// Waits on the listeners for the browser's return, runs the code exchange and answers the
// browser; returns the character name or an error text. The listeners are closed at the end.
std::expected<std::string, std::string> wait_login_callback(const PendingLogin& login, CallbackListeners listeners,
                                                            bool redirect_to_dashboard,
                                                            const LoginWaitOptions& options = {});
// The same after opening the listeners (open_login_listeners).
std::expected<std::string, std::string> wait_login_callback(const PendingLogin& login, bool redirect_to_dashboard);
std::expected<std::string, std::string> wait_login_callback(const PendingLogin& login, bool redirect_to_dashboard,
                                                            const LoginWaitOptions& options);

// The token request of a login: the parsed JSON answer of EVE SSO or an error text.
std::expected<nlohmann::json, std::string> request_login_tokens(const std::string& code,
                                                                const std::string& code_verifier);
// The token request and the store update; returns the character name.
std::expected<std::string, std::string> exchange_login_code(const std::string& code, const std::string& code_verifier,
                                                            const std::string& account);

// Body of the login worker: takes the listening login out of LOGIN_FLOW and runs it.
void login_thread();

}  // namespace kestrin::app
