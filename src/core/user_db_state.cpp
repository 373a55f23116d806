#include "core/user_db_state.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <list>
#include <map>

namespace kestrin::core {

namespace {

// A read-only connection open on one database file, with the device and inode it was opened on.
struct OpenFile {
  std::optional<Db> db;
  dev_t dev = 0;
  ino_t ino = 0;
};

// One read-only connection kept open on a database file, used under its own lock.
struct KeptConnection {
  std::mutex mutex;
  OpenFile file;
  std::uint64_t id = 0;
};

constexpr std::size_t MAX_CONNECTIONS = 8;
// The page cache of a kept connection, in KiB (SQLite's default is 2000 per connection). They
// read a few small tables (the settings, the table versions), and every thread has its own.
constexpr int KEPT_PAGE_CACHE_KIB = 256;

std::mutex CONNECTIONS_MUTEX;
// Most recently used first; a few files at most (the user database, tests' temporary ones).
std::list<std::pair<std::string, std::shared_ptr<KeptConnection>>> CONNECTIONS;
std::atomic<std::uint64_t> NEXT_CONNECTION_ID{1};

// The thread's read moment (0: none) and how deep its scopes are.
thread_local std::uint64_t MOMENT = 0;
thread_local int MOMENT_DEPTH = 0;
std::atomic<std::uint64_t> NEXT_MOMENT{1};
// How many commits this program's connections made.
std::atomic<std::uint64_t> LOCAL_COMMITS{0};

// When a file was last looked at: the moment, and this program's commits before the look.
struct Looked {
  std::uint64_t moment = 0;
  std::uint64_t commits = 0;
};

// Whether what was seen at that look still stands for this read.
bool still_seen(const Looked& looked) {
  return MOMENT != 0 && looked.moment == MOMENT && looked.commits == LOCAL_COMMITS.load(std::memory_order_acquire);
}

// The look about to be taken (the commits counted before it, so one made meanwhile looks again).
Looked look_now() { return Looked{MOMENT, LOCAL_COMMITS.load(std::memory_order_acquire)}; }

long long ns_of(const timespec& t) { return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec; }

std::shared_ptr<KeptConnection> connection_for(const std::string& path) {
  std::lock_guard lock(CONNECTIONS_MUTEX);
  for (auto it = CONNECTIONS.begin(); it != CONNECTIONS.end(); ++it) {
    if (it->first == path) {
      CONNECTIONS.splice(CONNECTIONS.begin(), CONNECTIONS, it);
      return CONNECTIONS.front().second;
    }
  }
  CONNECTIONS.emplace_front(path, std::make_shared<KeptConnection>());
  if (CONNECTIONS.size() > MAX_CONNECTIONS) CONNECTIONS.pop_back();
  return CONNECTIONS.front().second;
}

// The connection open on the file that is at the path now (the one `st` describes), opened
// again when there is none or the file was replaced (`reopened` then set). False when it can't
// be opened, or another file stands at the path by the time it is open.
bool open_on(OpenFile& f, const std::filesystem::path& path, const struct stat& st, bool* reopened = nullptr) {
  if (f.db && f.dev == st.st_dev && f.ino == st.st_ino) return true;
  f.db.reset();
  auto db = Db::open(path, DbOpenOptions{.busy_timeout_ms = 30'000, .wal = false, .read_only = true});
  if (!db) return false;
  struct stat again {};
  if (::stat(path.c_str(), &again) != 0 || again.st_dev != st.st_dev || again.st_ino != st.st_ino) return false;
  (void)db->exec("PRAGMA cache_size = -" + std::to_string(KEPT_PAGE_CACHE_KIB));
  f.db.emplace(std::move(*db));
  f.dev = st.st_dev;
  f.ino = st.st_ino;
  if (reopened) *reopened = true;
  return true;
}

// With k.mutex held: open_on of the kept connection, which takes a new id whenever it is opened.
bool open_on(KeptConnection& k, const std::filesystem::path& path, const struct stat& st) {
  bool reopened = false;
  if (!open_on(k.file, path, st, &reopened)) return false;
  if (reopened) k.id = NEXT_CONNECTION_ID.fetch_add(1);
  return true;
}

}  // namespace

std::optional<UserDbState> read_user_db_state(const std::filesystem::path& path) {
  // The states seen in the thread's read moment, a few files at most.
  struct Seen {
    Looked looked;
    UserDbState state;
  };
  thread_local std::vector<Seen> seen;
  if (MOMENT != 0) {
    for (const auto& s : seen) {
      if (s.state.path == path.native() && still_seen(s.looked)) return s.state;
    }
  }
  const Looked looked = look_now();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto k = connection_for(path.native());
  std::lock_guard lock(k->mutex);
  if (!open_on(*k, path, st)) return std::nullopt;
  auto version = k->file.db->query_i64("PRAGMA data_version");
  if (!version || !*version) {
    k->file.db.reset();
    return std::nullopt;
  }
  const auto keep = [&](const UserDbState& state) {
    if (looked.moment == 0) return;
    std::erase_if(seen, [&](const Seen& s) { return s.state.path == state.path || s.looked.moment != looked.moment; });
    if (seen.size() < 4) seen.push_back(Seen{looked, state});
  };
  UserDbState s;
  s.path = path.native();
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtime_ns = ns_of(st.st_mtim);
  s.connection = k->id;
  s.data_version = **version;
  keep(s);
  return s;
}

namespace {

std::optional<UserDbState> read_table_state_shared(const std::filesystem::path& path, const struct stat& st,
                                                   const std::vector<std::string>& tables) {
  auto k = connection_for(path.native());
  std::lock_guard lock(k->mutex);
  if (!open_on(*k, path, st)) return std::nullopt;
  UserDbState s;
  s.path = path.native();
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.connection = k->id;
  auto schema = k->file.db->query_i64("PRAGMA schema_version");
  if (!schema || !*schema) return std::nullopt;
  s.schema_version = **schema;
  s.versions.reserve(tables.size());
  for (const auto& table : tables) {
    std::optional<std::int64_t> version;
    auto read = k->file.db->each(
        "SELECT version, mark FROM table_versions WHERE name = ?1",
        [&](const Row& row) {
          version = row.i64(0).value_or(0);
          s.mark = row.text(1).value_or(std::string());
        },
        table);
    if (!read || !version) return std::nullopt;
    s.versions.push_back(*version);
  }
  return s;
}

// A read-only connection of one thread's own on a database file: settings are read on every
// page, and a connection shared by every request's thread made them queue for its lock.
struct ThreadConnection {
  std::string path;
  OpenFile file;
  // The settings read on it since the file last changed (PRAGMA data_version moves with every
  // commit of another connection): a page reads the same few at every view, some of them lists
  // of a note for every pilot.
  std::optional<std::int64_t> texts_version;
  std::map<std::string, std::shared_ptr<const std::string>, std::less<>> texts;
  // The table states read since then, by the tables asked for: pages ask at every view whether
  // their tables changed, and the shared connection that reads them made the threads queue.
  std::optional<std::int64_t> states_version;
  std::vector<std::pair<std::vector<std::string>, UserDbState>> states;
  // When texts_version and states_version were last read.
  Looked texts_looked, states_looked;
};

constexpr std::size_t MAX_THREAD_CONNECTIONS = 4;

// The calling thread's connections, most recently used first.
std::list<ThreadConnection>& thread_connections() {
  thread_local std::list<ThreadConnection> connections;
  return connections;
}

// The calling thread's open connection on the path, as it was last opened; nothing when it has
// none.
ThreadConnection* open_thread_connection(const std::filesystem::path& path) {
  for (auto& c : thread_connections()) {
    if (c.path == path.native()) return c.file.db ? &c : nullptr;
  }
  return nullptr;
}

// The calling thread's connection open on the file `st` describes, opened (again) when there is
// none or the file was replaced (its kept settings then forgotten); nullptr when it can't be opened.
ThreadConnection* thread_connection(const std::filesystem::path& path, const struct stat& st) {
  auto& connections = thread_connections();
  auto it = std::find_if(connections.begin(), connections.end(),
                         [&](const ThreadConnection& c) { return c.path == path.native(); });
  if (it == connections.end()) {
    connections.emplace_front();
    connections.front().path = path.native();
    if (connections.size() > MAX_THREAD_CONNECTIONS) connections.pop_back();
  } else if (it != connections.begin()) {
    connections.splice(connections.begin(), connections, it);
  }
  ThreadConnection& c = connections.front();
  bool reopened = false;
  const bool open = open_on(c.file, path, st, &reopened);
  if (!open || reopened) {
    c.texts_version.reset();
    c.texts.clear();
    c.states_version.reset();
    c.states.clear();
  }
  return open ? &c : nullptr;
}

}  // namespace

std::optional<UserDbState> read_table_state(const std::filesystem::path& path, const std::vector<std::string>& tables) {
  if (MOMENT != 0) {
    if (ThreadConnection* c = open_thread_connection(path); c && c->states_version && still_seen(c->states_looked)) {
      for (const auto& [asked, state] : c->states) {
        if (asked == tables) return state;
      }
    }
  }
  const Looked looked = look_now();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // The thread's own connection holds the file open (its device and inode can't pass to another
  // file meanwhile) and tells by PRAGMA data_version whether anything was committed since.
  ThreadConnection* c = thread_connection(path, st);
  std::optional<std::int64_t> seen;
  if (c) {
    if (auto version = c->file.db->query_i64("PRAGMA data_version"); version && *version) seen = **version;
  }
  if (seen && c->states_version == seen) {
    c->states_looked = looked;
    for (const auto& [asked, state] : c->states) {
      if (asked == tables) return state;
    }
  }
  auto state = read_table_state_shared(path, st, tables);
  if (!state || !seen) return state;
  if (c->states_version != seen) {
    c->states.clear();
    c->states_version = seen;
  }
  c->states_looked = looked;
  if (c->states.size() >= 16) c->states.clear();  // a home asks for a few lists; tests for many
  c->states.emplace_back(tables, *state);
  return state;
}

Db* thread_read_connection(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  ThreadConnection* c = thread_connection(path, st);
  return c ? &*c->file.db : nullptr;
}

std::optional<std::shared_ptr<const std::string>> kept_setting_text(const std::filesystem::path& path,
                                                                    std::string_view key) {
  ThreadConnection* c = nullptr;
  if (MOMENT != 0) {
    c = open_thread_connection(path);
    if (c && !(c->texts_version && still_seen(c->texts_looked))) c = nullptr;
  }
  if (!c) {
    const Looked looked = look_now();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    c = thread_connection(path, st);
    if (!c) return std::nullopt;
    auto version = c->file.db->query_i64("PRAGMA data_version");
    if (!version || !*version) return std::nullopt;
    if (c->texts_version != **version) {
      c->texts.clear();
      c->texts_version = **version;
    }
    c->texts_looked = looked;
  }
  Db& db = *c->file.db;
  if (auto it = c->texts.find(key); it != c->texts.end()) return it->second;
  auto text = db.query_text("SELECT value FROM settings WHERE key = ?1", key);
  if (!text) return std::nullopt;
  // A handful of keys a home reads; tests' own files and keys are many.
  if (c->texts.size() >= 64) c->texts.clear();
  auto kept = *text ? std::make_shared<const std::string>(std::move(**text)) : nullptr;
  c->texts.emplace(std::string(key), kept);
  return kept;
}

ReadMoment::ReadMoment() {
  if (MOMENT_DEPTH++ == 0) MOMENT = NEXT_MOMENT.fetch_add(1);
}

ReadMoment::~ReadMoment() {
  if (--MOMENT_DEPTH == 0) MOMENT = 0;
}

void note_local_commit() { LOCAL_COMMITS.fetch_add(1, std::memory_order_acq_rel); }

void release_thread_connections_memory() {
  for (auto& c : thread_connections()) {
    if (c.file.db) (void)sqlite3_db_release_memory(c.file.db->raw());
  }
}

}  // namespace kestrin::core
