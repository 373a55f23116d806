/*
 * Decides whether a release manifest offers something newer than the running version and where its
 * files are. parse_release_manifest leads: it compares the two parsed versions, builds the archive
 * name from the offered one and looks up the archive and its digest among the assets. The
 * remaining functions serve the steps around a download: comparing addresses with the update base,
 * picking a digest out of text, building the message to sign and vetting archive entry names. They
 * work on their arguments alone, and most answer unusable input with an empty optional; for
 * archive_entry_problem an empty result means that no rule was broken.
 */
#include "domain/release.hpp"

#include <fmt/format.h>

#include <vector>

#include "domain/text.hpp"

namespace kestrin::domain {
namespace {

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Takes digits only, so a sign, a space or an empty text gives nothing.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap unnoticed. With v =
    // 1844674407370955161 a next digit of 5 still fits and gives UINT64_MAX, while 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// A missing key or a value of another type, such as the string "true", counts as false.
bool is_true(const nlohmann::json& m, const char* key) {
  auto it = m.find(key);
  return it != m.end() && it->is_boolean() && it->get<bool>();
}

// A missing or non-string member reads as empty, which is what makes the notes and the signature
// optional in a manifest.
std::string string_member(const nlohmann::json& m, const char* key) {
  auto it = m.find(key);
  if (it != m.end() && it->is_string()) return it->get<std::string>();
  return {};
}

}  // namespace

std::string version_text(const Version& v) { return fmt::format("{}.{}.{}", v.major, v.minor, v.patch); }

std::optional<Version> parse_version(std::string_view text) {
  auto s = trim(text);
  while (!s.empty() && (s.front() == 'v' || s.front() == 'V')) s.remove_prefix(1);
  // Must come before the split, because a suffix can hold dots of its own: "1.2.3-rc.1" becomes
  // "1.2.3".
  if (auto cut = s.find_first_of("-+"); cut != std::string_view::npos) s = s.substr(0, cut);
  std::vector<std::string_view> parts;
  while (parts.size() < 3) {
    auto dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  Version v;
  // Pairs each part with its field by position; fields without a part keep their 0, so "2" reads
  // as 2.0.0.
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto n = parse_u64(parts[i]);
    if (!n) return std::nullopt;
    *fields[i] = *n;
  }
  return v;
}

std::optional<std::string> release_asset_url(const nlohmann::json& manifest, std::string_view name) {
  if (!manifest.is_object()) return std::nullopt;
  auto assets = manifest.find("assets");
  if (assets == manifest.end() || !assets->is_array()) return std::nullopt;
  for (const auto& a : *assets) {
    if (!a.is_object()) continue;
    auto n = a.find("name");
    auto u = a.find("browser_download_url");
    // An asset of the right name but without a string address is passed over, and the search goes
    // on.
    if (n != a.end() && n->is_string() && n->get_ref<const std::string&>() == name && u != a.end() && u->is_string()) {
      return u->get<std::string>();
    }
  }
  return std::nullopt;
}

std::string release_archive_name(std::string_view version) { return fmt::format("Varnholt-{}.zip", version); }

std::optional<Release> parse_release_manifest(const nlohmann::json& manifest, std::string_view running_version) {
  if (!manifest.is_object()) return std::nullopt;
  if (is_true(manifest, "draft") || is_true(manifest, "prerelease")) return std::nullopt;
  auto tag = manifest.find("tag_name");
  if (tag == manifest.end() || !tag->is_string()) return std::nullopt;
  auto running = parse_version(running_version);
  auto offered = parse_version(tag->get_ref<const std::string&>());
  // The parts compare as numbers, major first, so 1.10.0 is newer than 1.9.9. An equal version is
  // no offer.
  if (!running || !offered || !(*offered > *running)) return std::nullopt;
  Release r;
  // The file names follow the re-written version, not the tag: a tag "v1.4" looks for the archive
  // of 1.4.0.
  r.version = version_text(*offered);
  auto zip_name = release_archive_name(r.version);
  auto zip = release_asset_url(manifest, zip_name);
  auto sha = release_asset_url(manifest, zip_name + ".sha256");
  // An archive without its digest file is no offer either, so a returned Release has both
  // addresses.
  if (!zip || !sha) return std::nullopt;
  r.zip_url = *zip;
  r.sha256_url = *sha;
  r.notes = string_member(manifest, "body");
  r.signature = string_member(manifest, "signature");
  return r;
}

std::optional<std::pair<std::string, std::string>> url_origin(std::string_view address) {
  auto sep = address.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  auto rest = address.substr(sep + 3);
  auto authority = rest.substr(0, rest.find_first_of("/?#"));
  // What stands before an "@" is user information and not the host, so such an address gets no
  // origin.
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  return std::pair{std::string(address.substr(0, sep)), std::string(authority)};
}

bool same_update_origin(std::string_view address, std::string_view base) {
  auto a = url_origin(address);
  auto b = url_origin(base);
  if (!a || !b) return false;
  // For an https address only the authorities are compared, as exact text: "host" and "host:443"
  // differ.
  if (a->first == "https") return a->second == b->second;
  if (a->first != "http" || b->first != "http") return false;
  const auto& auth = a->second;
  std::string_view port;
  // Both prefixes are 10 characters long, so the port starts at index 10. Any other host leaves
  // the port empty, which parse_u64 refuses below.
  if (auth.starts_with("127.0.0.1:") || auth.starts_with("localhost:")) port = std::string_view(auth).substr(10);
  // Plain http only on the loopback address, with a port actually written out.
  if (!parse_u64(port)) return false;
  return auth == b->second;
}

std::optional<std::string> find_sha256_hex(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_ascii_space(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !is_ascii_space(text[i])) ++i;
    auto word = text.substr(start, i - start);
    // Also skips the empty word that trailing white space leaves at the end of the text.
    if (word.size() != 64) continue;
    bool hex = true;
    for (char c : word) hex = hex && is_hex_digit(c);
    if (hex) return to_lower_ascii(word);
  }
  return std::nullopt;
}

std::string release_signing_message(std::string_view version, std::string_view file_name, std::string_view digest_hex) {
  // A signature covers exact bytes, so signer and checker must build this text alike, down to the
  // last line break. Lower-casing keeps the digest's case from mattering.
  return fmt::format("kestrin-release-v1\n{}\n{}\n{}\n", version, file_name, to_lower_ascii(digest_hex));
}

std::optional<std::string> archive_entry_problem(std::string_view name) {
  if (name.empty()) return "an entry has no name";
  if (name.front() == '/') return fmt::format("the entry {} has an absolute path", name);
  if (name.find('\0') != std::string_view::npos) return fmt::format("the entry {} has a bad name", name);
  std::string_view rest = name;
  // Takes off one slash only: "a/" passes as a folder, while "a//" still has an empty part and is
  // refused. The name "/" was turned away above, so `rest` isn't empty here.
  if (rest.back() == '/') rest.remove_suffix(1);
  while (true) {
    auto slash = rest.find('/');
    auto part = rest.substr(0, slash);
    // Parts are compared whole, so "a/../b" is refused but a file called "..a" is not.
    if (part == "..") return fmt::format("the entry {} points outside the update folder", name);
    if (part.empty() || part == ".") return fmt::format("the entry {} has a bad name", name);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return std::nullopt;
}

}  // namespace kestrin::domain
