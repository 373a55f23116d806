#pragma once
// The desktop keyring: the freedesktop Secret Service (GNOME Keyring, KWallet) through libsecret.
//
// It is asked only where a session bus is named by the environment (DBUS_SESSION_BUS_ADDRESS,
// or the bus socket in XDG_RUNTIME_DIR), so no bus is ever started for it, and never while
// VARNHOLT_KEYRING is "off". Each secret is one text item found by a name of this program's.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kestrin::platform {

// True when a Secret Service may be asked (see above); whether one answers shows on the first
// call.
bool keyring_wanted();

// The text stored under `name`; nothing when there is none; the keyring's error text when it
// can't be asked (no Secret Service running, a locked keyring the user didn't open).
std::expected<std::optional<std::string>, std::string> keyring_lookup(std::string_view name);
// Stores `secret` under `name` (replacing what was there) in the default keyring, with a label
// the keyring's own window shows.
std::expected<void, std::string> keyring_store(std::string_view name, std::string_view label, std::string_view secret);
// Removes what is stored under `name`; nothing there is no error.
std::expected<void, std::string> keyring_clear(std::string_view name);

}  // namespace kestrin::platform
