/*
 * Works out which inventions would earn the most per day and keeps them as a ranked list for
 * INVENTION_SCAN. run_invention_scan starts from a snapshot of the last industry scan, so it ends
 * with an error until one has a result. It then reads the candidates from the static database,
 * keeps those whose product trades, and has ScanPriceReads fetch hub prices on two threads that
 * share one mutex. Each candidate left gets an inventor, or its required skill levels when no
 * pilot qualifies, and goes through domain::best_invention. Two seams let a caller replace either
 * the start of the scan or its body.
 */
#include "app/industry/industry_invention.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <exception>
#include <future>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "app/industry/industry.hpp"
#include "app/industry/industry_inputs.hpp"
#include "app/readmodel/industry_settings.hpp"
#include "app/readmodel/readmodel_history.hpp"
#include "app/readmodel/readmodel_prices.hpp"
#include "core/clock.hpp"
#include "core/sde/sde_schema.hpp"

namespace kestrin::app {
namespace {

using IdQty = std::pair<std::int64_t, std::int64_t>;

// The LEFT JOIN keeps a product that has no type_info row; its meta_group then comes back as NULL
// instead of the product vanishing from the result.
constexpr std::string_view PRODUCT_SQL =
    "SELECT a.product_id, a.product_qty, t.meta_group FROM bp_activity a LEFT JOIN type_info t ON t.id = a.product_id "
    "WHERE a.bp_id = ?1 AND a.activity = 'manufacturing'";
constexpr std::string_view RELIC_SQL = "SELECT category_name FROM type_info WHERE id = ?1";
constexpr std::string_view MATERIALS_SQL = "SELECT material_id, qty FROM bp_materials WHERE bp_id = ?1";

// The rows of a prepared statement for one id through on_row (false: stop); false when the
// statement is missing or a step fails.
template <class F>
bool each_row(core::Stmt* st, std::int64_t id, F&& on_row) {
  if (st == nullptr) return false;
  if (!st->bind_all(id)) return false;
  bool ok = true;
  while (true) {
    auto more = st->step();
    if (!more) {
      ok = false;
      break;
    }
    if (!*more || !on_row(st->row())) break;
  }
  // Reached after a finished read, an early stop and a failed step alike, because the same
  // statement is bound again for the next id.
  st->reset();
  return ok;
}

// (id, quantity) rows; empty when the query fails or a row can't be read.
std::vector<IdQty> id_quantities(core::Stmt* st, std::int64_t id) {
  std::vector<IdQty> out;
  // A stop asked for by the callback still counts as success in each_row, so an unreadable row
  // needs its own flag to empty the list.
  bool bad = false;
  const bool ok = each_row(st, id, [&](const core::Row& row) {
    auto a = row.i64(0);
    auto b = row.i64(1);
    if (!a || !b) {
      bad = true;
      return false;
    }
    out.emplace_back(*a, *b);
    return true;
  });
  if (!ok || bad) out.clear();
  return out;
}

// A statement that can't be prepared becomes nullptr, which each_row answers with false, so
// callers need no check of their own.
core::Stmt* prepared(core::UniverseDb& db, std::string_view sql) {
  auto st = db.prepare(sql);
  return st ? *st : nullptr;
}

// The (id, quantity) rows of a table of (bp_id, id, quantity) by blueprint, in table order,
// read in one pass: the invention tables have no index on bp_id, so a lookup per invention
// would read the whole table each time. A row that can't be read empties its blueprint's list,
// a failing read every list.
std::unordered_map<std::int64_t, std::vector<IdQty>> by_blueprint(core::UniverseDb& db, std::string_view sql) {
  std::unordered_map<std::int64_t, std::vector<IdQty>> out;
  std::unordered_set<std::int64_t> bad;
  auto read = db.each(sql, [&](const core::Row& row) {
    auto bp = row.i64(0);
    auto id = row.i64(1);
    auto qty = row.i64(2);
    // Without a blueprint id there is no list to blame, so the row is passed over.
    if (!bp) return;
    if (!id || !qty) {
      bad.insert(*bp);
      return;
    }
    out[*bp].emplace_back(*id, *qty);
  });
  if (!read) out.clear();
  // Done after the whole pass: erasing at the bad row would let a later readable row of the same
  // blueprint start a new, incomplete list.
  for (auto bp : bad) out.erase(bp);
  return out;
}

// Every invention of the static data with its product, relic flag, datacores, skills and
// materials; the per-candidate statements are prepared once.
std::expected<std::vector<InventionCandidate>, std::string> read_candidates(core::UniverseDb& db) {
  struct Activity {
    std::int64_t bp_id, product_bp, runs;
    double probability;
  };
  std::vector<Activity> activities;
  auto read = db.each("SELECT bp_id, product_bp, runs, probability FROM inv_activity",
                      [&](const core::Row& row) -> core::DbResult<void> {
                        auto bp = row.i64(0);
                        auto product = row.i64(1);
                        auto runs = row.i64(2);
                        auto chance = row.f64(3);
                        // Stricter than by_blueprint: one unreadable activity row is returned as
                        // an error rather than skipped, and the caller then sees
                        // INVENTION_NO_DATA, not this text.
                        if (!bp || !product || !runs || !chance) return std::unexpected(std::string("bad row"));
                        activities.push_back({*bp, *product, *runs, *chance});
                        return {};
                      });
  if (!read) return std::unexpected(std::string(INVENTION_NO_DATA));
  const auto datacores = by_blueprint(db, "SELECT bp_id, material_id, qty FROM inv_materials");
  const auto skills = by_blueprint(db, "SELECT bp_id, skill_id, level FROM inv_skills");
  auto of_blueprint = [](const auto& lists, std::int64_t bp) {
    auto found = lists.find(bp);
    return found == lists.end() ? std::vector<IdQty>{} : found->second;
  };

  core::Stmt* product_st = prepared(db, PRODUCT_SQL);
  core::Stmt* relic_st = prepared(db, RELIC_SQL);
  core::Stmt* materials_st = prepared(db, MATERIALS_SQL);

  std::vector<InventionCandidate> out;
  out.reserve(activities.size());
  for (const auto& a : activities) {
    InventionCandidate c;
    c.bp_id = a.bp_id;
    c.base_runs = a.runs;
    c.base_chance = a.probability;
    bool found = false;
    std::optional<std::int64_t> meta_group;
    // Looked up by product_bp, the blueprint that the invention yields, so product_id is the item
    // built from that blueprint and units_per_run is what one run of it makes. The materials
    // further down use the same key, while datacores, skills and the relic check go by bp_id.
    const bool product_ok = each_row(product_st, a.product_bp, [&](const core::Row& row) {
      auto id = row.i64(0);
      auto qty = row.i64(1);
      auto meta = row.opt_i64(2);
      if (id && qty && meta) {
        c.product_id = *id;
        c.units_per_run = *qty;
        meta_group = *meta;
        found = true;
      }
      return false;  // the first row only
    });
    // A candidate whose product can't be read is left out entirely, since nothing later could
    // price it.
    if (!product_ok || !found) continue;
    // An empty meta_group compares unequal to 14, so a product without one becomes "T2".
    c.tier = meta_group == 14 ? "T3" : "T2";
    (void)each_row(relic_st, a.bp_id, [&](const core::Row& row) {
      auto category = row.text(0);
      c.relic = category && *category == "Ancient Relics";
      return false;
    });
    c.datacores = of_blueprint(datacores, a.bp_id);
    c.skills = of_blueprint(skills, a.bp_id);
    c.materials = id_quantities(materials_st, a.product_bp);
    out.push_back(std::move(c));
  }
  return out;
}

// A failed read gives an empty map rather than an error; the scan then finds no decryptors and
// shows type ids in place of product names.
std::unordered_map<std::int64_t, std::string> read_type_names(core::UniverseDb& db) {
  std::unordered_map<std::int64_t, std::string> names;
  auto read = db.each("SELECT id, name FROM type_info", [&](const core::Row& row) {
    auto id = row.i64(0);
    auto name = row.text(1);
    if (id && name) names.insert_or_assign(*id, std::move(*name));
  });
  if (!read) names.clear();
  return names;
}

// An untrained skill counts as level 0, so a missing entry fails a requirement of 1 or more.
std::int32_t level_of(const domain::TrainedSkills& skills, std::int64_t id) {
  auto it = skills.find(id);
  return it == skills.end() ? 0 : it->second;
}

// Limits before narrowing so that a large value can't wrap round: 3000000000 becomes 2147483647,
// not a negative level.
std::int32_t clamp32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

// The function's static gives every caller the same seam, built on first use. A function set here
// is called in place of starting the scan.
core::Seam<std::function<void()>>& invention_start_seam() {
  static core::Seam<std::function<void()>> seam;
  return seam;
}

// A function set here replaces only the scan's body; start_scan and run_scan still go round it.
core::Seam<InventionScanFn>& invention_scan_seam() {
  static core::Seam<InventionScanFn> seam;
  return seam;
}

// Gives the pilot with the highest chance among those who meet every required skill level; a
// candidate that requires no skills accepts every pilot. The chance counts the first two science
// skills and the first encryption skill of the split, and a skill the split lacks keeps Inventor's
// default. A pilot replaces the best so far unless that one ranks above, so on a tie the later
// pilot wins. Empty when nobody qualifies.
std::optional<Inventor> best_inventor(const std::vector<InventionPilot>& pilots, const InventionCandidate& candidate,
                                      const InventionSkills& split) {
  std::optional<Inventor> best;
  double best_chance = 0.0;
  for (std::size_t i = 0; i < pilots.size(); ++i) {
    const auto& skills = pilots[i].skills;
    const bool qualified = std::all_of(candidate.skills.begin(), candidate.skills.end(),
                                       [&](const IdQty& s) { return level_of(skills, s.first) >= s.second; });
    if (!qualified) continue;
    Inventor who{i};
    if (!split.science.empty()) who.science1 = level_of(skills, split.science[0].first);
    if (split.science.size() > 1) who.science2 = level_of(skills, split.science[1].first);
    if (!split.encryption.empty()) who.encryption = level_of(skills, split.encryption[0].first);
    const double chance =
        domain::invention_chance(candidate.base_chance, who.science1, who.science2, who.encryption, 1.0);
    if (!best || !domain::ranks_above(best_chance, chance)) {
      best = who;
      best_chance = chance;
    }
  }
  return best;
}

// Fills the snapshot under the industry scan's mutex, so all of its scan figures belong to one
// result, and the long invention scan can then run without holding that lock. Empty when the
// industry scan has no result.
std::optional<InventionSnapshot> take_invention_snapshot() {
  std::lock_guard lock(INDUSTRY_SCAN.mutex);
  if (!INDUSTRY_SCAN.result) return std::nullopt;
  const IndustryScan& scan = *INDUSTRY_SCAN.result;
  InventionSnapshot snap;
  snap.pilots.reserve(scan.pilots.size());
  for (const auto& p : scan.pilots) snap.pilots.push_back({p.name, p.skills});
  snap.market_hub = scan.market_hub;
  snap.home_system = scan.home_system;
  snap.buy_hub = scan.buy_hub;
  snap.cost_index = scan.cost_index;
  snap.facility_tax = scan.facility_tax;
  snap.sales_fee_rate = scan.sales_fee_rate;
  snap.material_factor = scan.bonus.material;
  snap.cost_factor = scan.bonus.cost;
  // The share comes from the settings at the moment of the snapshot, not from the industry scan's
  // result like the figures above.
  snap.share = load_industry_settings().share;
  return snap;
}

namespace {

// The scan's Fuzzwork reads, two requests at a time on two connections: the inputs at the
// materials hub, the products at the market hub and, when the hubs differ, the inputs the
// materials hub doesn't sell, at the market hub once the first read has ended. Each read makes
// parse_hub_prices's requests (200 ascending ids each) and gives its prices: a failed request
// leaves the read without prices and sends none of its later batches (one of its batches
// already on the way still goes). An exception ends every read and is thrown again.
class ScanPriceReads {
 public:
  ScanPriceReads(const InventionSnapshot& snap, const std::vector<std::int64_t>& inputs,
                 const std::vector<std::int64_t>& products)
      : snap_(snap), inputs_(inputs) {
    reads_[INPUTS] = Read(snap.buy_hub, inputs);
    reads_[PRODUCTS] = Read(snap.market_hub.station_id, products);
    // With no inputs the read has ended before any request, so no answer would ever trigger
    // start_missing; without this call missing_started_ would stay false and both workers would
    // wait for ever.
    if (reads_[INPUTS].ended()) start_missing();
  }

  // Input prices, product prices.
  // What happened to a read that went unanswered that nothing stands in for: the products', the
  // market hub's, or the materials hub's when that is the market hub (else the market hub is
  // asked for every input it left unpriced).
  std::expected<std::pair<HubPrices, HubPrices>, std::string> run() {
    auto other = std::async(std::launch::async, [this] { work(); });
    work();
    // Both workers must be finished before the reads and error_ are looked at below, as that
    // happens without the lock.
    other.get();
    if (error_) std::rethrow_exception(error_);
    const bool inputs_stood_in = snap_.market_hub.station_id != snap_.buy_hub;
    // This order decides whose cause is reported when several reads failed: the inputs' first,
    // then the missing ones', then the products'.
    for (int which : {INPUTS, MISSING, PRODUCTS}) {
      if (reads_[which].failed && (which != INPUTS || !inputs_stood_in)) return std::unexpected(reads_[which].why);
    }
    HubPrices input_prices = std::move(reads_[INPUTS].prices);
    for (const auto& [id, price] : reads_[MISSING].prices) input_prices.emplace(id, price);
    return std::pair{std::move(input_prices), std::move(reads_[PRODUCTS].prices)};
  }

 private:
  // The order is also the priority in which take_batches hands out work. READS is the number of
  // reads and must stay last.
  enum { INPUTS, PRODUCTS, MISSING, READS };

  // One station's price request, cut into batches. next counts batches sent and answered those
  // that came back, so next - answered are on the way, and answered <= next <= total holds
  // throughout.
  struct Read {
    std::int64_t station = 0;
    // Must stay declared before total and batches: members are initialised in declaration order,
    // and total is computed from the ids already moved in here. With 450 ids and batches of 200 it
    // is (450 + 199) / 200 = 3.
    std::vector<std::int64_t> ids;
    std::size_t total = 0;  // batches
    std::vector<AggregateMap> batches;
    std::size_t next = 0;
    std::size_t answered = 0;
    bool failed = false;
    std::string why;   // the first failed request's cause
    HubPrices prices;  // once ended

    Read() = default;
    Read(std::int64_t station_id, std::vector<std::int64_t> type_ids)
        : station(station_id),
          ids(std::move(type_ids)),
          total((ids.size() + FUZZWORK_BATCH - 1) / FUZZWORK_BATCH),
          batches(total) {}
    bool has_next() const { return !failed && next < total; }
    // A failed read has ended only when its batches on the way are back: with 3 sent, 2 answered
    // and one of those failed, it still waits for the third.
    bool ended() const { return next == answered && (failed || answered == total); }
    // The batches' records in order, a later one of an id replacing an earlier one.
    void finish() {
      if (failed) return;
      AggregateMap all;
      for (auto& batch : batches) {
        for (auto& [id, record] : batch) all[id] = std::move(record);
      }
      batches.clear();
      prices = hub_prices_from(all);
    }
  };

  // Keeps the first exception for run to throw again. Unwinding has released take_batches's lock
  // by the time the handler locks the mutex, and the notification lets the other worker see the
  // error instead of waiting on.
  void work() {
    try {
      take_batches();
    } catch (...) {
      std::lock_guard lock(mutex_);
      if (!error_) error_ = std::current_exception();
      ready_.notify_all();
    }
  }

  void take_batches() {
    std::unique_lock lock(mutex_);
    while (true) {
      int which = INPUTS;
      while (!error_ && which < READS && !reads_[which].has_next()) ++which;
      if (error_ || which == READS) {
        // Having nothing to send is not the end: the answer to the last input batch may still add
        // the missing ids as new batches, so a worker leaves only when done says so.
        if (done()) return;
        ready_.wait(lock);
        continue;
      }
      // The reference stays good while the lock is released: reads_ is a fixed array, and
      // start_missing replaces only MISSING, before any of its batches has been handed out.
      Read& read = reads_[which];
      const std::size_t batch = read.next;
      // The last batch may be short: of 450 ids, batch 2 starts at 400 and takes the remaining 50.
      const std::size_t at = batch * FUZZWORK_BATCH;
      const auto first = read.ids.begin() + static_cast<std::ptrdiff_t>(at);
      const std::vector<std::int64_t> ids(
          first, first + static_cast<std::ptrdiff_t>(std::min(FUZZWORK_BATCH, read.ids.size() - at)));
      const std::int64_t station = read.station;
      // Counted under the lock, so the other worker takes the following batch, and only after the
      // ids are copied: if the copy throws, no request is left counted that can never be answered.
      ++read.next;
      // Released for the request itself, otherwise the two workers would take turns instead of
      // having two requests on the way.
      lock.unlock();
      std::expected<AggregateMap, std::string> answer = std::unexpected(std::string());
      std::exception_ptr error;
      try {
        answer = fetch_fuzzwork_aggregates(station, ids);
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      // Counted for failures and exceptions too; done compares this with next and would otherwise
      // never become true.
      ++read.answered;
      if (error && !error_) error_ = error;
      if (answer) {
        // Stored by batch number, not by arrival, because the two workers' answers can come back
        // in either order.
        read.batches[batch] = std::move(*answer);
      } else if (!error) {
        if (!read.failed) read.why = std::move(answer.error());
        read.failed = true;
      }
      // Holds once per read, since no batch is sent after it. finish must come first:
      // start_missing picks the ids by looking at the input prices it fills in.
      if (!error_ && read.ended()) {
        read.finish();
        if (which == INPUTS) start_missing();
      }
      ready_.notify_all();
    }
  }

  // With the lock held, once the input read has ended.
  void start_missing() {
    // Set even when the hubs are the same, because done requires it; MISSING then stays an empty
    // read, which counts as ended.
    missing_started_ = true;
    if (snap_.market_hub.station_id == snap_.buy_hub) return;
    // A failed input read has no prices, so every input is asked for again at the market hub. The
    // order of inputs_ is kept.
    std::vector<std::int64_t> missing;
    for (auto id : inputs_)
      if (!reads_[INPUTS].prices.contains(id)) missing.push_back(id);
    reads_[MISSING] = Read(snap_.market_hub.station_id, std::move(missing));
  }

  // Every read ended, or (after an exception) no request on the way.
  bool done() const {
    if (error_) {
      for (const auto& r : reads_)
        if (r.next != r.answered) return false;
      return true;
    }
    // An untouched MISSING looks ended, so the flag tells it apart from one that has really been
    // decided.
    if (!missing_started_) return false;
    for (const auto& r : reads_)
      if (!r.ended()) return false;
    return true;
  }

  const InventionSnapshot& snap_;
  const std::vector<std::int64_t>& inputs_;
  // Guards reads_, missing_started_ and error_ while the workers run; the constructor and the end
  // of run touch them with no worker active.
  std::mutex mutex_;
  std::condition_variable ready_;
  std::array<Read, READS> reads_;
  bool missing_started_ = false;
  std::exception_ptr error_;
};

std::expected<std::pair<HubPrices, HubPrices>, std::string> read_scan_prices(
    const InventionSnapshot& snap, const std::vector<std::int64_t>& inputs, const std::vector<std::int64_t>& products) {
  return ScanPriceReads(snap, inputs, products).run();
}

}  // namespace

std::expected<InventionScan, std::string> run_invention_scan() {
  const auto snapshot = take_invention_snapshot();
  if (!snapshot) return std::unexpected(std::string(INVENTION_NEEDS_INDUSTRY));
  const InventionSnapshot& snap = *snapshot;

  // Read only: a missing file is an error here, never a new empty database.
  core::DbOpenOptions options;
  options.busy_timeout_ms = 5000;
  options.wal = false;
  options.read_only = true;
  auto opened = core::Db::open(core::universe_db_path(), options);
  if (!opened) return std::unexpected(opened.error());
  // Refers into opened, which therefore has to outlive every use of the database and its
  // statements.
  core::UniverseDb& db = *opened;

  // The cached histories are read and parsed while the static data is read.
  auto histories = std::async(std::launch::async, [hub = snap.market_hub] { return cached_history_averages(hub); });
  auto candidates_read = read_candidates(db);
  // Leaving here still waits for the histories, as the future of std::async joins its task when
  // destroyed.
  if (!candidates_read) return std::unexpected(candidates_read.error());
  const auto& candidates = *candidates_read;
  const auto names = read_type_names(db);

  std::unordered_map<std::int64_t, domain::HistoryAverage> history;
  for (const auto& h : histories.get()) history.insert_or_assign(h.type_id, h);

  InventionScan scan;
  // Points into candidates, which must stay unchanged for the rest of the scan.
  std::vector<const InventionCandidate*> traded;
  for (const auto& c : candidates) {
    auto h = history.find(c.product_id);
    // A product without history, or averaging less than one unit a day, is dropped before any
    // price is requested for it.
    if (h != history.end() && h->second.avg_volume >= 1.0) traded.push_back(&c);
  }
  scan.traded = static_cast<std::int64_t>(traded.size());

  // Decryptor type ids by name, the lowest id of a name.
  std::array<std::optional<std::int64_t>, domain::DECRYPTORS.size()> decryptor_ids;
  // The map's order is unspecified, so keeping the lowest id makes the choice the same on every
  // run.
  for (const auto& [id, name] : names) {
    for (std::size_t i = 0; i < domain::DECRYPTORS.size(); ++i) {
      if (name == domain::DECRYPTORS[i].name && (!decryptor_ids[i] || id < *decryptor_ids[i])) decryptor_ids[i] = id;
    }
  }

  // Everything an invention may consume: the materials of the product's blueprint, datacores,
  // decryptors and, for relics, the relic itself under bp_id. Sorted and without duplicates, so an
  // input shared by many candidates is requested once.
  std::vector<std::int64_t> ids;
  for (const auto* c : traded) {
    for (const auto& m : c->materials) ids.push_back(m.first);
    for (const auto& d : c->datacores) ids.push_back(d.first);
  }
  for (const auto& id : decryptor_ids)
    if (id) ids.push_back(*id);
  for (const auto* c : traded)
    if (c->relic) ids.push_back(c->bp_id);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

  std::vector<std::int64_t> product_ids;
  for (const auto* c : traded) product_ids.push_back(c->product_id);
  std::sort(product_ids.begin(), product_ids.end());
  product_ids.erase(std::unique(product_ids.begin(), product_ids.end()), product_ids.end());

  // A hub that doesn't answer ends the scan: without its prices every invention would look
  // unsellable or free, and the list would come out empty or wrong as if all were well.
  auto read = read_scan_prices(snap, ids, product_ids);
  if (!read) return std::unexpected(hub_prices_failure_text(read.error()));
  auto& [prices, product_prices] = *read;

  std::vector<std::pair<std::string, double>> decryptor_prices;
  for (std::size_t i = 0; i < domain::DECRYPTORS.size(); ++i) {
    if (!decryptor_ids[i]) continue;
    auto p = prices.find(*decryptor_ids[i]);
    decryptor_prices.emplace_back(std::string(domain::DECRYPTORS[i].name), p == prices.end() ? 0.0 : p->second);
  }

  const auto adjusted =
      adjusted_prices_of(cached_esi_json(ADJUSTED_PRICES_KEY, INDUSTRY_ESI_TTL_SECS, "/markets/prices"));
  // When no invention index can be had for the home system, the snapshot's cost_index stands in,
  // the same figure used below as the manufacturing index.
  const double inv_index = cost_index_of(cached_esi_json(COST_INDICES_KEY, INDUSTRY_ESI_TTL_SECS, "/industry/systems"),
                                         snap.home_system, "invention")
                               .value_or(snap.cost_index);

  // The views point into names, which must outlive them unchanged.
  auto name_of = [&](std::int64_t id) -> std::optional<std::string_view> {
    auto it = names.find(id);
    if (it == names.end()) return std::nullopt;
    return std::string_view(it->second);
  };
  // Stops at the first input without a price and leaves out partly filled, so on false the caller
  // has to drop the whole candidate.
  auto priced = [&](const std::vector<IdQty>& list, std::vector<domain::PricedQuantity>& out) {
    for (const auto& [id, qty] : list) {
      auto p = prices.find(id);
      if (p == prices.end()) return false;
      out.emplace_back(qty, p->second);
    }
    return true;
  };

  for (const auto* c : traded) {
    // Can't throw: a candidate is in traded only if its product was found in history.
    const auto& h = history.at(c->product_id);
    auto product_price = product_prices.find(c->product_id);
    if (product_price == product_prices.end()) {
      ++scan.no_seller;
      continue;
    }
    std::vector<IdQty> input_list = c->datacores;
    if (c->relic) input_list.emplace_back(c->bp_id, 1);
    domain::InventionInput input;
    if (!priced(input_list, input.inputs) || !priced(c->materials, input.materials)) {
      ++scan.no_seller;
      continue;
    }

    // Skills are told apart by name and keep their table order; one whose name is unknown counts
    // as science.
    InventionSkills split;
    for (const auto& s : c->skills) {
      auto name = name_of(s.first);
      if (name && name->find("Encryption Methods") != std::string_view::npos) {
        split.encryption.push_back(s);
      } else {
        split.science.push_back(s);
      }
    }

    InventionRow row;
    if (auto who = best_inventor(snap.pilots, *c, split)) {
      row.inventor = snap.pilots[who->pilot].name;
      input.science1 = who->science1;
      input.science2 = who->science2;
      input.encryption = who->encryption;
    } else {
      // The candidate is still calculated, at the levels it requires, so the row can show what
      // training would bring. train lists only skills that no pilot has high enough: with level 4
      // required and pilots at 3 and 2 it is listed. If two pilots each lack a different skill,
      // train stays empty although neither qualifies.
      ++scan.no_inventor;
      for (const auto& [skill, level] : c->skills) {
        std::int32_t highest = 0;
        for (const auto& p : snap.pilots) highest = std::max(highest, level_of(p.skills, skill));
        if (highest < level) row.train.push_back(fmt::format("{} {}", name_of(skill).value_or(""), level));
      }
      if (!split.science.empty()) input.science1 = clamp32(split.science[0].second);
      if (split.science.size() > 1) input.science2 = clamp32(split.science[1].second);
      if (!split.encryption.empty()) input.encryption = clamp32(split.encryption[0].second);
    }

    // Sum of quantity times adjusted price, with 0 for a type that has none: 10 at 5.0 and 2 at
    // 100.0 give 250.
    double item_value = 0.0;
    for (const auto& [id, qty] : c->materials) {
      auto a = adjusted.find(id);
      item_value += static_cast<double>(qty) * (a == adjusted.end() ? 0.0 : a->second);
    }
    // The more cautious of the lowest sell and the average price: a sell of 120 against an average
    // of 100 counts as 100. An average of 0 is no price and is ignored.
    const double sale = h.avg_price > 0.0 ? std::min(product_price->second, h.avg_price) : product_price->second;

    input.base_chance = c->base_chance;
    input.base_runs = c->base_runs;
    input.units_per_run = c->units_per_run;
    input.item_value = item_value;
    input.invention_index = inv_index;
    input.material_factor = snap.material_factor;
    input.cost_factor = snap.cost_factor;
    input.facility_tax = snap.facility_tax;
    input.manufacturing_index = snap.cost_index;
    // What is left after sales fees: at a rate of 0.08, a sale of 100 leaves 92.
    input.net_price = (1.0 - snap.sales_fee_rate) * sale;

    auto outcome = domain::best_invention(input, decryptor_prices);
    if (!outcome) continue;
    if (outcome->profit <= 0.0) {
      // A losing candidate with skills to train is not counted here, as it is already in
      // no_inventor.
      if (row.train.empty()) ++scan.lose_money;
      continue;
    }
    auto product_name = name_of(c->product_id);
    row.product_name = product_name ? std::string(*product_name) : std::to_string(c->product_id);
    row.tier = c->tier;
    row.daily_volume = h.avg_volume;
    // Assumes the pilot gets the set share of the daily volume: 1000 profit per unit, 50 units a
    // day and a share of 0.1 give 5000.
    row.isk_per_day = outcome->profit_per_unit * h.avg_volume * snap.share;
    row.sell_price = sale;
    row.outcome = std::move(*outcome);
    scan.rows.push_back(std::move(row));
  }

  // Stable, so rows that earn the same keep the order in which the static data gave them.
  std::stable_sort(scan.rows.begin(), scan.rows.end(), [](const InventionRow& a, const InventionRow& b) {
    return domain::ranks_above(a.isk_per_day, b.isk_per_day);
  });
  scan.scanned_at = core::now_unix_secs();
  scan.hub_name = std::string(snap.market_hub.name);
  scan.materials_hub_name = std::string(domain::hub_by_station(snap.buy_hub).name);
  return scan;
}

namespace {

std::expected<InventionScan, std::string> invention_scan_body() {
  if (auto fake = invention_scan_seam().get()) return fake();
  return run_invention_scan();
}

}  // namespace

// Runs the same body as start_invention_scan, but through run_scan directly and without looking at
// the start seam.
void invention_scan_thread() {
  auto worker = invention_scan_body;
  run_scan(INVENTION_SCAN, worker);
}

void start_invention_scan() {
  if (auto watch = invention_start_seam().get()) {
    watch();
    return;
  }
  // start_scan clears running and sets the error when no thread can be made.
  (void)start_scan(INVENTION_SCAN, std::string(), invention_scan_body);
}

}  // namespace kestrin::app
