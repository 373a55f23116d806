#pragma once
// Release signing: Ed25519 keys as hexadecimal text, the release public key built into the
// program, signing a release archive with the key from KESTRIN_SIGNING_KEY, and making a new
// signing key file. The key text is never logged, printed or put into an error text.
#include <expected>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/seam.hpp"

namespace kestrin::app {

// The release public key of this build (64 hexadecimal digits; empty when the build has none),
// or the key a test put in place with ScopedReleaseKey.
std::string release_public_key();

// Replaces the release public key for the whole process until the guard goes away (tests).
core::Seam<std::optional<std::string>>& release_key_seam();
using ScopedReleaseKey = core::ScopedSeam<&release_key_seam>;

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// The public key (64 lower-case hex digits) of a 64-digit seed text (either case, blanks around
// it ignored); nothing when the text is malformed.
std::optional<std::string> ed25519_public_hex(std::string_view key_hex);
// The deterministic signature (128 lower-case hex digits) of the message with that seed.
std::optional<std::string> ed25519_sign_hex(std::string_view key_hex, std::string_view message);

// True when the key text is 64 hex digits naming a valid Ed25519 public key, the signature text is
// 128 hex digits (blanks around either ignored) and the signature verifies over the message.
bool verify_release_signature(std::string_view public_key_hex, std::string_view message,
                              std::string_view signature_hex);

// The signature text of the archive for the version, with the key from KESTRIN_SIGNING_KEY,
// checked against the release public key; or the error text.
std::expected<std::string, std::string> sign_release(std::string_view version, const std::filesystem::path& archive);

// Creates the key file (never replacing or following anything at the path) holding a fresh seed,
// and returns the public key text; or the error text.
std::expected<std::string, std::string> generate_signing_key(const std::filesystem::path& key_file);

// The bodies of the `sign` and `keygen` commands: args are the command's own arguments (after
// the command name); output and error texts go to the streams; the result is the exit status
// (0 done, 1 failed, 2 wrong command line).
int run_sign_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int run_keygen_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace kestrin::app
