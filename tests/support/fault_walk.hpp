#pragma once
// A fault walk over one stored operation: each request failing in each way, and each database
// open, prepare, step and commit failing in turn; after every run the stored data is as before
// or whole with the new data, and a run that says it worked left the new data.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/readmodel/readmodel_prices.hpp"
#include "core/cache.hpp"
#include "core/db.hpp"
#include "core/esi/esi.hpp"
#include "core/http.hpp"
#include "core/public_feeds.hpp"
#include "domain/text.hpp"

namespace kestrin::test {

// What one run showed: whether it said it worked, and the text the user sees (a note, a
// status line, the scan's error).
struct WalkOutcome {
  bool ok = false;
  std::string shown;
};

struct FaultWalk {
  // Puts the stored data and the fakes back as they are before the operation.
  std::function<void()> reset;
  // The operation, on this thread, as the user starts it.
  std::function<WalkOutcome()> run;
  // The stored data, one text per part that must be whole on its own (old or new).
  std::function<std::vector<std::string>()> snapshot;
  // The longest a run may take before it counts as hung.
  std::chrono::seconds limit{30};
  // Whether a failed run must show SQLite's own text for a database fault.
  bool shows_db_text = true;
  // How many of the first parts a run that says it worked must leave whole with the new data;
  // the others (cache entries a run may do without) need only be old or new.
  std::size_t claimed_parts = static_cast<std::size_t>(-1);
  // How many of the first parts are a result that a run may give in part when it says what it
  // left out (a skipped source): checked only when the run says it worked.
  std::size_t noted_parts = 0;
  // The operation reads settings and caches through loaders that fall back to their defaults on
  // a failed read, so under a database fault the noted parts may differ unannounced.
  bool db_reads_fall_back = false;
  // The parts show a property of the stored data (nothing lost) rather than the data itself, so
  // the unfaulted run leaves them as they were.
  bool parts_are_properties = false;
};

struct WalkTally {
  int http = 0;  // faulted runs that reached their request
  int db = 0;    // faulted runs that reached their database call
};

struct WalkDbCode {
  int code;
  const char* text;
};
inline const std::vector<WalkDbCode> WALK_DB_CODES{{SQLITE_BUSY, "database is locked"},
                                                   {SQLITE_FULL, "database or disk is full"},
                                                   {SQLITE_IOERR, "disk I/O error"},
                                                   {SQLITE_CORRUPT, "database disk image is malformed"}};
struct WalkHttpFault {
  core::HttpFault fault;
  const char* name;
};
inline const std::vector<WalkHttpFault> WALK_HTTP_FAULTS{{core::HttpFault::refused, "refused"},
                                                         {core::HttpFault::timeout, "time-out"},
                                                         {core::HttpFault::reset, "reset mid-body"},
                                                         {core::HttpFault::truncated, "truncated body"},
                                                         {core::HttpFault::invalid_json, "200 with invalid JSON"}};
inline const std::vector<core::DbOp> WALK_DB_OPS{core::DbOp::open, core::DbOp::prepare, core::DbOp::step,
                                                 core::DbOp::commit};

inline const char* walk_op_name(core::DbOp op) {
  switch (op) {
    case core::DbOp::open: return "open";
    case core::DbOp::prepare: return "prepare";
    case core::DbOp::step: return "step";
    case core::DbOp::commit: return "commit";
  }
  return "?";
}

// The rows the query reads, one line each, for comparing a part of the stored data before and
// after a run (read straight through SQLite, so no armed fault reaches it).
inline std::string stored_rows(const std::filesystem::path& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return "(no database)";
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
  } else {
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const auto* text = sqlite3_column_text(st, i);
        out += text ? reinterpret_cast<const char*>(text) : "NULL";
        out += '|';
      }
      out += '\n';
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// Starts a feature's background scan and waits (up to 30 s) for its slot to go idle; the slot's
// error is what the page shows. Nothing when the scan still runs.
template <class Slot, class Start>
std::optional<std::string> run_slot_scan(Slot& slot, Start start) {
  start();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    {
      std::lock_guard lock(slot.mutex);
      if (!slot.running) return slot.error;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return std::nullopt;
}

// Forgets every answer the scans keep between runs (the ESI answers in memory, the static
// cache's tables), so each run of a walk makes its requests again.
inline void forget_cached_answers(const std::filesystem::path& cache) {
  core::clear_esi_response_cache();
  core::forget_failed_feeds();
  app::forget_fuzzwork_answers();
  if (auto db = core::open_cache_connection(cache)) (void)db->exec("DELETE FROM ttl; DELETE FROM static");
}

// One walk run of a scan kept in a scan slot: failed with the slot's error (no text when it
// still ran at the limit), else worked when the result's notes (`notes_of`) are the unfaulted
// run's, so a scan that did without something has to say so.
template <class Slot, class Start, class NotesOf>
WalkOutcome slot_scan_outcome(Slot& slot, Start start, NotesOf notes_of, const std::vector<std::string>& baseline,
                              std::string_view separator = " ") {
  auto error = run_slot_scan(slot, start);
  if (!error) return WalkOutcome{false, ""};
  std::lock_guard lock(slot.mutex);
  if (!error->empty()) return WalkOutcome{false, *error};
  const std::vector<std::string>& notes = notes_of(*slot.result);
  return WalkOutcome{notes == baseline, domain::join(notes, separator)};
}

// The rows of every key the cache tables hold, one part each, for caches whose entries stand
// on their own.
inline std::vector<std::string> cache_keys(const std::filesystem::path& cache_db) {
  std::vector<std::string> keys;
  const auto listed =
      stored_rows(cache_db, "SELECT 'ttl', key FROM ttl UNION ALL SELECT 'static', key FROM static ORDER BY 1, 2");
  std::size_t at = 0;
  while (at < listed.size()) {
    const auto end = listed.find('\n', at);
    keys.push_back(listed.substr(at, end - at));
    at = end + 1;
  }
  return keys;
}
inline std::vector<std::string> cache_parts(const std::filesystem::path& cache_db,
                                            const std::vector<std::string>& keys) {
  std::vector<std::string> parts;
  for (const auto& line : keys) {
    const auto bar = line.find('|');
    const std::string table = line.substr(0, bar);
    std::string key = line.substr(bar + 1, line.size() - bar - 2);
    std::string quoted;
    for (char c : key) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    parts.push_back(stored_rows(cache_db, "SELECT * FROM " + table + " WHERE key = '" + quoted + "'"));
  }
  return parts;
}

namespace detail {

// Runs `run` on its own thread with the fault armed by `arm` (made there, so a scope ends
// before the answer is read); nothing when it outlived the limit (the thread is left behind).
template <class Arm>
std::optional<std::pair<WalkOutcome, bool>> timed_run(const FaultWalk& w, Arm arm) {
  auto done = std::make_shared<std::promise<std::pair<WalkOutcome, bool>>>();
  auto answer = done->get_future();
  std::thread([&w, arm, done] {
    try {
      auto scope = arm();
      WalkOutcome out = w.run();
      const bool fired = scope->fired();
      scope.reset();  // disarmed before the walk goes on
      done->set_value({std::move(out), fired});
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  }).detach();
  if (answer.wait_for(w.limit) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

inline bool check_run(const FaultWalk& w, const std::vector<std::string>& before, const std::vector<std::string>& after,
                      const std::optional<std::pair<WalkOutcome, bool>>& result, const char* wanted_text,
                      bool db_fault = false) {
  if (!result) {
    ADD_FAILURE() << "the run did not end within " << w.limit.count() << " s";
    return false;
  }
  const auto& [out, fired] = *result;
  const auto now = w.snapshot();
  EXPECT_EQ(now.size(), before.size());
  for (std::size_t i = 0; i < now.size() && i < before.size(); ++i) {
    if (i < w.noted_parts && (!out.ok || (db_fault && w.db_reads_fall_back))) continue;
    EXPECT_TRUE(now[i] == before[i] || now[i] == after[i])
        << "part " << i << " is neither as before nor whole with the new data:\n"
        << now[i] << "\nbefore:\n"
        << before[i] << "\nnew:\n"
        << after[i] << "\nshown: " << out.shown;
    if (out.ok && i < w.claimed_parts) {
      EXPECT_EQ(now[i], after[i]) << "the run said it worked; part " << i << " shown: " << out.shown;
    }
  }
  if (!out.ok) {
    EXPECT_FALSE(out.shown.empty()) << "a failed run shows no text";
    if (wanted_text && *wanted_text) {
      EXPECT_NE(out.shown.find(wanted_text), std::string::npos) << out.shown;
    }
  }
  return fired;
}

}  // namespace detail

// The whole walk: an unfaulted run for the new data, then every request with every HTTP fault
// and every database call of each kind (the codes taken in turn), each from the state `reset`
// makes. N goes up until a run no longer reaches the Nth call.
inline WalkTally walk_faults(const FaultWalk& w) {
  WalkTally tally;
  w.reset();
  const auto before = w.snapshot();
  auto clean = detail::timed_run(w, [] { return std::make_unique<core::DbFaultScope>(core::DbOp::open, 0, 0); });
  if (!clean) {
    ADD_FAILURE() << "the unfaulted run did not end";
    return tally;
  }
  EXPECT_TRUE(clean->first.ok) << clean->first.shown;
  const auto after = w.snapshot();
  if (!w.parts_are_properties) {
    EXPECT_NE(before, after) << "the run stores nothing new: the walk proves nothing";
  }

  for (const auto& [fault, name] : WALK_HTTP_FAULTS) {
    for (int n = 1; n < 1000; ++n) {
      SCOPED_TRACE(fmt::format("request #{} fails: {}", n, name));
      w.reset();
      auto r = detail::timed_run(w, [n, fault] { return std::make_unique<core::HttpFaultScope>(n, fault); });
      if (!r) return tally;
      if (!detail::check_run(w, before, after, r, nullptr)) break;
      ++tally.http;
    }
  }
  for (core::DbOp op : WALK_DB_OPS) {
    for (int n = 1; n < 5000; ++n) {
      const auto& [code, text] = WALK_DB_CODES[static_cast<std::size_t>(n - 1) % WALK_DB_CODES.size()];
      SCOPED_TRACE(fmt::format("{} #{} fails with {}", walk_op_name(op), n, text));
      w.reset();
      auto r = detail::timed_run(w, [op, n, code] { return std::make_unique<core::DbFaultScope>(op, n, code); });
      if (!r) return tally;
      if (!detail::check_run(w, before, after, r, w.shows_db_text ? text : nullptr, true)) break;
      ++tally.db;
    }
  }
  ::testing::Test::RecordProperty("faults_http", tally.http);
  ::testing::Test::RecordProperty("faults_db", tally.db);
  return tally;
}

}  // namespace kestrin::test
