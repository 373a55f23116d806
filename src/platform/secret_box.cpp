/*
 * Encrypts and decrypts short secrets with XChaCha20-Poly1305 under one key per key path.
 * seal_secret and open_secret both get the key from load_key, which prefers the desktop keyring
 * and falls back to the key file; only sealing may create a key. Two process-wide caches, each
 * behind its own mutex, spare repeated reads. Between processes, a lock file orders the keyring
 * steps, and link() settles which new key file wins. Local key copies are wiped after use, while
 * the caches keep theirs for the life of the process.
 */
#include "platform/secret_box.hpp"
#include "platform/fd.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/env.hpp"
#include "platform/keyring.hpp"
#include "platform/random.hpp"

namespace kestrin::platform {
namespace fs = std::filesystem;

namespace {

// First byte of a sealed value, checked by open_secret. It is the same whether the key came from
// the file or from the keyring.
constexpr std::uint8_t FORMAT_KEY_FILE = 1;
constexpr std::size_t KEY_BYTES = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr std::size_t NONCE_BYTES = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t TAG_BYTES = crypto_aead_xchacha20poly1305_ietf_ABYTES;

using Key = std::array<std::uint8_t, KEY_BYTES>;

std::string errno_text(const std::string& what, int err) {
  return what + ": " + std::strerror(err) + " (" + std::to_string(err) + ")";
}

bool sodium_ready() {
  // sodium_init gives 0 the first time, 1 when already done and -1 on failure. The static runs it
  // once even with several threads, and a failure is remembered for the rest of the process.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

// The last key read, by file identity, so a busy store doesn't re-read the file for every
// token; a replaced file (new inode) is read again.
struct KeyCache {
  std::mutex mutex;
  fs::path path;
  dev_t dev = 0;
  ino_t ino = 0;
  Key key{};
  // Until this is true the other fields hold no key, so an all-zero entry is never mistaken for
  // one.
  bool valid = false;
};
KeyCache& key_cache() {
  static KeyCache c;
  return c;
}

using Fd = UniqueFd;

// Reads the key file; nothing when it does not exist.
std::expected<std::optional<Key>, std::string> read_key(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::optional<Key>();
    return std::unexpected(errno_text("the token key file " + path.string() + " can't be read", errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return std::unexpected(errno_text("the token key file " + path.string() + " can't be read", errno));
  }
  // Checked on the open descriptor before the cache is asked, so a file cut short is reported even
  // when its key is cached.
  if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(KEY_BYTES)) {
    return std::unexpected("the token key file " + path.string() + " is damaged (" +
                           std::to_string(static_cast<long long>(st.st_size)) + ")");
  }
  {
    auto& c = key_cache();
    std::lock_guard lock(c.mutex);
    if (c.valid && c.path == path && c.dev == st.st_dev && c.ino == st.st_ino) return std::optional<Key>(c.key);
  }
  Key key{};
  std::size_t got = 0;
  while (got < KEY_BYTES) {
    ssize_t n = ::read(fd.get(), key.data() + got, KEY_BYTES - got);
    if (n < 0 && errno == EINTR) continue;
    // An end of file here means the file shrank after fstat; the message then carries the count of
    // bytes read.
    if (n <= 0) {
      sodium_memzero(key.data(), key.size());
      return std::unexpected("the token key file " + path.string() + " is damaged (" + std::to_string(got) + ")");
    }
    got += static_cast<std::size_t>(n);
  }
  auto& c = key_cache();
  std::lock_guard lock(c.mutex);
  c.path = path;
  c.dev = st.st_dev;
  c.ino = st.st_ino;
  c.key = key;
  c.valid = true;
  return std::optional<Key>(key);
}

void fsync_dir(const fs::path& dir) {
  // A new or removed name survives a power cut only once its folder is synced. This is best
  // effort: failures are ignored, and an empty path means the current folder.
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// Makes a new key file unless one appears meanwhile; the key in the file wins either way.
std::expected<void, std::string> create_key(const fs::path& path) {
  fs::path dir = path.parent_path();
  if (!dir.empty()) {
    std::error_code ec;
    if (!fs::exists(dir, ec)) {
      fs::create_directories(dir, ec);
      if (ec) return std::unexpected(errno_text("the token key folder " + dir.string() + " can't be made", ec.value()));
      ::chmod(dir.c_str(), 0700);
    }
  }
  // The first KEY_BYTES are the key; the 8 extra bytes only name the temporary file, one hex digit
  // each from the low four bits, so 0xa7 gives 7.
  auto random = secure_random_bytes(KEY_BYTES + 8);
  if (!random) return std::unexpected(random.error());
  std::string suffix;
  for (std::size_t i = KEY_BYTES; i < random->size(); ++i) suffix += "0123456789abcdef"[(*random)[i] & 15];
  // The temporary file sits in the key's own folder because link() can't cross file systems.
  fs::path tmp = dir / (".token.key." + std::to_string(::getpid()) + "." + suffix + ".tmp");
  {
    // O_EXCL refuses a name already there, and the mode is given at creation, so the key is at no
    // moment readable by others.
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0)
      return std::unexpected(errno_text("the token key file " + path.string() + " can't be made", errno));
    std::size_t done = 0;
    while (done < KEY_BYTES) {
      ssize_t n = ::write(fd.get(), random->data() + done, KEY_BYTES - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        int err = errno;
        sodium_memzero(random->data(), random->size());
        ::unlink(tmp.c_str());
        return std::unexpected(errno_text("the token key file " + path.string() + " can't be written", err));
      }
      done += static_cast<std::size_t>(n);
    }
    sodium_memzero(random->data(), random->size());
    // The bytes must be on disk before the final name exists, or a crash could leave a key file
    // with missing content.
    if (::fsync(fd.get()) != 0) {
      int err = errno;
      ::unlink(tmp.c_str());
      return std::unexpected(errno_text("the token key file " + path.string() + " can't be written", err));
    }
  }
  // link() refuses an existing name: exactly one process's key becomes the key.
  int rc = ::link(tmp.c_str(), path.c_str());
  // Saved before unlink, which may change errno.
  int err = errno;
  ::unlink(tmp.c_str());
  // EEXIST means another process was first. That counts as success, since load_key reads the file
  // afterwards and so uses the winner's key.
  if (rc != 0 && err != EEXIST) {
    return std::unexpected(errno_text("the token key file " + path.string() + " can't be made", err));
  }
  fsync_dir(dir);
  return {};
}

// ---- the key in the desktop keyring ----

std::string keyring_name(const fs::path& path) { return "token-key:" + path.string(); }

// Two lowercase digits per byte, high half first: 0x3f becomes "3f". key_from_hex accepts exactly
// this form.
std::string key_hex(const Key& key) {
  std::string out;
  for (std::uint8_t b : key) {
    out += "0123456789abcdef"[b >> 4];
    out += "0123456789abcdef"[b & 15];
  }
  return out;
}

// Refuses a wrong length, uppercase digits and anything else key_hex would not write. For "3f" v
// goes 3, then 3 * 16 + 15 = 63.
std::optional<Key> key_from_hex(std::string_view text) {
  if (text.size() != 2 * KEY_BYTES) return std::nullopt;
  Key key{};
  for (std::size_t i = 0; i < KEY_BYTES; ++i) {
    int v = 0;
    for (char c : text.substr(2 * i, 2)) {
      const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (d < 0) return std::nullopt;
      v = v * 16 + d;
    }
    key[i] = static_cast<std::uint8_t>(v);
  }
  return key;
}

// Keys already read from the keyring, by key path: the keyring is asked once per process.
struct KeyringCache {
  std::mutex mutex;
  // Entries are only added. Two threads that both miss can each add one for the same path; the
  // search takes the first.
  std::vector<std::pair<fs::path, Key>> keys;
};
KeyringCache& keyring_cache() {
  static KeyringCache c;
  return c;
}

// An exclusive lock on "<key file>.lock" while the key's place is decided, so two processes never
// make or move two different keys. Without the lock (a folder that can't hold it) the work goes on.
class KeyPlaceLock {
 public:
  explicit KeyPlaceLock(const fs::path& path) {
    // A separate file is locked because the key file itself may not exist yet or may be removed
    // during the move. The lock file stays behind.
    const fs::path lock = fs::path(path.string() + ".lock");
    fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      // Waits until the other holder is done. A signal restarts the wait; another error ends it
      // and the work goes on unlocked.
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~KeyPlaceLock() {
    // Closing the descriptor releases the lock.
    if (fd_ >= 0) ::close(fd_);
  }
  KeyPlaceLock(const KeyPlaceLock&) = delete;
  KeyPlaceLock& operator=(const KeyPlaceLock&) = delete;

 private:
  int fd_ = -1;
};

// The key where a Secret Service runs: found there; else a key file moved there (once: the file
// goes only when the keyring gives the key back); else, when `create`, a new key made there.
// Nothing when the keyring can't be used for this key, and the key file serves as before.
std::optional<Key> keyring_key(const fs::path& path, bool create) {
  const std::string name = keyring_name(path);
  {
    auto& c = keyring_cache();
    std::lock_guard lock(c.mutex);
    for (const auto& [p, k] : c.keys) {
      if (p == path) return k;
    }
  }
  // The folder must be there before KeyPlaceLock can make its file in it.
  if (create && !path.parent_path().empty()) {
    std::error_code ec;
    if (!fs::exists(path.parent_path(), ec) && fs::create_directories(path.parent_path(), ec)) {
      ::chmod(path.parent_path().c_str(), 0700);
    }
  }
  // Taken before the lookup, so a process that waited here finds the key the first one stored
  // instead of making its own.
  KeyPlaceLock lock(path);
  auto stored = keyring_lookup(name);
  if (!stored) return std::nullopt;  // no Secret Service answers: the file
  std::optional<Key> key;
  if (*stored) {
    key = key_from_hex(**stored);
    if (!key) return std::nullopt;  // not a key of ours: the file decides
  } else {
    auto file = read_key(path);
    if (!file) return std::nullopt;  // the file's error is reported by the file path
    const bool from_file = file->has_value();
    // Opening a secret must not make a key: a new one couldn't decrypt what an older one sealed.
    if (!from_file && !create) return std::nullopt;
    Key made{};
    if (from_file) {
      made = **file;
    } else {
      auto random = secure_random_bytes(KEY_BYTES);
      if (!random) return std::nullopt;  // the file path makes the key, or says why it can't
      std::copy(random->begin(), random->end(), made.begin());
      sodium_memzero(random->data(), random->size());
    }
    // When storing fails, a key from the file is still good and is returned uncached, so a later
    // call tries the move again. A newly made one is dropped, and load_key turns to the file.
    if (!keyring_store(name, "Varnholt token key", key_hex(made)))
      return from_file ? std::optional<Key>(made) : std::nullopt;
    auto back = keyring_lookup(name);
    // The key is read back and compared before the file goes, as the file may be its only other
    // copy.
    const bool kept = back && *back && key_from_hex(**back) == made;
    if (!kept) return from_file ? std::optional<Key>(made) : std::nullopt;
    if (from_file) {
      ::unlink(path.c_str());
      fsync_dir(path.parent_path());
    }
    key = made;
  }
  auto& c = keyring_cache();
  std::lock_guard cache_lock(c.mutex);
  c.keys.emplace_back(path, *key);
  return key;
}

std::expected<Key, std::string> load_key(const fs::path& path, bool create) {
  if (keyring_wanted()) {
    if (auto key = keyring_key(path, create)) return *key;
  }
  auto key = read_key(path);
  if (!key) return std::unexpected(key.error());
  if (*key) return **key;
  if (!create) {
    return std::unexpected(errno_text("the token key file " + path.string() + " can't be read", ENOENT));
  }
  if (auto made = create_key(path); !made) return std::unexpected(made.error());
  // Read again rather than taken from create_key, because another process's file may have won.
  key = read_key(path);
  if (!key) return std::unexpected(key.error());
  if (!*key) return std::unexpected(errno_text("the token key file " + path.string() + " can't be read", ENOENT));
  return **key;
}

}  // namespace

// VARNHOLT_HOME comes first and is used directly: /srv/v gives /srv/v/token.key. XDG_CONFIG_HOME
// must be absolute, so a relative value falls through to HOME, and without that the path is
// relative to the current folder.
fs::path token_key_path() {
  if (auto home = env_get("VARNHOLT_HOME")) return fs::path(*home) / "token.key";
  if (auto xdg = env_get("XDG_CONFIG_HOME"); xdg && !xdg->empty() && fs::path(*xdg).is_absolute()) {
    return fs::path(*xdg) / "Varnholt" / "token.key";
  }
  if (auto home = env_get("HOME"); home && !home->empty())
    return fs::path(*home) / ".config" / "Varnholt" / "token.key";
  return fs::path(".config") / "Varnholt" / "token.key";
}

std::expected<std::vector<std::uint8_t>, std::string> seal_secret(const fs::path& key_path, std::string_view plain,
                                                                  std::string_view associated) {
  if (!sodium_ready()) return std::unexpected(std::string("the encryption library could not start (-1)"));
  auto key = load_key(key_path, true);
  if (!key) return std::unexpected(key.error());
  // Layout: format byte, nonce, ciphertext, tag. A 5-byte secret takes 1 + 24 + 5 + 16 = 46 bytes.
  std::vector<std::uint8_t> out(1 + NONCE_BYTES + plain.size() + TAG_BYTES);
  out[0] = FORMAT_KEY_FILE;
  std::uint8_t* nonce = out.data() + 1;
  // Each call needs a fresh nonce, since repeating one under the same key breaks the encryption;
  // 24 random bytes make a repeat negligible. It isn't secret and travels with the result.
  randombytes_buf(nonce, NONCE_BYTES);
  unsigned long long written = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + 1 + NONCE_BYTES, &written,
                                             reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                                             reinterpret_cast<const unsigned char*>(associated.data()),
                                             associated.size(), nullptr, nonce, key->data());
  sodium_memzero(key->data(), key->size());
  out.resize(1 + NONCE_BYTES + static_cast<std::size_t>(written));
  return out;
}

std::expected<std::string, std::string> open_secret(const fs::path& key_path, const std::vector<std::uint8_t>& sealed,
                                                    std::string_view associated) {
  if (!sodium_ready()) return std::unexpected(std::string("the encryption library could not start (-1)"));
  // The length test comes first so that the format byte exists and the subtraction for the plain
  // size can't wrap. The shortest valid input is 41 bytes, an empty secret.
  if (sealed.size() < 1 + NONCE_BYTES + TAG_BYTES || sealed[0] != FORMAT_KEY_FILE) {
    return std::unexpected(std::string("the protected token is damaged or of an unknown kind (-1)"));
  }
  auto key = load_key(key_path, false);
  if (!key) return std::unexpected(key.error());
  std::string plain(sealed.size() - 1 - NONCE_BYTES - TAG_BYTES, '\0');
  unsigned long long got = 0;
  int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plain.data()), &got, nullptr,
                                                      sealed.data() + 1 + NONCE_BYTES, sealed.size() - 1 - NONCE_BYTES,
                                                      reinterpret_cast<const unsigned char*>(associated.data()),
                                                      associated.size(), sealed.data() + 1, key->data());
  sodium_memzero(key->data(), key->size());
  // A wrong key, altered bytes and an associated text other than the one used for sealing all fail
  // the same tag check and can't be told apart.
  if (rc != 0) {
    sodium_memzero(plain.data(), plain.size());
    return std::unexpected(std::string("the token was protected with another key or has been changed (") +
                           std::to_string(rc) + ")");
  }
  plain.resize(static_cast<std::size_t>(got));
  return plain;
}

}  // namespace kestrin::platform
