/*
 * Signs release archives with Ed25519 and checks such signatures, with keys, digests and
 * signatures passed around as hexadecimal text. A signing key is kept as its seed, and each use
 * expands it into a KeyPair that wipes its secret half when it goes out of scope. sign_release
 * takes the key from the environment, hashes the archive, signs a message made from version, file
 * name and digest, then checks the result against the release public key. update.cpp relies on the
 * same hashing and verifying functions before it installs anything.
 */
#include "app/update/release_sign.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <ostream>

#include "domain/release.hpp"
#include "domain/text.hpp"
#include "platform/env.hpp"
#include "platform/random.hpp"

#ifndef KESTRIN_RELEASE_PUBLIC_KEY
#define KESTRIN_RELEASE_PUBLIC_KEY ""
#endif

namespace kestrin::app {
namespace {

constexpr std::string_view BUILT_IN_RELEASE_KEY = KESTRIN_RELEASE_PUBLIC_KEY;

void sodium_ready() {
  // A function-local static is initialised once, even when several threads arrive together, so the
  // functions below can simply call this first.
  static const int rc = sodium_init();
  (void)rc;  // 0 or 1 (already done); -1 would mean no usable random source, which we never ask it for
}

int hex_value(char c) { return domain::hex_digit_value(c); }

// Decodes exactly N bytes from 2N hex digits (either case), after trimming blanks.
template <std::size_t N>
bool decode_hex_exact(std::string_view text, std::array<unsigned char, N>& out) {
  auto t = domain::trim(text);
  // The length check comes first so that the indexing below stays in range: N = 32 needs 64
  // digits, and 63 or 65 are refused.
  if (t.size() != 2 * N) return false;
  for (std::size_t i = 0; i < N; ++i) {
    int hi = hex_value(t[2 * i]);
    int lo = hex_value(t[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      // out may hold the first bytes of a seed by now, so a bad digit late in the text must not
      // leave them behind.
      sodium_memzero(out.data(), out.size());
      return false;
    }
    out[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return true;
}

std::string to_hex(const unsigned char* data, std::size_t n) {
  // sodium_bin2hex also writes a closing NUL and needs room for it: 32 bytes take 65 characters,
  // and pop_back then leaves the 64 digits.
  std::string out(2 * n + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), data, n);
  out.pop_back();
  return out;
}

// Expands a seed text into the key pair; false when the text is malformed.
struct KeyPair {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  // libsodium's secret key contains the seed itself, so wiping sk in the destructor removes both.
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  ~KeyPair() { sodium_memzero(sk.data(), sk.size()); }
};

bool key_pair_from_seed_hex(std::string_view key_hex, KeyPair& kp) {
  sodium_ready();
  std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
  if (!decode_hex_exact(key_hex, seed)) return false;
  crypto_sign_seed_keypair(kp.pk.data(), kp.sk.data(), seed.data());
  sodium_memzero(seed.data(), seed.size());
  return true;
}

std::expected<std::string, std::string> read_archive(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(path.string() + ": " + std::strerror(errno));
  std::string data;
  char buf[1 << 16];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // close may change errno, so the read's error is kept first.
      int e = errno;
      ::close(fd);
      return std::unexpected(path.string() + ": " + std::strerror(e));
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

void wipe(std::string& s) {
  // clear alone only resets the length and leaves the characters in memory; sodium_memzero is a
  // write the optimiser may not drop.
  if (!s.empty()) sodium_memzero(s.data(), s.size());
  s.clear();
}

}  // namespace

core::Seam<std::optional<std::string>>& release_key_seam() {
  static core::Seam<std::optional<std::string>> seam;
  return seam;
}

std::string release_public_key() {
  if (auto key = release_key_seam().get()) return *key;
  return std::string(BUILT_IN_RELEASE_KEY);
}

std::string sha256_hex(std::string_view bytes) {
  sodium_ready();
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return to_hex(digest.data(), digest.size());
}

std::optional<std::string> ed25519_public_hex(std::string_view key_hex) {
  KeyPair kp;
  if (!key_pair_from_seed_hex(key_hex, kp)) return std::nullopt;
  return to_hex(kp.pk.data(), kp.pk.size());
}

std::optional<std::string> ed25519_sign_hex(std::string_view key_hex, std::string_view message) {
  KeyPair kp;
  if (!key_pair_from_seed_hex(key_hex, kp)) return std::nullopt;
  std::array<unsigned char, crypto_sign_BYTES> sig{};
  crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       kp.sk.data());
  return to_hex(sig.data(), sig.size());
}

bool verify_release_signature(std::string_view public_key_hex, std::string_view message,
                              std::string_view signature_hex) {
  sodium_ready();
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_BYTES> sig{};
  if (!decode_hex_exact(public_key_hex, pk) || !decode_hex_exact(signature_hex, sig)) return false;
  // The verification refuses a key that isn't a valid curve point.
  return crypto_sign_verify_detached(sig.data(), reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                     pk.data()) == 0;
}

std::expected<std::string, std::string> sign_release(std::string_view version, const std::filesystem::path& archive) {
  auto key = platform::env_get("KESTRIN_SIGNING_KEY");
  // A value that isn't valid UTF-8 is reported as if it were unset, but its bytes are wiped all
  // the same.
  if (!key || !domain::is_valid_utf8(*key)) {
    if (key) wipe(*key);
    return std::unexpected("KESTRIN_SIGNING_KEY is not set.");
  }
  auto data = read_archive(archive);
  if (!data) {
    wipe(*key);
    return std::unexpected(data.error());
  }
  auto digest = sha256_hex(*data);
  auto name = archive.filename().string();
  // The name becomes part of the signed message. install_update puts
  // domain::release_archive_name(version) in its place, so the zip should carry exactly that name
  // when it is signed.
  if (name.empty() || name == "." || name == ".." || !domain::is_valid_utf8(name)) {
    wipe(*key);
    return std::unexpected("bad zip name");
  }
  auto message = domain::release_signing_message(version, name, digest);
  auto signature = ed25519_sign_hex(*key, message);
  wipe(*key);
  if (!signature) return std::unexpected("KESTRIN_SIGNING_KEY isn't a 64-character hex key.");
  // A signature made with the wrong key would be well formed and yet refused by install_update;
  // checking here catches that at signing time.
  if (!verify_release_signature(release_public_key(), message, *signature)) {
    return std::unexpected("This key doesn't match the public key built into the app.");
  }
  return *signature;
}

std::expected<std::string, std::string> generate_signing_key(const std::filesystem::path& key_file) {
  // Needed twice: the early lstat only spares making a seed for nothing, while O_EXCL in the open
  // below decides, since something may appear at the path in between.
  auto taken = [&] { return std::unexpected(key_file.string() + " already exists; not overwriting a key."); };
  struct stat st {};
  // lstat: a link (even a dangling one) counts as taken and is never followed.
  if (::lstat(key_file.c_str(), &st) == 0) return taken();
  auto seed = platform::secure_random_bytes(crypto_sign_SEEDBYTES);
  if (!seed) return std::unexpected(seed.error());
  std::string key_hex = to_hex(seed->data(), seed->size());
  sodium_memzero(seed->data(), seed->size());

  // Mode 0600 keeps the seed readable by its owner alone from the first moment; a later chmod
  // would leave a gap.
  int fd = ::open(key_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    int e = errno;
    wipe(key_hex);
    if (e == EEXIST) return taken();
    return std::unexpected(std::string(std::strerror(e)));
  }
  std::size_t done = 0;
  int failure = 0;
  while (done < key_hex.size()) {
    ssize_t n = ::write(fd, key_hex.data() + done, key_hex.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (failure == 0 && ::fsync(fd) != 0) failure = errno;
  // close stands first in the condition so that it runs even after a failure; the first error is
  // the one kept and reported.
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure != 0) {
    // The file is ours (created exclusively just now); don't leave half a key behind.
    ::unlink(key_file.c_str());
    wipe(key_hex);
    return std::unexpected(std::string(std::strerror(failure)));
  }
  // Derived from the hex text and not from the raw seed, so it goes through the same decoding as
  // signing will.
  auto public_hex = ed25519_public_hex(key_hex);
  wipe(key_hex);
  if (!public_hex) return std::unexpected("the new key couldn't be read back");
  return *public_hex;
}

int run_sign_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() < 2) {
    err << "usage: kestrin sign <version> <zip>  (key in KESTRIN_SIGNING_KEY)\n";
    return 2;
  }
  auto r = sign_release(args[0], std::filesystem::path(args[1]));
  if (!r) {
    err << r.error() << "\n";
    return 1;
  }
  out << *r << "\n";
  return 0;
}

int run_keygen_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string path = args.empty() ? std::string("signing-key.txt") : args[0];
  auto r = generate_signing_key(std::filesystem::path(path));
  if (!r) {
    err << r.error() << "\n";
    return 1;
  }
  out << "Private key written to " << path << ". Keep it secret; never commit it.\n"
      << "Public key: " << *r << "\n";
  return 0;
}

}  // namespace kestrin::app
