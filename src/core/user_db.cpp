#include "core/user_db.hpp"

#include <fmt/format.h>

#include <map>
#include <string>

#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/user_db_state.hpp"
#include "domain/json_read.hpp"

namespace kestrin::core {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view M1 = R"sql(
CREATE TABLE journal (id INTEGER PRIMARY KEY, character_id INTEGER NOT NULL, date TEXT NOT NULL,
  ref_type TEXT NOT NULL, amount REAL NOT NULL DEFAULT 0, balance REAL, first_party_id INTEGER,
  second_party_id INTEGER, description TEXT);
CREATE INDEX journal_char_date ON journal (character_id, date);
CREATE TABLE transactions (transaction_id INTEGER PRIMARY KEY, character_id INTEGER NOT NULL,
  date TEXT NOT NULL, type_id INTEGER NOT NULL, quantity INTEGER NOT NULL, unit_price REAL NOT NULL,
  is_buy INTEGER NOT NULL, location_id INTEGER, client_id INTEGER);
CREATE INDEX tx_char_date ON transactions (character_id, date);
CREATE TABLE networth (date TEXT NOT NULL, character_id INTEGER NOT NULL, wallet REAL NOT NULL DEFAULT 0,
  assets REAL NOT NULL DEFAULT 0, sell_orders REAL NOT NULL DEFAULT 0, buy_escrow REAL NOT NULL DEFAULT 0,
  PRIMARY KEY (date, character_id));
CREATE TABLE skill_plans (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, character_id INTEGER NOT NULL,
  name TEXT NOT NULL, template TEXT, items TEXT NOT NULL, updated TEXT NOT NULL DEFAULT (datetime('now')));
CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)
)sql";

// Journal and transaction ids are unique per pilot only: key both tables by pilot.
constexpr std::string_view M2 = R"sql(BEGIN;
CREATE TABLE journal_v2 (id INTEGER NOT NULL, character_id INTEGER NOT NULL, date TEXT NOT NULL,
  ref_type TEXT NOT NULL, amount REAL NOT NULL DEFAULT 0, balance REAL, first_party_id INTEGER,
  second_party_id INTEGER, description TEXT, PRIMARY KEY (character_id, id));
INSERT INTO journal_v2 (id, character_id, date, ref_type, amount, balance, first_party_id, second_party_id,
  description)
  SELECT id, character_id, date, ref_type, amount, balance, first_party_id, second_party_id, description
  FROM journal;
DROP TABLE journal;
ALTER TABLE journal_v2 RENAME TO journal;
CREATE INDEX journal_char_date ON journal (character_id, date);
CREATE TABLE transactions_v2 (transaction_id INTEGER NOT NULL, character_id INTEGER NOT NULL,
  date TEXT NOT NULL, type_id INTEGER NOT NULL, quantity INTEGER NOT NULL, unit_price REAL NOT NULL,
  is_buy INTEGER NOT NULL, location_id INTEGER, client_id INTEGER, PRIMARY KEY (character_id, transaction_id));
INSERT INTO transactions_v2 (transaction_id, character_id, date, type_id, quantity, unit_price, is_buy,
  location_id, client_id)
  SELECT transaction_id, character_id, date, type_id, quantity, unit_price, is_buy, location_id, client_id
  FROM transactions;
DROP TABLE transactions;
ALTER TABLE transactions_v2 RENAME TO transactions;
CREATE INDEX tx_char_date ON transactions (character_id, date);
PRAGMA user_version = 2;
COMMIT;
)sql";

constexpr std::string_view M3 = R"sql(
CREATE TABLE wh_links (a INTEGER NOT NULL, b INTEGER NOT NULL, kind TEXT NOT NULL, first_seen REAL NOT NULL,
  last_seen REAL NOT NULL, character_id INTEGER NOT NULL DEFAULT 0, eol_at REAL,
  mass_crit INTEGER NOT NULL DEFAULT 0, note TEXT NOT NULL DEFAULT '', PRIMARY KEY (a, b));
CREATE TABLE jumps (ts REAL NOT NULL, character_id INTEGER NOT NULL, from_id INTEGER NOT NULL,
  to_id INTEGER NOT NULL, kind TEXT NOT NULL, ship_type_id INTEGER NOT NULL DEFAULT 0);
CREATE INDEX jumps_char_ts ON jumps (character_id, ts)
)sql";

constexpr std::string_view M4 = R"sql(
CREATE TABLE signatures (system_id INTEGER NOT NULL, sig_id TEXT NOT NULL, grp TEXT NOT NULL DEFAULT '',
  name TEXT NOT NULL DEFAULT '', signal REAL NOT NULL DEFAULT 0, code TEXT NOT NULL DEFAULT '',
  note TEXT NOT NULL DEFAULT '', first_seen REAL NOT NULL, pasted_at REAL NOT NULL,
  PRIMARY KEY (system_id, sig_id))
)sql";

constexpr std::string_view M5 = R"sql(
ALTER TABLE wh_links ADD COLUMN code TEXT NOT NULL DEFAULT '';
ALTER TABLE wh_links ADD COLUMN sig_a TEXT NOT NULL DEFAULT '';
ALTER TABLE wh_links ADD COLUMN sig_b TEXT NOT NULL DEFAULT '';
ALTER TABLE wh_links ADD COLUMN life REAL NOT NULL DEFAULT 86400;
)sql";

constexpr std::string_view M6 = R"sql(
CREATE TABLE market_history (region_id INTEGER NOT NULL, type_id INTEGER NOT NULL, date TEXT NOT NULL,
  average REAL NOT NULL, highest REAL, lowest REAL, volume INTEGER, order_count INTEGER,
  PRIMARY KEY (region_id, type_id, date))
)sql";

constexpr std::string_view M7 = R"sql(
CREATE TABLE mining_ledger (character_id INTEGER NOT NULL, date TEXT NOT NULL, type_id INTEGER NOT NULL,
  solar_system_id INTEGER NOT NULL, quantity INTEGER NOT NULL,
  PRIMARY KEY (character_id, date, type_id, solar_system_id));
CREATE TABLE mining_ticks (ts REAL NOT NULL, character_id INTEGER NOT NULL, type_id INTEGER NOT NULL,
  solar_system_id INTEGER NOT NULL, quantity INTEGER NOT NULL, span REAL NOT NULL);
CREATE INDEX mining_ticks_ts ON mining_ticks (ts);
CREATE TABLE mining_checks (character_id INTEGER PRIMARY KEY, checked_at REAL NOT NULL)
)sql";

constexpr std::string_view M8 = R"sql(
CREATE TABLE gank_kills (killmail_id INTEGER PRIMARY KEY, time TEXT NOT NULL, system_id INTEGER NOT NULL,
  value REAL NOT NULL DEFAULT 0, attackers TEXT NOT NULL);
CREATE INDEX gank_kills_time ON gank_kills (time)
)sql";

constexpr std::string_view M9 = R"sql(
CREATE TABLE industry_jobs (job_id INTEGER PRIMARY KEY, character_id INTEGER NOT NULL,
  activity INTEGER NOT NULL, blueprint_type_id INTEGER NOT NULL, product_type_id INTEGER,
  runs INTEGER NOT NULL, units INTEGER NOT NULL, cost REAL NOT NULL DEFAULT 0,
  material_cost REAL NOT NULL DEFAULT 0, facility_id INTEGER, start_date TEXT NOT NULL,
  end_date TEXT NOT NULL, status TEXT NOT NULL);
CREATE INDEX industry_jobs_product ON industry_jobs (product_type_id)
)sql";

constexpr std::string_view M10 = R"sql(
CREATE TABLE pi_daily (date TEXT NOT NULL, character_id INTEGER NOT NULL, planet_id INTEGER NOT NULL,
  product_id INTEGER NOT NULL, units REAL NOT NULL DEFAULT 0, value REAL NOT NULL DEFAULT 0,
  PRIMARY KEY (date, character_id, planet_id, product_id))
)sql";

constexpr std::string_view M11 = R"sql(
CREATE TABLE dscans (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, system_id INTEGER NOT NULL,
  at REAL NOT NULL, text TEXT NOT NULL);
CREATE INDEX dscans_system ON dscans (system_id, at)
)sql";

// The wallet reads walk journal and transactions by date: indexes in that order holding every
// column they read. Readers keep what they computed from a table for as long as its version
// in table_versions (bumped by a trigger at every change of a row) stays the same, and the
// gank list reads only the kills added since it last looked (gank_kills_added, by the version
// they were added at) and the latest time of a kill deleted (the mark of gank_kills_removed).
constexpr std::string_view M12 = R"sql(
CREATE INDEX journal_date ON journal (date, character_id, id, ref_type, amount, first_party_id, second_party_id);
CREATE INDEX tx_date ON transactions (date, character_id, transaction_id, type_id, quantity, unit_price, is_buy);
CREATE TABLE table_versions (name TEXT PRIMARY KEY, version INTEGER NOT NULL DEFAULT 0,
  mark TEXT NOT NULL DEFAULT '');
INSERT INTO table_versions (name) VALUES ('journal'), ('transactions'), ('networth'), ('industry_jobs'),
  ('pi_daily'), ('gank_kills'), ('gank_kills_removed');
CREATE TRIGGER journal_insert_version AFTER INSERT ON journal BEGIN
  UPDATE table_versions SET version = version + 1 WHERE name = 'journal';
END;
CREATE TRIGGER journal_update_version AFTER UPDATE ON journal BEGIN
  UPDATE table_versions SET version = version + 1 WHERE name = 'journal';
END;
CREATE TRIGGER journal_delete_version AFTER DELETE ON journal BEGIN
  UPDATE table_versions SET version = version + 1 WHERE name = 'journal';
END;
CREATE TRIGGER transactions_insert_version AFTER INSERT ON transactions BEGIN
  UPDATE table_versions SET version = version + 1 WHERE name = 'transactions';
END;
CREATE TRIGGER transactions_update_version AFTER UPDATE ON transactions BEGIN
  UPDATE table_versions SET version = version + 1 WHERE name = 'transactions';
END;
CREATE TRIGGER transactions_delete_version AFTER DELETE ON transactions BEGIN
  UPDATE table_versions SET version = version + 1 WHERE name = 'transactions';
END;
CREATE TRIGGER networth_insert_version AFTER INSERT ON networth BEGIN
  UPDATE table_versions SET version = version + 1 WHERE name = 'networth';
END;
CREATE TRIGGER networth_update_version AFTER UPDATE ON networth BEGIN
  UPDATE table_versions SET version = version + 1 WHERE name = 'networth';
END;
CREATE TRIGGER networth_delete_version AFTER DELETE ON networth BEGIN
  UPDATE table_versions SET version = version + 1 WHERE name = 'networth';
END;
CREATE TRIGGER industry_jobs_insert_version AFTER INSERT ON industry_jobs BEGIN
  UPDATE table_versions SET version = version + 1 WHERE name = 'industry_jobs';
END;
CREATE TRIGGER industry_jobs_update_version AFTER UPDATE ON industry_jobs BEGIN
  UPDATE table_versions SET version = version + 1 WHERE name = 'industry_jobs';
END;
CREATE TRIGGER industry_jobs_delete_version AFTER DELETE ON industry_jobs BEGIN
  UPDATE table_versions SET version = version + 1 WHERE name = 'industry_jobs';
END;
CREATE TRIGGER pi_daily_insert_version AFTER INSERT ON pi_daily BEGIN
  UPDATE table_versions SET version = version + 1 WHERE name = 'pi_daily';
END;
CREATE TRIGGER pi_daily_update_version AFTER UPDATE ON pi_daily BEGIN
  UPDATE table_versions SET version = version + 1 WHERE name = 'pi_daily';
END;
CREATE TRIGGER pi_daily_delete_version AFTER DELETE ON pi_daily BEGIN
  UPDATE table_versions SET version = version + 1 WHERE name = 'pi_daily';
END;
CREATE TABLE gank_kills_added (killmail_id INTEGER PRIMARY KEY, seq INTEGER NOT NULL);
INSERT INTO gank_kills_added SELECT killmail_id, 0 FROM gank_kills;
CREATE INDEX gank_kills_added_seq ON gank_kills_added (seq);
CREATE TRIGGER gank_kills_insert_version AFTER INSERT ON gank_kills BEGIN
  UPDATE table_versions SET version = version + 1 WHERE name = 'gank_kills';
  INSERT OR REPLACE INTO gank_kills_added
    VALUES (NEW.killmail_id, (SELECT version FROM table_versions WHERE name = 'gank_kills'));
END;
CREATE TRIGGER gank_kills_update_version AFTER UPDATE ON gank_kills BEGIN
  UPDATE table_versions SET version = version + 1 WHERE name = 'gank_kills';
  UPDATE table_versions SET version = version + 1, mark = max(mark, OLD.time) WHERE name = 'gank_kills_removed';
  DELETE FROM gank_kills_added WHERE killmail_id = OLD.killmail_id;
  INSERT OR REPLACE INTO gank_kills_added
    VALUES (NEW.killmail_id, (SELECT version FROM table_versions WHERE name = 'gank_kills'));
END;
CREATE TRIGGER gank_kills_delete_version AFTER DELETE ON gank_kills BEGIN
  UPDATE table_versions SET version = version + 1 WHERE name = 'gank_kills';
  UPDATE table_versions SET version = version + 1, mark = max(mark, OLD.time) WHERE name = 'gank_kills_removed';
  DELETE FROM gank_kills_added WHERE killmail_id = OLD.killmail_id;
END
)sql";

// The price history and the mining tables get versions too: the PLEX advice and the mining
// view are read from them alone, and every other commit (a note, a setting) left them re-read.
// The PLEX advice reads one type's trades, which walked every transaction by date, and the map's
// gank counts per system walked every stored kill with its attackers.
constexpr std::string_view M13 = R"sql(
CREATE INDEX tx_type_date ON transactions (type_id, date);
CREATE INDEX gank_kills_system ON gank_kills (system_id);
INSERT INTO table_versions (name) VALUES ('market_history'), ('mining_ledger'), ('mining_ticks'),
  ('mining_checks');
CREATE TRIGGER market_history_insert_version AFTER INSERT ON market_history BEGIN
  UPDATE table_versions SET version = version + 1 WHERE name = 'market_history';
END;
CREATE TRIGGER market_history_update_version AFTER UPDATE ON market_history BEGIN
  UPDATE table_versions SET version = version + 1 WHERE name = 'market_history';
END;
CREATE TRIGGER market_history_delete_version AFTER DELETE ON market_history BEGIN
  UPDATE table_versions SET version = version + 1 WHERE name = 'market_history';
END;
CREATE TRIGGER mining_ledger_insert_version AFTER INSERT ON mining_ledger BEGIN
  UPDATE table_versions SET version = version + 1 WHERE name = 'mining_ledger';
END;
CREATE TRIGGER mining_ledger_update_version AFTER UPDATE ON mining_ledger BEGIN
  UPDATE table_versions SET version = version + 1 WHERE name = 'mining_ledger';
END;
CREATE TRIGGER mining_ledger_delete_version AFTER DELETE ON mining_ledger BEGIN
  UPDATE table_versions SET version = version + 1 WHERE name = 'mining_ledger';
END;
CREATE TRIGGER mining_ticks_insert_version AFTER INSERT ON mining_ticks BEGIN
  UPDATE table_versions SET version = version + 1 WHERE name = 'mining_ticks';
END;
CREATE TRIGGER mining_ticks_update_version AFTER UPDATE ON mining_ticks BEGIN
  UPDATE table_versions SET version = version + 1 WHERE name = 'mining_ticks';
END;
CREATE TRIGGER mining_ticks_delete_version AFTER DELETE ON mining_ticks BEGIN
  UPDATE table_versions SET version = version + 1 WHERE name = 'mining_ticks';
END;
CREATE TRIGGER mining_checks_insert_version AFTER INSERT ON mining_checks BEGIN
  UPDATE table_versions SET version = version + 1 WHERE name = 'mining_checks';
END;
CREATE TRIGGER mining_checks_update_version AFTER UPDATE ON mining_checks BEGIN
  UPDATE table_versions SET version = version + 1 WHERE name = 'mining_checks';
END;
CREATE TRIGGER mining_checks_delete_version AFTER DELETE ON mining_checks BEGIN
  UPDATE table_versions SET version = version + 1 WHERE name = 'mining_checks';
END
)sql";

DbResult<int> read_version(Db& db) {
  auto v = db.query_i64("PRAGMA user_version");
  if (!v) return std::unexpected(v.error());
  std::int64_t n = v->value_or(0);
  return n < 0 ? 0 : (n > 1'000'000 ? 1'000'000 : static_cast<int>(n));
}

// The refusal of a file whose schema is above this build's, or nothing.
DbResult<std::optional<std::string>> newer_schema(Db& db) {
  auto v = db.query_i64("PRAGMA user_version");
  if (!v) return std::unexpected(v.error());
  const std::int64_t n = v->value_or(0);
  if (n <= USER_DB_VERSION) return std::optional<std::string>();
  return std::optional<std::string>(newer_user_db_text(n));
}

void rollback_if_open(Db& db) {
  if (!sqlite3_get_autocommit(db.raw())) (void)db.exec("ROLLBACK");
}

// Runs one migration's statements in order. As soon as its transaction is open the version is
// read again: another program may have migrated the file since this opener looked, and a
// migration must never run twice (rebuilding tables again would set the version back).
// Returns false when the migration was found applied already. *busy tells a failure that came
// from another connection's write (worth another look at the version) from a real one.
DbResult<bool> run_migration(Db& db, int number, std::string_view entry, bool* busy) {
  *busy = false;
  const bool own_transaction = entry.find("BEGIN;") != std::string_view::npos;
  std::string text = own_transaction
                         ? std::string(entry)
                         : fmt::format("BEGIN IMMEDIATE; {}; PRAGMA user_version = {}; COMMIT;", entry, number);
  const char* p = text.c_str();
  const char* end = p + text.size();
  bool checked = false;
  while (p < end) {
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    const int prepare_fault = db_injected_fault(DbOp::prepare);
    int rc = prepare_fault != SQLITE_OK ? prepare_fault
                                        : sqlite3_prepare_v2(db.raw(), p, static_cast<int>(end - p), &st, &tail);
    if (rc != SQLITE_OK) {
      std::string err = prepare_fault != SQLITE_OK ? sqlite3_errstr(prepare_fault) : sqlite3_errmsg(db.raw());
      rollback_if_open(db);
      return std::unexpected(err);
    }
    p = tail;
    if (st == nullptr) continue;  // blanks or an empty statement
    const int step_fault = db_injected_fault(DbOp::step);
    rc = step_fault;
    while (step_fault == SQLITE_OK && (rc = sqlite3_step(st)) == SQLITE_ROW) {
    }
    std::string err = rc == SQLITE_DONE         ? std::string()
                      : step_fault != SQLITE_OK ? std::string(sqlite3_errstr(step_fault))
                                                : std::string(sqlite3_errmsg(db.raw()));
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) {
      // Only a deferred transaction meets this; BEGIN IMMEDIATE waits out the busy timeout.
      *busy = own_transaction && (rc & 0xff) == SQLITE_BUSY;
      rollback_if_open(db);
      return std::unexpected(err);
    }
    if (!checked && !sqlite3_get_autocommit(db.raw())) {
      checked = true;
      auto now = read_version(db);
      if (!now) {
        rollback_if_open(db);
        return std::unexpected(now.error());
      }
      if (*now >= number) {
        rollback_if_open(db);
        return false;
      }
    }
  }
  return true;
}

}  // namespace

const std::vector<std::string_view>& user_db_migrations() {
  static const std::vector<std::string_view> migrations{M1, M2, M3, M4, M5, M6, M7, M8, M9, M10, M11, M12, M13};
  return migrations;
}

fs::path user_db_path() { return config_user_db_path(); }

std::string newer_user_db_text(std::int64_t version) {
  return fmt::format(
      "The user database was written by a newer Varnholt (schema {}; this build knows {}). Install that version "
      "again or restore a backup; the file was left as it is.",
      version, USER_DB_VERSION);
}

std::optional<std::string> newer_user_db(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::nullopt;
  auto db = Db::open(path, DbOpenOptions{.busy_timeout_ms = 30'000, .wal = false, .read_only = true});
  if (!db) return std::nullopt;  // the full open names what is wrong
  auto newer = newer_schema(*db);
  return newer ? *newer : std::nullopt;
}

DbResult<UserDb> open_user_db(const fs::path& path) {
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
  }
  auto db = Db::open(path, DbOpenOptions{.busy_timeout_ms = 30'000, .wal = false, .read_only = false});
  if (!db) return std::unexpected(db.error());
  // A file of a newer build is left as it is: its tables may hold columns this build doesn't
  // know, so nothing of it is changed, not even its journal mode.
  auto newer = newer_schema(*db);
  if (!newer) return std::unexpected(newer.error());
  if (*newer) return std::unexpected(**newer);
  // Switching a new file to WAL needs it to itself; SQLite refuses at once rather than wait
  // when another program is opening the same new file, so try again for a while.
  for (int attempt = 1;; ++attempt) {
    auto wal = db->exec("PRAGMA journal_mode=WAL");
    if (wal) break;
    if ((sqlite3_errcode(db->raw()) & 0xff) != SQLITE_BUSY || attempt >= 200) return std::unexpected(wal.error());
    sleep_for(std::chrono::milliseconds(10));
  }

  std::lock_guard lock(MIGRATION_LOCK);
  auto version = read_version(*db);
  if (!version) return std::unexpected(version.error());
  const auto& migrations = user_db_migrations();
  int busy_retries = 0;
  for (int n = *version + 1; n <= static_cast<int>(migrations.size()); ++n) {
    bool busy = false;
    auto ran = run_migration(*db, n, migrations[static_cast<std::size_t>(n - 1)], &busy);
    if (!ran) {
      // A migration whose own transaction read the file while another program was writing it
      // can't go on (SQLite refuses the stale write at once instead of waiting): wait a little,
      // look at the version again and resume from there, for up to the busy timeout.
      if (!busy || ++busy_retries > 3000) return std::unexpected(ran.error());
      sleep_for(std::chrono::milliseconds(10));
      auto again = read_version(*db);
      if (!again) return std::unexpected(again.error());
      n = *again;
    }
  }
  return std::move(*db);
}

DbResult<void> read_user_db(const fs::path& path, const std::function<DbResult<void>(Db&)>& read) {
  // A full open parses the whole schema and takes the migration lock: pages that read on every
  // view would spend most of their time there, side by side.
  if (Db* kept = thread_read_connection(path)) {
    if (auto version = kept->query_i64("PRAGMA user_version"); version && *version == USER_DB_VERSION) {
      return read(*kept);
    }
  }
  auto db = open_user_db(path);
  if (!db) return std::unexpected(db.error());
  return read(*db);
}

DbResult<std::shared_ptr<const json>> shared_setting(const fs::path& db_path, std::string_view key) {
  // Pages read settings on every request: the thread's own read-only connection answers while
  // the file is there with its settings table, and each thread keeps the values it parsed with
  // the text they came from. A new or unmigrated file is opened (and set up) in full once.
  auto kept = kept_setting_text(db_path, key);
  if (!kept) {
    auto db = open_user_db(db_path);
    if (!db) return std::unexpected(db.error());
    auto value = get_setting(*db, key);
    if (!value) return std::unexpected(value.error());
    return *value ? std::make_shared<const json>(std::move(**value)) : nullptr;
  }
  if (!*kept) return std::shared_ptr<const json>();
  struct Parsed {
    std::shared_ptr<const std::string> text;
    std::shared_ptr<const json> value;
  };
  thread_local std::map<std::string, Parsed, std::less<>> parsed;
  std::string slot = db_path.native();
  slot += '\0';
  slot += key;
  // The same text object while the file is unchanged; an equal text read again after a change
  // keeps its parsed value too.
  if (auto it = parsed.find(slot); it != parsed.end() && (it->second.text == *kept || *it->second.text == **kept)) {
    it->second.text = *kept;
    return it->second.value;
  }
  auto value = parse_json_value(**kept);
  std::shared_ptr<const json> shared = value ? std::make_shared<const json>(std::move(*value)) : nullptr;
  if (parsed.size() >= 64) parsed.clear();  // tests' temporary files; a home has a handful
  parsed[slot] = Parsed{*kept, shared};
  return shared;
}

DbResult<std::optional<json>> get_setting(const fs::path& db_path, std::string_view key) {
  auto value = shared_setting(db_path, key);
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::optional<json>();
  return std::optional<json>(**value);
}

DbResult<std::optional<json>> get_setting(UserDb& db, std::string_view key) {
  auto text = db.query_text("SELECT value FROM settings WHERE key = ?1", key);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::optional<json>();
  auto value = parse_json_value(**text);
  if (!value) return std::optional<json>();
  return std::optional<json>(std::move(*value));
}

DbResult<void> set_setting(const fs::path& db_path, std::string_view key, const json& value) {
  auto text = compact_json(value);
  if (!text) return std::unexpected(text.error());
  auto db = open_user_db(db_path);
  if (!db) return std::unexpected(db.error());
  return db->run("INSERT OR REPLACE INTO settings VALUES (?1, ?2)", key, *text);
}

std::expected<std::string, std::string> compact_json(const json& value) {
  try {
    return value.dump();
  } catch (const std::exception& e) {
    return std::unexpected(domain::json_reader_text(e.what()));
  }
}

}  // namespace kestrin::core
