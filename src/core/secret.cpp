/*
 * Turns tokens into the text that is stored and back, and holds the Base64 coding this needs.
 * protect_token_with seals a token, encodes the bytes and puts the prefix in front;
 * unprotect_token_with undoes these steps in reverse order and then checks that the result is
 * UTF-8. Both directions must use the same key file and TOKEN_ENTROPY; the two short forms take
 * the path from the platform. base64url_decode rewrites its text and leaves the decoding to
 * base64_decode.
 */
#include "core/secret.hpp"

#include "domain/text.hpp"
#include "platform/secret_box.hpp"

namespace kestrin::core {
namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Where the UTF-8 fault of a text starts.
std::string utf8_fault(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: 0xE2 >> 4 is 14, so three bytes. A stray continuation byte
    // or 0xFF gives 0 and stops the walk, as does a sequence cut off by the end, so `i` is left at
    // the start of the first bad sequence.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size() || !domain::is_valid_utf8(s.substr(i, len))) break;
    i += len;
  }
  return "invalid utf-8 sequence from index " + std::to_string(i);
}

}  // namespace

std::string base64_encode(const std::uint8_t* data, std::size_t size) {
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
    out += ALPHABET[(v >> 18) & 63];
    out += ALPHABET[(v >> 12) & 63];
    out += ALPHABET[(v >> 6) & 63];
    out += ALPHABET[v & 63];
  }
  // One byte left over fills two characters, its last two bits at the high end of the second: 0x4D
  // gives 19 and 16, so "TQ==".
  if (size - i == 1) {
    std::uint32_t v = std::uint32_t{data[i]} << 16;
    out += ALPHABET[(v >> 18) & 63];
    out += ALPHABET[(v >> 12) & 63];
    out += "==";
  } else if (size - i == 2) {
    std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8);
    out += ALPHABET[(v >> 18) & 63];
    out += ALPHABET[(v >> 12) & 63];
    out += ALPHABET[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::unexpected(std::string("bad base64 length"));
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int pads = 0;
    int v[4];
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      if (c == '=') {
        if (k < 2) return std::unexpected(std::string("bad base64"));
        ++pads;
        v[k] = 0;
      } else {
        v[k] = sextet(c);
        if (v[k] < 0) return std::unexpected(std::string("bad base64"));
      }
    }
    // Each pad takes one byte off the three of a group: "TQ==" has the values 19, 16, 0, 0 and two
    // pads, so the one byte that comes out is 19 << 2 | 16 >> 4 = 77.
    out.push_back(static_cast<std::uint8_t>((v[0] << 2) | (v[1] >> 4)));
    if (pads <= 1) out.push_back(static_cast<std::uint8_t>(((v[1] & 15) << 4) | (v[2] >> 2)));
    if (pads == 0) out.push_back(static_cast<std::uint8_t>(((v[2] & 3) << 6) | v[3]));
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> base64url_decode(std::string_view text) {
  // The padding is put back up to a multiple of 4. A text one character over gets three "=", one
  // of them in second place, so base64_decode refuses it.
  std::string plain(text);
  for (char& c : plain) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (plain.size() % 4 != 0) plain += '=';
  return base64_decode(plain);
}

std::expected<std::string, std::string> protect_token_with(const std::filesystem::path& key_path,
                                                           std::string_view token) {
  // An empty token must stay empty: sealing it would store a prefixed text that no longer reads as
  // "no token".
  if (token.empty()) return std::string();
  auto sealed = platform::seal_secret(key_path, token, TOKEN_ENTROPY);
  if (!sealed) return std::unexpected(sealed.error());
  return std::string(TOKEN_PREFIX) + base64_encode(*sealed);
}

std::expected<std::string, std::string> unprotect_token_with(const std::filesystem::path& key_path,
                                                             std::string_view stored) {
  if (stored.size() <= 5 || !stored.starts_with(TOKEN_PREFIX)) return std::string(stored);
  auto bytes = base64_decode(stored.substr(TOKEN_PREFIX.size()));
  if (!bytes) return std::unexpected(bytes.error());
  auto plain = platform::open_secret(key_path, *bytes, TOKEN_ENTROPY);
  if (!plain) return std::unexpected(plain.error());
  if (!domain::is_valid_utf8(*plain)) return std::unexpected(utf8_fault(*plain));
  return std::move(*plain);
}

std::expected<std::string, std::string> protect_token(std::string_view token) {
  if (token.empty()) return std::string();
  return protect_token_with(platform::token_key_path(), token);
}

std::expected<std::string, std::string> unprotect_token(std::string_view stored) {
  if (stored.empty()) return std::string();
  return unprotect_token_with(platform::token_key_path(), stored);
}

}  // namespace kestrin::core
