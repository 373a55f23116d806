/*
 * Fills the stores with synthetic history of a chosen size. The wallet side writes trades,
 * journal, net worth and jobs into a user database and leaves it alone when the row count already
 * fits. The gank side writes kills to the process's user database, then the matching names to the
 * static cache and affiliations to memory. Both derive identities from small indexes, so
 * separately written tables refer to the same pilots.
 */
#include "support/history_home.hpp"

#include <algorithm>
#include <mutex>
#include <random>
#include <stdexcept>

#include "app/gankers/gank_affiliations.hpp"
#include "core/cache.hpp"
#include "core/clock.hpp"
#include "core/user_db.hpp"
#include "domain/dates.hpp"
#include "domain/gank_state.hpp"

namespace kestrin::test {

namespace {

// Day 0 is the oldest and `shape.days - 1` is today: with 30 days, day 0 shifts by -29 and day 29
// by 0. `second` counts within the day, and only the time part of its stamp is kept.
std::string stamp(const WalletShape& shape, int day, int second) {
  return domain::shift_date(shape.today, day - shape.days + 1) + "T" + domain::utc_stamp(second).substr(11);
}

void write_wallet_archive(core::Db& db, const WalletShape& shape) {
  // The fixed seed repeats the same draws for the same shape; adding or moving an rng() call
  // changes the rows that follow it.
  std::mt19937_64 rng(7);
  auto tx = core::Transaction::begin(db);
  if (!tx) throw std::runtime_error(tx.error());
  auto pilot_id = [&] {
    return shape.first_pilot + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(shape.pilots));
  };
  for (int i = 0; i < shape.rows; ++i) {
    // Spreads the rows evenly, oldest first. With 1000 rows over 30 days, row 0 lands on day 0 and
    // row 999 on day 29 (29970 / 1000). The product is taken in 64 bits so that large shapes don't
    // overflow.
    const int day = static_cast<int>(static_cast<std::int64_t>(i) * shape.days / shape.rows);
    const std::int64_t pilot = pilot_id();
    const std::int64_t type = 34 + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(shape.types));
    const bool buy = rng() % 2 == 0;
    const double price = 100.0 + static_cast<double>(rng() % 10'000);
    auto ran = db.run("INSERT INTO transactions VALUES (?1,?2,?3,?4,?5,?6,?7,NULL,NULL)", static_cast<std::int64_t>(i),
                      pilot, stamp(shape, day, static_cast<int>(rng() % 86400)), type,
                      static_cast<std::int64_t>(1 + rng() % 100), buy ? price : price * 1.1, buy);
    if (!ran) throw std::runtime_error(ran.error());
  }
  static constexpr const char* REFS[] = {"brokers_fee",   "transaction_tax", "bounty_prizes", "agent_mission_reward",
                                         "market_escrow", "player_donation", "insurance",     "market_transaction"};
  for (int i = 0; i < shape.rows; ++i) {
    const int day = static_cast<int>(static_cast<std::int64_t>(i) * shape.days / shape.rows);
    const std::int64_t pilot = pilot_id();
    const char* ref = REFS[rng() % 8];
    const double amount = static_cast<double>(rng() % 2'000'000) - 1'000'000.0;
    // The other party comes from a range twice as wide as the pilots' own, so about half the rows
    // point at one of the wallet's own pilots.
    auto ran =
        db.run("INSERT INTO journal VALUES (?1,?2,?3,?4,?5,NULL,?6,?7,NULL)", static_cast<std::int64_t>(i), pilot,
               stamp(shape, day, static_cast<int>(rng() % 86400)), ref, amount,
               shape.first_pilot + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(2 * shape.pilots)),
               pilot);
    if (!ran) throw std::runtime_error(ran.error());
  }
  // One row per pilot and day with constant amounts, so no random draws are used here.
  for (int day = 0; day < shape.days; ++day) {
    for (int p = 0; p < shape.pilots; ++p) {
      auto ran =
          db.run("INSERT INTO networth VALUES (?1,?2,?3,?4,?5,?6)",
                 domain::shift_date(shape.today, day - shape.days + 1), shape.first_pilot + p, 1e9, 2e9, 3e8, 1e8);
      if (!ran) throw std::runtime_error(ran.error());
    }
  }
  for (int j = 0; j < shape.jobs; ++j) {
    // Every job belongs to the first pilot, and ?4 is bound once for two columns, giving both the
    // same midnight stamp.
    auto ran =
        db.run("INSERT INTO industry_jobs VALUES (?1, ?2, 1, 1, ?3, 1, 10, 1000, 5000, NULL, ?4, ?4, 'delivered')",
               static_cast<std::int64_t>(j), shape.first_pilot,
               static_cast<std::int64_t>(34 + rng() % static_cast<std::uint64_t>(shape.types)),
               stamp(shape, static_cast<int>(rng() % static_cast<std::uint64_t>(shape.days)), 0));
    if (!ran) throw std::runtime_error(ran.error());
  }
  if (auto r = tx->commit(); !r) throw std::runtime_error(r.error());
}

// Depends on `n` alone, so kills, names and affiliations can each rebuild the same pilot. The
// three cases take turns: 3 gives corporation 98000003 in alliance 99000003, 4 gives 98100004 with
// no alliance, and 5 gives 1000005 with no alliance.
domain::Attacker synthetic_pilot(std::int64_t n) {
  const std::int64_t id = 2'100'000'000 + n;
  if (n % 3 == 0) return domain::Attacker{id, 98'000'000 + n % 1000, 99'000'000 + n % 200};
  if (n % 3 == 1) return domain::Attacker{id, 98'100'000 + n % 1000, 0};
  return domain::Attacker{id, 1'000'000 + n % 30, 0};
}

// The attackers: 20,000 pilots, fewer for a few ganks (ten for each).
std::int64_t gank_pilots(std::int64_t ganks) { return std::clamp<std::int64_t>(ganks * 10, 1, 20'000); }

}  // namespace

// The ids run on from `first_pilot`, the same range the archive's rows draw from.
std::vector<domain::FinancePilot> wallet_pilots(const WalletShape& shape) {
  std::vector<domain::FinancePilot> out;
  for (int p = 0; p < shape.pilots; ++p) out.push_back({"Pilot " + std::to_string(p), shape.first_pilot + p, ""});
  return out;
}

void ensure_wallet_archive(const std::filesystem::path& path, const WalletShape& shape) {
  auto db = core::open_user_db(path);
  if (!db) throw std::runtime_error(db.error());
  // A failed or empty read counts as 0 rows and leads to a rebuild. Only the journal's count is
  // compared, so a change to another field of the shape alone keeps the existing archive.
  if (db->query_i64("SELECT count(*) FROM journal").value_or(0).value_or(0) == shape.rows) return;
  if (auto cleared = db->exec("DELETE FROM transactions; DELETE FROM journal; DELETE FROM networth; "
                              "DELETE FROM industry_jobs");
      !cleared) {
    throw std::runtime_error(cleared.error());
  }
  write_wallet_archive(*db, shape);
}

bool store_synthetic_ganks(const app::Area& area, std::int64_t first_id, std::int64_t count, double days,
                           std::uint64_t seed) {
  auto db = core::open_user_db(core::user_db_path());
  if (!db) return false;
  auto tx = core::Transaction::begin(*db);
  if (!tx) return false;
  // Copied into a vector because the kills pick a system by index; an empty list has to stop here,
  // since the pick takes a remainder by its size.
  const std::vector<std::int64_t> systems(area.systems.begin(), area.systems.end());
  if (systems.empty()) return false;
  const std::int64_t pilots = gank_pilots(count);
  std::mt19937_64 rng(seed);
  const double now = core::now_unix_secs();
  const auto span = static_cast<std::uint64_t>(days * 86400.0);
  for (std::int64_t k = first_id; k < first_id + count; ++k) {
    std::vector<domain::Attacker> attackers;
    for (int a = 0; a < 10; ++a) {
      // Drawn with replacement from the pool, so a kill may list the same pilot twice. A count of
      // 50 gives a pool of 500 pilots.
      attackers.push_back(synthetic_pilot(static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(pilots))));
    }
    // Half a day gives a span of 43200, so kills fall from 43199 seconds ago up to now. The
    // minimum of 1 avoids a remainder by zero when `days` is 0.
    const double when = now - static_cast<double>(rng() % std::max<std::uint64_t>(span, 1));
    if (!db->run("INSERT INTO gank_kills VALUES (?1, ?2, ?3, ?4, ?5)", k, domain::unix_secs_to_iso(when),
                 systems[rng() % systems.size()], static_cast<double>(rng() % 1'000'000'000),
                 domain::attackers_text(attackers))) {
      return false;
    }
  }
  if (!tx->commit()) return false;
  // Their names, as the static cache holds them once the page has asked ESI.
  std::vector<std::pair<std::string, nlohmann::json>> names;
  // Covers the whole pool, drawn or not. Zero marks a missing alliance and gets no name; shared
  // corporations repeat with the same text.
  for (std::int64_t n = 0; n < pilots; ++n) {
    const auto a = synthetic_pilot(n);
    for (auto id : {a.character_id, a.corporation_id, a.alliance_id}) {
      if (id > 0) names.emplace_back("name:" + std::to_string(id), "Name " + std::to_string(id));
    }
  }
  if (!core::static_put(core::open_static_cache(), names)) return false;
  // Reached only once kills and names are stored. The lock covers the whole fill, and the entries
  // carry the same `now` the kills were dated from.
  std::lock_guard lock(app::AFFILIATION_CACHE.mutex);
  for (std::int64_t n = 0; n < pilots; ++n) {
    const auto a = synthetic_pilot(n);
    app::AFFILIATION_CACHE.entries[a.character_id] = {now, a.corporation_id, a.alliance_id};
  }
  return true;
}

}  // namespace kestrin::test
