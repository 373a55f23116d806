#pragma once
// Release manifests and versions: which newer release the update site offers, the names and
// addresses of its files, the signed message, and the path rules for unpacking an archive.
// Pure: no files, network or clock.
#include <nlohmann/json.hpp>

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kestrin::domain {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  auto operator<=>(const Version&) const = default;
};

// "{major}.{minor}.{patch}"
std::string version_text(const Version& v);

// A newer release offered by the manifest.
struct Release {
  std::string version;  // "major.minor.patch", re-written from the tag
  std::string notes;
  std::string zip_url;
  std::string sha256_url;
  std::string signature;  // hexadecimal Ed25519 signature, may be empty
  bool operator==(const Release&) const = default;
};

// The outcome of the last update check.
struct UpdateState {
  std::optional<Release> release;  // a newer release found by a successful check
  std::optional<std::string> error;
  double checked_at = 0.0;  // Unix seconds
};

// Trims, drops leading "v"/"V", ignores what follows "-" or "+", reads up to three dotted
// decimal parts (minor and patch default to 0). Nothing for an empty or malformed part.
std::optional<Version> parse_version(std::string_view text);

// The "browser_download_url" of the first asset named exactly `name`.
std::optional<std::string> release_asset_url(const nlohmann::json& manifest, std::string_view name);

// The release a manifest offers over the running version, or nothing (draft, prerelease,
// no newer tag, missing archive or digest asset).
std::optional<Release> parse_release_manifest(const nlohmann::json& manifest, std::string_view running_version);

// "Varnholt-{version}.zip"
std::string release_archive_name(std::string_view version);

// (scheme, authority) of an address; nothing without "://", with an empty authority or one with "@".
std::optional<std::pair<std::string, std::string>> url_origin(std::string_view address);

// Whether a file address may be fetched for the update base: https on the same authority, or plain
// http on the loopback address with an explicit port, same authority.
bool same_update_origin(std::string_view address, std::string_view base);

// The first white-space-separated word of 64 hexadecimal digits, lower-cased.
std::optional<std::string> find_sha256_hex(std::string_view text);

// "kestrin-release-v1\n{version}\n{file name}\n{digest in lower case}\n"
std::string release_signing_message(std::string_view version, std::string_view file_name, std::string_view digest_hex);

// Checks one archive entry name for unpacking into a folder: relative, "/"-separated, no empty,
// "." or ".." component. A trailing "/" marks a folder entry. Returns the reason it is refused,
// or nothing when it is safe.
std::optional<std::string> archive_entry_problem(std::string_view name);

}  // namespace kestrin::domain
