/*
 * Wraps SQLite connections, statements, rows and transactions so that failures come back as error
 * texts instead of result codes. A Db owns its connection and a cache of prepared statements, and
 * prepare lends out pointers into that cache. The caller binds values, steps and reads columns
 * through Row, whose readers check the stored type instead of letting SQLite convert it. Every
 * writable connection reports its commits through a hook. Open, prepare, step and commit first ask
 * db_injected_fault, which lets a DbFaultScope make a chosen call fail.
 */
#include "core/db.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "core/user_db_state.hpp"
#include "domain/text.hpp"

namespace kestrin::core {
namespace {

// The armed fault of a DbFaultScope; `armed` keeps the normal path to one relaxed load.
std::atomic<bool> FAULT_ARMED{false};
// One state for the whole process, so a second DbFaultScope takes the place of the first one's
// fault.
struct FaultState {
  std::mutex mutex;
  DbOp op = DbOp::open;
  int nth = 0;
  int code = SQLITE_OK;
  int seen = 0;
  bool fired = false;
};
FaultState& fault_state() {
  static FaultState state;
  return state;
}

}  // namespace

int db_injected_fault(DbOp op) {
  if (!FAULT_ARMED.load(std::memory_order_relaxed)) return SQLITE_OK;
  auto& f = fault_state();
  std::lock_guard lock(f.mutex);
  // Calls of another kind are not counted, because the test stops before the increment. With nth
  // 2, the first matching call sets seen to 1 and passes, the second fails, and later ones pass
  // because fired is set.
  if (f.fired || f.op != op || ++f.seen != f.nth) return SQLITE_OK;
  f.fired = true;
  return f.code;
}

namespace {

const char* type_name(int t) {
  switch (t) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    case SQLITE_NULL: return "NULL";
  }
  return "?";
}

// Gives texts such as "invalid column type NULL at index 2, name x (expected INTEGER)".
std::string column_error(sqlite3_stmt* s, int i, const char* wanted) {
  const char* name = sqlite3_column_name(s, i);
  return std::string("invalid column type ") + type_name(sqlite3_column_type(s, i)) + " at index " + std::to_string(i) +
         ", name " + (name ? name : "?") + " (expected " + wanted + ")";
}

}  // namespace

DbFaultScope::DbFaultScope(DbOp op, int nth, int code) {
  auto& f = fault_state();
  std::lock_guard lock(f.mutex);
  f.op = op;
  f.nth = nth;
  f.code = code;
  f.seen = 0;
  f.fired = false;
  // Armed last and under the lock, so a call that sees the flag waits for the mutex and finds the
  // fields complete.
  FAULT_ARMED.store(true);
}
DbFaultScope::~DbFaultScope() { FAULT_ARMED.store(false); }
bool DbFaultScope::fired() const {
  auto& f = fault_state();
  std::lock_guard lock(f.mutex);
  return f.fired;
}

int Row::columns() const { return sqlite3_column_count(s_); }
bool Row::is_null(int i) const { return sqlite3_column_type(s_, i) == SQLITE_NULL; }

DbResult<std::int64_t> Row::i64(int i) const {
  // SQLite would turn text or NULL into 0 without a word; the type check makes that an error. A
  // REAL is refused too, even 3.0.
  if (sqlite3_column_type(s_, i) != SQLITE_INTEGER) return std::unexpected(column_error(s_, i, "INTEGER"));
  return sqlite3_column_int64(s_, i);
}

DbResult<double> Row::f64(int i) const {
  int t = sqlite3_column_type(s_, i);
  // Integers are accepted because SQLite can store a whole number as INTEGER. Beyond 2^53 the
  // double may be rounded.
  if (t != SQLITE_FLOAT && t != SQLITE_INTEGER) return std::unexpected(column_error(s_, i, "REAL"));
  return sqlite3_column_double(s_, i);
}

DbResult<std::string> Row::text(int i) const {
  if (sqlite3_column_type(s_, i) != SQLITE_TEXT) return std::unexpected(column_error(s_, i, "TEXT"));
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, i));
  // The length comes from SQLite rather than from a terminator, so text with a zero byte inside is
  // kept whole. It is asked for after the text, so that it counts the UTF-8 bytes.
  std::string v(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(s_, i)));
  if (!domain::is_valid_utf8(v)) return std::unexpected("invalid UTF-8 text at index " + std::to_string(i));
  return v;
}

// Copies nothing and doesn't check the UTF-8. The view points into SQLite's memory and ends with
// the next step, reset or finalize of the statement.
DbResult<std::string_view> Row::raw_text(int i) const {
  if (sqlite3_column_type(s_, i) != SQLITE_TEXT) return std::unexpected(column_error(s_, i, "TEXT"));
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, i));
  return std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(s_, i)));
}

DbResult<std::vector<std::uint8_t>> Row::blob(int i) const {
  int t = sqlite3_column_type(s_, i);
  if (t != SQLITE_BLOB && t != SQLITE_TEXT) return std::unexpected(column_error(s_, i, "BLOB"));
  auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(s_, i));
  int n = sqlite3_column_bytes(s_, i);
  // An empty blob comes as a null pointer with length 0, which gives an empty vector.
  return std::vector<std::uint8_t>(p, p + n);
}

DbResult<std::optional<std::int64_t>> Row::opt_i64(int i) const {
  // Only NULL becomes an empty optional; a value of the wrong type is still an error, here and in
  // the two readers below.
  if (is_null(i)) return std::optional<std::int64_t>();
  auto v = i64(i);
  if (!v) return std::unexpected(v.error());
  return std::optional<std::int64_t>(*v);
}
DbResult<std::optional<double>> Row::opt_f64(int i) const {
  if (is_null(i)) return std::optional<double>();
  auto v = f64(i);
  if (!v) return std::unexpected(v.error());
  return std::optional<double>(*v);
}
DbResult<std::optional<std::string>> Row::opt_text(int i) const {
  if (is_null(i)) return std::optional<std::string>();
  auto v = text(i);
  if (!v) return std::unexpected(v.error());
  return std::optional<std::string>(std::move(*v));
}

Stmt::~Stmt() { sqlite3_finalize(s_); }

namespace {
DbResult<void> bind_result(sqlite3_stmt* s, int rc) {
  if (rc == SQLITE_OK) return {};
  return std::unexpected(std::string(sqlite3_errmsg(sqlite3_db_handle(s))));
}
}  // namespace

DbResult<void> Stmt::bind(int index, std::nullptr_t) { return bind_result(s_, sqlite3_bind_null(s_, index)); }
DbResult<void> Stmt::bind(int index, std::int64_t v) { return bind_result(s_, sqlite3_bind_int64(s_, index, v)); }
DbResult<void> Stmt::bind(int index, double v) { return bind_result(s_, sqlite3_bind_double(s_, index, v)); }
DbResult<void> Stmt::bind(int index, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's buffer may go
  // away before step. Parameter indexes start at 1, unlike the columns of a Row, which start at 0.
  return bind_result(s_, sqlite3_bind_text64(s_, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
DbResult<void> Stmt::bind(int index, Blob v) {
  return bind_result(s_, sqlite3_bind_blob64(s_, index, v.data, v.size, SQLITE_TRANSIENT));
}

// True means a row is ready to read, false that the statement has finished. An injected fault
// returns before SQLite is called, so the statement doesn't move.
DbResult<bool> Stmt::step() {
  if (int fault = db_injected_fault(DbOp::step)) return std::unexpected(std::string(sqlite3_errstr(fault)));
  int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(std::string(sqlite3_errmsg(sqlite3_db_handle(s_))));
}

void Stmt::reset() {
  sqlite3_reset(s_);
  // A reset alone keeps the bound values. Clearing them makes a parameter that the next user
  // forgets to bind NULL instead of a leftover.
  sqlite3_clear_bindings(s_);
}

DbResult<Db> Db::open(const std::filesystem::path& path, const DbOpenOptions& options) {
  // SQLite's allocation statistics put every allocation of every connection behind one process
  // mutex: with several threads opening databases (each open reads the schema) they wait on it
  // more than they work. Nothing here reads the statistics. Only possible before SQLite starts.
  static const bool unmetered = [] {
    (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)unmetered;
  if (int fault = db_injected_fault(DbOp::open)) return std::unexpected(std::string(sqlite3_errstr(fault)));
  sqlite3* raw = nullptr;
  const std::string& name = path.native();
  if (!options.read_only && !name.empty() && name != ":memory:" && !name.starts_with("file:")) {
    // A new database is made private to its owner; SQLite gives its journal files the same
    // mode. An empty file is an empty database.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
  // NOMUTEX leaves out the connection's own lock, so two threads must not use one Db at the same
  // time.
  int flags = SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  flags |= options.read_only ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still gives a handle, which holds the message and has to be closed.
    // The text is copied first because closing frees it.
    std::string err = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    sqlite3_close(raw);
    return std::unexpected(err);
  }
  // Owns the handle from here on, so an early return below closes it.
  Db db(raw);
  // Reads within a read moment take a file as they first saw it unless this program commits.
  if (!options.read_only) {
    sqlite3_commit_hook(
        raw,
        [](void*) -> int {
          note_local_commit();
          // Zero lets the commit go on; any other value would turn it into a rollback.
          return 0;
        },
        nullptr);
  }
  sqlite3_extended_result_codes(raw, options.extended_result_codes ? 1 : 0);
  // Set before the WAL switch, so that this statement already runs with the timeout.
  sqlite3_busy_timeout(raw, options.busy_timeout_ms);
  if (options.wal && !options.read_only) {
    if (auto r = db.exec("PRAGMA journal_mode=WAL"); !r) return std::unexpected(r.error());
  }
  return db;
}

Db::Db(Db&& other) noexcept : db_(other.db_), cache_(std::move(other.cache_)) { other.db_ = nullptr; }

Db& Db::operator=(Db&& other) noexcept {
  if (this != &other) {
    // Statements are finalized before their connection is closed, here and in the destructor;
    // sqlite3_close_v2 would otherwise keep the connection open until the last one is gone.
    cache_.clear();
    if (db_) sqlite3_close_v2(db_);
    db_ = other.db_;
    cache_ = std::move(other.cache_);
    other.db_ = nullptr;
  }
  return *this;
}

Db::~Db() {
  cache_.clear();
  if (db_) sqlite3_close_v2(db_);
}

std::string Db::error_text() const { return db_ ? sqlite3_errmsg(db_) : "database is not open"; }

DbResult<void> Db::exec(std::string_view sql) {
  std::string text(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    return std::unexpected(msg);
  }
  return {};
}

// The cache owns the statement, and the pointer holds until the Db is destroyed or assigned to.
// The same SQL text gives the same Stmt, reset, so preparing a text again while its rows are still
// being read ends that reading. Only the first statement of a text is compiled.
DbResult<Stmt*> Db::prepare(std::string_view sql) {
  if (int fault = db_injected_fault(DbOp::prepare)) return std::unexpected(std::string(sqlite3_errstr(fault)));
  std::string key(sql);
  if (auto it = cache_.find(key); it != cache_.end()) {
    it->second->reset();
    return it->second.get();
  }
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v3(db_, key.data(), static_cast<int>(key.size()), SQLITE_PREPARE_PERSISTENT, &s, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(std::string(sqlite3_errmsg(db_)));
  // Blank text or a lone comment compiles without an error but gives no statement.
  if (s == nullptr) return std::unexpected(std::string("empty statement"));
  auto owned = std::make_unique<Stmt>(s);
  Stmt* p = owned.get();
  cache_.emplace(std::move(key), std::move(owned));
  return p;
}

std::int64_t Db::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
int Db::changes() const { return sqlite3_changes(db_); }

// Keeps a pointer to db, which must stay in place until the transaction ends.
DbResult<Transaction> Transaction::begin(Db& db, std::string_view begin_sql) {
  if (auto r = db.exec(begin_sql); !r) return std::unexpected(r.error());
  return Transaction(&db);
}

Transaction::~Transaction() {
  // SQLite rolls back by itself after some errors, such as a full disk. Autocommit is then on
  // again, and a second ROLLBACK would only fail.
  if (db_ && !sqlite3_get_autocommit(db_->raw())) db_->exec("ROLLBACK");
}

DbResult<void> Transaction::commit() {
  if (!db_) return std::unexpected(std::string("transaction already ended"));
  if (int fault = db_injected_fault(DbOp::commit)) return std::unexpected(std::string(sqlite3_errstr(fault)));
  auto r = db_->exec("COMMIT");
  // A failed commit keeps db_, so the caller can try again, or the destructor rolls back. After a
  // success the pointer is cleared, and a second commit returns an error.
  if (!r) return r;
  db_ = nullptr;
  return {};
}

}  // namespace kestrin::core
