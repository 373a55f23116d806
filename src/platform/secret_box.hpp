#pragma once
// Per-user authenticated encryption of small secrets (the stored SSO tokens).
//
// The key: 32 random bytes. Where a desktop keyring (Secret Service) runs it lives there, one
// item per key path (platform/keyring); a key found in the key file is moved into the keyring
// once, the file going only when the keyring gives the key back. Elsewhere it lives in a key
// file that only the user can read (mode 0600, folder 0700), kept apart from the data it
// protects:
//   $VARNHOLT_HOME/token.key            when VARNHOLT_HOME is set (portable and test homes)
//   $XDG_CONFIG_HOME/Varnholt/token.key when XDG_CONFIG_HOME is an absolute path
//   $HOME/.config/Varnholt/token.key    otherwise
// The key is made on the first seal when the file is missing: written to a private temporary
// file, flushed, and linked into place, so two processes racing to make it agree on one key
// and nobody ever reads half a key. Opening never makes a key: a missing or different key
// means the secret can't be read back.
//
// Sealed form: one format byte (1), the 24-byte nonce, then the XChaCha20-Poly1305 ciphertext
// with its 16-byte tag. The associated data given to seal must be given again to open.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin::platform {

// Where the token key lives for this process's environment (see above).
std::filesystem::path token_key_path();

// Encrypts plain under the key at key_path (making the key when the file is missing).
std::expected<std::vector<std::uint8_t>, std::string> seal_secret(const std::filesystem::path& key_path,
                                                                  std::string_view plain, std::string_view associated);
// Decrypts and checks what seal_secret made; an error text when the key is missing, different,
// or the bytes were changed.
std::expected<std::string, std::string> open_secret(const std::filesystem::path& key_path,
                                                    const std::vector<std::uint8_t>& sealed,
                                                    std::string_view associated);

}  // namespace kestrin::platform
