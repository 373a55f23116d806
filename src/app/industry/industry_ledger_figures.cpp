#include "app/industry/industry_ledger_figures.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/user_db.hpp"
#include "core/user_db_state.hpp"

namespace kestrin::app {
namespace {

using domain::LedgerEntry;

// Finished manufacturing in the order the matching takes it (ties by job id), and the sales in
// theirs (ties by pilot and transaction id): the order of the wallet's date index.
constexpr std::string_view JOBS_SQL =
    "SELECT job_id, product_type_id, end_date, units, cost + material_cost FROM industry_jobs WHERE activity = 1 AND "
    "status IN ('delivered', 'ready') AND product_type_id IS NOT NULL ORDER BY end_date, job_id";
constexpr std::string_view SALES_SQL =
    "SELECT character_id, transaction_id, type_id, date, quantity, unit_price FROM transactions WHERE is_buy = 0 "
    "ORDER BY date, character_id, transaction_id";
// Rows are only ever added to the wallet (INSERT OR IGNORE): those after the last row read are
// what was stored since, each one step of the table's version.
constexpr std::string_view ADDED_SQL =
    "SELECT rowid, character_id, transaction_id, type_id, date, quantity, unit_price, is_buy FROM transactions WHERE "
    "rowid > ?1";
constexpr std::string_view LAST_ROWID_SQL = "SELECT COALESCE(MAX(rowid), 0) FROM transactions";
constexpr std::string_view JOB_FEES_SQL = "SELECT COALESCE(SUM(cost), 0) FROM industry_jobs";
constexpr std::string_view ANY_JOB_SQL = "SELECT EXISTS (SELECT 1 FROM industry_jobs)";
constexpr std::string_view ANY_WALLET_SQL =
    "SELECT EXISTS (SELECT 1 FROM transactions) OR EXISTS (SELECT 1 FROM networth)";
constexpr std::string_view VERSION_SQL = "SELECT version FROM table_versions WHERE name = ?1";

// The tables the figures come from, in the order of their versions.
const std::vector<std::string>& ledger_tables() {
  static const std::vector<std::string> tables{"transactions", "industry_jobs", "networth"};
  return tables;
}
constexpr std::size_t TX = 0, JOBS = 1, NETWORTH = 2;

struct Job {
  std::int64_t job_id = 0;
  LedgerEntry entry;
  bool operator==(const Job& o) const {
    return job_id == o.job_id && entry.date == o.entry.date && entry.type_id == o.entry.type_id &&
           entry.quantity == o.entry.quantity && entry.amount == o.entry.amount;
  }
};

// Where a sale or a job stands in the matching's order.
struct SaleKey {
  std::string date;
  std::int64_t character_id = 0;
  std::int64_t transaction_id = 0;
  auto operator<=>(const SaleKey&) const = default;
};
using JobKey = std::pair<std::string, std::int64_t>;  // end date, job id

struct Sale {
  SaleKey key;
  LedgerEntry entry;
};

// What the figures were read from and how far, with the matching to carry on.
struct Kept {
  std::uint64_t connection = 0;
  std::int64_t schema_version = 0;
  std::vector<std::int64_t> versions;  // of ledger_tables(), as read with everything else
  std::vector<std::int64_t> own;       // sorted
  double fee_rate = 0.0;
  std::int64_t last_rowid = 0;
  std::vector<Job> jobs;
  std::unordered_map<std::int64_t, JobKey> last_job;    // per product
  std::unordered_map<std::int64_t, SaleKey> last_sale;  // per product
  domain::LedgerBook book;
  LedgerFiguresPtr figures;
};

std::atomic<std::uint64_t> WHOLE_READS{0};
std::atomic<std::uint64_t> ADDED_READS{0};
std::atomic<std::uint64_t> GENERATION{0};

// A sale or job row's columns from `first` on (type, date, quantity, amount); nothing when one
// can't be read as its type.
std::optional<LedgerEntry> read_entry(const core::Row& row, int first) {
  auto type_id = row.i64(first);
  auto date = row.text(first + 1);
  auto quantity = row.i64(first + 2);
  auto amount = row.f64(first + 3);
  if (!type_id || !date || !quantity || !amount) return std::nullopt;
  return LedgerEntry{std::move(*date), *type_id, *quantity, *amount};
}

bool flag(core::Db& db, std::string_view sql) {
  auto found = db.query_i64(sql);
  return found && *found && **found != 0;
}

std::vector<Job> read_jobs(core::Db& db) {
  std::vector<Job> jobs;
  (void)db.each(JOBS_SQL, [&](const core::Row& row) {
    auto id = row.i64(0);
    auto entry = read_entry(row, 1);
    if (id && entry) jobs.push_back({*id, std::move(*entry)});
  });
  return jobs;
}

// The job fees and whether any job was archived.
void read_job_totals(core::Db& db, LedgerFigures& f) {
  f.job_fees = 0.0;
  (void)db.each(JOB_FEES_SQL, [&](const core::Row& row) {
    if (auto v = row.f64(0)) f.job_fees = *v;
  });
  f.any_job = flag(db, ANY_JOB_SQL);
}

std::optional<std::vector<std::int64_t>> read_versions(core::Db& db) {
  std::vector<std::int64_t> versions;
  for (const auto& table : ledger_tables()) {
    auto v = db.query_i64(VERSION_SQL, table);
    if (!v || !*v) return std::nullopt;
    versions.push_back(**v);
  }
  return versions;
}

void add_job(Kept& k, const Job& job) {
  k.book.add_job(job.entry);
  k.last_job[job.entry.type_id] = {job.entry.date, job.job_id};
}

// Everything read anew.
void read_whole(Kept& k, core::Db& db) {
  ++WHOLE_READS;
  k.book = domain::LedgerBook(k.fee_rate);
  k.last_job.clear();
  k.last_sale.clear();
  k.jobs = read_jobs(db);
  for (const auto& job : k.jobs) add_job(k, job);
  k.last_rowid = db.query_i64(LAST_ROWID_SQL).value_or(std::nullopt).value_or(0);
  (void)db.each(SALES_SQL, [&](const core::Row& row) {
    auto character = row.i64(0);
    auto type_id = row.i64(2);
    if (!character || !type_id || !k.book.has_product(*type_id)) return;
    if (!std::binary_search(k.own.begin(), k.own.end(), *character)) return;
    auto transaction = row.i64(1);
    auto entry = read_entry(row, 2);
    if (!transaction || !entry) return;
    k.last_sale[*type_id] = SaleKey{entry->date, *character, *transaction};
    k.book.add_sale(*entry);
  });
}

// The jobs now carried on from those kept: false when they can't be (a kept job changed or
// left, or a new one is of a new product, comes before another of its product or could have
// been matched by a sale already taken). *carried_any: whether a job was added.
bool carry_jobs(Kept& k, std::vector<Job> now, bool* carried_any) {
  if (now == k.jobs) return true;
  std::unordered_map<std::int64_t, const Job*> before;
  for (const auto& job : k.jobs) before.emplace(job.job_id, &job);
  std::size_t kept = 0;
  std::vector<const Job*> added;
  for (const auto& job : now) {
    auto it = before.find(job.job_id);
    if (it == before.end()) {
      added.push_back(&job);
    } else if (*it->second == job) {
      ++kept;
    } else {
      return false;
    }
  }
  if (kept != k.jobs.size()) return false;
  // The new ones come in their order (end date, job id): each after the kept ones of its
  // product is after all of them.
  for (const Job* job : added) {
    const std::int64_t type = job->entry.type_id;
    // A new product's earlier sales were never kept.
    if (!k.book.has_product(type)) return false;
    if (auto last = k.last_job.find(type);
        last != k.last_job.end() && JobKey{job->entry.date, job->job_id} <= last->second) {
      return false;
    }
    if (!k.book.takes_job_after(job->entry)) return false;
  }
  for (const Job* job : added) add_job(k, *job);
  k.jobs = std::move(now);
  *carried_any = !added.empty();
  return true;
}

// The sales stored since carried on: false when more than new rows changed the wallet (the
// version moved by more), or a new sale comes before another of its product. *carried_any:
// whether a sale of a product was added.
bool carry_sales(Kept& k, core::Db& db, std::int64_t steps, bool* carried_any) {
  std::int64_t rows = 0;
  std::int64_t last = k.last_rowid;
  std::vector<Sale> added;
  auto read = db.each(
      ADDED_SQL,
      [&](const core::Row& row) {
        ++rows;
        if (auto rowid = row.i64(0)) last = std::max(last, *rowid);
        auto is_buy = row.i64(7);
        auto character = row.i64(1);
        auto type_id = row.i64(3);
        if (!is_buy || *is_buy != 0 || !character || !type_id || !k.book.has_product(*type_id)) return;
        if (!std::binary_search(k.own.begin(), k.own.end(), *character)) return;
        auto transaction = row.i64(2);
        auto entry = read_entry(row, 3);
        if (!transaction || !entry) return;
        added.push_back({SaleKey{entry->date, *character, *transaction}, std::move(*entry)});
      },
      k.last_rowid);
  if (!read || rows != steps) return false;
  std::sort(added.begin(), added.end(), [](const Sale& a, const Sale& b) { return a.key < b.key; });
  for (const auto& sale : added) {
    auto before = k.last_sale.find(sale.entry.type_id);
    if (before != k.last_sale.end() && !(before->second < sale.key)) return false;
  }
  for (auto& sale : added) {
    k.book.add_sale(sale.entry);
    k.last_sale[sale.entry.type_id] = std::move(sale.key);
  }
  k.last_rowid = last;
  *carried_any = !added.empty();
  return true;
}

// `next` (a copy of what was kept, or nothing) brought to what the database holds now, in one
// read transaction so that the versions read are those of the rows read.
core::DbResult<void> bring_up_to_date(std::optional<Kept>& next, core::Db& db, const core::UserDbState& state,
                                      std::vector<std::int64_t> own, double fee_rate) {
  if (auto begun = db.exec("BEGIN"); !begun) return begun;
  struct EndRead {
    core::Db& db;
    ~EndRead() { (void)db.exec("COMMIT"); }
  } end_read{db};
  auto versions = read_versions(db);
  if (!versions) return std::unexpected(std::string("The ledger's table versions can't be read."));
  const bool same_file = next && next->connection == state.connection && next->schema_version == state.schema_version;
  const bool jobs_changed = !next || next->versions[JOBS] != (*versions)[JOBS];
  const bool wallet_changed =
      !next || next->versions[TX] != (*versions)[TX] || next->versions[NETWORTH] != (*versions)[NETWORTH];
  bool new_jobs = false, new_sales = false;
  const bool carried = same_file && next->own == own && next->fee_rate == fee_rate &&
                       (!jobs_changed || carry_jobs(*next, read_jobs(db), &new_jobs)) &&
                       (next->versions[TX] == (*versions)[TX] ||
                        carry_sales(*next, db, (*versions)[TX] - next->versions[TX], &new_sales));
  LedgerFigures figures;
  if (carried) {
    ++ADDED_READS;
    figures = *next->figures;
  } else {
    next.emplace();
    next->own = std::move(own);
    next->fee_rate = fee_rate;
    read_whole(*next, db);
  }
  next->connection = state.connection;
  next->schema_version = state.schema_version;
  next->versions = std::move(*versions);
  if (!carried || jobs_changed) read_job_totals(db, figures);
  if (!carried || wallet_changed) figures.any_wallet = flag(db, ANY_WALLET_SQL);
  // Rows stored that change nothing here (purchases, other types, fees of research) leave the
  // figures as they were, and the rows drawn from them.
  if (carried && !new_jobs && !new_sales) {
    const LedgerFigures& was = *next->figures;
    if (figures.job_fees == was.job_fees && figures.any_job == was.any_job && figures.any_wallet == was.any_wallet) {
      return {};
    }
  }
  figures.rows = next->book.rows();
  figures.generation = ++GENERATION;
  next->figures = std::make_shared<const LedgerFigures>(std::move(figures));
  return {};
}

// The figures read whole on any connection, kept nowhere (a file not set up yet).
std::expected<LedgerFiguresPtr, std::string> read_unkept(const std::filesystem::path& user_db,
                                                         std::vector<std::int64_t> own, double fee_rate) {
  auto db = core::open_user_db(user_db);
  if (!db) return std::unexpected(db.error());
  Kept k;
  k.own = std::move(own);
  k.fee_rate = fee_rate;
  read_whole(k, *db);
  LedgerFigures figures;
  read_job_totals(*db, figures);
  figures.any_wallet = flag(*db, ANY_WALLET_SQL);
  figures.rows = k.book.rows();
  figures.generation = ++GENERATION;
  return std::make_shared<const LedgerFigures>(std::move(figures));
}

struct KeptLedger {
  std::mutex mutex;
  std::condition_variable done;
  bool updating = false;
  std::string path;
  std::shared_ptr<const Kept> kept;
};

KeptLedger& kept_ledger() {
  static KeptLedger kept;
  return kept;
}

bool answers(const Kept& k, const std::string& path, const std::string& kept_path, const core::UserDbState& now,
             const std::vector<std::int64_t>& own, double fee_rate) {
  return path == kept_path && k.connection == now.connection && k.schema_version == now.schema_version &&
         k.versions == now.versions && k.own == own && k.fee_rate == fee_rate;
}

}  // namespace

std::expected<LedgerFiguresPtr, std::string> ledger_figures(const std::filesystem::path& user_db,
                                                            std::vector<std::int64_t> own, double fee_rate) {
  std::sort(own.begin(), own.end());
  own.erase(std::unique(own.begin(), own.end()), own.end());
  const std::string path = user_db.native();
  KeptLedger& ledger = kept_ledger();
  std::optional<core::UserDbState> now;
  std::optional<Kept> next;
  while (true) {
    now = core::read_table_state(user_db, ledger_tables());
    if (!now) return read_unkept(user_db, std::move(own), fee_rate);
    std::unique_lock lock(ledger.mutex);
    if (ledger.updating) {
      // What it brings may be what this caller needs: look again once it is done.
      ledger.done.wait(lock, [&] { return !ledger.updating; });
      continue;
    }
    if (ledger.kept && answers(*ledger.kept, path, ledger.path, *now, own, fee_rate)) return ledger.kept->figures;
    if (ledger.kept && ledger.path == path) next = *ledger.kept;
    ledger.updating = true;
    break;
  }
  auto finish = [&](std::shared_ptr<const Kept> kept) {
    {
      std::lock_guard lock(ledger.mutex);
      if (kept) {
        ledger.kept = std::move(kept);
        ledger.path = path;
      }
      ledger.updating = false;
    }
    ledger.done.notify_all();
  };
  try {
    auto read =
        core::read_user_db(user_db, [&](core::Db& db) { return bring_up_to_date(next, db, *now, own, fee_rate); });
    if (!read) {
      finish(nullptr);
      return std::unexpected(read.error());
    }
  } catch (...) {
    finish(nullptr);
    throw;
  }
  auto kept = std::make_shared<const Kept>(std::move(*next));
  LedgerFiguresPtr figures = kept->figures;
  finish(std::move(kept));
  return figures;
}

LedgerReads ledger_reads() { return {WHOLE_READS.load(), ADDED_READS.load()}; }

}  // namespace kestrin::app
