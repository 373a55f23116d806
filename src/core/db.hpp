#pragma once
// A thin RAII layer over SQLite: connections opened per operation, statements cached per
// connection by their SQL text, numbered parameters, strict column readers, scoped transactions.
//
// Column reading rules: an integer column accepts only a stored INTEGER, a double accepts REAL
// or INTEGER, a text accepts only TEXT that is valid UTF-8; NULL where a value is required is an
// error (use the opt_ readers, or COALESCE in the query).
#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace kestrin::core {

template <class T>
using DbResult = std::expected<T, std::string>;

// Test seam: fault injection. While a DbFaultScope lives, the Nth call (from 1, counted in
// this process since the scope began) of its kind fails as SQLite would with `code`
// (SQLITE_BUSY, SQLITE_FULL, SQLITE_IOERR, SQLITE_CORRUPT...): an open, a prepare, a step or a
// transaction's commit. Scopes don't nest; production code never makes one.
enum class DbOp { open, prepare, step, commit };
class DbFaultScope {
 public:
  DbFaultScope(DbOp op, int nth, int code);
  ~DbFaultScope();
  DbFaultScope(const DbFaultScope&) = delete;
  DbFaultScope& operator=(const DbFaultScope&) = delete;
  // True once the fault was delivered.
  bool fired() const;
};
// SQLITE_OK, or the code the armed fault makes this call fail with (for code that calls
// SQLite directly).
int db_injected_fault(DbOp op);

struct DbOpenOptions {
  int busy_timeout_ms = 30'000;
  bool wal = true;         // journal_mode=WAL after opening
  bool read_only = false;  // read-only: no create, no WAL switch
  bool extended_result_codes = false;
};

class Row {
 public:
  explicit Row(sqlite3_stmt* s) : s_(s) {}
  int columns() const;
  bool is_null(int i) const;
  DbResult<std::int64_t> i64(int i) const;
  DbResult<double> f64(int i) const;
  DbResult<std::string> text(int i) const;
  // The TEXT column's bytes where SQLite keeps them (valid until the next step), unchecked:
  // the caller checks the UTF-8 of what it reads. For large bodies read only in part.
  DbResult<std::string_view> raw_text(int i) const;
  DbResult<std::vector<std::uint8_t>> blob(int i) const;
  DbResult<std::optional<std::int64_t>> opt_i64(int i) const;
  DbResult<std::optional<double>> opt_f64(int i) const;
  DbResult<std::optional<std::string>> opt_text(int i) const;

 private:
  sqlite3_stmt* s_;
};

struct Blob {
  const void* data;
  std::size_t size;
};

class Stmt {
 public:
  explicit Stmt(sqlite3_stmt* s) : s_(s) {}
  ~Stmt();
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  // Parameters are numbered from 1.
  DbResult<void> bind(int index, std::nullptr_t);
  DbResult<void> bind(int index, std::int64_t v);
  DbResult<void> bind(int index, int v) { return bind(index, static_cast<std::int64_t>(v)); }
  DbResult<void> bind(int index, unsigned v) { return bind(index, static_cast<std::int64_t>(v)); }
  DbResult<void> bind(int index, long long v) { return bind(index, static_cast<std::int64_t>(v)); }
  DbResult<void> bind(int index, bool v) { return bind(index, static_cast<std::int64_t>(v ? 1 : 0)); }
  DbResult<void> bind(int index, double v);
  DbResult<void> bind(int index, std::string_view v);
  DbResult<void> bind(int index, const std::string& v) { return bind(index, std::string_view(v)); }
  DbResult<void> bind(int index, const char* v) { return bind(index, std::string_view(v)); }
  DbResult<void> bind(int index, Blob v);
  template <class T>
  DbResult<void> bind(int index, const std::optional<T>& v) {
    if (!v) return bind(index, nullptr);
    return bind(index, *v);
  }

  template <class... A>
  DbResult<void> bind_all(const A&... args) {
    reset();
    int i = 0;
    DbResult<void> r;
    ((r.has_value() ? (r = bind(++i, args), 0) : 0), ...);
    return r;
  }

  // true: a row is ready; false: done.
  DbResult<bool> step();
  Row row() const { return Row(s_); }
  void reset();
  sqlite3_stmt* raw() const { return s_; }

 private:
  sqlite3_stmt* s_;
};

class Db {
 public:
  static DbResult<Db> open(const std::filesystem::path& path, const DbOpenOptions& options = {});
  Db(Db&& other) noexcept;
  Db& operator=(Db&& other) noexcept;
  ~Db();

  sqlite3* raw() const { return db_; }
  std::string error_text() const;

  // Runs one or more statements without parameters.
  DbResult<void> exec(std::string_view sql);
  // The cached prepared statement for this SQL text (reset, bindings cleared).
  DbResult<Stmt*> prepare(std::string_view sql);

  // Runs a statement to its end.
  template <class... A>
  DbResult<void> run(std::string_view sql, const A&... args) {
    auto st = prepare(sql);
    if (!st) return std::unexpected(st.error());
    if (auto b = (*st)->bind_all(args...); !b) return b;
    while (true) {
      auto more = (*st)->step();
      if (!more) {
        (*st)->reset();
        return std::unexpected(more.error());
      }
      if (!*more) break;
    }
    (*st)->reset();
    return {};
  }

  // Calls on_row for every row; on_row returns void or DbResult<void> (an error stops the walk).
  template <class F, class... A>
  DbResult<void> each(std::string_view sql, F&& on_row, const A&... args) {
    auto st = prepare(sql);
    if (!st) return std::unexpected(st.error());
    Stmt* s = *st;
    if (auto b = s->bind_all(args...); !b) return b;
    while (true) {
      auto more = s->step();
      if (!more) {
        s->reset();
        return std::unexpected(more.error());
      }
      if (!*more) break;
      Row row = s->row();
      if constexpr (std::is_void_v<std::invoke_result_t<F&, const Row&>>) {
        on_row(row);
      } else {
        auto r = on_row(row);
        if (!r) {
          s->reset();
          return std::unexpected(r.error());
        }
      }
    }
    s->reset();
    return {};
  }

  // The first column of the first row as an integer / text, or nothing without rows.
  template <class... A>
  DbResult<std::optional<std::int64_t>> query_i64(std::string_view sql, const A&... args) {
    return query_first(sql, &Row::opt_i64, args...);
  }
  template <class... A>
  DbResult<std::optional<std::string>> query_text(std::string_view sql, const A&... args) {
    return query_first(sql, &Row::opt_text, args...);
  }

  std::int64_t last_insert_rowid() const;
  int changes() const;

 private:
  // The first column of the first row through `read`, or nothing without rows.
  template <class T, class... A>
  DbResult<std::optional<T>> query_first(std::string_view sql, DbResult<std::optional<T>> (Row::*read)(int) const,
                                         const A&... args) {
    std::optional<T> out;
    bool seen = false;
    auto r = each(
        sql,
        [&](const Row& row) -> DbResult<void> {
          if (seen) return {};
          seen = true;
          auto v = (row.*read)(0);
          if (!v) return std::unexpected(v.error());
          out = std::move(*v);
          return {};
        },
        args...);
    if (!r) return std::unexpected(r.error());
    return out;
  }

  explicit Db(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, std::unique_ptr<Stmt>> cache_;
};

// BEGIN ... COMMIT in scope; rolls back unless committed.
class Transaction {
 public:
  static DbResult<Transaction> begin(Db& db, std::string_view begin_sql = "BEGIN DEFERRED");
  Transaction(Transaction&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  DbResult<void> commit();

 private:
  explicit Transaction(Db* db) : db_(db) {}
  Db* db_;
};

}  // namespace kestrin::core
