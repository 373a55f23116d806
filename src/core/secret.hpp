#pragma once
// Protection of the SSO tokens kept in characters.json.
//
// Stored form: "" for no token, "dpapi:" + strict Base64 of the sealed bytes for a protected
// token (the prefix keeps files readable by every version of the system), anything else is a
// token written in plain form and used as it is. Sealing uses the per-user key of
// platform/secret_box with TOKEN_ENTROPY as associated data.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin::core {

// Mixed into every protection; never change it once tokens are stored.
inline constexpr std::string_view TOKEN_ENTROPY = "varnholt-token-key";
inline constexpr std::string_view TOKEN_PREFIX = "dpapi:";

// RFC 4648 Base64, standard alphabet with "=" padding, no line breaks.
std::string base64_encode(const std::uint8_t* data, std::size_t size);
inline std::string base64_encode(const std::vector<std::uint8_t>& bytes) {
  return base64_encode(bytes.data(), bytes.size());
}
// Strict decoding: "bad base64 length" when the length is not a multiple of 4, "bad base64" for
// a character outside the alphabet or "=" in the first two places of a group of four.
std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text);
// The URL-safe alphabet ("-" and "_") without padding, as JSON Web Tokens and keys write it.
std::expected<std::vector<std::uint8_t>, std::string> base64url_decode(std::string_view text);

// Empty in, empty out; otherwise "dpapi:" + Base64 of the sealed token.
std::expected<std::string, std::string> protect_token(std::string_view token);
// Empty in, empty out; a text of five characters or fewer, or without the exact prefix, comes
// back unchanged; otherwise the plain token, or the reason it can't be read.
std::expected<std::string, std::string> unprotect_token(std::string_view stored);

// The same with an explicit key file (the two above use platform::token_key_path()).
std::expected<std::string, std::string> protect_token_with(const std::filesystem::path& key_path,
                                                           std::string_view token);
std::expected<std::string, std::string> unprotect_token_with(const std::filesystem::path& key_path,
                                                             std::string_view stored);

}  // namespace kestrin::core
