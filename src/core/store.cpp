#include "core/store.hpp"
#include "domain/json_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>

#include "core/config.hpp"
#include "core/log.hpp"
#include "core/secret.hpp"
#include "core/user_db.hpp"
#include "domain/text.hpp"

namespace kestrin::core {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view LOG_TARGET = "kestrin_core::store";

StoreError io_error(std::string message) { return StoreError{StoreError::Kind::Io, std::move(message)}; }
StoreError json_error(std::string message) { return StoreError{StoreError::Kind::Json, std::move(message)}; }

std::optional<std::int64_t> as_i64(const json& v) { return domain::json_as_i64(v); }

std::string wrong_kind(const char* key, const json& v, const char* wanted) {
  return std::string("invalid type: ") + v.type_name() + ", expected " + wanted + " for `" + key + "`";
}

std::expected<std::string, std::string> text_field(const json& obj, const char* key, bool required) {
  auto it = obj.find(key);
  if (it == obj.end()) {
    if (required) return std::unexpected(std::string("missing field `") + key + "`");
    return std::string();
  }
  if (!it->is_string()) return std::unexpected(wrong_kind(key, *it, "a string"));
  return it->get<std::string>();
}

std::expected<bool, std::string> bool_field(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return false;
  if (!it->is_boolean()) return std::unexpected(wrong_kind(key, *it, "a boolean"));
  return it->get<bool>();
}

// One record of the file; the rules of the format, with "missing field `{}`" for a required key.
std::expected<Character, std::string> to_character(const json& obj) {
  if (!obj.is_object())
    return std::unexpected(std::string("invalid type: ") + obj.type_name() + ", expected a character record");
  Character c;
  auto id = obj.find("character_id");
  if (id == obj.end()) return std::unexpected(std::string("missing field `character_id`"));
  auto n = as_i64(*id);
  if (!n) {
    if (id->is_number_integer())
      return std::unexpected("invalid value: integer `" + id->dump() + "`, expected i64 for `character_id`");
    return std::unexpected(wrong_kind("character_id", *id, "i64"));
  }
  c.character_id = *n;

#define KESTRIN_TEXT(field, required)           \
  {                                             \
    auto v = text_field(obj, #field, required); \
    if (!v) return std::unexpected(v.error());  \
    c.field = std::move(*v);                    \
  }
  KESTRIN_TEXT(name, true)
  KESTRIN_TEXT(refresh_token, false)
  KESTRIN_TEXT(owner_hash, true)
  KESTRIN_TEXT(access_token, false)
  KESTRIN_TEXT(account, false)
  KESTRIN_TEXT(role, false)
#undef KESTRIN_TEXT

  if (auto it = obj.find("scopes"); it != obj.end()) {
    if (!it->is_array()) return std::unexpected(wrong_kind("scopes", *it, "a sequence"));
    for (const auto& s : *it) {
      if (!s.is_string()) return std::unexpected(wrong_kind("scopes", s, "a string"));
      c.scopes.push_back(s.get<std::string>());
    }
  }
  if (auto it = obj.find("expires_at"); it != obj.end()) {
    if (!it->is_number()) return std::unexpected(wrong_kind("expires_at", *it, "f64"));
    c.expires_at = it->get<double>();
  }
  auto main = bool_field(obj, "main");
  if (!main) return std::unexpected(main.error());
  c.main = *main;
  auto relogin = bool_field(obj, "needs_relogin");
  if (!relogin) return std::unexpected(relogin.error());
  c.needs_relogin = *relogin;
  if (auto it = obj.find("goals"); it != obj.end()) {
    if (!it->is_array()) return std::unexpected(wrong_kind("goals", *it, "a sequence"));
    c.goals.assign(it->begin(), it->end());
  }
  return c;
}

// Turns the stored tokens of one record into plain text; a record whose tokens can't be read
// keeps everything but its login.
void unprotect_record(json& obj) {
  std::string failure;
  for (const char* key : {"refresh_token", "access_token"}) {
    auto it = obj.find(key);
    std::string stored = (it != obj.end() && it->is_string()) ? it->get<std::string>() : std::string();
    auto plain = unprotect_token(stored);
    if (!plain) {
      failure = plain.error();
      break;
    }
    obj[key] = std::move(*plain);
  }
  if (failure.empty()) return;
  std::int64_t id = 0;
  if (auto it = obj.find("character_id"); it != obj.end()) id = as_i64(*it).value_or(0);
  log_warn(LOG_TARGET, "Can't decrypt saved tokens for character {}: {}. Log in again.", id, failure);
  obj["refresh_token"] = "";
  obj["access_token"] = "";
  obj["expires_at"] = 0;
  obj["needs_relogin"] = true;
}

std::string temp_name(const fs::path& path) {
  std::string file = path.filename().string();
  if (file.empty() || !domain::is_valid_utf8(file)) file = "characters.json";
  auto thread_number = static_cast<std::uint64_t>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
  return "." + file + "." + std::to_string(::getpid()) + "." + std::to_string(thread_number) + ".tmp";
}

std::string errno_text(int err) { return std::strerror(err); }

// Writes bytes to a private temporary file beside path, flushes it to disk and moves it over
// path, so the file always holds either the old or the new content.
std::expected<void, StoreError> write_atomically(const fs::path& path, const std::string& bytes) {
  fs::path dir = path.parent_path();
  fs::path tmp = dir / temp_name(path);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(io_error(errno_text(errno)));
  ::fchmod(fd, 0600);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(tmp.c_str());
      return std::unexpected(io_error(errno_text(err)));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(io_error(errno_text(err)));
  }
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(io_error(errno_text(err)));
  }
  if (auto moved = rename_with_retry(tmp, path); !moved) {
    ::unlink(tmp.c_str());
    return std::unexpected(io_error(moved.error()));
  }
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

std::expected<void, StoreError> write_character_file(const fs::path& path, const CharacterMap& records) {
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
  }
  json list = json::array();
  for (const auto& [id, c] : records) {
    json obj = character_json(c);
    for (const char* key : {"refresh_token", "access_token"}) {
      auto sealed = protect_token(obj[key].get<std::string>());
      if (!sealed) return std::unexpected(io_error(sealed.error()));
      obj[key] = std::move(*sealed);
    }
    list.push_back(std::move(obj));
  }
  json top = json::object();
  top["characters"] = std::move(list);
  std::string bytes;
  try {
    bytes = top.dump(2);
  } catch (const std::exception& e) {
    return std::unexpected(json_error(e.what()));
  }
  return write_atomically(path, bytes);
}

void rebuild_snapshot(CharacterStore& store) {
  store.snapshot.clear();
  for (const auto& [id, c] : store.characters) store.snapshot.emplace(id, character_json(c));
}

bool is_login_key(const std::string& key) {
  return key == "expires_at" || key == "access_token" || key == "refresh_token" || key == "needs_relogin";
}

}  // namespace

std::string StoreError::text() const {
  return kind == Kind::Io ? "character file: " + message : "character file is not valid JSON: " + message;
}

std::string fmt_store_error(const StoreError& error) { return error.text(); }

json character_json(const Character& c) {
  json obj = json::object();
  obj["access_token"] = c.access_token;
  obj["account"] = c.account;
  obj["character_id"] = c.character_id;
  obj["expires_at"] = c.expires_at;
  obj["goals"] = json::array();
  for (const auto& g : c.goals) obj["goals"].push_back(g);
  obj["main"] = c.main;
  obj["name"] = c.name;
  obj["needs_relogin"] = c.needs_relogin;
  obj["owner_hash"] = c.owner_hash;
  obj["refresh_token"] = c.refresh_token;
  obj["role"] = c.role;
  obj["scopes"] = c.scopes;
  return obj;
}

std::expected<CharacterMap, StoreError> read_character_file(const fs::path& path) {
  std::error_code ec;
  [[maybe_unused]] auto st = fs::status(path, ec);
  if (ec) return CharacterMap{};
  auto text = read_file_text(path);
  if (!text) return std::unexpected(io_error(text.error()));
  if (!domain::is_valid_utf8(*text)) return std::unexpected(io_error("stream did not contain valid UTF-8"));
  auto value = parse_json_value(*text);
  if (!value) return std::unexpected(json_error(value.error()));
  CharacterMap out;
  if (!value->is_object()) return out;
  auto list = value->find("characters");
  if (list == value->end() || !list->is_array()) return out;
  for (auto& element : *list) {
    if (element.is_object()) unprotect_record(element);
    auto c = to_character(element);
    if (!c) return std::unexpected(json_error(c.error()));
    out[c->character_id] = std::move(*c);
  }
  return out;
}

std::expected<CharacterStore, StoreError> load_character_store(const fs::path& path) {
  std::lock_guard lock(CHARACTER_STORE_LOCK);
  auto records = read_character_file(path);
  if (!records) return std::unexpected(records.error());
  CharacterStore store;
  store.path = path;
  store.characters = std::move(*records);
  rebuild_snapshot(store);
  return store;
}

std::expected<CharacterStore, StoreError> open_characters() { return load_character_store(config().characters_path); }

std::vector<Character> list_characters(const CharacterStore& store) {
  std::vector<Character> out;
  out.reserve(store.characters.size());
  for (const auto& [id, c] : store.characters) out.push_back(clone_character(c));
  std::stable_sort(out.begin(), out.end(), [](const Character& a, const Character& b) {
    if (a.main != b.main) return a.main;
    if (a.account != b.account) return a.account < b.account;
    return a.name < b.name;
  });
  return out;
}

std::optional<Character> find_character(const CharacterStore& store, std::int64_t character_id) {
  auto it = store.characters.find(character_id);
  if (it == store.characters.end()) return std::nullopt;
  return clone_character(it->second);
}

Character upsert_character(CharacterStore& store, const Character& character) {
  Character record = clone_character(character);
  if (auto it = store.characters.find(record.character_id); it != store.characters.end()) {
    const Character& stored = it->second;
    if (record.account.empty()) record.account = stored.account;
    record.main = stored.main;
    record.role = stored.role;
    record.goals = stored.goals;
  }
  store.characters[record.character_id] = record;
  return record;
}

void set_main_character(CharacterStore& store, std::int64_t character_id) {
  for (auto& [id, c] : store.characters) c.main = id == character_id;
}

std::expected<void, StoreError> save_characters(CharacterStore& store) {
  std::lock_guard lock(CHARACTER_STORE_LOCK);
  auto file = read_character_file(store.path);
  if (!file) return std::unexpected(file.error());
  CharacterMap merged = std::move(*file);

  for (const auto& [id, r] : store.characters) {
    json robj = character_json(r);
    auto s = store.snapshot.find(id);
    auto f = merged.find(id);
    bool has_s = s != store.snapshot.end();
    bool has_f = f != merged.end();
    if (has_s && s->second == robj) continue;  // not changed through this store
    if (!has_f && has_s) continue;             // removed from the file meanwhile: stays removed
    if (!has_f) {
      merged[id] = clone_character(r);
      continue;
    }
    const Character& fc = f->second;
    bool file_newer = fc.expires_at > r.expires_at;
    if (!has_s) {
      Character out = clone_character(r);
      if (file_newer) {
        out.refresh_token = fc.refresh_token;
        out.access_token = fc.access_token;
        out.expires_at = fc.expires_at;
        out.needs_relogin = fc.needs_relogin;
      }
      f->second = std::move(out);
      continue;
    }
    json out = character_json(fc);
    const json& sobj = s->second;
    for (const auto& [key, value] : robj.items()) {
      auto sv = sobj.find(key);
      if (sv != sobj.end() && *sv == value) continue;
      if (file_newer && is_login_key(key)) continue;
      out[key] = value;
    }
    auto merged_record = to_character(out);
    if (!merged_record) return std::unexpected(json_error(merged_record.error()));
    f->second = std::move(*merged_record);
  }

  if (auto written = write_character_file(store.path, merged); !written) return written;
  store.characters = std::move(merged);
  rebuild_snapshot(store);
  return {};
}

}  // namespace kestrin::core
