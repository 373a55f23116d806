#include "history_kit.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <random>
#include <stdexcept>

#include "app/gankers/gank_affiliations.hpp"
#include "app/universe/star_map.hpp"
#include "bench_kit.hpp"
#include "core/cache.hpp"
#include "core/clock.hpp"
#include "core/sde/sde_schema.hpp"
#include "core/user_db.hpp"
#include "domain/dates.hpp"
#include "domain/gank_state.hpp"

namespace kestrin::bench {

namespace {

std::string stamp(const WalletShape& shape, int day, int second) {
  return domain::shift_date(shape.today, day - shape.days + 1) + "T" + domain::utc_stamp(second).substr(11);
}

void write_wallet_archive(core::Db& db, const WalletShape& shape) {
  std::mt19937_64 rng(7);
  auto tx = core::Transaction::begin(db);
  if (!tx) throw std::runtime_error(tx.error());
  auto pilot_id = [&] {
    return 90000000 + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(shape.pilots));
  };
  for (int i = 0; i < shape.rows; ++i) {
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
    auto ran =
        db.run("INSERT INTO journal VALUES (?1,?2,?3,?4,?5,NULL,?6,?7,NULL)", static_cast<std::int64_t>(i), pilot,
               stamp(shape, day, static_cast<int>(rng() % 86400)), ref, amount,
               static_cast<std::int64_t>(90000000 + rng() % static_cast<std::uint64_t>(2 * shape.pilots)), pilot);
    if (!ran) throw std::runtime_error(ran.error());
  }
  for (int day = 0; day < shape.days; ++day) {
    for (int p = 0; p < shape.pilots; ++p) {
      auto ran = db.run("INSERT INTO networth VALUES (?1,?2,?3,?4,?5,?6)",
                        domain::shift_date(shape.today, day - shape.days + 1), static_cast<std::int64_t>(90000000 + p),
                        1e9, 2e9, 3e8, 1e8);
      if (!ran) throw std::runtime_error(ran.error());
    }
  }
  for (int j = 0; j < 5'000; ++j) {
    auto ran = db.run(
        "INSERT INTO industry_jobs VALUES (?1, 90000000, 1, 1, ?2, 1, 10, 1000, 5000, NULL, ?3, ?3, 'delivered')",
        static_cast<std::int64_t>(j), static_cast<std::int64_t>(34 + rng() % static_cast<std::uint64_t>(shape.types)),
        stamp(shape, static_cast<int>(rng() % static_cast<std::uint64_t>(shape.days)), 0));
    if (!ran) throw std::runtime_error(ran.error());
  }
  if (auto r = tx->commit(); !r) throw std::runtime_error(r.error());
}

domain::Attacker synthetic_pilot(std::int64_t n) {
  const std::int64_t id = 2'100'000'000 + n;
  if (n % 3 == 0) return domain::Attacker{id, 98'000'000 + n % 1000, 99'000'000 + n % 200};
  if (n % 3 == 1) return domain::Attacker{id, 98'100'000 + n % 1000, 0};
  return domain::Attacker{id, 1'000'000 + n % 30, 0};
}

constexpr std::int64_t GANK_PILOTS = 20'000;

constexpr const char* PLANET_TYPES[] = {"barren", "gas", "lava", "storm"};

app::PiChain pi_chain(int n) {
  app::PiChain c;
  c.name = fmt::format("Product {}", n);
  c.product_id = 3000 + n;
  c.tier = static_cast<std::uint8_t>(2 + n % 3);
  c.extractors = {{2268, 5}, {2267, 4}};
  c.factories = {{121, 2}, {122, 2}, {71, 1}};
  c.rate = 5;
  c.per_head = 400;
  c.units_per_day = 120 + n;
  c.volume_per_unit = 0.75;
  c.sells_for_per_day = 1'000'000 + n * 1000;
  c.export_tax_per_day = 90'000;
  c.haul_per_day = 40'000;
  c.pg_used = 17000;
  c.pg_cap = 19000;
  c.cpu_used = 20000;
  c.cpu_cap = 21000;
  return c;
}

void add_pi_plan_systems(app::PiScanResult& r) {
  for (int s = 0; s < 3; ++s) {
    r.plan_systems.emplace_back(fmt::format("S{}", s + 1), 0.3 * s);
    domain::CandidateTerms t;
    t.name = r.plan_systems.back().first;
    t.security = 0.3 * s;
    t.owner_tax = 0.05;
    t.per_head = 400;
    t.route_found = true;
    t.hs_jumps = 5;
    r.plan_terms.push_back(t);
    for (int p = 0; p < 10; ++p) {
      const std::int64_t id = 40000000 + s * 100 + p;
      r.planets.push_back({fmt::format("S{} {}", s + 1, p + 1), PLANET_TYPES[p % 4], id, static_cast<std::uint64_t>(s),
                           0.05, p % 3 == 0});
      for (int k = 0; k < 4; ++k) r.planet_chains[id].push_back(pi_chain(p * 4 + k));
    }
    for (int t4 = 0; t4 < 4; ++t4)
      for (int k = 0; k < 5; ++k) r.chains_by_type[{s, PLANET_TYPES[t4]}].push_back(pi_chain(t4 * 5 + k));
  }
}

}  // namespace

std::vector<domain::FinancePilot> wallet_pilots(const WalletShape& shape) {
  std::vector<domain::FinancePilot> out;
  for (int p = 0; p < shape.pilots; ++p) out.push_back({"Pilot " + std::to_string(p), 90000000 + p, ""});
  return out;
}

void ensure_wallet_archive(const std::filesystem::path& path, const WalletShape& shape) {
  auto db = core::open_user_db(path);
  if (!db) throw std::runtime_error(db.error());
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
  const std::vector<std::int64_t> systems(area.systems.begin(), area.systems.end());
  std::mt19937_64 rng(seed);
  const double now = core::now_unix_secs();
  const auto span = static_cast<std::uint64_t>(days * 86400.0);
  for (std::int64_t k = first_id; k < first_id + count; ++k) {
    std::vector<domain::Attacker> attackers;
    for (int a = 0; a < 10; ++a) attackers.push_back(synthetic_pilot(static_cast<std::int64_t>(rng() % GANK_PILOTS)));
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
  for (std::int64_t n = 0; n < GANK_PILOTS; ++n) {
    const auto a = synthetic_pilot(n);
    for (auto id : {a.character_id, a.corporation_id, a.alliance_id}) {
      if (id > 0) names.emplace_back("name:" + std::to_string(id), "Name " + std::to_string(id));
    }
  }
  if (!core::static_put(core::open_static_cache(), names)) return false;
  std::lock_guard lock(app::AFFILIATION_CACHE.mutex);
  for (std::int64_t n = 0; n < GANK_PILOTS; ++n) {
    const auto a = synthetic_pilot(n);
    app::AFFILIATION_CACHE.entries[a.character_id] = {now, a.corporation_id, a.alliance_id};
  }
  return true;
}

std::optional<app::Cfg> busiest_gank_cfg(std::vector<std::string>* centres) {
  const std::vector<std::string> highsec = highsec_centres();
  if (highsec.empty()) return std::nullopt;
  std::mt19937_64 rng(26);
  std::vector<std::string> picked;
  for (int i = 0; i < 200; ++i) picked.push_back(highsec[rng() % highsec.size()]);
  std::optional<app::Cfg> best;
  std::size_t busiest = 0;
  for (int i = 0; i < 20; ++i) {
    app::Cfg cfg;
    cfg.center = picked[static_cast<std::size_t>(i)];
    auto area = app::gank_watch_area(cfg);
    if (area && area->systems.size() > busiest) {
      busiest = area->systems.size();
      best = cfg;
    }
  }
  if (centres) *centres = std::move(picked);
  return best;
}

app::PiScanResult pi_scan_fixture() {
  app::PiScanResult r;
  r.plan_name = "S1 + S2 + S3";
  r.hub_name = "Jita";
  r.cc_level = 5;
  r.fees = 0.04875;
  r.type_names = {{2268, "Aqueous Liquids"}, {2267, "Base Metals"}};
  r.recipes = {{121, {121, "Water", 1800, 3645, 20, {{2268, 3000}}, {}}},
               {122, {122, "Reactive Metals", 1800, 2398, 20, {{2267, 3000}}, {}}},
               {71, {71, "Mechanical Parts", 3600, 3689, 5, {{3645, 40}, {2398, 40}}, {}}}};
  r.schematic_tiers = {{121, 1}, {122, 1}, {71, 2}};
  add_pi_plan_systems(r);
  for (int i = 0; i < 40; ++i) {
    app::FinderRow f;
    f.name = fmt::format("F{}", i);
    f.security = -1 + i * 0.05;
    f.home_jumps = i;
    f.planet_counts = {{"barren", 3}, {"gas", 2}, {"lava", 1}};
    f.value_per_day = 5'000'000 - i * 10'000;
    f.colonies = 18;
    f.tax_rate = 0.1;
    f.per_head = 400;
    f.hs_jumps = 4;
    f.mine = i == 7;
    r.finder.push_back(f);
  }
  for (int p = 0; p < 5; ++p) {
    app::PiPilot pilot;
    pilot.name = fmt::format("Pilot {}", p);
    pilot.character_id = 90000000 + p;
    pilot.cc_level = 5;
    pilot.planet_slots = 6;
    for (int k = 0; k < 6; ++k) {
      pilot.colonies.push_back({"", "barren", 40000000 + k, 4, 12});
      r.assignments.push_back(
          {static_cast<std::uint64_t>(p), static_cast<std::uint64_t>((p * 6 + k) % 30), pi_chain(k)});
    }
    r.pilots.push_back(pilot);
  }
  return r;
}

bool store_pi_fixture_rows(double now) {
  auto u = core::open_universe_db(core::universe_db_path());
  if (!u || !u->exec("INSERT OR IGNORE INTO type_info VALUES (3689, 'Mechanical Parts', 1, 'g', 43, "
                     "'Planetary Commodities', NULL, 1, 0.75, 1)")) {
    return false;
  }
  auto db = core::open_user_db(core::user_db_path());
  if (!db) return false;
  std::string sql = "BEGIN;";
  for (int d = 0; d < 365; ++d) {
    const std::string date = domain::unix_secs_to_date(now - d * 86400.0);
    for (int p = 0; p < 5; ++p)
      for (int k = 0; k < 6; ++k)
        sql += fmt::format("INSERT OR REPLACE INTO pi_daily VALUES ('{}', {}, {}, 3689, 120, 900000);", date,
                           90000000 + p, 40000000 + k);
  }
  sql += "COMMIT;";
  return db->exec(sql).has_value();
}

}  // namespace kestrin::bench
