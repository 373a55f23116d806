#include "platform/keyring.hpp"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>

#include "platform/env.hpp"

namespace kestrin::platform {
namespace {

// One schema for the program's items; the attribute "name" tells them apart.
const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema made{};
    made.name = "app.varnholt.Secret";
    made.flags = SECRET_SCHEMA_NONE;
    made.attributes[0] = {"name", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return made;
  }();
  return &s;
}

// libsecret's calls go one at a time: the keyring is asked rarely (a key is read once).
std::mutex& keyring_mutex() {
  static std::mutex m;
  return m;
}

std::string take_error(GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "the keyring didn't answer";
  if (error != nullptr) g_error_free(error);
  return "the desktop keyring: " + text;
}

}  // namespace

bool keyring_wanted() {
  if (auto off = env_get("VARNHOLT_KEYRING"); off && *off == "off") return false;
  if (auto bus = env_get("DBUS_SESSION_BUS_ADDRESS"); bus && !bus->empty()) return true;
  auto runtime = env_get("XDG_RUNTIME_DIR");
  if (!runtime || runtime->empty()) return false;
  struct stat st {};
  const std::string socket = (std::filesystem::path(*runtime) / "bus").string();
  return ::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

std::expected<std::optional<std::string>, std::string> keyring_lookup(std::string_view name) {
  std::lock_guard lock(keyring_mutex());
  const std::string n(name);
  GError* error = nullptr;
  gchar* found = secret_password_lookup_sync(schema(), nullptr, &error, "name", n.c_str(), nullptr);
  if (error != nullptr) return std::unexpected(take_error(error));
  if (found == nullptr) return std::optional<std::string>();
  std::string value(found);
  secret_password_free(found);
  return std::optional<std::string>(std::move(value));
}

std::expected<void, std::string> keyring_store(std::string_view name, std::string_view label, std::string_view secret) {
  std::lock_guard lock(keyring_mutex());
  const std::string n(name), l(label), s(secret);
  GError* error = nullptr;
  const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, l.c_str(), s.c_str(), nullptr,
                                                 &error, "name", n.c_str(), nullptr);
  if (error != nullptr || !ok) return std::unexpected(take_error(error));
  return {};
}

std::expected<void, std::string> keyring_clear(std::string_view name) {
  std::lock_guard lock(keyring_mutex());
  const std::string n(name);
  GError* error = nullptr;
  secret_password_clear_sync(schema(), nullptr, &error, "name", n.c_str(), nullptr);
  if (error != nullptr) return std::unexpected(take_error(error));
  return {};
}

}  // namespace kestrin::platform
